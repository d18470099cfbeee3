# Install rules: the shared library with its SONAME, the public C header, a
# CMake package (find_package(ZarnQLog) -> ZarnQLog::ZarnQLog) and a
# pkg-config file (zarnqlog.pc; zarnqlog-debug.pc from a Debug build).
# Included from ZarnQLog/CMakeLists.txt. A Debug build installed beside a
# Release one adds its library, its .pc file and its CMake configuration and
# keeps the rest (cmake/install_shared.cmake).
#
# Components (one Debian package each, cmake/packaging.cmake): runtime (the
# shared object with its SONAME link), devel (header, link, CMake package,
# .pc).
#
#   cmake --install <build> --prefix <prefix>
#
# Qt is a private dependency of the shared object: a host includes only
# zarnqlog_api.h and links only libZarnQLog, so neither the package nor the
# .pc file asks the consumer for Qt.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZARNQLOG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ZarnQLog")

install(TARGETS ZarnQLog
  EXPORT ZarnQLogTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime
          NAMELINK_COMPONENT devel
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT devel
)
zql_install_shared(FILE "${PROJECT_SOURCE_DIR}/ZarnQLog/include/zarnqlog_api.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT devel)

# The export's ZarnQLogTargets.cmake is the same in every configuration (it
# loads each installed ZarnQLogTargets-<config>.cmake); CMake writes it at
# every install, a Debug one too, with the same bytes.
install(EXPORT ZarnQLogTargets
  NAMESPACE ZarnQLog::
  FILE ZarnQLogTargets.cmake
  DESTINATION "${ZARNQLOG_CMAKE_DIR}"
  COMPONENT devel
)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/ZarnQLogConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake/ZarnQLogConfig.cmake"
  INSTALL_DESTINATION "${ZARNQLOG_CMAKE_DIR}"
)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/cmake/ZarnQLogConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion
)
foreach(_zql_file ZarnQLogConfig.cmake ZarnQLogConfigVersion.cmake)
  zql_install_shared(FILE "${PROJECT_BINARY_DIR}/cmake/${_zql_file}"
    DESTINATION "${ZARNQLOG_CMAKE_DIR}" COMPONENT devel)
endforeach()

# pkg-config: the library's file name depends on the configuration (the
# debug build is ZarnQLogd), so the file is finished at generate time. The
# prefix is found from the .pc file's own place, so that
# `cmake --install --prefix` elsewhere gives a working file too.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZARNQLOG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _zql_up "/zql/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/zql")
  string(REGEX REPLACE "/$" "" _zql_up "${_zql_up}")
  set(ZARNQLOG_PC_PREFIX "\${pcfiledir}/${_zql_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZARNQLOG_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(ZARNQLOG_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZARNQLOG_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ZARNQLOG_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/zarnqlog.pc.in"
               "${PROJECT_BINARY_DIR}/cmake/zarnqlog.pc.gen" @ONLY)
# A Debug build installs zarnqlog-debug.pc (-lZarnQLogd), every other
# configuration zarnqlog.pc: Release and Debug go into one prefix side by
# side, as the libraries and the CMake package's per-configuration files do,
# and installing the Debug build never turns `pkg-config zarnqlog` into the
# debug library.
set(_zql_pc_name "$<IF:$<CONFIG:Debug>,zarnqlog-debug.pc,zarnqlog.pc>")
file(GENERATE
  OUTPUT "${PROJECT_BINARY_DIR}/cmake/pc-$<CONFIG>/${_zql_pc_name}"
  INPUT "${PROJECT_BINARY_DIR}/cmake/zarnqlog.pc.gen")
install(FILES "${PROJECT_BINARY_DIR}/cmake/pc-$<CONFIG>/${_zql_pc_name}"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT devel
)
