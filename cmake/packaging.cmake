# What an installation holds beside the library and the reader. Included
# from the top-level CMakeLists.txt on Linux, after the reader's folder (the
# tests use ZARNQLOG_MANPAGE).
#
#   share/doc/ZarnQLog/                     LICENSE, CHANGELOG.md, README.md
#   share/man/man1/zqlog-cat.1.gz           the reader's manual page, made from
#                                           its --help (tools/zqlog-cat/man)
#   share/zarnqlog/lnav/formats/zarnqlog/   the lnav format (contrib/lnav):
#                                           lnav -r -I <prefix>/share/zarnqlog/lnav

include(GNUInstallDirs)
find_program(ZQL_GZIP gzip REQUIRED)

set(_zql_out "${PROJECT_BINARY_DIR}/share")
set(ZARNQLOG_LNAV_DIR "${CMAKE_INSTALL_DATADIR}/zarnqlog/lnav")

# --- The docs.
foreach(_zql_doc LICENSE CHANGELOG.md README.md)
  zql_install_shared(FILE "${PROJECT_SOURCE_DIR}/${_zql_doc}" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
    COMPONENT runtime)
endforeach()
set(_zql_reader_docdir "${CMAKE_INSTALL_FULL_DOCDIR}")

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
