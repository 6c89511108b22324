/*
 * Runs programs with fork and execv and brings back their exit status and output. The run
 * functions share one path: the child writes into files, the parent feeds the pipe if there is
 * one, waits for the child, and then reads the files. startInktyper captures nothing and leaves
 * the waiting to exitStatusOf. A child whose setup fails leaves through _exit(127), so it never
 * returns into the test's own code.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

#include "tests/support/pcx_writer.h"

namespace inktyper::testing {

const char* inktyperBinary() { return INKTYPER_BINARY; }

const std::string& banner() {
  // Runs the program once, on the first call, in an empty directory where the named file cannot
  // exist. The line keeps its newline; without one in the output the banner is empty.
  static const std::string text = [] {
    const TempDir empty;
    const std::string err = runInktyperBinary({"nothing-here"}, empty.path()).err;
    const std::size_t end = err.find('\n');
    return end == std::string::npos ? std::string() : err.substr(0, end + 1);
  }();
  return text;
}

StandardInput fromFile(std::string path) {
  StandardInput input;
  input.kind = StandardInput::Kind::file;
  input.path = std::move(path);
  return input;
}

StandardInput fromPipe(std::function<void(int)> writer) {
  StandardInput input;
  input.kind = StandardInput::Kind::pipe;
  input.writer = std::move(writer);
  return input;
}

StandardInput closedInput() {
  StandardInput input;
  input.kind = StandardInput::Kind::closed;
  return input;
}

void writeSlowly(int fd, const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
  const timespec pause{0, 2'000'000};
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece =
        chunk == 0 ? bytes.size() - done : std::min(chunk, bytes.size() - done);
    const ssize_t wrote = write(fd, bytes.data() + done, piece);
    if (wrote < 0 && errno == EINTR) continue;
    // A closed reader shows up here as a failed write only where SIGPIPE is ignored, as
    // WriterProcess does; otherwise the signal ends the process first.
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
    if (chunk != 0) nanosleep(&pause, nullptr);
  }
}

WriterProcess::WriterProcess(const std::function<void()>& body) : pid_(fork()) {
  if (pid_ != 0) return;
  // A reader that stops early ends the writes with EPIPE, not with a signal.
  signal(SIGPIPE, SIG_IGN);
  body();
  // _exit skips the destructors and the stdio buffers copied from the parent, which would
  // otherwise be run or flushed twice.
  _exit(0);
}

WriterProcess::~WriterProcess() {
  // After a failed fork pid_ is -1, and waitpid would take that as a wait for any child.
  if (pid_ <= 0) return;
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Output goes to files, not pipes, so the program cannot block on a full pipe while the parent is
// still waiting for it. The capture directory lives until the files have been read.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const StandardInput& input, const std::string& workingDirectory,
                  const std::string& stdoutPath) {
  const TempDir capture;
  const std::string outPath = stdoutPath.empty() ? capture.file("stdout") : stdoutPath;
  const std::string errPath = capture.file("stderr");

  // execv wants writable char pointers; argv points into these copies, which must stay unchanged
  // until then.
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  if (input.kind == StandardInput::Kind::pipe && pipe(pipeEnds) != 0) return {};
  ProcessResult result;
  const pid_t child = fork();
  if (child == 0) {
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int inFd = -1;
    switch (input.kind) {
      case StandardInput::Kind::nullDevice:
        inFd = open("/dev/null", O_RDONLY);
        break;
      case StandardInput::Kind::file:
        inFd = open(input.path.c_str(), O_RDONLY);
        break;
      case StandardInput::Kind::pipe:
        inFd = pipeEnds[0];
        // With its own write end open, the program would never see the end of its input.
        close(pipeEnds[1]);
        break;
      case StandardInput::Kind::closed:
        break;
    }
    if (outFd < 0 || errFd < 0 || (inFd < 0 && input.kind != StandardInput::Kind::closed))
      _exit(127);
    if (inFd >= 0) {
      dup2(inFd, 0);
    } else {
      // Closed only after the files are open, since an earlier close would let open hand out
      // descriptor 0 for one of them.
      close(0);
    }
    dup2(outFd, 1);
    dup2(errFd, 2);
    // Comes after the opens, so relative input and output paths count from the caller's directory,
    // but a relative program path from the new one.
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (input.kind == StandardInput::Kind::pipe) {
    // Once the parent's read end is gone, a program that quits early leaves the pipe without
    // readers and the writer's next write fails instead of blocking.
    close(pipeEnds[0]);
    {
      const int writeEnd = pipeEnds[1];
      const WriterProcess writer([&] { input.writer(writeEnd); });
      // The writer process has its own copy from the fork. The parent drops this one before the
      // block's end waits for the writer, so the pipe ends when the writer does.
      close(writeEnd);
    }
  }
  int wstatus = 0;
  if (child < 0 || waitpid(child, &wstatus, 0) != child) return result;
  // A program killed by a signal keeps status -1, but its output is still collected.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (stdoutPath.empty()) result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

// Puts argv[0] in front; runProgram's callers supply their own.
std::vector<std::string> withName(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"inktyper"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

ProcessResult runInktyperBinary(const std::vector<std::string>& arguments,
                                const std::string& workingDirectory,
                                const std::string& stdoutPath) {
  return run(INKTYPER_BINARY, withName(arguments), {}, workingDirectory, stdoutPath);
}

ProcessResult runInktyperWithInput(const std::vector<std::string>& arguments,
                                   const StandardInput& input,
                                   const std::string& workingDirectory) {
  return run(INKTYPER_BINARY, withName(arguments), input, workingDirectory, "");
}

pid_t startInktyper(const std::vector<std::string>& arguments, int in, int out, int err) {
  std::vector<std::string> copies = withName(arguments);
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  // Each is moved above 2 first, so that no dup2 below overwrites one still to come.
  const int ends[] = {fcntl(in, F_DUPFD, 3), fcntl(out, F_DUPFD, 3), fcntl(err, F_DUPFD, 3)};
  for (int target = 0; target < 3; ++target) {
    if (ends[target] < 0 || dup2(ends[target], target) != target) _exit(127);
    // These copies do not carry FD_CLOEXEC and would stay open in the program; a spare write end
    // of a pipe could keep its reader waiting for the end.
    close(ends[target]);
  }
  execv(INKTYPER_BINARY, argv.data());
  _exit(127);
}

int exitStatusOf(pid_t child) {
  int wstatus = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(child, &wstatus, 0);
  } while (ended < 0 && errno == EINTR);
  // A failed wait and a death by signal both give -1.
  return ended == child && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                         const StandardInput& input, const std::string& workingDirectory) {
  return run(program, argv, input, workingDirectory, "");
}

}  // namespace inktyper::testing
