// Fuzz entry: arbitrary bytes through the path the program reads an image by:
// a byte source on an in-memory file, the header test on the bytes it
// buffers, then the loader carrying on through the lent buffer and its
// refills; the same from standard input through a short buffer; the loader by
// name through another; the in-memory decoder; and the decoding as spans and
// runs, from memory and through a short buffer. Each result is compared with
// the reference decoding. The input's last byte picks the count search of the
// decoder, as in the convert entry. Grey, colour and netpbm images are read as
// darkness by name through two buffer lengths and from a pipe, which must all
// agree; a black-and-white netpbm image's 1-bit lines must agree with its
// darkness.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "driver/run.h"
#include "fuzz/checks.h"
#include "imaging/netpbm.h"
#include "imaging/pcx.h"
#include "imaging/reader.h"
#include "imaging/runs.h"
#include "tests/support/readers.h"

using namespace inktyper;

namespace {

// How a stream load reaches the file.
enum class Opened {
  byName,         // the driver's byte source on the file's name
  standardInput,  // the same on descriptor 0, as `inktyper -` reads it
  byLoader,       // the kit's loader by name
};

// The file on descriptor 0 for the object's life; the fuzzer's own, or none
// when it ran with descriptor 0 closed, is put back after.
class FileOnStandardInput {
 public:
  explicit FileOnStandardInput(const fuzz::MemoryFile& file) : saved_(::dup(STDIN_FILENO)) {
    const int fd = ::open(file.path(), O_RDONLY | O_CLOEXEC);
    fuzz::require(fd >= 0, "cannot open the file again");
    if (fd != STDIN_FILENO) {
      fuzz::require(::dup2(fd, STDIN_FILENO) == STDIN_FILENO,
                    "cannot put the file on standard input");
      ::close(fd);
    }
  }
  ~FileOnStandardInput() {
    if (saved_ < 0) {
      ::close(STDIN_FILENO);
      return;
    }
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  FileOnStandardInput(const FileOnStandardInput&) = delete;
  FileOnStandardInput& operator=(const FileOnStandardInput&) = delete;

 private:
  int saved_;
};

// Reads the file through a lent buffer of `length` bytes, so that refills
// fall at other places of the data: inside runs, between a count byte and its
// value, inside stored scan lines. As the driver does, with the header tested
// on the buffered bytes first; or as the kit's loader by name does.
void checkStreamLoad(const fuzz::MemoryFile& file, std::uint16_t length, Opened opened,
                     ImageSize image, const std::vector<std::uint8_t>& expected) {
  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), length);
  MonoBitmap bitmap;
  fuzz::require(
      createBitmap(kMainMemory, bitmap, kMonochrome, image.width, image.height) == Status::ok,
      "a bitmap that was made once cannot be made again");
  if (opened == Opened::byLoader) {
    fuzz::require(loadPcxIntoBitmap(file.path(), bitmap, 0, 0) == Status::ok,
                  "a file that passed the header test does not load by name");
  } else {
    std::optional<FileOnStandardInput> onStandardInput;
    ByteSource source;
    if (opened == Opened::standardInput) {
      onStandardInput.emplace(file);
      fuzz::require(source.openStandardInput() == Status::ok, "standard input does not open");
    } else {
      fuzz::require(source.openFile(file.path(), true) == Status::ok, "the file does not open");
    }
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

// Folds each line of darkness into a hash, checking that the lines come in
// order, whole and no more than the image holds; with `bits`, that each
// pixel is ink exactly where the 1-bit line of the same image is black.
class DarknessHash final : public DarknessSink {
 public:
  DarknessHash(const ImageInfo& format, const MonoBitmap* bits) : format_(format), bits_(bits) {}
  void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) override {
    fuzz::require(line == lines_ && line < format_.height && darkness.size() == format_.width,
                  "darkness lines out of order, past the image or of another width");
    for (std::uint32_t x = 0; x < darkness.size(); ++x) {
      hash_ = (hash_ ^ darkness[x]) * 0x100000001B3u;
      if (bits_ != nullptr)
        fuzz::require(fuzz::pixelWhite(bits_->pixels.get() + std::size_t{line} * bits_->stride,
                                       x) == (darkness[x] < 128),
                      "a black-and-white pixel's darkness disagrees with its 1-bit line");
    }
    ++lines_;
  }
  std::uint64_t hash() const { return hash_ ^ lines_; }

 private:
  const ImageInfo& format_;
  const MonoBitmap* bits_;
  std::uint32_t lines_ = 0;
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

// Opens `source` on the file by name, or on standard input holding the
// bytes in a pipe, and makes its reader as the driver does.
bool openShaded(ByteSource& source, const fuzz::MemoryFile& file, bool piped, ReaderSlot& reader) {
  if (piped)
    fuzz::require(source.openStandardInput() == Status::ok, "standard input does not open");
  else
    fuzz::require(source.openFile(file.path(), true) == Status::ok, "the file does not open");
  return openReader(source, reader) == Status::ok;
}

// One reading of the darkness, its hash; with `bits`, held to them.
std::uint64_t darknessHash(const fuzz::MemoryFile& file, std::uint16_t length, bool piped,
                           const MonoBitmap* bits) {
  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), length);
  ByteSource source;
  ReaderSlot reader;
  fuzz::require(openShaded(source, file, piped, reader), "a header read once does not read again");
  DarknessHash hash(reader.info(), bits);
  fuzz::require(reader.readDarkness(shadeBuffersOf(buffers).darkness, hash) == Status::ok,
                "an image whose header reads does not read as darkness");
  return hash.hash();
}

