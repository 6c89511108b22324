# Builds the Debian package a packager makes first: the release tarball (`make dist`'s, of the
# last commit) as the upstream source, packaging/debian put into it by packaging/debian-dir (a
# debian/rules of just `dh $@`), and `dpkg-buildpackage -us -uc`. debhelper then drives the
# top-level Makefile: `make`, `make install DESTDIR=...`. The package must hold the program, its
# man page, its completion and its documents, run, and give lintian nothing to say. The tests
# are left out of that build (nocheck): the distribution test runs them from the same tarball,
# and the Makefile is held here to running them without installing a package when debhelper
# runs `make test` from debian/rules.
# Needs SOURCE_DIR, VERSION, WORK_DIR and COMPLETION (the completion file under the prefix).
# Without a tool it needs the script ends as a skip naming the package, lintian last.
include("${CMAKE_CURRENT_LIST_DIR}/support/requires.cmake")
inktyper_require_program(GIT git git)
inktyper_require_program(DPKG_BUILDPACKAGE dpkg-buildpackage dpkg-dev)
inktyper_require_program(DPKG_PARSECHANGELOG dpkg-parsechangelog dpkg-dev)
inktyper_require_program(DH dh debhelper)
inktyper_require_program(DPKG_DEB dpkg-deb dpkg)
inktyper_require_program(TAR tar tar)
find_program(MAKE_PROGRAM NAMES make gmake REQUIRED NO_CACHE)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/support/script_steps.cmake")

run(sh "${SOURCE_DIR}/scripts/dist" --no-check "${WORK_DIR}")
set(name inktyper-${VERSION})
run("${TAR}" -xzf "${WORK_DIR}/${name}.tar.gz" -C "${WORK_DIR}")
file(COPY_FILE "${WORK_DIR}/${name}.tar.gz" "${WORK_DIR}/inktyper_${VERSION}.orig.tar.gz")
set(source "${WORK_DIR}/${name}")
run(sh "${SOURCE_DIR}/packaging/debian-dir" "${source}")

# What debian/rules runs as `make test` (a make run by another) builds and runs the tests and
# installs nothing; the same command typed at a shell installs the test packages first.
foreach(level 1 0)
  run("${CMAKE_COMMAND}" -E chdir "${source}" "${CMAKE_COMMAND}" -E env "MAKELEVEL=${level}"
      "${MAKE_PROGRAM}" -n test)
  string(FIND "${out}" "install-test-deps" installs)
  if(NOT out MATCHES "\nstatus=0; ctest " OR (level EQUAL 1 AND NOT installs EQUAL -1)
     OR (level EQUAL 0 AND installs EQUAL -1))
    message(FATAL_ERROR "make test at make level ${level} would run:\n${out}")
  endif()
endforeach()

# The package as the archive's builders make it: the flags are dpkg-buildflags' alone, and no
# git command finds this checkout above the unpacked tree.
set(environment --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS --unset=LDFLAGS
    --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=SOURCE_DATE_EPOCH
    "DEB_BUILD_OPTIONS=nocheck parallel=${jobs}" "GIT_CEILING_DIRECTORIES=${WORK_DIR}")
run("${CMAKE_COMMAND}" -E chdir "${source}" "${CMAKE_COMMAND}" -E env ${environment}
    "${DPKG_BUILDPACKAGE}" -us -uc -Pnocheck)
set(built "${out}")
set(package "${WORK_DIR}/inktyper_${VERSION}-1_")
file(GLOB package "${package}*.deb")
list(LENGTH package count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one inktyper_${VERSION}-1_*.deb, found: ${package}\n${built}")
endif()

# Exactly these files: what `cmake --install` installs, the documents compressed and Debian's
# copyright and changelog beside them.
run("${DPKG_DEB}" -c "${package}")
set(listing "${out}")
set(doc ./usr/share/doc/inktyper)
set(expected ./usr/bin/inktyper ./usr/share/man/man1/inktyper.1.gz ./usr/${COMPLETION}
    ${doc}/README.md.gz ${doc}/LICENSE ${doc}/changelog.gz ${doc}/changelog.Debian.gz
    ${doc}/copyright ${doc}/examples/drawing.pcx)
string(REGEX MATCHALL "[^\n]+ \\./[^\n]*[^/]\n" entries "${listing}")
set(files "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".* (\\./[^\n]*)\n" "\\1" path "${entry}")
  list(APPEND files "${path}")
endforeach()
list(SORT files)
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds ${files},\nnot ${expected}:\n${listing}")
endif()

# The package's version is the release's, and its changelog's newest entry says so.
set(root "${WORK_DIR}/root")
run("${DPKG_DEB}" -x "${package}" "${root}")
run("${DPKG_DEB}" -f "${package}" Version)
string(STRIP "${out}" version)
run("${DPKG_PARSECHANGELOG}" -l "${root}/${doc}/changelog.Debian.gz" -S Version)
string(STRIP "${out}" newest)
if(NOT version STREQUAL "${VERSION}-1" OR NOT newest STREQUAL version)
  message(FATAL_ERROR "the package is version ${version}, its changelog's newest ${newest}, "
                      "not ${VERSION}-1")
endif()

# Built with the archive's flags, the program still loads the C library alone: the package
# depends on it and nothing else, and recommends the libraries the readers open with dlopen.
run("${DPKG_DEB}" -f "${package}" Depends)
string(STRIP "${out}" depends)
if(NOT depends MATCHES "^libc6 \\(>= [0-9.]+\\)$")
  message(FATAL_ERROR "the package depends on ${depends}, not on the C library alone")
endif()
run("${DPKG_DEB}" -f "${package}" Recommends)
string(STRIP "${out}" recommends)
if(NOT recommends STREQUAL "libspng0, libjpeg62-turbo, libtiff6")
  message(FATAL_ERROR "the package recommends ${recommends}")
endif()

# The copyright file is the licence, in Debian's form.
file(READ "${SOURCE_DIR}/LICENSE" license)
string(FIND "${license}" "Permission is hereby granted" licenseStart)
string(SUBSTRING "${license}" ${licenseStart} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n" "\n " license " ${license}")
string(REPLACE "\n \n" "\n .\n" license "${license}")
file(READ "${root}/${doc}/copyright" copyright)
string(FIND "${copyright}" "\nLicense: Expat\n${license}\n" hasLicense)
if(hasLicense EQUAL -1)
  message(FATAL_ERROR "the copyright file does not hold LICENSE's text:\n${copyright}")
endif()

# The program runs from the package, on the drawing installed beside it.
run("${root}/usr/bin/inktyper" "${root}/${doc}/examples/drawing.pcx" 40 10)
if(NOT out MATCHES "into a 40x10 character image[^*]+\\*")
  message(FATAL_ERROR "the packaged program printed no picture of 40 by 10:\n${out}")
endif()

# lintian, pedantic and with its notes: nothing but two notes. The licence as cmake --install
# puts it beside the copyright file, and a program linked with Debian's own flags, which bind
# symbols lazily; both come from the Makefile's install and build being those of any caller.
set(allowed "^I: inktyper: (extra-license-file \\[usr/share/doc/inktyper/LICENSE\\]"
            "|hardening-no-bindnow \\[usr/bin/inktyper\\])$")
string(CONCAT allowed ${allowed})
inktyper_expect_lintian_clean("${package}" "${allowed}")
file(REMOVE_RECURSE "${WORK_DIR}")
