// A small PCX writer for test fixtures: header fields set one by one, scan
// lines run-length coded as writers do, or raw coded bytes appended as given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inktyper::testing {

using Bytes = std::vector<std::uint8_t>;

struct PcxFields {
  std::uint8_t manufacturer = 0x0A;
  std::uint8_t version = 5;
  std::uint8_t encoding = 1;
  std::uint8_t bitsPerPixel = 1;
  std::int16_t xmin = 0;
  std::int16_t ymin = 0;
  std::int16_t xmax = 0;
  std::int16_t ymax = 0;
  std::uint8_t planes = 1;
  std::uint16_t bytesPerLine = 0;
};

// Fields of a width x height 1-bit image, BytesPerLine even. The origin is 0,
// or -32768 on an axis longer than 32768 so that the bounds fit signed words.
PcxFields monoFields(int width, int height);

// The 128-byte header for `fields`, little-endian, palette bytes zero.
Bytes pcxHeader(const PcxFields& fields);

// Codes bytes as runs of at most 63; a single byte with both top bits set is
// written as a run of one. Runs do not stop at scan line ends.
Bytes encodeRuns(const Bytes& decoded);

// Packs a picture given as rows of '*' (black, clear bit) and any other
// character (white, set bit) into scan lines of `bytesPerLine` bytes, the
// unused bits and bytes set (white).
Bytes packRows(const std::vector<std::string>& rows, std::uint16_t bytesPerLine);

// A whole 1-bit file of the picture: header, coded scan lines.
Bytes makePcx(const std::vector<std::string>& rows);

// An 8-bit PCX of `width` x `height` pixels of darkness `dark` (0 white, 255
// black, a byte each, row by row) whose 256-colour palette holds the greys in a
// shuffled order, as paint programs write them: index i is grey 107 * i mod 256.
Bytes shuffledGreyPcx(std::uint16_t width, std::uint16_t height, const Bytes& dark);

// Appends `tail` to `head`.
Bytes concat(Bytes head, const Bytes& tail);

// Writes bytes to a file; returns false on failure.
bool writeFile(const std::string& path, const Bytes& bytes);

// Reads a whole file (empty when it cannot be read).
Bytes readFile(const std::string& path);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace inktyper::testing
