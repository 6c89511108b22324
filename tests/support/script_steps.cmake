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

# Runs lintian, pedantic and with its notes, on the .deb `package` and ends the script on any tag
# that the regular expression `allowed` does not match, or on lintian's own failure.
function(inktyper_expect_lintian_clean package allowed)
  inktyper_require_program(LINTIAN lintian lintian)
  execute_process(COMMAND "${LINTIAN}" --pedantic --display-info "${package}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE tags ERROR_VARIABLE err)
  message(STATUS "lintian (${status}):\n${tags}")
  string(REGEX MATCHALL "(^|\n)[EWIPXO]: [^\n]*" faults "${tags}")
  foreach(fault IN LISTS faults)
    string(STRIP "${fault}" fault)
    if(NOT fault MATCHES "${allowed}")
      message(FATAL_ERROR "lintian finds fault with the package:\n${tags}${err}")
    endif()
  endforeach()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian failed (${status}):\n${tags}${err}")
  endif()
endfunction()
