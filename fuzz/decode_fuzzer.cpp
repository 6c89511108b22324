// Fuzz entry: arbitrary bytes through the header test and the scan-line
// decoder, from memory and from a file read through lent buffers of two
// lengths, each result compared with the reference decoding.
#include <algorithm>

#include "driver/run.h"
#include "fuzz/checks.h"
#include "imaging/pcx.h"

using namespace inktyper;

namespace {

// Decodes the file by name through a lent buffer of `length` bytes, so that
// refills fall at other places of the run-length data.
void checkFileLoad(const fuzz::MemoryFile& file, std::uint16_t length, ImageSize image,
                   const std::vector<std::uint8_t>& expected) {
  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), length);
  MonoBitmap bitmap;
  fuzz::require(
      createBitmap(kMainMemory, bitmap, kMonochrome, image.width, image.height) == Status::ok,
      "a bitmap that was made once cannot be made again");
  fuzz::require(loadPcxIntoBitmap(file.path(), bitmap, 0, 0) == Status::ok,
                "a file that passed the header test does not load by name");
  fuzz::require(std::equal(expected.begin(), expected.end(), bitmap.pixels.get()),
                "decoding by name differs from the reference decoding");
}

}  // namespace

// libFuzzer calls the entry by this fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  ImageSize image;
  if (checkHeader(file.first(std::min(size, kPcxHeaderSize)), image) != Status::ok) return 0;
  MonoBitmap bitmap;
  if (createBitmap(kMainMemory, bitmap, kMonochrome, image.width, image.height) != Status::ok)
    return 0;
  fuzz::require(loadPcxFromMemory(file, bitmap) == Status::ok,
                "a file that passed the header test does not load");
  fuzz::require(bitmap.live && bitmap.width == image.width && bitmap.height == image.height &&
                    bitmap.stride == strideFor(image.width),
                "loading changed the bitmap's shape");
  const std::vector<std::uint8_t> expected =
      fuzz::referenceDecode(file, bitmap.stride, bitmap.height);
  fuzz::require(std::equal(expected.begin(), expected.end(), bitmap.pixels.get()),
                "decoding differs from the reference decoding");
  fuzz::require(destroyBitmap(bitmap) == Status::ok && destroyBitmap(bitmap) != Status::ok,
                "a bitmap is not released exactly once");

  const fuzz::MemoryFile named(file);
  checkFileLoad(named, kFileBufferSize, image, expected);
  checkFileLoad(named, static_cast<std::uint16_t>(kPcxHeaderSize + size % 64), image, expected);
  return 0;
}
