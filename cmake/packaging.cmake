# What an installation holds beside the library and the reader, and the
# Debian packages made of it. Included from the top-level CMakeLists.txt on
# Linux, after the reader's folder (the tests use ZARNQLOG_MANPAGE).
#
#   share/doc/ZarnQLog/                     LICENSE, CHANGELOG.md, README.md
#   share/man/man1/zqlog-cat.1.gz           the reader's manual page, made from
#                                           its --help (tools/zqlog-cat/man)
#   share/zarnqlog/lnav/formats/zarnqlog/   the lnav format (contrib/lnav):
#                                           lnav -r -I <prefix>/share/zarnqlog/lnav
#
# Debian packages, one per install component (cpack -G DEB; scripts/deb):
#   libzarnqlog1     runtime  lib/<arch>/libZarnQLog.so.1*; needs libqt5core5a
#   libzarnqlog-dev  devel    the header, libZarnQLog.so, the CMake package, the .pc
#   zqlog-cat        reader   the reader, its manual page, the lnav format
# With -DZARNQLOG_DEB_LAYOUT=ON (scripts/deb sets it, and the prefix /usr)
# each package carries its docs as Debian lays them out:
# share/doc/<package>/copyright (machine-readable, from LICENSE),
# changelog.gz and README.md.

include(GNUInstallDirs)
option(ZARNQLOG_DEB_LAYOUT "Docs as in Debian packages: share/doc/<package>/ with copyright and changelog.gz" OFF)
set(ZARNQLOG_PACKAGE_CONTACT "The ZarnQLog authors <zarnqlog@invalid>" CACHE STRING
  "Maintainer field of the Debian packages")
find_program(ZQL_GZIP gzip REQUIRED)

set(_zql_out "${PROJECT_BINARY_DIR}/share")
# component -> package
set(_zql_packages runtime:libzarnqlog1 devel:libzarnqlog-dev reader:zqlog-cat)
set(ZARNQLOG_LNAV_DIR "${CMAKE_INSTALL_DATADIR}/zarnqlog/lnav")

