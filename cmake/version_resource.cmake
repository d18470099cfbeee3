# A VERSIONINFO resource for a Windows binary of the project: file and
# product version from project(), the original file name (ZarnQLogd.dll for
# the Debug build), the product name, the copyright line of LICENSE, and the
# licenses in the comments. Compiled by the toolchain's windres (CMake's RC
# language, enabled by the top-level CMakeLists.txt on Windows).
#
#   zql_add_version_resource(<target> DESCRIPTION <text> COMMENTS <text>)
#
# Texts are put between double quotes in the resource script: no double
# quotes or backslashes in them.

function(zql_add_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;COMMENTS" "" ${ARGN})
  foreach(text "${ARG_DESCRIPTION}" "${ARG_COMMENTS}" "${ZARNQLOG_COPYRIGHT}")
    if(text MATCHES "[\"\\\\]")
      message(FATAL_ERROR "zql_add_version_resource: no quotes or backslashes: ${text}")
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZQL_RC_FILETYPE VFT_APP)
  else()
    set(ZQL_RC_FILETYPE VFT_DLL)
  endif()
  set(ZQL_RC_TARGET ${target})
  set(ZQL_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(ZQL_RC_COMMENTS "${ARG_COMMENTS}")
  string(REGEX REPLACE "^Copyright (\\([cC]\\) )?[0-9, -]+ *" "" ZQL_RC_COMPANY "${ZARNQLOG_COPYRIGHT}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_version")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${dir}/version.rc.gen" @ONLY)
  # The file name and the debug flag depend on the configuration.
  file(GENERATE OUTPUT "${dir}/version-$<CONFIG>.rc" INPUT "${dir}/version.rc.gen")
  target_sources(${target} PRIVATE "${dir}/version-$<CONFIG>.rc")
endfunction()
