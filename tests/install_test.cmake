# Installs the build into a fresh prefix, as `cmake --install build --prefix DIR`
# does for a user, and runs the installed program on the bundled drawing.
# Needs BUILD_DIR, SOURCE_DIR, WORK_DIR and BUILT_BINARY (the program in the build tree).
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

foreach(installed bin/inktyper share/man/man1/inktyper.1 share/doc/inktyper/README.md)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} is not installed; the prefix holds:\n${log}")
  endif()
endforeach()

# Run from the prefix, away from the build tree, and compare with the built program.
foreach(program "${prefix}/bin/inktyper" "${BUILT_BINARY}")
  execute_process(COMMAND "${program}" "${SOURCE_DIR}/samples/drawing.pcx" 40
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
file(REMOVE_RECURSE "${WORK_DIR}")
