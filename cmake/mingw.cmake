# Cross-compiling for Windows with Debian's mingw-w64; included by the
# toolchain files, which set ZQL_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
# scripts/windows passes Qt5_DIR of a QtCore cross-built for the target.
#
# The posix thread variant of the compilers: the default win32 variant of
# GCC 12 has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${ZQL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZQL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZQL_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP      ${ZQL_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for the target")

set(CMAKE_FIND_ROOT_PATH /usr/${ZQL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt5_DIR lies outside the root path.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# CTest runs the Windows test programs through Wine (Debian's wine starts
# 64-bit programs too). The environment (WINEPREFIX, WINEPATH for the Qt
# and runtime DLLs, a running wineserver) comes from scripts/windows.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
