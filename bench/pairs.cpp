// Paired timing of two commands, each spawned directly (no shell between), the
// two run alternately so that drift in the machine's load falls on both alike.
// Prints the median of the pair-by-pair ratios first / second, its quartiles,
// and each command's median wall time in ms.
//
// Usage: pairs PAIRS OUTPUT 'COMMAND ONE' 'COMMAND TWO'
//   OUTPUT is null (/dev/null), pipe (read and thrown away by this runner) or
//   a file name (truncated before every run, outside the timed span). Commands
//   are split at blanks, as hyperfine -N does; their standard error is dropped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;
};

Command parseCommand(const std::string& line) {
  Command command;
  std::istringstream in(line);
  for (std::string word; in >> word;) command.words.push_back(word);
  for (std::string& word : command.words) command.argv.push_back(word.data());
  command.argv.push_back(nullptr);
  return command;
}

enum class Output { null, pipe, file };

// Runs one command to its end, its standard output going where `output` says;
// returns the wall time from before the spawn to after the reap, in ms.
double runOnce(const Command& command, Output output, const char* fileName) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int pipeEnds[2] = {-1, -1};
  int fileFd = -1;
  switch (output) {
    case Output::null:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      break;
    case Output::pipe:
      if (pipe2(pipeEnds, O_CLOEXEC) != 0) std::exit(2);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
      break;
    case Output::file:
      fileFd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fileFd < 0) std::exit(2);
      posix_spawn_file_actions_adddup2(&actions, fileFd, 1);
      break;
  }

  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, command.argv[0], &actions, nullptr, command.argv.data(), environ) != 0) {
    std::fprintf(stderr, "pairs: cannot run %s\n", command.argv[0]);
    std::exit(2);
  }
  if (output == Output::pipe) {
    close(pipeEnds[1]);
    static std::array<char, 1 << 16> drain;
    while (read(pipeEnds[0], drain.data(), drain.size()) > 0) {
    }
    close(pipeEnds[0]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (fileFd >= 0) close(fileFd);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double quantile(std::vector<double> values, double at) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(at * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: pairs PAIRS null|pipe|FILE 'COMMAND ONE' 'COMMAND TWO'\n", stderr);
    return 2;
  }
  const int pairs = std::max(1, std::atoi(argv[1]));
  const char* where = argv[2];
  const Output output = std::strcmp(where, "null") == 0   ? Output::null
                        : std::strcmp(where, "pipe") == 0 ? Output::pipe
                                                          : Output::file;
  const Command one = parseCommand(argv[3]);
  const Command two = parseCommand(argv[4]);

  for (int warmup = 0; warmup < 10; ++warmup) {
    runOnce(one, output, where);
    runOnce(two, output, where);
  }
  std::vector<double> ratios;
  std::vector<double> timesOne;
  std::vector<double> timesTwo;
  for (int pair = 0; pair < pairs; ++pair) {
    // Which runs first swaps every pair, so neither always follows the other.
    double first = 0;
    double second = 0;
    if (pair % 2 == 0) {
      first = runOnce(one, output, where);
      second = runOnce(two, output, where);
    } else {
      second = runOnce(two, output, where);
      first = runOnce(one, output, where);
    }
    ratios.push_back(first / second);
    timesOne.push_back(first);
    timesTwo.push_back(second);
  }
  std::printf("%.2f %.2f %.2f %.3f %.3f\n", quantile(ratios, 0.5), quantile(ratios, 0.25),
              quantile(ratios, 0.75), quantile(timesOne, 0.5), quantile(timesTwo, 0.5));
  return 0;
}