// The bytes in a pipe on standard input for the object's life, when they fit
// the pipe's buffer; the fuzzer's own standard input is put back after.
class PipeOnStandardInput {
 public:
  explicit PipeOnStandardInput(std::span<const std::uint8_t> bytes) : saved_(::dup(STDIN_FILENO)) {
    int ends[2] = {-1, -1};
    fuzz::require(::pipe(ends) == 0, "cannot make a pipe");
    fits_ = bytes.size() <= 60000;
    if (fits_) {
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(ends[1], bytes.data() + done, bytes.size() - done);
        fuzz::require(wrote > 0, "cannot fill the pipe");
        done += static_cast<std::size_t>(wrote);
      }
    }
    ::close(ends[1]);
    fuzz::require(::dup2(ends[0], STDIN_FILENO) == STDIN_FILENO, "cannot put the pipe on stdin");
    ::close(ends[0]);
  }
  ~PipeOnStandardInput() {
    if (saved_ < 0) {
      ::close(STDIN_FILENO);
      return;
    }
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  PipeOnStandardInput(const PipeOnStandardInput&) = delete;
  PipeOnStandardInput& operator=(const PipeOnStandardInput&) = delete;
  bool fits() const { return fits_; }

 private:
  int saved_;
  bool fits_ = false;
};

// Grey, colour and netpbm images: the same darkness however they are read.
int checkShades(std::span<const std::uint8_t> bytes) {
  const fuzz::MemoryFile file(bytes);
  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), kFileBufferSize);
  ByteSource source;
  ReaderSlot reader;
  if (!openShaded(source, file, false, reader)) return 0;
  const ImageInfo& format = reader.info();
  // A black-and-white netpbm image, loaded as 1-bit lines where its bitmap can be made.
  MonoBitmap bits;
  const bool withBits =
      std::strcmp(format.format, "PCX") != 0 && format.blackAndWhite &&
      createBitmap(kMainMemory, bits, kMonochrome, format.width, format.height) == Status::ok;
  if (withBits) {
    fuzz::require(loadBitmap(reader.get(), bits) == Status::ok,
                  "a black-and-white netpbm image does not load");
  }
  source.close();
  const std::uint64_t whole =
      darknessHash(file, kFileBufferSize, false, withBits ? &bits : nullptr);
  fuzz::require(darknessHash(file, static_cast<std::uint16_t>(kPcxHeaderSize + bytes.size() % 64),
                             false, nullptr) == whole,
                "darkness read through a short buffer differs");
  const PipeOnStandardInput piped(bytes);
  if (piped.fits())
    fuzz::require(darknessHash(file, kFileBufferSize, true, nullptr) == whole,
                  "darkness read from a pipe differs from the file's");
  if (withBits) destroyBitmap(bits);
  return 0;
}

