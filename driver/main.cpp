// inktyper: prints a black-and-white PCX image as a picture made of text.
#include <cstdio>

#include "driver/run.h"

namespace {

inktyper::RunBuffers buffers;
// Standard output's buffer, for the usage text and the version line (the
// picture bypasses it); static, so that the C library allocates nothing.
char outputBuffer[4096];

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  return inktyper::runInktyper(argc, argv, buffers, stdout, stderr);
}
