# Configures the source (the program alone, nothing built) under a table of build types and
# flags, and reads the compile and link commands CMake writes for the program: the hardening and
# the relative source paths are added only where the build's own flags leave them out, and a
# build of type None gets none of them; the benchmark and the fuzz replayers are not built
# unless asked for.
# Needs SOURCE_DIR, COMPILER and WORK_DIR.
cmake_policy(VERSION 3.25)  # empty fields in the table of cases stay fields
file(REMOVE_RECURSE "${WORK_DIR}")

set(ours -D_FORTIFY_SOURCE=2 -fstack-protector-strong "-ffile-prefix-map=${SOURCE_DIR}=."
    -z,relro -z,now)
# Each case: a name, the build type, CXXFLAGS, LDFLAGS (as a distribution's build passes them,
# CPPFLAGS inside CXXFLAGS), then which of `ours` the commands hold, as one letter each:
# F fortify, S stack protector, P prefix map, R relro, N bind now.
set(cases
  "plain|Release|||FSPRN"
  "with-debug-info|RelWithDebInfo|||FSPRN"
  "distribution|None|-g -O2 -ffile-prefix-map=/x=. -fstack-protector-strong -D_FORTIFY_SOURCE=2|-Wl,-z,relro|"
  "own-choices|Release|-D_FORTIFY_SOURCE=3 -fno-stack-protector|-Wl,-z,norelro -Wl,-z,lazy|P"
  "fortify-undone|Release|-U_FORTIFY_SOURCE|-Wl,-z,relro|SPN"
  "none|None|||")
set(letters F S P R N)

# How many times `text` holds `part`, as it is written.
function(count_of text part outVar)
  set(count 0)
  string(LENGTH "${part}" length)
  string(FIND "${text}" "${part}" at)
  while(NOT at EQUAL -1)
    math(EXPR count "${count} + 1")
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(FIND "${text}" "${part}" at)
  endwhile()
  set(${outVar} ${count} PARENT_SCOPE)
endfunction()

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 type)
  list(GET fields 2 cxxflags)
  list(GET fields 3 ldflags)
  list(GET fields 4 expected)
  set(tree "${WORK_DIR}/${name}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=CPPFLAGS "CXXFLAGS=${cxxflags}"
                          "LDFLAGS=${ldflags}"
                          "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${tree}"
                          -DCMAKE_BUILD_TYPE=${type} -DCMAKE_CXX_COMPILER=${COMPILER}
                          -DBUILD_TESTING=OFF
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: configuring failed (${status}):\n${log}")
  endif()
  file(READ "${tree}/compile_commands.json" commands)
  file(READ "${tree}/CMakeFiles/inktyper.dir/link.txt" link)
  if(NOT commands MATCHES "\"command\": \"([^\n]*driver/main\\.cpp)\"")
    message(FATAL_ERROR "${name}: no compile command for driver/main.cpp:\n${commands}")
  endif()
  set(compile " ${CMAKE_MATCH_1} ")

  # Each of ours appears once where it is wanted and not at all elsewhere, beyond the times
  # the build's own flags hold it; and the build's own flags are passed once, as given.
  foreach(flag letter IN ZIP_LISTS ours letters)
    set(command "${compile}")
    set(own "${cxxflags}")
    if(flag MATCHES "^-z,")
      set(command "${link}")
      set(own "${ldflags}")
    endif()
    count_of("${command}" "${flag}" inCommand)
    count_of("${own}" "${flag}" inOwn)
    math(EXPR added "${inCommand} - ${inOwn}")
    set(wanted 0)
    string(FIND "${expected}" "${letter}" at)
    if(NOT at EQUAL -1)
      set(wanted 1)
    endif()
    if(NOT added EQUAL wanted)
      message(FATAL_ERROR "${name}: ${flag} is added ${added} times, not ${wanted}:\n"
                          "${compile}\n${link}")
    endif()
  endforeach()
  separate_arguments(ownFlags UNIX_COMMAND "${cxxflags}")
  foreach(flag IN LISTS ownFlags)
    count_of("${compile}" " ${flag} " count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${name}: ${flag} appears ${count} times:\n${compile}")
    endif()
  endforeach()
  if(commands MATCHES "fuzz/|bench/")
    message(FATAL_ERROR "${name}: a fuzz replayer or the benchmark is built with neither asked for")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
