# Builds the Debian package with `cpack -G DEB` and checks it as a distribution
# would: its files, its control fields, what the program loads, the hardening,
# the man page's examples run from the unpacked package, and lintian.
# Needs BUILD_DIR, VERSION, WORK_DIR, GZIP, READELF and COMPILER_ID; registered
# for optimised builds without sanitizers, the only kind worth shipping.
# Without a tool it needs the script ends as a skip naming the package, lintian
# last, so that the rest is checked first.
include("${CMAKE_CURRENT_LIST_DIR}/support/requires.cmake")
# cpack's dependency step runs the first two; dpkg-deb, from dpkg, is on every Debian system.
inktyper_require_program(DPKG_SHLIBDEPS dpkg-shlibdeps dpkg-dev)
inktyper_require_program(FILE_COMMAND file file)
inktyper_require_program(DPKG_DEB dpkg-deb dpkg)
inktyper_require_program(DPKG_PARSECHANGELOG dpkg-parsechangelog dpkg-dev)

file(REMOVE_RECURSE "${WORK_DIR}")
get_filename_component(cmakeDir "${CMAKE_COMMAND}" DIRECTORY)
find_program(CPACK cpack HINTS "${cmakeDir}" REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
file(GLOB package "${WORK_DIR}/*.deb")
list(LENGTH package count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found: ${package}")
endif()

# Exactly these files, so no test, fuzz or benchmark program slips in; only
# the program is executable.
run("${DPKG_DEB}" -c "${package}")
set(listing "${out}")
message(STATUS "files:\n${listing}")
set(doc ./usr/share/doc/inktyper)
set(expectedFiles ./usr/bin/inktyper ./usr/share/man/man1/inktyper.1.gz ${doc}/README.md
    ${doc}/changelog.gz ${doc}/copyright ${doc}/examples/drawing.pcx)
string(REGEX MATCHALL "[^\n]+ \\./[^\n]*[^/]\n" entries "${listing}")
set(files "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".* (\\./[^\n]*)\n" "\\1" path "${entry}")
  list(APPEND files "${path}")
  set(mode "-rw-r--r--")
  if(path STREQUAL "./usr/bin/inktyper")
    set(mode "-rwxr-xr-x")
  endif()
  if(NOT entry MATCHES "^${mode} root/root ")
    message(FATAL_ERROR "${path} is not installed ${mode} root/root: ${entry}")
  endif()
endforeach()
list(SORT files)
list(SORT expectedFiles)
if(NOT files STREQUAL expectedFiles)
  message(FATAL_ERROR "the package holds ${files},\nnot ${expectedFiles}")
endif()

# Each field as dpkg-deb reads it, against what the package must say.
set(expected
  "Package=^inktyper$"
  "Version=^${VERSION}$"
  "Section=^graphics$"
  "Architecture=^[a-z0-9]+$"
  "Maintainer=^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$"
  "Description=^[^\n]+\n [^\n]+"
  # Worked out by dpkg-shlibdeps from what the binary loads: the C library and
  # nothing else.
  "Depends=^libc6 \\(>= [^)]+\\)$")
foreach(entry IN LISTS expected)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} field)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${entry}" ${start} -1 pattern)
  run("${DPKG_DEB}" -f "${package}" ${field})
  string(STRIP "${out}" value)
  message(STATUS "${field}: ${value}")
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${field} is '${value}', which does not match ${pattern}")
  endif()
endforeach()

set(root "${WORK_DIR}/root")
run("${DPKG_DEB}" -x "${package}" "${root}")
set(program "${root}/usr/bin/inktyper")

# The program loads only the C library, carries no symbol table, and is
# hardened: position-independent, its relocations bound at start and then
# made read-only, its libc calls checked, its stack guarded.
run("${READELF}" --wide --dynamic --program-headers --section-headers --symbols "${program}")
set(elf "${out}")
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${elf}")
if(NOT needed MATCHES "^\\(NEEDED\\) +Shared library: \\[libc\\.so\\.6\\]$")
  message(FATAL_ERROR "the program needs ${needed}, not just libc.so.6")
endif()
# clang 14 cannot check glibc's printf family (it has no __builtin_va_arg_pack),
# which leaves it no call to check in this program.
set(checkedCall "__[a-z]+_chk@")
if(COMPILER_ID STREQUAL "Clang")
  set(checkedCall "")
endif()
foreach(mark "\\.symtab" "GNU_RELRO" "BIND_NOW" "\\(FLAGS_1\\)[^\n]*PIE" "__stack_chk_fail" ${checkedCall})
  if(mark STREQUAL "\\.symtab")
    if(elf MATCHES "${mark}")
      message(FATAL_ERROR "the packaged program is not stripped")
    endif()
  elseif(NOT elf MATCHES "${mark}")
    message(FATAL_ERROR "the packaged program lacks ${mark}:\n${elf}")
  endif()
endforeach()

# The copyright file is Debian's machine-readable form with the licence, and
# the changelog reads as a Debian changelog whose newest entry is this version.
file(READ "${root}/${doc}/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
   OR NOT copyright MATCHES "\nCopyright: 2026 the inktyper authors\nLicense: Expat\n Permission is hereby granted")
  message(FATAL_ERROR "the copyright file is not the licence in Debian's form:\n${copyright}")
endif()
run("${DPKG_PARSECHANGELOG}" -l "${root}/${doc}/changelog.gz" -S Version)
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "the changelog's newest entry is '${out}', not ${VERSION}")
endif()

