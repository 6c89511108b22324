# For the tests written as CMake scripts that build a release: run(COMMAND...) runs a command and
# ends the script when it fails, with all that it printed; `out` then holds what it printed,
# standard error included. `jobs` is how many jobs a build takes: one a processor, or as
# CMAKE_BUILD_PARALLEL_LEVEL says.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
endif()
