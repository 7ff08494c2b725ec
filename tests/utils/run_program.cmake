# Runs a program and checks its exit status and output.
#   PROGRAM      the program to run
#   ARGS         its arguments, separated by '|'
#   MODULES      when given ('|'-separated files), the program and these files are copied into
#                WORKDIR/bin and run from there, so the run sees only these modules
#   WORKDIR      scratch directory (emptied first)
#   EXPECT_RC    expected exit status
#   EXPECT_FILE  stdout must equal this file byte for byte
#   EXPECT_TEXT  '|'-separated texts that must all occur in stdout
cmake_minimum_required(VERSION 3.22)

string(REPLACE "|" ";" args "${ARGS}")
set(program "${PROGRAM}")
if(DEFINED MODULES)
  file(REMOVE_RECURSE "${WORKDIR}")
  file(MAKE_DIRECTORY "${WORKDIR}/bin")
  get_filename_component(dir "${PROGRAM}" DIRECTORY)
  get_filename_component(name "${PROGRAM}" NAME)
  file(COPY "${PROGRAM}" DESTINATION "${WORKDIR}/bin")
  string(REPLACE "|" ";" modules "${MODULES}")
  foreach(module IN LISTS modules)
    if(module)
      file(COPY "${dir}/${module}" DESTINATION "${WORKDIR}/bin")
    endif()
  endforeach()
  set(program "${WORKDIR}/bin/${name}")
else()
  file(MAKE_DIRECTORY "${WORKDIR}")
endif()

execute_process(COMMAND "${program}" ${args}
                WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT "${rc}" STREQUAL "${EXPECT_RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_FILE)
  file(READ "${EXPECT_FILE}" expected)
  if(NOT out STREQUAL expected)
    file(WRITE "${WORKDIR}/stdout.txt" "${out}")
    message(FATAL_ERROR "stdout differs from ${EXPECT_FILE} (written to ${WORKDIR}/stdout.txt):\n${out}")
  endif()
endif()
if(DEFINED EXPECT_TEXT)
  string(REPLACE "|" ";" texts "${EXPECT_TEXT}")
  foreach(text IN LISTS texts)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "stdout lacks \"${text}\":\n${out}\nstderr:\n${err}")
    endif()
  endforeach()
endif()
