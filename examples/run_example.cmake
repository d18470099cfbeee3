# Runs one example host from a fresh scratch folder and checks that its
# operation log landed there: WORK/Log/<day>/<CHANNEL>_Log.log with a record
# line. The host's executable is copied into WORK first, since the library
# puts the log tree beside the executable.
#   -DPROGRAM=<host> | -DPYTHON=<python3>   (the interpreter itself is copied)
#   -DARGS=<a|b|...> -DWORK=<folder> -DCHANNEL=<name>

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "|" ";" args "${ARGS}")

if(PYTHON)
  # The real binary, not a launcher script or a symbolic link: the library
  # reads the executable's path from /proc/self/exe, which resolves links.
  execute_process(COMMAND ${PYTHON} -c "import os,sys;print(os.path.realpath(sys.executable))"
    OUTPUT_VARIABLE real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${real}")
    message(FATAL_ERROR "cannot find the interpreter behind ${PYTHON}")
  endif()
  get_filename_component(name "${real}" NAME)
  file(COPY "${real}" DESTINATION "${WORK}")
  set(program "${WORK}/${name}")
else()
  get_filename_component(name "${PROGRAM}" NAME)
  file(COPY "${PROGRAM}" DESTINATION "${WORK}")
  set(program "${WORK}/${name}")
endif()

execute_process(COMMAND "${program}" ${args} WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${program} exited with ${rc}")
endif()

file(GLOB logs "${WORK}/Log/*/${CHANNEL}_Log.log")
list(LENGTH logs n)
if(NOT n EQUAL 1)
  file(GLOB_RECURSE all RELATIVE "${WORK}" "${WORK}/*")
  message(FATAL_ERROR "expected one ${CHANNEL}_Log.log under ${WORK}/Log, found: ${all}")
endif()
file(READ "${logs}" content)
if(NOT content MATCHES "[0-9]:[0-9][0-9][0-9] √操作：operator pressed Start\n")
  message(FATAL_ERROR "${logs} lacks the operator record:\n${content}")
endif()
if(NOT EXISTS "${WORK}/Log/${CHANNEL}_Error.log" AND NOT CHANNEL STREQUAL "QtHost")
  message(FATAL_ERROR "no error log ${WORK}/Log/${CHANNEL}_Error.log")
endif()
message(STATUS "ok: ${logs}")
