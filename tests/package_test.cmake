# Builds the Debian package with `cpack -G DEB` and checks its files and its
# control fields. Needs BUILD_DIR, VERSION and WORK_DIR; dpkg-shlibdeps (dpkg-dev)
# works out the Depends field.
include("${CMAKE_CURRENT_LIST_DIR}/support/requires.cmake")
# cpack's dependency step runs these two; dpkg-deb, from dpkg, is on every Debian system.
inktyper_require_program(DPKG_SHLIBDEPS dpkg-shlibdeps dpkg-dev)
inktyper_require_program(FILE_COMMAND file file)
inktyper_require_program(DPKG_DEB dpkg-deb dpkg)

file(REMOVE_RECURSE "${WORK_DIR}")
get_filename_component(cmakeDir "${CMAKE_COMMAND}" DIRECTORY)
find_program(CPACK cpack HINTS "${cmakeDir}" REQUIRED)

execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${log}")
endif()
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found: ${packages}\n${log}")
endif()

execute_process(COMMAND "${DPKG_DEB}" -c "${packages}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c failed (${status})")
endif()
message(STATUS "files:\n${listing}")
foreach(path ./usr/bin/inktyper ./usr/share/man/man1/inktyper.1 ./usr/share/doc/inktyper/README.md)
  string(REPLACE "." "\\." pattern "${path}")
  if(NOT listing MATCHES " ${pattern}\n")
    message(FATAL_ERROR "${path} is not in the package")
  endif()
endforeach()
if(NOT listing MATCHES "-rwxr-xr-x [^\n]* \\./usr/bin/inktyper\n")
  message(FATAL_ERROR "./usr/bin/inktyper is not installed executable")
endif()
# Nothing else: no test, fuzz or benchmark program slips into the package.
string(REGEX MATCHALL "\n[^d][^\n]* \\./[^\n]*[^/]\n?" files "\n${listing}")
list(LENGTH files fileCount)
if(NOT fileCount EQUAL 3)
  message(FATAL_ERROR "the package holds ${fileCount} files, not 3:\n${listing}")
endif()

# Each field as dpkg-deb reads it, against what the package must say.
set(expected
  "Package=^inktyper$"
  "Version=^${VERSION}$"
  "Section=^graphics$"
  "Architecture=^[a-z0-9]+$"
  "Maintainer=^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$"
  "Description=^[^\n]+\n [^\n]+"
  # Worked out by dpkg-shlibdeps from what the binary loads: at least the C
  # library (the release build links in the few pieces of the C++ runtime it uses).
  "Depends=(^|, )libc6 \\(>= [^)]+\\)")
foreach(entry IN LISTS expected)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} field)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 pattern)
  execute_process(COMMAND "${DPKG_DEB}" -f "${packages}" ${field} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "${field}: ${value}")
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${field} is '${value}', which does not match ${pattern}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
