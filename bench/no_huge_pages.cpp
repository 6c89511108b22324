// Runs a command with transparent huge pages unavailable to it and to every
// process it starts, as on a kernel set to `never`: the flag is inherited
// across fork and kept across exec, so wrapping the paired runner puts both
// sides of each pair under it and adds nothing to the timed spans.
//
// Usage: no_huge_pages COMMAND [ARGUMENT...]
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: no_huge_pages COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("no_huge_pages: prctl(PR_SET_THP_DISABLE)");
    return 2;
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