# --- The docs.
if(ZARNQLOG_DEB_LAYOUT)
  # copyright in Debian's machine-readable form: the MIT text of LICENSE is
  # the license Debian calls Expat.
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _zql_license)
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n+" "" _zql_license "${_zql_license}")
  string(STRIP "${_zql_license}" _zql_license)
  string(REPLACE "\n\n" "\n.\n" _zql_license "${_zql_license}")
  string(REPLACE "\n" "\n " _zql_license "${_zql_license}")
  string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" _zql_holder "${ZARNQLOG_COPYRIGHT}")
  file(WRITE "${_zql_out}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ZarnQLog

Files: *
Copyright: ${_zql_holder}
License: Expat
 ${_zql_license}
")
  add_custom_command(OUTPUT "${_zql_out}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${_zql_out}/changelog"
    COMMAND ${ZQL_GZIP} -9nf "${_zql_out}/changelog"
    DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    COMMENT "changelog.gz")
  add_custom_target(zql_changelog ALL DEPENDS "${_zql_out}/changelog.gz")
  foreach(_zql_pair IN LISTS _zql_packages)
    string(REPLACE ":" ";" _zql_pair "${_zql_pair}")
    list(GET _zql_pair 0 _zql_component)
    list(GET _zql_pair 1 _zql_package)
    foreach(_zql_doc "${_zql_out}/copyright" "${_zql_out}/changelog.gz" "${PROJECT_SOURCE_DIR}/README.md")
      zql_install_shared(FILE "${_zql_doc}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${_zql_package}"
        COMPONENT ${_zql_component})
    endforeach()
  endforeach()
  set(_zql_reader_docdir "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/zqlog-cat")
else()
  foreach(_zql_doc LICENSE CHANGELOG.md README.md)
    zql_install_shared(FILE "${PROJECT_SOURCE_DIR}/${_zql_doc}" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
      COMPONENT runtime)
  endforeach()
  set(_zql_reader_docdir "${CMAKE_INSTALL_FULL_DOCDIR}")
endif()

if(TARGET zqlog-cat)
  # --- The reader's manual page, made from its --help, so that it lists the
  # options the reader has. Not where the reader cannot run during the build
  # (cross builds) or should not (sanitizer builds, which install nothing).
  if(NOT CMAKE_CROSSCOMPILING AND NOT ZARNQLOG_SANITIZE)
    set(_zql_man_src "${PROJECT_SOURCE_DIR}/tools/zqlog-cat/man")
    set(ZARNQLOG_MANPAGE "${_zql_out}/zqlog-cat.1")
    add_custom_command(OUTPUT "${ZARNQLOG_MANPAGE}" "${ZARNQLOG_MANPAGE}.gz"
      COMMAND sh "${_zql_man_src}/make_manpage.sh" "$<TARGET_FILE:zqlog-cat>"
              "${_zql_man_src}/zqlog-cat.1.in" "${PROJECT_SOURCE_DIR}/docs/zqlog-cat.md"
              "${PROJECT_VERSION}" "${CMAKE_INSTALL_FULL_DATADIR}/zarnqlog/lnav" "${_zql_reader_docdir}"
              "${ZARNQLOG_MANPAGE}"
      COMMAND ${ZQL_GZIP} -9nkf "${ZARNQLOG_MANPAGE}"
      DEPENDS zqlog-cat "${_zql_man_src}/make_manpage.sh" "${_zql_man_src}/zqlog-cat.1.in"
              "${PROJECT_SOURCE_DIR}/docs/zqlog-cat.md"
      COMMENT "zqlog-cat.1 from zqlog-cat --help")
    add_custom_target(zqlog-cat-man ALL DEPENDS "${ZARNQLOG_MANPAGE}.gz")
    zql_install_shared(FILE "${ZARNQLOG_MANPAGE}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
      COMPONENT reader)
  endif()

  # --- The lnav format, installed with the reader.
  foreach(_zql_lnav zarnqlog_log.json zarnqlog_records.sql)
    zql_install_shared(FILE "${PROJECT_SOURCE_DIR}/contrib/lnav/formats/zarnqlog/${_zql_lnav}"
      DESTINATION "${ZARNQLOG_LNAV_DIR}/formats/zarnqlog" COMPONENT reader)
  endforeach()
endif()

# --- The Debian packages.
set(CPACK_PACKAGE_NAME zarnqlog)
set(CPACK_PACKAGE_VENDOR "The ZarnQLog authors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZARNQLOG_PACKAGE_CONTACT}")
# (No CPACK_PACKAGE_DESCRIPTION_SUMMARY: each package's description below
# begins with its own summary line.)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime devel reader)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the shared objects the binaries need (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzarnqlog1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file: hosts built against 1.x need 1.x of at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger instead of the ldconfig calls CPack would put into
# postinst and postrm, which then do nothing else.
file(MAKE_DIRECTORY "${_zql_out}/deb-runtime")
configure_file("${PROJECT_SOURCE_DIR}/cmake/deb/libzarnqlog1.triggers" "${_zql_out}/deb-runtime/triggers" COPYONLY)
file(WRITE "${_zql_out}/deb-runtime/postinst" "#!/bin/sh\nset -e\n")
file(WRITE "${_zql_out}/deb-runtime/postrm" "#!/bin/sh\nset -e\n")
file(CHMOD "${_zql_out}/deb-runtime/postinst" "${_zql_out}/deb-runtime/postrm"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  "${_zql_out}/deb-runtime/triggers;${_zql_out}/deb-runtime/postinst;${_zql_out}/deb-runtime/postrm")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "local logging library for host programs (shared library)
ZarnQLog is a C++17 library on QtCore that host programs call through six C
functions: a host registers named channels and sends records to them; each
record becomes one time-stamped line in day folders under Log/ beside the
host's executable, with size caps, roll-over, a retention sweep and an
optional Debug.ini.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libzarnqlog-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "libzarnqlog1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVEL_DESCRIPTION "local logging library for host programs (development files)
ZarnQLog is a C++17 library on QtCore that host programs call through six C
functions, writing each record as a time-stamped line into day folders.
This package holds the C header zarnqlog_api.h, the link to the library,
the CMake package (find_package(ZarnQLog)) and the pkg-config file
zarnqlog.pc. A host needs no Qt to build against it.")

set(CPACK_DEBIAN_READER_PACKAGE_NAME zqlog-cat)
set(CPACK_DEBIAN_READER_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_READER_PACKAGE_SUGGESTS lnav)
set(CPACK_COMPONENT_READER_DESCRIPTION "reader of ZarnQLog log trees
zqlog-cat prints the records of a ZarnQLog log tree in time order: one
channel or all, across day folders, roll-over backups and both file-naming
variants, as the files hold them or as JSON lines; it follows a live tree
like tail -f and keeps a cursor for shipping. The package also holds an
lnav format for the log files.")

include(CPack)
