# Install rules for the files that every configuration installs alike: the
# header, the CMake package's configuration, the reader, its man page, the
# docs and the lnav format. Release and Debug share a prefix: a Debug build
# installed after a Release one adds only what is its own (libZarnQLogd.so*,
# zarnqlog-debug.pc, ZarnQLogTargets-debug.cmake) and keeps the Release
# build's files as they are; into a prefix that lacks them, it installs them.
# So installing the Debug build never swaps the reader for its debug build,
# several times slower.
#
#   zql_install_shared(FILE|PROGRAM <path> DESTINATION <dir> COMPONENT <component>
#                      [NAME <installed name>])
#
# <path> may be a generator expression; NAME is then required.

function(zql_install_shared type path)
  cmake_parse_arguments(ARG "" "DESTINATION;COMPONENT;NAME" "" ${ARGN})
  if(NOT type MATCHES "^(FILE|PROGRAM)$" OR NOT ARG_DESTINATION OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "zql_install_shared(FILE|PROGRAM <path> DESTINATION <dir> COMPONENT <c>)")
  endif()
  if(ARG_NAME)
    set(name "${ARG_NAME}")
    set(rename "RENAME \"${name}\"")
  else()
    get_filename_component(name "${path}" NAME)
    set(rename "")
  endif()
  if(IS_ABSOLUTE "${ARG_DESTINATION}")
    set(dest "${ARG_DESTINATION}")
  else()
    set(dest "\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_CONFIG_NAME MATCHES \"^[Dd][Ee][Bb][Uu][Gg]$\"
       AND EXISTS \"\$ENV{DESTDIR}${dest}/${name}\")
      message(STATUS \"Kept: \$ENV{DESTDIR}${dest}/${name}\")
    else()
      file(INSTALL DESTINATION \"${dest}\" TYPE ${type} ${rename} FILES \"${path}\")
    endif()"
    COMPONENT ${ARG_COMPONENT})
endfunction()

# An executable: a Release (or any non-Debug) build installs it as usual
# (stripped by `cmake --install --strip` and by CPack), a Debug build only
# into a prefix that has none.
#   zql_install_program(<target> DESTINATION <dir> COMPONENT <component>)
function(zql_install_program target)
  cmake_parse_arguments(ARG "" "DESTINATION;COMPONENT" "" ${ARGN})
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi)
    install(TARGETS ${target} RUNTIME DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT}
      CONFIGURATIONS Release RelWithDebInfo MinSizeRel)
  elseif(CMAKE_BUILD_TYPE MATCHES "^[Dd][Ee][Bb][Uu][Gg]$")
    zql_install_shared(PROGRAM "$<TARGET_FILE:${target}>" NAME "$<TARGET_FILE_NAME:${target}>"
      DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT})
  else()
    install(TARGETS ${target} RUNTIME DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT})
  endif()
endfunction()
