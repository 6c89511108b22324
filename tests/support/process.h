// Runs the built program as a separate process and collects what it wrote.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace inktyper::testing {

struct ProcessResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
  int status = -1;  // exit status; -1 when the process did not exit normally
};

// Where a process's standard input comes from.
struct StandardInput {
  enum class Kind { nullDevice, file, pipe, closed };
  Kind kind = Kind::nullDevice;
  std::string path;  // file: the file read
  // pipe: writes the pipe's bytes to the descriptor, in a process of its own,
  // while the program reads; the pipe ends when it returns.
  std::function<void(int)> writer;
};

StandardInput fromFile(std::string path);
StandardInput fromPipe(std::function<void(int)> writer);
StandardInput closedInput();

// Writes `bytes` to `fd`, `chunk` bytes at a time (0: all at once) with a
// short pause after each, as a slow producer does. Stops when the reader is gone.
void writeSlowly(int fd, const std::vector<std::uint8_t>& bytes, std::size_t chunk);

// A function run in a child process from construction on; the destructor
// waits for it to end.
class WriterProcess {
 public:
  explicit WriterProcess(const std::function<void()>& body);
  ~WriterProcess();
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

// Runs the inktyper binary with `arguments` (not counting its name) in
// `workingDirectory` (empty: the current one). When `stdoutPath` is not
// empty, standard output goes to that file instead and `out` stays empty.
// Standard input is empty.
ProcessResult runInktyperBinary(const std::vector<std::string>& arguments,
                                const std::string& workingDirectory = "",
                                const std::string& stdoutPath = "");

// Runs the inktyper binary with `arguments` and the standard input given.
ProcessResult runInktyperWithInput(const std::vector<std::string>& arguments,
                                   const StandardInput& input,
                                   const std::string& workingDirectory = "");

// Starts the inktyper binary with `arguments` on descriptors as the caller
// left them, flags and all: `in`, `out` and `err` become its standard input,
// output and error. Other descriptors the caller holds reach it only when they
// lack FD_CLOEXEC. Returns its process id, or -1.
pid_t startInktyper(const std::vector<std::string>& arguments, int in, int out, int err);

// Waits for `child` to end: its exit status, -1 when it did not exit normally.
int exitStatusOf(pid_t child);

// Runs `program` with `argv` (argv[0] included) and the standard input given.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                         const StandardInput& input, const std::string& workingDirectory = "");

// The first line the program writes to standard error on every run that names
// a file. Its wording is the program's own: learnt once from a run that fails
// at once, then required byte for byte by the tests.
const std::string& banner();

// Path of the binary under test, set by the build.
const char* inktyperBinary();

}  // namespace inktyper::testing
