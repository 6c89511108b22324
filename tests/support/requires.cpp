/*
 * Finds out whether a command or a Python module is present, giving an empty string when it is and
 * otherwise a reason that names the package. Commands are looked for in the PATH entries without
 * being run, while a module is tested by really importing it.
 */
#include "tests/support/requires.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace inktyper::testing {
namespace {

// The file type is checked as well, because access() with X_OK also succeeds on a directory that
// can be searched.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Looks `command` up as the shell does: each PATH entry in turn, an empty one
// meaning the current directory.
bool onPath(std::string_view command) {
  const char* path = std::getenv("PATH");
  const std::string_view entries = path == nullptr ? "/usr/bin:/bin" : path;
  for (std::size_t start = 0;;) {
    // For "/usr/bin::/bin" the passes give "/usr/bin", "." and "/bin". In the last one `end` is
    // npos, and the huge count makes substr stop at the end of the text.
    const std::size_t end = entries.find(':', start);
    const std::string_view directory = entries.substr(start, end - start);
    std::string candidate(directory.empty() ? std::string_view(".") : directory);
    candidate += '/';
    candidate += command;
    if (isExecutableFile(candidate)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string bringsIt(std::string_view package) {
  return " (Debian package " + std::string(package) +
         ", which make test installs; see scripts/install-test-deps)";
}

}  // namespace

std::string missingCommand(std::initializer_list<std::string_view> commands,
                           std::string_view package) {
  for (const std::string_view command : commands) {
    // Only the first missing command is reported, in the order given.
    if (!onPath(command)) return std::string(command) + " is not on the PATH" + bringsIt(package);
  }
  return "";
}

std::string missingPythonModule(std::string_view module, std::string_view package) {
  const std::string python = "/usr/bin/python3";
  if (!isExecutableFile(python)) return python + " is missing" + bringsIt(package);
  const std::string probe = python + " -c 'import " + std::string(module) + "' >/dev/null 2>&1";
  const int status = std::system(probe.c_str());
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return python + " cannot import " + std::string(module) + bringsIt(package);
}

}  // namespace inktyper::testing