// The same rows from the span decoder's pieces at their columns; with
// kCopies, a line that copies are told of copied into each of theirs.
template <bool kCopies>
class SpanRows final {
 public:
  SpanRows(std::uint16_t stride, std::uint16_t height)
      : rows(std::size_t{stride} * height, 0xFF), stride_(stride) {}
  void literal(std::uint32_t column, const std::uint8_t* bytes, std::uint32_t count) {
    std::copy_n(bytes, count, rows.data() + std::size_t{line_} * stride_ + column);
  }
  void run(std::uint32_t column, std::uint8_t value, std::uint32_t count) {
    std::fill_n(rows.data() + std::size_t{line_} * stride_ + column, count, value);
  }
  void copiesFollow(std::uint32_t copies) requires kCopies { copies_ = copies; }
  void lineEnd(std::uint32_t line, std::uint32_t written) {
    std::uint8_t* const row = rows.data() + std::size_t{line} * stride_;
    std::fill_n(row + written, stride_ - written, 0xFF);
    for (std::uint32_t k = 1; k <= copies_; ++k) std::copy_n(row, stride_, row + k * stride_);
    line_ = line + 1 + copies_;
    copies_ = 0;
  }
  std::vector<std::uint8_t> rows;

 private:
  std::uint16_t stride_;
  std::uint32_t line_ = 0;
  std::uint32_t copies_ = 0;
};

// The decoding as spans and runs, expanded into lines, from memory and from
// the file through a lent buffer of `length` bytes; and from memory to a sink
// that takes copies of lines.
void checkSpans(std::span<const std::uint8_t> file, const fuzz::MemoryFile& named,
                std::uint16_t length, ImageSize image, const std::vector<std::uint8_t>& expected) {
  const std::uint16_t stride = strideFor(image.width);
  const ScanLineShape shape{image.height, stride};
  SpanRows<false> inMemory(stride, image.height);
  fuzz::require(decodeSpansOf(file, shape, inMemory) == Status::ok,
                "a file that passed the header test does not decode as spans");
  fuzz::require(inMemory.rows == expected, "spans from memory differ from the reference decoding");
  SpanRows<true> copied(stride, image.height);
  fuzz::require(decodeSpansOf(file, shape, copied) == Status::ok,
                "a file that passed the header test does not decode to copies of lines");
  fuzz::require(copied.rows == expected, "copies of lines differ from the reference decoding");

  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), length);
  ByteSource source;
  fuzz::require(source.openFile(named.path(), true) == Status::ok, "the file does not open");
  SpanRows<false> streamed(stride, image.height);
  fuzz::require(decodeSpansOf(source, shape, streamed) == Status::ok,
                "a file that passed the header test does not decode as spans from its stream");
  fuzz::require(streamed.rows == expected,
                "spans from a stream differ from the reference decoding");
}

}  // namespace

// libFuzzer calls the entry by this fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::useWays(data[size - 1]);
  const std::span<const std::uint8_t> file(data, size);
  ImageSize image;
  if (looksLikeNetpbm(file)) return checkShades(file);
  if (checkHeader(file.first(std::min(size, kPcxHeaderSize)), image) != Status::ok) return 0;
  if (image.shaded) return checkShades(file);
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
  checkStreamLoad(named, kFileBufferSize, Opened::byName, image, expected);
  checkStreamLoad(named, static_cast<std::uint16_t>(kPcxHeaderSize + size % 64),
                  Opened::standardInput, image, expected);
  checkStreamLoad(named, static_cast<std::uint16_t>(kPcxHeaderSize + size / 64 % 64),
                  Opened::byLoader, image, expected);
  checkSpans(file, named, static_cast<std::uint16_t>(kPcxHeaderSize + size / 16 % 64), image,
             expected);
  return 0;
}
