# Installs the built project into a fresh prefix, then builds the host in
# this folder against it twice -- through find_package and through
# pkg-config -- runs each copy in its own folder and checks its log line.
#
# cmake -DBUILD_DIR=<project build> -DSRC_DIR=<this folder> -DWORK=<scratch>
#       -DCC=<C compiler> -DGENERATOR=<generator> [-DPKG_CONFIG=<pkg-config>]
#       -P run_consumer.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# The host writes its tree beside its executable: Log/<day>/Consumer_Log.log.
function(check_log dir text)
  file(GLOB logs "${dir}/Log/*/Consumer_Log.log")
  list(LENGTH logs n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one Consumer_Log.log under ${dir}/Log, found: ${logs}")
  endif()
  file(READ "${logs}" content)
  if(NOT content MATCHES "[0-9:]+ √操作：${text}\n")
    message(FATAL_ERROR "${logs} lacks the record '${text}':\n${content}")
  endif()
  message(STATUS "ok: ${logs}")
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(f include/zarnqlog_api.h lib/libZarnQLog.so lib/pkgconfig/zarnqlog.pc
          lib/cmake/ZarnQLog/ZarnQLogConfig.cmake lib/cmake/ZarnQLog/ZarnQLogConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${f}")
    file(GLOB_RECURSE all RELATIVE "${prefix}" "${prefix}/*")
    message(FATAL_ERROR "not installed: ${f}\ninstalled: ${all}")
  endif()
endforeach()

# 1. find_package. Qt is deliberately kept out of reach: the host needs none.
set(bin "${WORK}/cmake-build")
run(${CMAKE_COMMAND} -S "${SRC_DIR}" -B "${bin}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON -DQt5_DIR=Qt5_DIR-NOTFOUND)
run(${CMAKE_COMMAND} --build "${bin}")
file(MAKE_DIRECTORY "${WORK}/run-cmake")
file(COPY "${bin}/consumer" DESTINATION "${WORK}/run-cmake")
run("${WORK}/run-cmake/consumer" "found by find_package")
check_log("${WORK}/run-cmake" "found by find_package")

# A newer major version must be refused by the version file.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SRC_DIR}" -B "${WORK}/cmake-v2" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_PREFIX_PATH=${prefix}" -DZQL_WANT_VERSION=2
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "find_package(ZarnQLog 2) accepted version 1")
endif()

# 2. pkg-config, with the compiler alone.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
  run(${PKG_CONFIG} --cflags --libs zarnqlog)
  string(STRIP "${run_out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${PKG_CONFIG} --variable=libdir zarnqlog)
  string(STRIP "${run_out}" libdir)
  file(MAKE_DIRECTORY "${WORK}/run-pc")
  run(${CC} "${SRC_DIR}/consumer.c" -o "${WORK}/run-pc/consumer" ${flags} "-Wl,-rpath,${libdir}")
  run("${WORK}/run-pc/consumer" "found by pkg-config")
  check_log("${WORK}/run-pc" "found by pkg-config")
else()
  message(STATUS "pkg-config not found: that half is not run")
endif()
