#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/pcx_writer.h"

namespace inktyper::testing {

const char* inktyperBinary() { return INKTYPER_BINARY; }

const std::string& banner() {
  static const std::string text = [] {
    const TempDir empty;
    const std::string err = runInktyperBinary({"nothing-here"}, empty.path()).err;
    const std::size_t end = err.find('\n');
    return end == std::string::npos ? std::string() : err.substr(0, end + 1);
  }();
  return text;
}

ProcessResult runInktyperBinary(const std::vector<std::string>& arguments,
                                const std::string& workingDirectory,
                                const std::string& stdoutPath) {
  const TempDir capture;
  const std::string outPath = stdoutPath.empty() ? capture.file("stdout") : stdoutPath;
  const std::string errPath = capture.file("stderr");

  std::vector<char*> argv;
  std::string name = "inktyper";
  argv.push_back(name.data());
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ProcessResult result;
  const pid_t child = fork();
  if (child == 0) {
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nullFd = open("/dev/null", O_RDONLY);
    if (outFd < 0 || errFd < 0 || nullFd < 0) _exit(127);
    dup2(nullFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    execv(INKTYPER_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (child < 0 || waitpid(child, &wstatus, 0) != child) return result;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  if (stdoutPath.empty()) result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

}  // namespace inktyper::testing
