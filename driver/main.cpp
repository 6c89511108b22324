// inktyper: prints a black-and-white PCX image as a picture made of text.
#include <cstdio>

#include "driver/run.h"

namespace {

inktyper::RunBuffers buffers;
// One large buffer for the picture, so lines leave in few writes.
char outputBuffer[1 << 16];

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  return inktyper::runInktyper(argc, argv, buffers, stdout, stderr);
}
