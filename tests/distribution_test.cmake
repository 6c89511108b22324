# Builds the release tarball (`make dist`'s, of the last commit), checks its members' modes, and
# builds it as a distribution builds it: unpacked outside git, configured with
# CMAKE_BUILD_TYPE=None and the flags dpkg-buildflags gives (CPPFLAGS inside CXXFLAGS, as
# debhelper passes them), built without a warning, tested by ctest with the network cut off where
# unshare may do so, installed under DESTDIR with the prefix /usr; then the installed program is
# checked for the hardening the package test checks.
# The inner build has neither this test (no git) nor the package test (type None).
# Needs SOURCE_DIR, VERSION, WORK_DIR, COMPILER, COMPILER_ID, READELF and COMPLETION.
include("${CMAKE_CURRENT_LIST_DIR}/support/requires.cmake")
inktyper_require_program(GIT git git)
inktyper_require_program(DPKG_BUILDFLAGS dpkg-buildflags dpkg-dev)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/support/script_steps.cmake")

# Made under a git setting and a umask that would give members 0640 and 0750; each is 0644, or
# 0755 for a folder or a program, owned by root, all under inktyper-VERSION/, and none from the
# example Debian packaging.
run(sh -c "umask 027 && exec \"$@\"" sh "${CMAKE_COMMAND}" -E env GIT_CONFIG_COUNT=1
    GIT_CONFIG_KEY_0=tar.umask GIT_CONFIG_VALUE_0=user
    sh "${SOURCE_DIR}/scripts/dist" --no-check "${WORK_DIR}")
set(name inktyper-${VERSION})
run(tar -tvzf "${WORK_DIR}/${name}.tar.gz")
string(REGEX MATCHALL "[^\n]+" members "${out}")
foreach(member IN LISTS members)
  if(NOT member MATCHES "^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) root/root .* ${name}/"
     OR member MATCHES " ${name}/packaging/")
    message(FATAL_ERROR "the tarball holds a member it should not:\n${member}\nof:\n${out}")
  endif()
endforeach()
run("${CMAKE_COMMAND}" -E chdir "${WORK_DIR}" "${CMAKE_COMMAND}" -E tar xzf "${name}.tar.gz")
set(source "${WORK_DIR}/${name}")
set(tree "${source}/obj")
set(dest "${WORK_DIR}/dest")

# dpkg-buildflags runs in the source's root, as dpkg-buildpackage runs it: its prefix map names it.
# The package asks for all of Debian's hardening (debian/rules: hardening=+all), as a build of
# type None adds none of its own; without it, Debian leaves out binding at start-up (-z now).
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  run("${CMAKE_COMMAND}" -E chdir "${source}" "${CMAKE_COMMAND}" -E env
      DEB_BUILD_MAINT_OPTIONS=hardening=+all "${DPKG_BUILDFLAGS}" --get ${kind})
  string(STRIP "${out}" ${kind})
endforeach()
# Every git command in the inner build stops at the work folder, inside this checkout.
set(environment "GIT_CEILING_DIRECTORIES=${WORK_DIR}" --unset=SOURCE_DATE_EPOCH)
run("${CMAKE_COMMAND}" -E env ${environment} "CXXFLAGS=${CXXFLAGS} ${CPPFLAGS}" "LDFLAGS=${LDFLAGS}"
    "${CMAKE_COMMAND}" -S "${source}" -B "${tree}" -DCMAKE_BUILD_TYPE=None
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=ON)
run("${CMAKE_COMMAND}" -E env ${environment} "${CMAKE_COMMAND}" --build "${tree}" -j ${jobs})
if(out MATCHES "[^\n]*: warning: [^\n]*")
  message(FATAL_ERROR "the build warned: ${CMAKE_MATCH_0}\n${out}")
endif()

set(offline "")
foreach(wrapper "unshare;-n" "unshare;-cn")
  execute_process(COMMAND ${wrapper} true RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(offline ${wrapper})
    break()
  endif()
endforeach()
if(NOT offline)
  message(STATUS "unshare cannot cut the network off here; the tests run with it")
endif()
run("${CMAKE_COMMAND}" -E env ${environment} ${offline}
    ctest --test-dir "${tree}" --output-on-failure -j ${jobs})
message(STATUS "${out}")

run("${CMAKE_COMMAND}" -E env "DESTDIR=${dest}" "${CMAKE_COMMAND}" --install "${tree}")
set(expected bin/inktyper share/man/man1/inktyper.1.gz share/doc/inktyper/README.md
    share/doc/inktyper/LICENSE share/doc/inktyper/CHANGELOG.md
    share/doc/inktyper/examples/drawing.pcx ${COMPLETION})
list(TRANSFORM expected PREPEND usr/)
file(GLOB_RECURSE installed RELATIVE "${dest}" "${dest}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "DESTDIR holds ${installed},\nnot ${expected}")
endif()

# The hardening, from the distribution's flags and the build's own where those say nothing;
# no flag of either given twice, so none redefined.
run("${READELF}" --wide --dynamic --program-headers --symbols "${dest}/usr/bin/inktyper")
set(elf "${out}")
set(checkedCall "__[a-z]+_chk@")
if(COMPILER_ID STREQUAL "Clang")
  set(checkedCall "")  # as in the package test: clang 14 checks no call of this program
endif()
foreach(mark "GNU_RELRO" "BIND_NOW" "\\(FLAGS_1\\)[^\n]*PIE" "__stack_chk_fail" ${checkedCall})
  if(NOT elf MATCHES "${mark}")
    message(FATAL_ERROR "the installed program lacks ${mark}:\n${elf}")
  endif()
endforeach()
file(READ "${tree}/compile_commands.json" commands)
foreach(flag -D_FORTIFY_SOURCE -fstack-protector)
  string(REGEX MATCHALL "\"command\": \"[^\n]*driver/main\\.cpp\"" command "${commands}")
  string(REGEX MATCHALL " ${flag}" found "${command}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "driver/main.cpp is compiled with ${count} ${flag} flags:\n${command}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
