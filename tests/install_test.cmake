# Installs the build into a fresh prefix, as `cmake --install build --prefix DIR` does for a
# user: exactly the expected files, the documents as the source has them, the installed man
# page's first example run as written, the installed README naming only what is installed;
# then `uninstall` removes exactly what was installed.
# Needs BUILD_DIR, SOURCE_DIR, WORK_DIR, GZIP, BUILT_BINARY (the program in the build tree) and
# COMPLETION (the completion file's path under the prefix). The build's own install_manifest.txt,
# which installing overwrites, is put back at the end, pass or fail.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(doc "${prefix}/share/doc/inktyper")
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(kept "${WORK_DIR}/kept-install-manifest.txt")
file(MAKE_DIRECTORY "${WORK_DIR}")
if(EXISTS "${manifest}")
  file(COPY_FILE "${manifest}" "${kept}")
endif()

macro(restore_manifest)
  if(EXISTS "${kept}")
    file(COPY_FILE "${kept}" "${manifest}")
  else()
    file(REMOVE "${manifest}")
  endif()
endmacro()
macro(fail)
  restore_manifest()
  message(FATAL_ERROR ${ARGN})
endmacro()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  fail("cmake --install failed (${status}):\n${log}")
endif()

# Exactly these files: the documents a plain install takes as they are, and nothing made only
# for the Debian package.
set(expected bin/inktyper share/man/man1/inktyper.1.gz share/doc/inktyper/README.md
    share/doc/inktyper/LICENSE share/doc/inktyper/CHANGELOG.md
    share/doc/inktyper/examples/drawing.pcx ${COMPLETION})
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("the prefix holds ${installed},\nnot ${expected}:\n${log}")
endif()
foreach(document LICENSE CHANGELOG.md)
  file(SHA256 "${SOURCE_DIR}/${document}" want)
  file(SHA256 "${doc}/${document}" got)
  if(NOT got STREQUAL want)
    fail("the installed ${document} is not the source's")
  endif()
endforeach()

# The example names the drawing under this prefix; run it from elsewhere, with
# the installed program first on the PATH, and compare with the built program.
execute_process(COMMAND "${GZIP}" -dc "${prefix}/share/man/man1/inktyper.1.gz" OUTPUT_VARIABLE page)
string(FIND "${page}" "${doc}/LICENSE" namesLicense)
if(namesLicense EQUAL -1)
  fail("the installed man page does not name the installed ${doc}/LICENSE")
endif()
string(FIND "${page}" "\n.SH EXAMPLES\n" examples)
string(SUBSTRING "${page}" ${examples} -1 examples)
if(NOT examples MATCHES "\n\\.EX\n\\$ inktyper ([^\n>]+) > [^\n]+\n")
  fail("no \"$ inktyper ... > FILE\" example in the installed man page")
endif()
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_1}")
list(GET arguments 0 image)
if(NOT image STREQUAL "${doc}/examples/drawing.pcx")
  fail("the installed example reads ${image}, not ${doc}/examples/drawing.pcx")
endif()
foreach(program inktyper "${BUILT_BINARY}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${prefix}/bin:$ENV{PATH}" ${program} ${arguments}
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE picture ERROR_VARIABLE messages)
  if(NOT status EQUAL 0)
    fail("${program} ended with ${status}:\n${messages}")
  endif()
  list(APPEND pictures "${picture}")
endforeach()
list(GET pictures 0 installedPicture)
list(GET pictures 1 builtPicture)
if(NOT installedPicture STREQUAL builtPicture OR NOT installedPicture MATCHES "\\*")
  fail("the installed program printed:\n${installedPicture}")
endif()

# The installed README is the user's: it names no file or folder of the source
# tree and no make target, none of which a user who installed the program has.
file(READ "${doc}/README.md" readme)
file(GLOB sourceEntries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS sourceEntries)
  set(named "${entry}")
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    set(named "${entry}/")
  elseif(entry MATCHES "^(README\\.md|LICENSE|CHANGELOG\\.md)$")
    continue()  # installed beside it
  endif()
  string(FIND "${readme}" "${named}" at)
  if(NOT at EQUAL -1)
    fail("the installed README names ${named}, which is not installed")
  endif()
endforeach()
if(readme MATCHES "`make [a-z]|<!-- /?developers -->|<!-- installed:|:installed -->")
  fail("the installed README names a make target or keeps a developers' block or a comment's marks")
endif()
string(FIND "${readme}" "```\n$ inktyper --braille " shown)
if(shown EQUAL -1)
  fail("the installed README does not show the drawing's picture")
endif()

# uninstall removes the installed files and the package's emptied documents folder, and
# leaves another program's file and the shared folders. It acts on the manifest only once
# that lists this prefix alone, as the install just wrote it.
file(WRITE "${prefix}/bin/another-program" "")
file(STRINGS "${manifest}" listed)
foreach(path IN LISTS listed)
  string(FIND "${path}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    fail("install_manifest.txt lists ${path}, outside ${prefix}: uninstall not tried")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target uninstall
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  fail("the uninstall target failed (${status}):\n${log}")
endif()
file(GLOB_RECURSE left RELATIVE "${prefix}" "${prefix}/*")
if(NOT left STREQUAL "bin/another-program" OR EXISTS "${doc}"
   OR NOT IS_DIRECTORY "${prefix}/share/man/man1")
  file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE "${prefix}" "${prefix}/*")
  fail("after uninstall the prefix holds ${folders}:\n${log}")
endif()
restore_manifest()
file(REMOVE_RECURSE "${WORK_DIR}")
