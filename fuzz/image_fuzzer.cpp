// Fuzz entry of one library reader: PNG, JPEG or TIFF, as INKTYPER_FUZZ_FORMAT
// (1, 2, 3) says, the input's first bytes made that format's mark so that
// every input reaches its library. The image is opened through the reader
// face from an in-memory file, and from a pipe, and read as darkness; a
// black-and-white one again as 1-bit lines. The library must never print,
// exit or jump past the reader; lines come in order, as many as the reader
// says the data reached, each as wide as the image; the 1-bit lines agree
// with the darkness; and the pipe reads as the file does.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "driver/run.h"
#include "fuzz/checks.h"
#include "imaging/reader.h"

using namespace inktyper;

namespace {

// Each line's darkness, kept, for the images small enough to keep.
class KeptDarkness final : public DarknessSink {
 public:
  explicit KeptDarkness(std::uint32_t width) : width_(width) {}
  void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) override {
    fuzz::require(line == lines_, "darkness lines out of order");
    fuzz::require(darkness.size() == width_, "a darkness line of another width");
    ++lines_;
    if (kept_.size() + darkness.size() <= kKeptBytes)
      kept_.insert(kept_.end(), darkness.begin(), darkness.end());
  }
  std::uint32_t lines() const { return lines_; }
  const std::vector<std::uint8_t>& kept() const { return kept_; }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 22;
  std::uint32_t width_;
  std::uint32_t lines_ = 0;
  std::vector<std::uint8_t> kept_;
};

class KeptBits final : public ScanLineSink {
 public:
  explicit KeptBits(std::uint32_t rowBytes) : room_(rowBytes) {}
  std::uint8_t* lineStart(std::uint32_t line) override {
    fuzz::require(line == lines_, "1-bit lines out of order");
    return room_.data();
  }
  void lineEnd(std::uint32_t /*line*/, std::uint32_t written) override {
    ++lines_;
    if (written == room_.size() && kept_.size() + room_.size() <= kKeptBytes)
      kept_.insert(kept_.end(), room_.begin(), room_.end());
  }
  std::uint32_t lines() const { return lines_; }
  const std::vector<std::uint8_t>& kept() const { return kept_; }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  std::vector<std::uint8_t> room_;
  std::uint32_t lines_ = 0;
  std::vector<std::uint8_t> kept_;
};

constexpr std::uint64_t kLargestDecoded = std::uint64_t{1} << 24;

RunBuffers& buffers() {
  static RunBuffers kept;
  return kept;
}

// Opens and reads the image at the source; false when it is refused, or
// too large to decode here.
bool readImage(ByteSource& source, const char* wanted, std::vector<std::uint8_t>& darkness,
               ImageInfo& info, std::uint32_t& reached) {
  ReaderSlot reader;
  const char* format = nullptr;
  const Status opened = openReader(source, reader, format);
  fuzz::require(std::strcmp(format, wanted) == 0, "the first bytes chose another format");
  if (opened != Status::ok) {
    fuzz::require(!reader, "a refused image left a reader");
    return false;
  }
  info = reader.info();
  fuzz::require(info.width >= 1 && info.height >= 1, "an image of no pixels");
  fuzz::require(std::strcmp(info.format, wanted) == 0, "the reader names another format");
  // A few bytes of fax code can stand for gigapixels of paper: decoding them
  // all is the library's time, not a fault, and larger images are only opened.
  if (std::uint64_t{info.width} * info.height > kLargestDecoded) return false;
  KeptDarkness lines(info.width);
  const Status read = reader.readDarkness(shadeBuffersOf(buffers()).darkness, lines);
  fuzz::require(read == Status::ok || read == Status::outOfMemory, "a read failed as no read may");
  reached = reader.rowsReached();
  fuzz::require(reached <= info.height, "more rows reached than the image has");
  if (read == Status::ok)
    fuzz::require(lines.lines() == reached, "lines given and rows reached differ");
  darkness = lines.kept();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 3> kNames = {"PNG", "JPEG", "TIFF"};
  const char* const name = kNames[INKTYPER_FUZZ_FORMAT - 1];
  std::vector<std::uint8_t> file(data, data + size);
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF};
  // A TIFF keeps the byte order it starts with; another input is big-endian
  // when its first byte starts as 'M'.
  const bool bigEndian = size > 0 && data[0] == 'M';
  const std::vector<std::uint8_t> tiff = bigEndian ? std::vector<std::uint8_t>{'M', 'M', 0, 42}
                                                   : std::vector<std::uint8_t>{'I', 'I', 42, 0};
  const std::vector<std::uint8_t>& mark = INKTYPER_FUZZ_FORMAT == 1   ? png
                                          : INKTYPER_FUZZ_FORMAT == 2 ? jpeg
                                                                      : tiff;
  if (file.size() < mark.size()) file.resize(mark.size());
  std::copy(mark.begin(), mark.end(), file.begin());

  setFileBuffer(buffers().fileBuffer.data(), kFileBufferSize);
  const fuzz::MemoryFile memory(file);
  ByteSource source;
  fuzz::require(source.openFile(memory.path(), false) == Status::ok, "cannot open the file");
  std::vector<std::uint8_t> darkness;
  ImageInfo info;
  std::uint32_t reached = 0;
  if (!readImage(source, name, darkness, info, reached)) return 0;

  if (info.blackAndWhite) {
    ByteSource again;
    fuzz::require(again.openFile(memory.path(), false) == Status::ok, "cannot open the file");
    ReaderSlot reader;
    fuzz::require(openReader(again, reader) == Status::ok, "an image opens once and not twice");
    const std::uint32_t rowBytes = (std::uint32_t{info.width} + 7) / 8;
    KeptBits lines(rowBytes);
    if (reader.readLines({info.height, rowBytes}, lines) == Status::ok) {
      fuzz::require(reader.rowsReached() == reached, "1-bit lines reach other rows than darkness");
      const std::vector<std::uint8_t>& bits = lines.kept();
      const std::size_t rows = std::min(bits.size() / rowBytes, darkness.size() / info.width);
      for (std::size_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < info.width; ++x) {
          const bool white = ((bits[y * rowBytes + x / 8] << (x & 7)) & 0x80) != 0;
          const std::uint8_t dark = darkness[y * info.width + x];
          fuzz::require(white ? dark == 0 : dark == 255, "a 1-bit pixel against its darkness");
        }
      }
    }
  }

  // The same bytes from a pipe, for a file a pipe holds at once.
  if (file.size() > 60000) return 0;
  std::array<int, 2> ends{};
  fuzz::require(::pipe(ends.data()) == 0, "cannot make a pipe");
  fuzz::require(::write(ends[1], file.data(), file.size()) == static_cast<ssize_t>(file.size()),
                "cannot fill the pipe");
  ::close(ends[1]);
  ByteSource piped;
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
  fuzz::require(piped.openStandardInput() == Status::ok, "cannot read the pipe");
  std::vector<std::uint8_t> pipedDarkness;
  ImageInfo pipedInfo;
  std::uint32_t pipedReached = 0;
  const bool read = readImage(piped, name, pipedDarkness, pipedInfo, pipedReached);
  piped.close();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  fuzz::require(read, "the pipe refuses or skips what the file gave");
  fuzz::require(pipedReached == reached && pipedDarkness == darkness,
                "the pipe reads otherwise than the file");
  return 0;
}
