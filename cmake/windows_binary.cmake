# The Windows form of the project's binaries (the DLL and the reader),
# included by the top-level CMakeLists.txt on Windows.
#
# Against a static QtCore a binary is self-contained: QtCore, the GCC
# runtime and winpthread are linked in (-static), and of them only what the
# binary uses is kept (each function and datum in a section of its own,
# --gc-sections), so that it imports Windows system DLLs only and runs
# beside any other Qt, or none. Against a shared QtCore it imports
# Qt5Core.dll and the GCC runtime DLLs.
#
#   zql_windows_binary(<target> DESCRIPTION <text>)
#
# makes <target> so, with a version resource (cmake/version_resource.cmake)
# whose comments give the licenses and how the binary holds QtCore.
include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)

get_target_property(_zql_qtcore_type Qt5::Core TYPE)
if(_zql_qtcore_type STREQUAL "STATIC_LIBRARY")
  set(ZQL_STATIC_QT ON)
  # For every source of the tree, so that --gc-sections can drop its unused
  # parts whatever target it ends up in.
  add_compile_options(-ffunction-sections -fdata-sections)
else()
  set(ZQL_STATIC_QT OFF)
endif()

function(zql_windows_binary target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(ZQL_STATIC_QT)
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
    set(comments "ZarnQLog: MIT License (LICENSE). Contains QtCore ${Qt5Core_VERSION}, linked in, under the GNU LGPL version 3 (LICENSE.LGPL3).")
  else()
    set(comments "ZarnQLog: MIT License (LICENSE). Uses QtCore ${Qt5Core_VERSION} (Qt5Core.dll), under the GNU LGPL version 3 (LICENSE.LGPL3).")
  endif()
  # Explorer's Details tab: version, names, copyright and the licenses.
  zql_add_version_resource(${target} DESCRIPTION "${ARG_DESCRIPTION}" COMMENTS "${comments}")
endfunction()
