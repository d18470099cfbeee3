# Makes the folder a user ships for one Windows DLL, and a zip of it
# (scripts/windows --package):
#   cmake -DSRC=<source> -DBUILD=<build folder of the DLL> -DFLAVOUR=self-contained|shared
#         -DARCH=i686|x86_64 -DTRIPLET=<mingw triplet> -DVERSION=<x.y.z>
#         -DQT_VERSION=<x.y.z> -DQT_SOURCE_VERSION=<Debian version> -DQT_DIR=<Qt build>
#         -DREADER=<the self-contained zqlog-cat.exe>
#         -DDIST=<folder of the packages> -P windows_package.cmake
#
# The folder ZarnQLog-<version>-<win32|win64>-<flavour>/ holds:
#   ZarnQLog.dll         with its version resource, stripped of its symbol table
#   zqlog-cat.exe        the reader, self-contained in both flavours (a user can
#                        copy it anywhere), likewise with its version resource
#   Qt5Core.dll, ...     shared flavour only: exactly the DLLs it needs, stripped
#   zarnqlog_api.h       the C header
#   ZarnQLog.def         the export table (names and ordinals)
#   ZarnQLog.lib         import library for MSVC's linker (made by llvm-dlltool,
#                        whose 32-bit import objects pass the linker's /SAFESEH)
#   libZarnQLog.dll.a    import library for MinGW
#   README.txt           flavour, architecture, Qt version, how to link, how
#                        to run the reader, licenses
#   zqlog-cat.md         the reader's documentation (docs/zqlog-cat.md)
#   LICENSE              the library's own license
#   LICENSE.LGPL3, LICENSE.GPL3   Qt's license texts
# Text files have CRLF line ends, as Windows editors expect.
#
# The binaries built here are listed in `own` below (each carries a version
# resource); every binary they need that is not one of Windows' own is found
# and shipped beside them.
cmake_minimum_required(VERSION 3.16)
foreach(var SRC BUILD FLAVOUR ARCH TRIPLET VERSION QT_VERSION QT_SOURCE_VERSION QT_DIR READER DIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

if(ARCH STREQUAL "i686")
  set(win win32)
  set(dlltool_machine i386)
else()
  set(win win64)
  set(dlltool_machine i386:x86-64)
endif()
set(name ZarnQLog-${VERSION}-${win}-${FLAVOUR})
set(out ${DIST}/${name})
file(REMOVE_RECURSE ${out} ${DIST}/${name}.zip)
file(MAKE_DIRECTORY ${out})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${cmd}: ${o}${e}")
  endif()
endfunction()

# The project's own binaries, then, for the shared flavour, every DLL they
# need that is not one of Windows' own, found where the build found them
# (Qt, the GCC runtime).
set(own ${BUILD}/ZarnQLog/ZarnQLog.dll ${READER})
set(shipped "")
foreach(bin IN LISTS own)
  file(COPY ${bin} DESTINATION ${out})
  get_filename_component(bin_name ${bin} NAME)
  list(APPEND shipped ${bin_name})
endforeach()
if(FLAVOUR STREQUAL "shared")
  execute_process(COMMAND ${TRIPLET}-g++-posix -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${TRIPLET}-g++-posix -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE pthread OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(stdcxx "${stdcxx}" REALPATH)
  get_filename_component(pthread "${pthread}" REALPATH)
  get_filename_component(dir1 "${stdcxx}" DIRECTORY)
  get_filename_component(dir2 "${pthread}" DIRECTORY)
  set(search ${QT_DIR}/install/bin ${dir1} ${dir2})
  set(todo ${own})
  while(todo)
    list(POP_FRONT todo dll)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${TRIPLET}-objdump -p ${dll} OUTPUT_VARIABLE dump)
    string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
    foreach(entry IN LISTS names)
      string(REGEX REPLACE "DLL Name: " "" needed "${entry}")
      string(STRIP "${needed}" needed)
      if(needed IN_LIST shipped)
        continue()
      endif()
      foreach(d IN LISTS search)
        if(EXISTS ${d}/${needed})
          file(COPY ${d}/${needed} DESTINATION ${out})
          list(APPEND shipped ${needed})
          list(APPEND todo ${d}/${needed})
          break()
        endif()
      endforeach()
      # Not found: one of Windows' own DLLs.
    endforeach()
  endwhile()
endif()
# The little-endian 32-bit number at OFFSET of FILE.
function(read_u32 file offset out)
  file(READ ${file} hex OFFSET ${offset} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
  math(EXPR value "0x${hex}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
# All symbols go: a DLL is linked against by its export table, and the COFF
# symbol table only adds size (8 % of the shared DLL). strip would write the
# time of stripping into the COFF header (TimeDateStamp, after "PE\0\0",
# Machine and NumberOfSections, at the offset stored at 0x3c); it keeps the
# link time instead, so that one binary is the same file, byte for byte, in
# every folder (the reader in both flavours).
foreach(bin IN LISTS shipped)
  read_u32(${out}/${bin} 60 pe)
  math(EXPR stamp_at "${pe} + 8")
  read_u32(${out}/${bin} ${stamp_at} linked)
  run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${linked} ${TRIPLET}-strip --strip-all ${out}/${bin})
endforeach()

configure_file(${BUILD}/ZarnQLog/ZarnQLog.dll.a ${out}/libZarnQLog.dll.a COPYONLY)
find_program(DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
run(${DLLTOOL} -m ${dlltool_machine} -d ${SRC}/ZarnQLog/ZarnQLog.def -D ZarnQLog.dll -l ${out}/ZarnQLog.lib)

# Text files with CRLF line ends.
function(write_crlf name text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${out}/${name} "${text}")
endfunction()
function(copy_crlf from)
  get_filename_component(name ${from} NAME)
  file(READ ${from} text)
  write_crlf(${name} "${text}")
endfunction()
foreach(text_file ${SRC}/ZarnQLog/include/zarnqlog_api.h ${SRC}/ZarnQLog/ZarnQLog.def ${SRC}/LICENSE
                  ${QT_DIR}/LICENSE.LGPL3 ${QT_DIR}/LICENSE.GPL3 ${SRC}/docs/zqlog-cat.md)
  copy_crlf(${text_file})
endforeach()

if(FLAVOUR STREQUAL "self-contained")
  set(flavour_text "Self-contained: QtCore ${QT_VERSION} and the GCC runtime are linked into
ZarnQLog.dll, which imports Windows system DLLs only. It loads into any host:
built with MSVC or MinGW, with any Qt version or none, also when the host
has another Qt5Core.dll loaded. Its own Qt cannot reach the host's Qt
message handler: the library's diagnostics go to OutputDebugStringW (a
debugger's output window, DebugView), and also to the file named by the
environment variable ZARNQLOG_DEBUG_FILE when it is set at load.")
  set(license_text "ZarnQLog itself is under the MIT license (LICENSE). QtCore, which this DLL
and zqlog-cat.exe contain, is under the GNU Lesser General Public License
version 3 (LICENSE.LGPL3, which builds on LICENSE.GPL3). The LGPL lets you
replace QtCore with a version of your own, which with a statically linked
QtCore means linking ZarnQLog.dll (or zqlog-cat.exe) again. The means to do
so are public: the library's complete source, and its script
scripts/windows, which builds QtCore ${QT_VERSION} from Debian's source
package qtbase-opensource-src (version ${QT_SOURCE_VERSION}, the one these
were built from) and links the DLL and the reader against it. Change the
QtCore source (or the configure lines in the script), run the script, and
use the ZarnQLog.dll and zqlog-cat.exe it makes.")
else()
  set(flavour_text "Shared Qt: ZarnQLog.dll imports Qt5Core.dll (QtCore ${QT_VERSION}, built
with MinGW-w64 GCC 12, posix threads) and the GCC runtime, all shipped in
this folder. For hosts built with that same MinGW Qt 5.15: the library's
diagnostics then reach the host's Qt message handler. A host that loads
another Qt5Core.dll (MSVC-built Qt, another version) needs the
self-contained flavour instead.")
  set(license_text "ZarnQLog itself is under the MIT license (LICENSE). Qt5Core.dll is QtCore,
under the GNU Lesser General Public License version 3 (LICENSE.LGPL3, which
builds on LICENSE.GPL3); it is a DLL of its own, so a user can replace it
with a compatible build. It was built from Debian's source package
qtbase-opensource-src ${QT_SOURCE_VERSION} by scripts/windows in the
library's source. zqlog-cat.exe contains QtCore linked statically (the same
version, from the same source), so that it runs from any folder: the same
script links it again against a QtCore of your own. The GCC runtime (DLLs
here, linked into zqlog-cat.exe) is under the GPL with the GCC Runtime
Library Exception.")
endif()
string(REPLACE "win" "" bits ${win})
write_crlf(README.txt "ZarnQLog ${VERSION} for ${bits}-bit Windows (${ARCH}), ${FLAVOUR} flavour

${flavour_text}

Files
  ZarnQLog.dll        the library
  zarnqlog_api.h      the C interface: six functions, UTF-8 strings,
                      cdecl (the platform's convention on 64-bit)
  ZarnQLog.def        the export table: plain names, ordinals
                      1 GetDebug, 2 GetLocalIPFromIni, 3 Initial,
                      4 InitialEx, 5 WriteFileLog, 6 WriteLog
  ZarnQLog.lib        import library for the MSVC linker
  libZarnQLog.dll.a   import library for MinGW (-lZarnQLog)
  zqlog-cat.exe       the log reader: prints a host's records in time order;
                      self-contained (QtCore linked in), needs no other file
  zqlog-cat.md        the reader's manual (Markdown text)

Using it
  MSVC:     cl host.c /I<this folder> <this folder>\\ZarnQLog.lib
  MinGW:    gcc host.c -I<this folder> -L<this folder> -lZarnQLog
  At run time, without linking: LoadLibraryW(L\"ZarnQLog.dll\") and
  GetProcAddress by name or ordinal, or QLibrary(\"ZarnQLog\") from Qt.
  Put ZarnQLog.dll (and, for the shared flavour, the DLLs beside it) next to
  the host's executable. The log tree goes to the folder Log beside the
  executable, Debug.ini is read from there.

Reading the logs
  zqlog-cat.exe C:\\MyHost Main    the records of the channel Main of the host
                                  in C:\\MyHost (its folder or its Log folder)
  zqlog-cat.exe --follow --all-channels --json C:\\MyHost
  zqlog-cat.exe --help              all options; zqlog-cat.md explains them
  It reads the files in the system code page, the one the DLL writes them in.

Licenses
${license_text}

Built and tested under Wine on Debian 12 (mingw-w64, Wine 8); tested under
Wine, not on Windows.
")

# The zip, with the folder at its top.
run(${CMAKE_COMMAND} -E chdir ${DIST} ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name})
file(GLOB listing RELATIVE ${out} ${out}/*)
string(REPLACE ";" " " listing "${listing}")
message(STATUS "${out}: ${listing}")
message(STATUS "${DIST}/${name}.zip")
