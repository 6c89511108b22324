// Fuzz entry: arbitrary bytes through the path the program reads an image by:
// a byte source on an in-memory file, the header test on the bytes it
// buffers, then the loader carrying on through the lent buffer and its
// refills; the loader by name through a short buffer; and the in-memory
// decoder. Each
// result is compared with the reference decoding.
#include <algorithm>

#include "driver/run.h"
#include "fuzz/checks.h"
#include "imaging/pcx.h"

using namespace inktyper;

namespace {

// Reads the file through a lent buffer of `length` bytes, so that refills
// fall at other places of the data: inside runs, between a count byte and its
// value, inside stored scan lines. As the driver does, with the header tested
// on the buffered bytes first; or `byName`, as the kit's loader by name does.
void checkStreamLoad(const fuzz::MemoryFile& file, std::uint16_t length, bool byName,
                     ImageSize image, const std::vector<std::uint8_t>& expected) {
  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), length);
  MonoBitmap bitmap;
  fuzz::require(
      createBitmap(kMainMemory, bitmap, kMonochrome, image.width, image.height) == Status::ok,
      "a bitmap that was made once cannot be made again");
  if (byName) {
    fuzz::require(loadPcxIntoBitmap(file.path(), bitmap, 0, 0) == Status::ok,
                  "a file that passed the header test does not load by name");
  } else {
    ByteSource source;
    fuzz::require(source.openFile(file.path(), true) == Status::ok, "the file does not open");
    fuzz::require(source.fill(kPcxHeaderSize) == Status::ok, "the header cannot be read");
    ImageSize streamed;
    fuzz::require(checkHeader(source.unread().first(kPcxHeaderSize), streamed) == Status::ok &&
                      streamed.width == image.width && streamed.height == image.height,
                  "the buffered header tests unlike the file's first bytes");
    fuzz::require(loadPcxFromSource(source, bitmap, 0, 0) == Status::ok,
                  "a file that passed the header test does not load from its stream");
  }
  fuzz::require(std::equal(expected.begin(), expected.end(), bitmap.pixels.get()),
                "decoding the stream differs from the reference decoding");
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
  checkStreamLoad(named, kFileBufferSize, false, image, expected);
  checkStreamLoad(named, static_cast<std::uint16_t>(kPcxHeaderSize + size % 64), true, image,
                  expected);
  return 0;
}