# The man page's first example, run as written with the package's /usr taken
# to be the unpacked one, prints the installed drawing.
run("${GZIP}" -dc "${root}/usr/share/man/man1/inktyper.1.gz")
string(FIND "${out}" "\n.SH EXAMPLES\n" examples)
string(SUBSTRING "${out}" ${examples} -1 examples)
string(REGEX MATCH "\n\\.EX\n\\$ inktyper ([^\n>]+) > [^\n]+\n" example "${examples}")
if(NOT example)
  message(FATAL_ERROR "no \"$ inktyper ... > FILE\" example in the packaged man page")
endif()
string(REPLACE "\\-" "-" arguments "${CMAKE_MATCH_1}")
separate_arguments(arguments UNIX_COMMAND "${arguments}")
list(GET arguments 0 image)
if(NOT image STREQUAL "/usr/share/doc/inktyper/examples/drawing.pcx")
  message(FATAL_ERROR "the example reads ${image}, not the installed drawing")
endif()
list(TRANSFORM arguments REPLACE "^/usr/" "${root}/usr/")
run("${program}" ${arguments})
list(GET arguments 2 lines)
string(REGEX MATCHALL "\n" newlines "${out}")
list(LENGTH newlines lineCount)
if(NOT lineCount EQUAL lines OR NOT out MATCHES "\\*")
  message(FATAL_ERROR "the example printed ${lineCount} lines, not ${lines}:\n${out}")
endif()

# Every example of the man page, run as written on the unpacked package.
include("${CMAKE_CURRENT_LIST_DIR}/package_examples.cmake")

# lintian as Debian's archive runs it: no error, no warning, and none of the
# hardening notes it files as information. Debian builds with gcc, and then no
# tag is allowed; a clang build may lack the checked libc calls, as above.
set(allowed "^$")
if(COMPILER_ID STREQUAL "Clang")
  set(allowed "^I: inktyper: hardening-no-fortify-functions ")
endif()
inktyper_require_program(LINTIAN lintian lintian)
execute_process(COMMAND "${LINTIAN}" --info --display-info "${package}"
                RESULT_VARIABLE status OUTPUT_VARIABLE tags ERROR_VARIABLE err)
message(STATUS "lintian (${status}):\n${tags}")
string(REGEX MATCHALL "(^|\n)([EW]: |I: inktyper: hardening-)[^\n]*" faults "${tags}")
foreach(fault IN LISTS faults)
  string(STRIP "${fault}" fault)
  if(NOT fault MATCHES "${allowed}")
    message(FATAL_ERROR "lintian finds fault with the package:\n${tags}${err}")
  endif()
endforeach()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian failed (${status}):\n${tags}${err}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
