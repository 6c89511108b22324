# Builds the Debian package with `cpack -G DEB` and checks it as a distribution
# would: its files and modes, its control fields, what the program loads, the
# hardening, the man page's examples run from the unpacked package, the
# same bytes again from another checkout, and lintian.
# Needs BUILD_DIR, SOURCE_DIR, VERSION, RELEASE_DATE, WORK_DIR, GZIP, READELF,
# COMPILER_ID and COMPLETION (the completion file under the prefix); registered
# for optimised builds without sanitizers, the only kind worth shipping.
# Without a tool it needs the script ends as a skip naming the package, lintian
# last, so that the rest is checked first.
include("${CMAKE_CURRENT_LIST_DIR}/support/requires.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/support/script_steps.cmake")
include("${SOURCE_DIR}/cmake/DebianChangelog.cmake")
# cpack's dependency step runs the first two; dpkg-deb, from dpkg, is on every Debian system.
inktyper_require_program(DPKG_SHLIBDEPS dpkg-shlibdeps dpkg-dev)
inktyper_require_program(FILE_COMMAND file file)
inktyper_require_program(DPKG_DEB dpkg-deb dpkg)
inktyper_require_program(DPKG_PARSECHANGELOG dpkg-parsechangelog dpkg-dev)

file(REMOVE_RECURSE "${WORK_DIR}")
get_filename_component(cmakeDir "${CMAKE_COMMAND}" DIRECTORY)
find_program(CPACK cpack HINTS "${cmakeDir}" REQUIRED)

# The shared run, but with standard error kept out of `out`, which is parsed here.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Runs cpack on a configured tree under a umask, with SOURCE_DATE_EPOCH as given
# (empty: unset, for the package build to settle) and sets `var` to the .deb.
function(make_package var tree umask epoch outDir)
  set(epochSetting --unset=SOURCE_DATE_EPOCH)
  if(NOT epoch STREQUAL "")
    set(epochSetting "SOURCE_DATE_EPOCH=${epoch}")
  endif()
  run(sh -c "umask ${umask} && exec \"$@\"" sh "${CMAKE_COMMAND}" -E env ${epochSetting}
      "${CPACK}" -G DEB --config "${tree}/CPackConfig.cmake" -B "${outDir}")
  file(GLOB found "${outDir}/*.deb")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${outDir}, found: ${found}")
  endif()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

make_package(package "${BUILD_DIR}" 022 "" "${WORK_DIR}/first")

# Exactly these files, so no test, fuzz or benchmark program slips in, and
# Debian's copyright and changelog.gz in place of LICENSE and CHANGELOG.md; only
# the program is executable, and every folder is open to all.
run("${DPKG_DEB}" -c "${package}")
set(listing "${out}")
message(STATUS "files:\n${listing}")
set(doc ./usr/share/doc/inktyper)
set(expectedFiles ./usr/bin/inktyper ./usr/share/man/man1/inktyper.1.gz ${doc}/README.md
    ${doc}/changelog.gz ${doc}/copyright ${doc}/examples/drawing.pcx ./usr/${COMPLETION})
string(REGEX MATCHALL "[^\n]+ \\./[^\n]*/\n" folders "${listing}")
foreach(folder IN LISTS folders)
  if(NOT folder MATCHES "^drwxr-xr-x root/root ")
    message(FATAL_ERROR "a folder is not drwxr-xr-x root/root: ${folder}")
  endif()
endforeach()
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
# It is signed by the package's maintainer and dated on the release day, not
# when it was built.
run("${DPKG_DEB}" -f "${package}" Maintainer)
set(maintainer "${out}")
inktyper_changelog_date("${RELEASE_DATE}" releaseDate)
foreach(entry "Version=${VERSION}\n" "Maintainer=${maintainer}" "Date=${releaseDate}\n")
  string(REGEX MATCH "^[A-Za-z]+" field "${entry}")
  string(REGEX REPLACE "^[A-Za-z]+=" "" want "${entry}")
  run("${DPKG_PARSECHANGELOG}" -l "${root}/${doc}/changelog.gz" -S ${field})
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "the changelog's newest ${field} is '${out}', not '${want}'")
  endif()
endforeach()

# The man page's first example, run as written with the package's /usr taken
# to be the unpacked one, prints the installed drawing; the page names the
# licence where the package puts it.
run("${GZIP}" -dc "${root}/usr/share/man/man1/inktyper.1.gz")
string(FIND "${out}" "/usr/share/doc/inktyper/copyright" namesCopyright)
if(namesCopyright EQUAL -1)
  message(FATAL_ERROR "the packaged man page does not name /usr/share/doc/inktyper/copyright")
endif()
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

