# scripts/skipped-tests on a log in ctest's own layout: each skipped test on a
# line with its package, or its reason where it names none; the packages once
# each in an install command that goes through sudo only when not root; nothing
# at all when no test was skipped. A stand-in `id` gives the user id.
# Then the same through ctest itself, beside a test that lists the tests as
# every_test_has_a_timeout does. Needs SOURCE_DIR, CTEST and WORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
set(rule "----------------------------------------------------------")
# An entry of LastTest.log: NAME, what the test printed, how ctest judged it.
function(entry var number name output verdict)
  string(CONCAT text "${${var}}${number}/5 Testing: ${name}\n${number}/5 Test: ${name}\n"
             "Command: \"x\"\nDirectory: /x\n\"${name}\" start time: Dec 24 17:12 UTC\n"
             "Output:\n${rule}\n${output}<end of output>\nTest time =   0.01 sec\n${rule}\n"
             "${verdict}\n\"${name}\" end time: Dec 24 17:12 UTC\n${rule}\n\n")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
set(skip "Test Pass Reason:\nSkip regular expression found in output. Regex=[x]")
set(gtestSkip "[ RUN      ] Man.Width\nx.cpp:5: Skipped\nmandoc is not on the PATH (Debian \
package mandoc, which make test installs; see scripts/install-test-deps)\n[  SKIPPED ] Man.Width \
(0 ms)\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] Man.Width\n")
# CMake wraps a script's message, here inside the package's sentence.
set(scriptSkip "CMake Error at requires.cmake:8 (message):\n  SKIPPED (needs pcxtoppm): Debian \
package\n  netpbm, which make test installs; see scripts/install-test-deps\n\n")
set(hostSkip "x.cpp:9: Skipped\nno vector way on this host\n[  SKIPPED ] Scale.Vector (0 ms)\n")

set(log "Start testing: Dec 24 17:12 UTC\n${rule}\n")
entry(log 1 Cli.Passes "[  PASSED  ] 1 test.\n" "Test Passed.")
entry(log 2 Man.Width "${gtestSkip}" "${skip}")
entry(log 3 debian_package "-- example 1: $ cat pic.txt\n${scriptSkip}" "${skip}")
entry(log 4 Scale.Vector "${hostSkip}" "${skip}")
# The same package a second time, named once in the command.
entry(log 5 Man.Groff "${gtestSkip}" "${skip}")
file(WRITE "${WORK_DIR}/skipped/Testing/Temporary/LastTest.log" "${log}End testing: Dec 24\n")

set(passed "Start testing: Dec 24 17:12 UTC\n${rule}\n")
entry(passed 1 Cli.Passes "[  PASSED  ] 1 test.\n" "Test Passed.")
file(WRITE "${WORK_DIR}/passed/Testing/Temporary/LastTest.log" "${passed}End testing: Dec 24\n")

set(listing "\nSkipped: 4 tests, each with what it needs:
  Man.Width: Debian package mandoc (mandoc is not on the PATH)
  debian_package: Debian package netpbm (pcxtoppm is not on the PATH)
  Scale.Vector: no vector way on this host
  Man.Groff: Debian package mandoc (mandoc is not on the PATH)
To run them too, install the packages, then make test again:\n")
set(install "apt-get install --no-install-recommends mandoc netpbm\n")

# The script as user UID on BUILD's log prints EXPECTED on standard output, nothing else.
function(expect uid build expected)
  file(WRITE "${WORK_DIR}/bin-${uid}/id" "#!/bin/sh\necho ${uid}\n")
  file(CHMOD "${WORK_DIR}/bin-${uid}/id" PERMISSIONS OWNER_READ OWNER_EXECUTE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${WORK_DIR}/bin-${uid}:$ENV{PATH}"
                          sh "${SOURCE_DIR}/scripts/skipped-tests" "${WORK_DIR}/${build}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
    message(FATAL_ERROR "user ${uid}, ${build}: status ${status}, stderr [${err}]\n"
                        "stdout:\n[${out}]\nexpected:\n[${expected}]")
  endif()
endfunction()
expect(0 skipped "${listing}  ${install}")
expect(1000 skipped "${listing}  sudo ${install}")
expect(1000 passed "")
expect(1000 no-log "")

# A project of two tests run by ctest as `make test` runs it: one skips, naming
# its package, and the next lists every test through timeouts_test.cmake. The
# summary still names the skip, which a listing written into the run's own log
# would have wiped.
set(project "${WORK_DIR}/project")
set(skipLine "SKIPPED (needs pcxtoppm): Debian package netpbm, which make test installs")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME needs_a_tool COMMAND \"${CMAKE_COMMAND}\" -E echo \"${skipLine}\")
add_test(NAME lists_the_tests COMMAND \"${CMAKE_COMMAND}\" \"-DCTEST=${CTEST}\"
         \"-DBUILD_DIR=${project}/build\" \"-DWORK_DIR=${project}/build/listing\" -DMOST=60
         -P \"${SOURCE_DIR}/tests/timeouts_test.cmake\")
set_tests_properties(needs_a_tool PROPERTIES SKIP_REGULAR_EXPRESSION \"SKIPPED \\\\(needs \")
set_tests_properties(lists_the_tests PROPERTIES DEPENDS needs_a_tool)
set_tests_properties(needs_a_tool lists_the_tests PROPERTIES TIMEOUT 60)
")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the project of two tests does not configure:\n${err}")
endif()
execute_process(COMMAND "${CTEST}" --test-dir "${project}/build" -j 2
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest on the project of two tests failed:\n${out}${err}")
endif()
expect(0 project/build "\nSkipped: 1 test, each with what it needs:
  needs_a_tool: Debian package netpbm (pcxtoppm is not on the PATH)
To run them too, install the packages, then make test again:
  apt-get install --no-install-recommends netpbm\n")
