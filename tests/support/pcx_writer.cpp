/*
 * Builds PCX files in memory and gives the tests a place on disk for them. A picture drawn as
 * strings goes through packRows into scan lines, through encodeRuns into coded bytes, and concat
 * puts the header in front. The header and the packing have to use the same bytesPerLine, or a
 * decoder would cut the data into rows at the wrong places.
 */
#include "tests/support/pcx_writer.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace inktyper::testing {

PcxFields monoFields(int width, int height) {
  // Bounds are signed words: sizes past 32768 need a negative origin.
  const auto origin = [](int size) { return size > 32768 ? -32768 : 0; };
  PcxFields fields;
  fields.xmin = static_cast<std::int16_t>(origin(width));
  fields.ymin = static_cast<std::int16_t>(origin(height));
  // A width of 40000 gives bounds -32768 to 7231; 32768 still fits from origin 0, ending at 32767.
  fields.xmax = static_cast<std::int16_t>(origin(width) + width - 1);
  fields.ymax = static_cast<std::int16_t>(origin(height) + height - 1);
  const int bytes = (width + 7) / 8;
  // Rounds up to whole bytes, then to an even count: 17 pixels need 3 bytes and get 4.
  fields.bytesPerLine = static_cast<std::uint16_t>(bytes + (bytes & 1));
  return fields;
}

Bytes pcxHeader(const PcxFields& fields) {
  Bytes header(128, 0);
  const auto word = [&header](std::size_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value & 0xFF);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  header[0] = fields.manufacturer;
  header[1] = fields.version;
  header[2] = fields.encoding;
  header[3] = fields.bitsPerPixel;
  word(4, static_cast<std::uint16_t>(fields.xmin));
  word(6, static_cast<std::uint16_t>(fields.ymin));
  word(8, static_cast<std::uint16_t>(fields.xmax));
  word(10, static_cast<std::uint16_t>(fields.ymax));
  word(12, 300);
  word(14, 300);
  header[65] = fields.planes;
  word(66, fields.bytesPerLine);
  word(68, 1);
  return header;
}

Bytes encodeRuns(const Bytes& decoded) {
  Bytes coded;
  for (std::size_t i = 0; i < decoded.size();) {
    std::size_t run = 1;
    while (i + run < decoded.size() && run < 63 && decoded[i + run] == decoded[i]) ++run;
    // The top two bits mark a count byte and leave six for the run, hence the limit of 63. Seventy
    // bytes of 0xFF become FF FF C7 FF; a lone 0x41 stands as it is, while a lone 0xC5 needs C1 in
    // front or it would read as a count.
    if (run > 1 || decoded[i] >= 0xC0) coded.push_back(static_cast<std::uint8_t>(0xC0 | run));
    coded.push_back(decoded[i]);
    i += run;
  }
  return coded;
}

Bytes packRows(const std::vector<std::string>& rows, std::uint16_t bytesPerLine) {
  // All white at first, so only '*' pixels need work and the padding is already right.
  Bytes lines(rows.size() * bytesPerLine, 0xFF);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size() && x / 8 < bytesPerLine; ++x) {
      if (rows[y][x] != '*') continue;
      std::uint8_t& byte = lines[y * bytesPerLine + x / 8];
      // The leftmost pixel is the highest bit: x = 10 clears 0x20 in the line's second byte.
      byte = static_cast<std::uint8_t>(byte & ~(0x80u >> (x % 8)));
    }
  }
  return lines;
}

Bytes makePcx(const std::vector<std::string>& rows) {
  const int width = rows.empty() ? 0 : static_cast<int>(rows.front().size());
  const PcxFields fields = monoFields(width, static_cast<int>(rows.size()));
  return concat(pcxHeader(fields), encodeRuns(packRows(rows, fields.bytesPerLine)));
}

Bytes shuffledGreyPcx(std::uint16_t width, std::uint16_t height, const Bytes& dark) {
  PcxFields fields = monoFields(width, height);
  fields.bitsPerPixel = 8;
  // One byte a pixel replaces the 1-bit size from monoFields; an odd width stays odd here.
  fields.bytesPerLine = width;
  std::array<std::uint8_t, 256> indexOf{};
  Bytes palette = {0x0C};
  for (std::uint32_t i = 0; i < 256; ++i) {
    // 107 is odd, so the 256 products give each grey exactly once and indexOf is filled
    // completely. Index 3 is grey 321 - 256 = 65, so darkness 190 is later stored as 3.
    const auto grey = static_cast<std::uint8_t>(107 * i % 256);
    indexOf[grey] = static_cast<std::uint8_t>(i);
    palette.insert(palette.end(), {grey, grey, grey});
  }
  Bytes indices;
  for (const std::uint8_t d : dark) indices.push_back(indexOf[static_cast<std::uint8_t>(255 - d)]);
  return concat(concat(pcxHeader(fields), encodeRuns(indices)), palette);
}

Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "inktyper-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a failed removal, which a destructor must
  // not let out.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace inktyper::testing
