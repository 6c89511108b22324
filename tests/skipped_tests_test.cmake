# scripts/skipped-tests on a log in ctest's own layout: each skipped test on a
# line with its package, or its reason where it names none; the packages once
# each in an install command that goes through sudo only when not root; nothing
# at all when no test was skipped. A stand-in `id` gives the user id.
# Needs SOURCE_DIR and WORK_DIR.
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
