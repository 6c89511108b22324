# For the tests written as CMake scripts: inktyper_require_program(VAR PROGRAM PACKAGE) finds
# PROGRAM on the PATH and sets VAR to it, or ends the script on a line that starts
# "SKIPPED (needs", naming the Debian package that brings PROGRAM. tests/CMakeLists.txt marks
# every script test that ends so as skipped; without that mark it fails, never passes.
function(inktyper_require_program var program package)
  find_program(found "${program}" NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "SKIPPED (needs ${program}): Debian package ${package}, "
                        "which make test installs; see scripts/install-test-deps")
  endif()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()
