# Installs the build into a fresh prefix, as `cmake --install build --prefix DIR`
# does for a user, runs the installed man page's first example as written, and
# holds the installed README to naming only what is installed.
# Needs BUILD_DIR, SOURCE_DIR, WORK_DIR, GZIP and BUILT_BINARY (the program in
# the build tree).
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(doc "${prefix}/share/doc/inktyper")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

foreach(installed bin/inktyper share/man/man1/inktyper.1.gz share/doc/inktyper/README.md
                  share/doc/inktyper/copyright share/doc/inktyper/changelog.gz
                  share/doc/inktyper/examples/drawing.pcx)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} is not installed; the prefix holds:\n${log}")
  endif()
endforeach()

# The example names the drawing under this prefix; run it from elsewhere, with
# the installed program first on the PATH, and compare with the built program.
execute_process(COMMAND "${GZIP}" -dc "${prefix}/share/man/man1/inktyper.1.gz" OUTPUT_VARIABLE page)
string(FIND "${page}" "\n.SH EXAMPLES\n" examples)
string(SUBSTRING "${page}" ${examples} -1 examples)
if(NOT examples MATCHES "\n\\.EX\n\\$ inktyper ([^\n>]+) > [^\n]+\n")
  message(FATAL_ERROR "no \"$ inktyper ... > FILE\" example in the installed man page")
endif()
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_1}")
list(GET arguments 0 image)
if(NOT image STREQUAL "${doc}/examples/drawing.pcx")
  message(FATAL_ERROR "the installed example reads ${image}, not ${doc}/examples/drawing.pcx")
endif()
foreach(program inktyper "${BUILT_BINARY}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${prefix}/bin:$ENV{PATH}" ${program} ${arguments}
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE picture ERROR_VARIABLE messages)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} ended with ${status}:\n${messages}")
  endif()
  list(APPEND pictures "${picture}")
endforeach()
list(GET pictures 0 installedPicture)
list(GET pictures 1 builtPicture)
if(NOT installedPicture STREQUAL builtPicture OR NOT installedPicture MATCHES "\\*")
  message(FATAL_ERROR "the installed program printed:\n${installedPicture}")
endif()

# The installed README is the user's: it names no file or folder of the source
# tree and no make target, none of which a user who installed the program has.
file(READ "${doc}/README.md" readme)
file(GLOB sourceEntries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS sourceEntries)
  set(named "${entry}")
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    set(named "${entry}/")
  elseif(entry STREQUAL "README.md")
    continue()
  endif()
  string(FIND "${readme}" "${named}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the installed README names ${named}, which is not installed")
  endif()
endforeach()
if(readme MATCHES "`make [a-z]|<!-- /?developers -->")
  message(FATAL_ERROR "the installed README names a make target or keeps a developers' block")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