# The same bytes again from another checkout, in another folder, built later
# and under umask 077: the source copied (what git tracks or would, in a
# checkout), configured as the tested build is, only the program built, and the
# package made with SOURCE_DATE_EPOCH set to what the first build settled on,
# its last commit's time or, outside git, the release day's.
file(TIMESTAMP "${program}" epoch "%s" UTC)
find_program(GIT git NO_CACHE)
if(EXISTS "${SOURCE_DIR}/.git" AND GIT)
  run("${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct)
  string(STRIP "${out}" settled)
else()
  run(date -u -d "${RELEASE_DATE}" +%s)
  string(STRIP "${out}" settled)
endif()
if(NOT epoch STREQUAL settled)
  message(FATAL_ERROR "the package's files are dated ${epoch}, not ${settled}")
endif()

set(copy "${WORK_DIR}/elsewhere/inktyper")
# The build tree where the tested one lies beside its source, so that even the
# paths a debugging build records come out the same.
set(tree "${WORK_DIR}/elsewhere/build")
set(inSource "")
cmake_path(IS_PREFIX SOURCE_DIR "${BUILD_DIR}" NORMALIZE buildInSource)
if(buildInSource)
  file(RELATIVE_PATH inSource "${SOURCE_DIR}" "${BUILD_DIR}")
  set(tree "${copy}/${inSource}")
endif()
if(EXISTS "${SOURCE_DIR}/.git" AND GIT)
  run("${GIT}" -C "${SOURCE_DIR}" ls-files --cached --others --exclude-standard)
  string(STRIP "${out}" out)
  string(REPLACE "\n" ";" sources "${out}")
  foreach(source IN LISTS sources)
    # Not deleted in the work tree, and not in the tested build tree.
    string(FIND "${source}" "${inSource}/" inBuild)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${source}" AND EXISTS "${SOURCE_DIR}/${source}"
       AND (inSource STREQUAL "" OR NOT inBuild EQUAL 0))
      get_filename_component(folder "${copy}/${source}" DIRECTORY)
      file(COPY "${SOURCE_DIR}/${source}" DESTINATION "${folder}")
    endif()
  endforeach()
else()
  file(GLOB entries "${SOURCE_DIR}/*" "${SOURCE_DIR}/.*")
  foreach(entry IN LISTS entries)
    if(NOT EXISTS "${entry}/CMakeCache.txt")  # not a build tree
      file(COPY "${entry}" DESTINATION "${copy}")
    endif()
  endforeach()
endif()
load_cache("${BUILD_DIR}" READ_WITH_PREFIX tested_ CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER
           CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS INKTYPER_PACKAGE_MAINTAINER
           INKTYPER_BASH_COMPLETION_DIR)
string(TOUPPER "${tested_CMAKE_BUILD_TYPE}" config)
load_cache("${BUILD_DIR}" READ_WITH_PREFIX tested_ CMAKE_CXX_FLAGS_${config}
           CMAKE_EXE_LINKER_FLAGS_${config})
# A flag that maps the tested build's folders in the paths the compiler
# records (-ffile-prefix-map=FOLDER=., as dpkg-buildflags gives) maps the
# copy's own folders instead, so that both record the same paths.
set(settings "")
foreach(name CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS
             CMAKE_CXX_FLAGS_${config} CMAKE_EXE_LINKER_FLAGS_${config}
             INKTYPER_PACKAGE_MAINTAINER INKTYPER_BASH_COMPLETION_DIR)
  set(value "${tested_${name}}")
  if(name MATCHES "_FLAGS")
    separate_arguments(flags UNIX_COMMAND "${value}")
    set(value "")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^(-f(file|debug|macro)-prefix-map=)([^=]+)(=.*)$")
        set(option "${CMAKE_MATCH_1}")
        set(folder "${CMAKE_MATCH_3}")
        set(mapped "${CMAKE_MATCH_4}")
        # The build tree first: it may lie inside the source.
        foreach(pair IN ITEMS "BUILD_DIR;tree" "SOURCE_DIR;copy")
          list(GET pair 0 from)
          list(GET pair 1 to)
          cmake_path(IS_PREFIX ${from} "${folder}" NORMALIZE inside)
          if(inside)
            file(RELATIVE_PATH below "${${from}}" "${folder}")
            set(folder "${${to}}/${below}")
            string(REGEX REPLACE "/$" "" folder "${folder}")
            break()
          endif()
        endforeach()
        set(flag "${option}${folder}${mapped}")
      endif()
      string(APPEND value " ${flag}")
    endforeach()
    string(STRIP "${value}" value)
  endif()
  list(APPEND settings "-D${name}=${value}")
endforeach()
run(sh -c "umask 077 && exec \"$@\"" sh "${CMAKE_COMMAND}" -S "${copy}" -B "${tree}"
    -DBUILD_TESTING=OFF ${settings})
run(sh -c "umask 077 && exec \"$@\"" sh "${CMAKE_COMMAND}" --build "${tree}" --target inktyper
    -j ${jobs})
make_package(again "${tree}" 077 "${epoch}" "${WORK_DIR}/elsewhere/package")
file(SHA256 "${package}" firstSum)
file(SHA256 "${again}" againSum)
if(NOT firstSum STREQUAL againSum)
  run("${DPKG_DEB}" -c "${again}")
  message(FATAL_ERROR "the package built again elsewhere differs; it holds:\n${out}"
                      "where the first holds:\n${listing}")
endif()

# Every example of the man page, run as written on the unpacked package.
include("${CMAKE_CURRENT_LIST_DIR}/package_examples.cmake")

# lintian as Debian's archive runs it, and pedantic: no tag at all. Debian
# builds with gcc; a clang build may lack the checked libc calls, as above.
set(allowed "^$")
if(COMPILER_ID STREQUAL "Clang")
  set(allowed "^I: inktyper: hardening-no-fortify-functions ")
endif()
inktyper_expect_lintian_clean("${package}" "${allowed}")
file(REMOVE_RECURSE "${WORK_DIR}")
