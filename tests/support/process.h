// Runs the built program as a separate process and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace inktyper::testing {

struct ProcessResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
  int status = -1;  // exit status; -1 when the process did not exit normally
};

// Runs the inktyper binary with `arguments` (not counting its name) in
// `workingDirectory` (empty: the current one). When `stdoutPath` is not
// empty, standard output goes to that file instead and `out` stays empty.
ProcessResult runInktyperBinary(const std::vector<std::string>& arguments,
                                const std::string& workingDirectory = "",
                                const std::string& stdoutPath = "");

// The first line the program writes to standard error on every run that names
// a file. Its wording is the program's own: learnt once from a run that fails
// at once, then required byte for byte by the tests.
const std::string& banner();

// Path of the binary under test, set by the build.
const char* inktyperBinary();

}  // namespace inktyper::testing
