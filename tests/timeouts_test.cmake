# Holds every test ctest knows in BUILD_DIR to a TIMEOUT of its own of at most
# MOST seconds, so that a hang fails within minutes instead of after ctest's
# default of 1500 s. Needs CTEST, BUILD_DIR, WORK_DIR and MOST.
#
# ctest writes the log of every run, a listing too, into the Testing folder of
# the tree it is given, where the run this test is part of keeps its own log
# for scripts/skipped-tests; so the listing is taken through a tree of its own
# in WORK_DIR that holds BUILD_DIR's tests.
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/CTestTestfile.cmake" "subdirs(\"${BUILD_DIR}\")\n")
execute_process(COMMAND "${CTEST}" --test-dir "${WORK_DIR}" --show-only=json-v1
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only=json-v1 failed (${status}):\n${errors}")
endif()

string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest lists no tests in ${BUILD_DIR}")
endif()
set(faults "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${listing}" tests ${i} name)
  set(timeout "")
  string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${i} properties)
  if(NOT none)
    string(JSON properties_count LENGTH "${properties}")
    math(EXPR last_property "${properties_count} - 1")
    foreach(p RANGE ${last_property})
      string(JSON property GET "${properties}" ${p} name)
      if(property STREQUAL "TIMEOUT")
        string(JSON timeout GET "${properties}" ${p} value)
      endif()
    endforeach()
  endif()
  if(timeout STREQUAL "")
    string(APPEND faults "\n  ${name}: no TIMEOUT")
  elseif(timeout GREATER MOST)
    string(APPEND faults "\n  ${name}: TIMEOUT ${timeout}, above ${MOST}")
  endif()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "tests without a timeout of at most ${MOST} s:${faults}")
endif()
message(STATUS "${count} tests, each with a TIMEOUT of at most ${MOST} s")
