// netpbm's formats and PCX of every depth: headers as netpbm allows them,
// the darkness of each pixel of every format and depth against the rules,
// the real writers' files against their own readings, and the built program
// on black-and-white, grey and colour images.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/cpu.h"
#include "imaging/netpbm.h"
#include "imaging/pcx.h"
#include "imaging/reader.h"
#include "scaling/scale.h"
#include "tests/support/messages.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/rows_reader.h"
#include "tests/support/same_text.h"
#include "tests/support/shade_reference.h"

namespace inktyper::testing {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

RunBuffers& runBuffers() {
  static RunBuffers buffers;
  return buffers;
}

// Reads the netpbm header of `file` through a byte source on it.
Status headerOf(const Bytes& file, NetpbmHeader& format) {
  const TempDir directory;
  const std::string path = directory.file("image");
  EXPECT_TRUE(writeFile(path, file));
  setFileBuffer(runBuffers().fileBuffer.data(), kFileBufferSize);
  ByteSource source;
  EXPECT_EQ(source.openFile(path.c_str(), true), Status::ok);
  return readNetpbmHeader(source, format);
}

class Collected final : public DarknessSink {
 public:
  explicit Collected(Shades& shades) : shades_(shades) {}
  void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) override {
    ASSERT_EQ(line, next_++);
    ASSERT_EQ(darkness.size(), shades_.width);
    std::copy(darkness.begin(), darkness.end(),
              shades_.dark.begin() + std::ptrdiff_t{line} * shades_.width);
  }

 private:
  Shades& shades_;
  std::uint32_t next_ = 0;
};

// The darkness the readers find in the file at `path`, lines they never
// give white; what the reader found in the header.
Shades darknessOfFile(const std::string& path, ImageInfo* found = nullptr) {
  setFileBuffer(runBuffers().fileBuffer.data(), kFileBufferSize);
  ByteSource source;
  EXPECT_EQ(source.openFile(path.c_str(), true), Status::ok);
  ReaderSlot reader;
  Shades shades;
  EXPECT_EQ(openReader(source, reader), Status::ok);
  if (!reader) return shades;
  shades.width = reader.info().width;
  shades.height = reader.info().height;
  shades.dark.assign(std::size_t{shades.width} * shades.height, 0);
  Collected sink(shades);
  EXPECT_EQ(reader.readDarkness(shadeBuffersOf(runBuffers()).darkness, sink), Status::ok);
  if (found != nullptr) *found = reader.info();
  return shades;
}

Shades darknessOf(const Bytes& file) {
  const TempDir directory;
  const std::string path = directory.file("image");
  EXPECT_TRUE(writeFile(path, file));
  return darknessOfFile(path);
}

// ------------------------------------------------------------- headers

TEST(NetpbmHeaders, AreReadAsNetpbmAllowsThemAndAnythingElseIsRefused) {
  struct Case {
    std::string name;
    std::string bytes;
    bool valid;
    std::uint32_t width = 0, height = 0, maxval = 0, samples = 0;
    bool blackAndWhite = false;
  };
  const Case cases[] = {
      {"plain bitmap", "P1 3 2 ", true, 3, 2, 1, 1, true},
      {"comments everywhere", "P4#a\n#b\r 3#c\n\t2#d\n", true, 3, 2, 1, 1, true},
      {"a comment ends the header", "P5 3 2 255#end\n", true, 3, 2, 255, 1, false},
      {"largest", "P5 65535 65535 65535\n", true, 65535, 65535, 65535, 1, false},
      {"leading zeros", "P6 0003 02 0255\n", true, 3, 2, 255, 3, false},
      {"grey of maxval 1", "P2 3 2 1 ", true, 3, 2, 1, 1, true},
      {"colour of maxval 1", "P6 3 2 1 ", true, 3, 2, 1, 3, false},
      {"PAM grey and alpha of maxval 1",
       "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 1\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", true, 3, 2,
       1, 2, true},
      {"PAM with comments, fields in any order",
       "P7\n# made\nMAXVAL 65535\nDEPTH 4\n#x\nHEIGHT 2\nWIDTH 3\nENDHDR\n", true, 3, 2, 65535, 4,
       false},
      {"width 0", "P5 0 2 255\n", false},
      {"width 65536", "P5 65536 2 255\n", false},
      {"height 65536", "P4 1 65536\n", false},
      {"maxval 0", "P5 3 2 0\n", false},
      {"maxval 65536", "P5 3 2 65536\n", false},
      {"ends right after the last field", "P5 3 2 255", false},
      {"no whitespace after the last field", "P5 3 2 255x", false},
      {"a sign", "P5 +3 2 255\n", false},
      {"a comment hides the maxval", "P5 3 2 #255\n", false},
      {"cut inside a comment", "P5 3 2 # 255", false},
      {"PAM depth 5", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n", false},
      {"PAM without MAXVAL", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nENDHDR\n", false},
      {"PAM with an unknown field", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nX 1\nENDHDR\n",
       false},
      {"PAM ends after ENDHDR", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nENDHDR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetpbmHeader format;
    const Status status = headerOf(bytesOf(c.bytes), format);
    EXPECT_EQ(status, c.valid ? Status::ok : Status::notPcx);
    if (!c.valid || status != Status::ok) continue;
    EXPECT_EQ(format.width, c.width);
    EXPECT_EQ(format.height, c.height);
    EXPECT_EQ(format.maxval, c.maxval);
    EXPECT_EQ(format.samples, c.samples);
    EXPECT_EQ(format.blackAndWhite, c.blackAndWhite);
  }
}

// A header cut anywhere before its last byte is refused.
TEST(NetpbmHeaders, CutAnywhereIsRefused) {
  for (const std::string whole :
       {"P2 #a\n 17 #b\n 9 #c\n 300\n", "P7\nWIDTH 4\n#c\nHEIGHT 2\nDEPTH 3\nMAXVAL 9\nENDHDR\n"}) {
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(whole.substr(0, length));
      NetpbmHeader format;
      EXPECT_EQ(headerOf(bytesOf(whole.substr(0, length)), format), Status::notPcx);
    }
  }
}

// ------------------------------------------------------------ darkness

// Samples of a small image: for each pixel up to four, in maxval's range.
struct Samples {
  std::uint32_t width, height, depth, maxval;
  std::vector<std::uint32_t> values;  // depth per pixel
};

Samples samplesOf(std::uint32_t depth, std::uint32_t maxval) {
  Samples s{7, 3, depth, maxval, {}};
  for (std::uint32_t i = 0; i < s.width * s.height * depth; ++i)
    s.values.push_back(static_cast<std::uint32_t>((i * 2654435761u >> 7) % (maxval + 1)));
  return s;
}

// The darkness of each pixel by the rules: levels brought to 0-255, alpha
// laid over white, then luma.
Shades expectedOf(const Samples& s) {
  Shades shades{s.width, s.height, {}};
  for (std::size_t p = 0; p < std::size_t{s.width} * s.height; ++p) {
    std::array<std::uint32_t, 4> l{};
    for (std::uint32_t k = 0; k < s.depth; ++k)
      l[k] = (s.values[p * s.depth + k] * 255 + s.maxval / 2) / s.maxval;
    std::uint32_t d = 0;
    if (s.depth == 1) d = 255 - l[0];
    if (s.depth == 2) d = 255 - overWhiteOf(l[0], l[1]);
    if (s.depth == 3) d = lumaDarkness(l[0], l[1], l[2]);
    if (s.depth == 4)
      d = lumaDarkness(overWhiteOf(l[0], l[3]), overWhiteOf(l[1], l[3]), overWhiteOf(l[2], l[3]));
    shades.dark.push_back(static_cast<std::uint8_t>(d));
  }
  return shades;
}

Bytes netpbmOf(const Samples& s, char magic) {
  std::string head;
  if (magic == '7') {
    head = "P7\nWIDTH " + std::to_string(s.width) + "\nHEIGHT " + std::to_string(s.height) +
           "\nDEPTH " + std::to_string(s.depth) + "\nMAXVAL " + std::to_string(s.maxval) +
           "\nENDHDR\n";
  } else {
    head = std::string("P") + magic + "\n" + std::to_string(s.width) + " " +
           std::to_string(s.height) + "\n" + std::to_string(s.maxval) + "\n";
  }
  Bytes file = bytesOf(head);
  for (const std::uint32_t v : s.values) {
    if (magic == '2' || magic == '3') {
      const std::string text = std::to_string(v) + (v % 3 == 0 ? "\n" : " ");
      file.insert(file.end(), text.begin(), text.end());
    } else if (s.maxval > 255) {
      file.push_back(static_cast<std::uint8_t>(v >> 8));
      file.push_back(static_cast<std::uint8_t>(v & 0xFF));
    } else {
      file.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return file;
}

TEST(Darkness, EveryNetpbmFormatAndMaxvalFollowsTheRules) {
  struct Case {
    char magic;
    std::uint32_t depth, maxval;
  };
  const Case cases[] = {{'2', 1, 255}, {'5', 1, 255},   {'5', 1, 100}, {'5', 1, 65535},
                        {'2', 1, 7},   {'3', 3, 255},   {'6', 3, 255}, {'6', 3, 1000},
                        {'6', 3, 1},   {'7', 1, 255},   {'7', 2, 255}, {'7', 3, 65535},
                        {'7', 4, 255}, {'7', 4, 65535}, {'7', 2, 300}, {'3', 3, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("P") + c.magic + " depth " + std::to_string(c.depth) + " maxval " +
                 std::to_string(c.maxval));
    const Samples samples = samplesOf(c.depth, c.maxval);
    EXPECT_EQ(darknessOf(netpbmOf(samples, c.magic)).dark, expectedOf(samples).dark);
  }
}

// A PCX of `bits` x `planes` whose pixel (x, y) has colour index or
// component `value(x, y, plane)`; the 16-colour palette of the header and
// an optional 256-colour palette after the data; each line padded to an even
// byte count with `pad`.
template <typename Value>
Bytes pcxOf(std::uint32_t width, std::uint32_t height, std::uint8_t bits, std::uint8_t planes,
            Value value, const Bytes& palette16, const Bytes& palette256, bool stored = false) {
  PcxFields fields = monoFields(static_cast<int>(width), static_cast<int>(height));
  fields.bitsPerPixel = bits;
  fields.planes = planes;
  fields.encoding = stored ? 0 : 1;
  const std::uint32_t perByte = 8u / bits;
  std::uint32_t bytesPerLine = bits == 8 ? width : (width + perByte - 1) / perByte;
  bytesPerLine += bytesPerLine & 1;
  fields.bytesPerLine = static_cast<std::uint16_t>(bytesPerLine);
  Bytes header = pcxHeader(fields);
  std::copy(palette16.begin(), palette16.end(), header.begin() + 16);
  Bytes lines;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t p = 0; p < planes; ++p) {
      Bytes line(bytesPerLine, 0);
      for (std::uint32_t x = 0; x < width; ++x) {
        if (bits == 8) {
          line[x] = static_cast<std::uint8_t>(value(x, y, p));
        } else if (planes > 1) {
          const std::uint32_t bit = (value(x, y, 0) >> p) & 1u;
          line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | bit << (7 - x % 8));
        } else {
          const std::uint32_t shift = 8 - bits * (x % perByte + 1);
          line[x / perByte] =
              static_cast<std::uint8_t>(line[x / perByte] | value(x, y, 0) << shift);
        }
      }
      lines.insert(lines.end(), line.begin(), line.end());
    }
  }
  Bytes file = concat(header, stored ? lines : encodeRuns(lines));
  if (!palette256.empty()) {
    file.push_back(0x0C);
    file.insert(file.end(), palette256.begin(), palette256.end());
  }
  return file;
}

Bytes paletteOf(std::uint32_t colours) {
  Bytes rgb;
  for (std::uint32_t i = 0; i < colours * 3; ++i)
    rgb.push_back(static_cast<std::uint8_t>(i * 97 % 256));
  return rgb;
}

TEST(Darkness, EveryPcxDepthFollowsTheRules) {
  constexpr std::uint32_t kWidth = 13;
  constexpr std::uint32_t kHeight = 5;
  const Bytes palette16 = paletteOf(16);
  const Bytes palette256 = paletteOf(256);
  auto index = [](std::uint32_t colours) {
    return [colours](std::uint32_t x, std::uint32_t y, std::uint32_t) {
      return (x * 5 + y * 3) % colours;
    };
  };
  auto component = [](std::uint32_t x, std::uint32_t y, std::uint32_t p) {
    return (x * 41 + y * 67 + p * 101) % 256;
  };
  auto fromPalette = [&](const Bytes& rgb, std::uint32_t colours) {
    Shades s{kWidth, kHeight, {}};
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint32_t i = (x * 5 + y * 3) % colours;
        s.dark.push_back(
            static_cast<std::uint8_t>(lumaDarkness(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])));
      }
    }
    return s;
  };
  Shades rgbShades{kWidth, kHeight, {}};
  Shades greyShades{kWidth, kHeight, {}};
  Shades bitShades{kWidth, kHeight, {}};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      rgbShades.dark.push_back(static_cast<std::uint8_t>(
          lumaDarkness(component(x, y, 0), component(x, y, 1), component(x, y, 2))));
      greyShades.dark.push_back(static_cast<std::uint8_t>(255 - component(x, y, 0)));
      bitShades.dark.push_back((x * 5 + y * 3) % 2 == 1 ? 0 : 255);
    }
  }
  struct Case {
    std::string name;
    Bytes file;
    Shades expected;
  };
  const Case cases[] = {
      {"1 x 1: the raw bit", pcxOf(kWidth, kHeight, 1, 1, index(2), palette16, {}), bitShades},
      {"1 x 2", pcxOf(kWidth, kHeight, 1, 2, index(4), palette16, {}), fromPalette(palette16, 4)},
      {"1 x 3", pcxOf(kWidth, kHeight, 1, 3, index(8), palette16, {}), fromPalette(palette16, 8)},
      {"1 x 4", pcxOf(kWidth, kHeight, 1, 4, index(16), palette16, {}), fromPalette(palette16, 16)},
      {"2 x 1", pcxOf(kWidth, kHeight, 2, 1, index(4), palette16, {}), fromPalette(palette16, 4)},
      {"4 x 1", pcxOf(kWidth, kHeight, 4, 1, index(16), palette16, {}), fromPalette(palette16, 16)},
      {"8 x 1 with a palette", pcxOf(kWidth, kHeight, 8, 1, index(256), palette16, palette256),
       fromPalette(palette256, 256)},
      {"8 x 1 stored with a palette",
       pcxOf(kWidth, kHeight, 8, 1, index(256), palette16, palette256, true),
       fromPalette(palette256, 256)},
      {"8 x 1 without a palette: grey", pcxOf(kWidth, kHeight, 8, 1, component, palette16, {}),
       greyShades},
      {"8 x 3", pcxOf(kWidth, kHeight, 8, 3, component, palette16, {}), rgbShades},
      {"8 x 3 stored", pcxOf(kWidth, kHeight, 8, 3, component, palette16, {}, true), rgbShades},
      {"8 x 4: the fourth plane unused", pcxOf(kWidth, kHeight, 8, 4, component, palette16, {}),
       rgbShades},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(darknessOf(c.file).dark, c.expected.dark);
  }
}

// Every way of working out colour pixels' darkness gives the rules' darkness
// at every width up to two of its widest vectors (a pixel out of place or a
// tail left unconverted shows), components 0 and 255 among them.
TEST(Darkness, EveryLumaWayFollowsTheRules) {
  auto component = [](std::uint32_t x, std::uint32_t y, std::uint32_t p) {
    const std::uint32_t v = (x * 41 + y * 67 + p * 101) % 256;
    return (x + p) % 7 == 0 ? 255 : (x + p) % 11 == 0 ? 0 : v;
  };
  constexpr std::uint32_t kHeight = 3;
  for (const LumaWay way : {LumaWay::portable, LumaWay::sse2, LumaWay::avx2, LumaWay::avx512}) {
    if (!pickLumaWay(way)) continue;
    SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)));
    // Every place a line can end in the widest vector (64 pixels) and past it.
    for (std::uint32_t width = 1; width <= 130; ++width) {
      SCOPED_TRACE("width " + std::to_string(width));
      std::vector<std::uint8_t> expected;
      for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
          expected.push_back(static_cast<std::uint8_t>(
              lumaDarkness(component(x, y, 0), component(x, y, 1), component(x, y, 2))));
      EXPECT_EQ(darknessOf(pcxOf(width, kHeight, 8, 3, component, {}, {})).dark, expected);
    }
  }
  pickLumaWay(LumaWay::fastest);
}

// Data that end early leave the rest white; in the plain formats the data
// end at the first thing that is neither whitespace nor a sample; a sample
// above maxval counts as maxval; a palette the data run into ends them.
TEST(Darkness, ShortDataLargeSamplesAndTheEndOfPlainData) {
  struct Case {
    std::string name;
    Bytes file;
    std::vector<std::uint8_t> expected;
  };
  const Bytes palette = paletteOf(256);
  // 8 x 1, 4 x 2: a run of 5 bytes of 200, then the palette, whose bytes
  // are not image data.
  Bytes cut =
      pcxOf(4, 2, 8, 1, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 9u; }, {}, {});
  cut.resize(kPcxHeaderSize);
  cut.push_back(0xC5);
  cut.push_back(200);
  cut.push_back(0x0C);
  cut.insert(cut.end(), palette.begin(), palette.end());
  const auto d200 =
      static_cast<std::uint8_t>(lumaDarkness(palette[600], palette[601], palette[602]));
  // 8 x 4, 4 x 2, stored: the second line's data end inside its fourth
  // plane, or inside its blue one. The fourth plane decides nothing, so a
  // pixel whose three colour bytes were read takes their colour.
  const auto component = [](std::uint32_t x, std::uint32_t y, std::uint32_t p) {
    return 10 + 40 * x + 10 * y + 30 * p;
  };
  const Bytes rgba = pcxOf(4, 2, 8, 4, component, {}, {}, true);
  const auto lit = [&](std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(
        lumaDarkness(component(x, y, 0), component(x, y, 1), component(x, y, 2)));
  };
  const std::vector<std::uint8_t> firstLine = {lit(0, 0), lit(1, 0), lit(2, 0), lit(3, 0)};
  const auto withSecond = [&](std::vector<std::uint8_t> second) {
    std::vector<std::uint8_t> both = firstLine;
    both.insert(both.end(), second.begin(), second.end());
    return both;
  };
  const Bytes cutInAlpha(rgba.begin(), rgba.begin() + kPcxHeaderSize + 16 + 14);
  const Bytes cutInBlue(rgba.begin(), rgba.begin() + kPcxHeaderSize + 16 + 10);
  const Case cases[] = {
      {"8 x 4 ends inside the fourth plane", cutInAlpha,
       withSecond({lit(0, 1), lit(1, 1), lit(2, 1), lit(3, 1)})},
      {"8 x 4 ends inside the blue plane", cutInBlue, withSecond({lit(0, 1), lit(1, 1), 0, 0})},
      {"raw grey ends in the second row",
       bytesOf("P5 3 2 255\n\x10\x20\x30\x40"s),
       {0xEF, 0xDF, 0xCF, 0xBF, 0, 0}},
      {"raw colour ends inside a pixel", bytesOf("P6 2 1 255\n\xFF\xFF\xFF\x00\x00"s), {0, 0}},
      {"16-bit grey ends inside a sample", bytesOf("P5 2 1 65535\n\x00\x00\x80"s), {255, 0}},
      {"a sample above maxval is maxval", bytesOf("P5 2 1 100\n\xC8\x32"s), {0, 127}},
      {"plain grey: 12x gives 12, then the data end", bytesOf("P2 3 1 12\n12x 0"s), {0, 0, 0}},
      {"plain grey above maxval", bytesOf("P2 2 1 7\n 99999999999 3"s), {0, 146}},
      {"plain bitmap: digits run together, garbage ends it",
       bytesOf("P1 4 2\n0110\n1x11"s),
       {0, 255, 255, 0, 255, 0, 0, 0}},
      {"plain bitmap: a 2 ends it", bytesOf("P1 3 1\n1 2 1"s), {255, 0, 0}},
      {"plain colour ends inside a pixel", bytesOf("P3 2 1 255\n0 0 0 255 255"s), {255, 0}},
      {"a palette the data run into ends them", cut, {d200, d200, d200, d200, d200, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(darknessOf(c.file).dark, c.expected);
  }
}

// ------------------------------------------------------ real writers

// A raw PGM, PPM or PAM as netpbm writes it (no comments), as darkness by the rules.
Shades truthOf(const Bytes& file) {
  std::size_t at = 0;
  auto word = [&]() {
    while (at < file.size() && std::isspace(file[at]) != 0) ++at;
    std::string text;
    while (at < file.size() && std::isspace(file[at]) == 0) text += static_cast<char>(file[at++]);
    return text;
  };
  const std::string magic = word();
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 0;
  if (magic == "P7") {
    for (std::string key = word(); key != "ENDHDR"; key = word()) {
      if (key == "TUPLTYPE") {
        word();
        continue;
      }
      const auto value = static_cast<std::uint32_t>(std::stoul(word()));
      if (key == "WIDTH") width = value;
      if (key == "HEIGHT") height = value;
      if (key == "DEPTH") depth = value;
      if (key == "MAXVAL") maxval = value;
    }
  } else {
    width = static_cast<std::uint32_t>(std::stoul(word()));
    height = static_cast<std::uint32_t>(std::stoul(word()));
    maxval = static_cast<std::uint32_t>(std::stoul(word()));
    depth = magic == "P6" ? 3 : 1;
  }
  ++at;
  EXPECT_EQ(maxval, 255u);
  Samples samples{width, height, depth, 255, {}};
  for (; at < file.size(); ++at) samples.values.push_back(file[at]);
  EXPECT_EQ(samples.values.size(), std::size_t{width} * height * depth);
  return expectedOf(samples);
}

std::vector<fs::path> shadeFixtures() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(INKTYPER_TEST_DATA) / "real/shade")) {
    if (entry.path().stem().extension() != ".truth") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

fs::path truthPath(const fs::path& fixture) {
  for (const char* extension : {".pgm", ".ppm", ".pam"}) {
    fs::path truth = fixture.parent_path() / (fixture.stem().string() + ".truth" + extension);
    if (fs::exists(truth)) return truth;
  }
  return {};
}

// Every real writer's file reads as the writer itself reads it; then its
// dithered picture is what the rules make of that reading.
TEST(RealShades, EachFileReadsAsItsWriterReadsItAndPrintsAsTheRulesSay) {
  std::size_t checked = 0;
  for (const fs::path& fixture : shadeFixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    const fs::path truth = truthPath(fixture);
    ASSERT_FALSE(truth.empty()) << "no truth beside the fixture";
    ImageInfo format;
    const Shades read = darknessOfFile(fixture.string(), &format);
    const Shades expected = truthOf(readFile(truth.string()));
    EXPECT_FALSE(format.blackAndWhite);
    ASSERT_EQ(read.width, expected.width);
    ASSERT_EQ(read.height, expected.height);
    EXPECT_EQ(read.dark, expected.dark);

    const ProcessResult run = runInktyperBinary({"--mix=dither", fixture.string(), "20", "9"});
    EXPECT_EQ(run.out, shadePicture(expected, 20, 9, {.line = false, .dither = true}, false));
    EXPECT_EQ(run.status, 0);
    ++checked;
  }
  EXPECT_GE(checked, 20u);
}

// -------------------------------------------------- the built program

const std::vector<std::string> kDrawing = {
    "******     *  * ** ", "*    * * ** *  *  *", "* ** *  *   *******", "*    *   *   *   * ",
    "******  ******  *  ", "     * *  *  * * * ", "** ** ** ** ** ** *"};

// The same black pixels as a 1-bit PCX and in each black-and-white netpbm
// form, with an alpha plane that makes some white pixels transparent.
std::vector<std::pair<std::string, Bytes>> blackAndWhiteForms(
    const std::vector<std::string>& drawing) {
  const auto width = static_cast<std::uint32_t>(drawing.front().size());
  const auto height = static_cast<std::uint32_t>(drawing.size());
  auto black = [&](std::uint32_t x, std::uint32_t y) { return drawing[y][x] == '*'; };
  const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
  std::string p1 = "P1\n" + size, p2 = "P2\n" + size + "1\n", p4 = "P4\n" + size,
              p5 = "P5\n" + size + "1\n";
  const std::string pamSize =
      "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\n";
  std::string pam1 = pamSize + "DEPTH 1\nMAXVAL 1\nENDHDR\n";
  std::string pam2 = pamSize + "DEPTH 2\nMAXVAL 1\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t byte = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      p1 += black(x, y) ? '1' : '0';
      p2 += black(x, y) ? "0 " : "1 ";
      p5 += black(x, y) ? '\0' : '\1';
      pam1 += black(x, y) ? '\0' : '\1';
      pam2 += black(x, y) ? std::string("\0\1", 2)
                          : std::string(1, '\1') + ((x + y) % 3 == 0 ? '\0' : '\1');
      byte = byte << 1 | (black(x, y) ? 1u : 0u);
      if (x % 8 == 7 || x + 1 == width) {
        p4 += static_cast<char>(byte << (7 - x % 8));
        byte = 0;
      }
    }
    p1 += "\n";
  }
  return {{"pcx", makePcx(drawing)},
          {"P1", bytesOf(p1)},
          {"P2 maxval 1", bytesOf(p2)},
          {"P4", bytesOf(p4)},
          {"P5 maxval 1", bytesOf(p5)},
          {"P7 maxval 1", bytesOf(pam1)},
          {"P7 maxval 1 with alpha", bytesOf(pam2)}};
}

// The format each form of blackAndWhiteForms is, by its label.
std::string formatOf(const std::string& label) {
  if (label == "pcx") return "PCX";
  if (label.starts_with("P1") || label.starts_with("P4")) return "PBM";
  if (label.starts_with("P2") || label.starts_with("P5")) return "PGM";
  return "PAM";
}

// Runs every mode on each form, from a file and from standard input, and
// holds each to the 1-bit PCX, the first form.
void printsAsTheOneBitPcx(const std::vector<std::pair<std::string, Bytes>>& forms) {
  const TempDir directory;
  const std::vector<std::vector<std::string>> modes = {{"19", "7"},
                                                       {"40", "15"},
                                                       {"7", "3"},
                                                       {"--mix", "7", "3"},
                                                       {"--mix", "9", "2"},
                                                       {"--mix=30", "40", "15"},
                                                       {"--mix=dither", "9", "4"},
                                                       {"-i", "11", "5"},
                                                       {"-i", "--mix", "7", "3"},
                                                       {"-i", "--mix=dither", "19", "7"},
                                                       // Cells of 8 pixels and more.
                                                       {"--mix", "2", "3"},
                                                       {"-i", "--mix=40", "1", "2"},
                                                       {"-b", "1", "2"},
                                                       {"-b", "--sample", "10", "2"}};
  std::vector<ProcessResult> expected;
  const std::string pcx = directory.file("drawing.pcx");
  ASSERT_TRUE(writeFile(pcx, forms.front().second));
  for (const auto& mode : modes) {
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end() - 2, pcx);
    expected.push_back(runInktyperBinary(arguments));
    EXPECT_EQ(expected.back().status, 0);
    EXPECT_FALSE(expected.back().out.empty());
  }
  for (const auto& [name, file] : forms) {
    const std::string path = directory.file("drawing.image");
    ASSERT_TRUE(writeFile(path, file));
    for (std::size_t m = 0; m < modes.size(); ++m) {
      for (const bool piped : {false, true}) {
        SCOPED_TRACE(name + " " + modes[m].front() + (piped ? " from standard input" : ""));
        std::vector<std::string> arguments = modes[m];
        arguments.insert(arguments.end() - 2, piped ? "-" : path);
        const ProcessResult run =
            piped ? runInktyperWithInput(arguments, fromFile(path)) : runInktyperBinary(arguments);
        EXPECT_EQ(run.out, expected[m].out);
        // The progress line names the format read.
        std::string err = expected[m].err;
        const std::size_t format = err.find(" PCX image ");
        ASSERT_NE(format, std::string::npos);
        err.replace(format + 1, 3, formatOf(name));
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.status, expected[m].status);
      }
    }
  }
}

// Every mode prints each form byte for byte as the 1-bit PCX, from a file
// and from standard input: the drawing, and rows one pixel longer than a
// whole byte whose last pixel is white, then black.
TEST(BlackAndWhiteImages, PrintInEveryModeAsTheOneBitPcxOfTheSamePixels) {
  for (const std::vector<std::string>& drawing :
       {kDrawing, std::vector<std::string>{"****     ", "        *"}}) {
    SCOPED_TRACE(drawing.front());
    printsAsTheOneBitPcx(blackAndWhiteForms(drawing));
  }
}

// A raw PBM whose lines repeat, within a row of cells and across rows, mixes
// with wide cells as the 1-bit PCX of the same pixels, and so does one whose
// data end inside a repeat: the cut line is not a copy of the one before.
TEST(BlackAndWhiteImages, RepeatedLinesMixAsTheOneBitPcxEvenWhereTheDataEnd) {
  const std::string a = "****    ****  **  **    **************  ";
  const std::string b = "  **  ****    ****  ******          ****";
  const std::string c = "*                                      *";
  const std::string white(40, ' ');
  const std::vector<std::string> rows = {a, a, a, b, a, a, c, c, c, c, white, white, b, b};
  const auto p4Of = [](const std::vector<std::string>& lines, std::size_t cutAt) {
    std::string p4 = "P4\n40 " + std::to_string(lines.size()) + "\n";
    for (const std::string& line : lines)
      for (std::size_t x = 0; x < line.size(); x += 8) {
        std::uint32_t byte = 0;
        for (std::size_t k = 0; k < 8; ++k) byte = byte << 1 | (line[x + k] == '*' ? 1u : 0u);
        p4 += static_cast<char>(byte);
      }
    return bytesOf(p4.substr(0, p4.size() - cutAt));
  };
  // Cut inside the sixth line, a repeat of the fifth: its last 16 pixels and
  // every line after are white.
  std::vector<std::string> cutRows(rows.size(), white);
  std::copy(rows.begin(), rows.begin() + 5, cutRows.begin());
  cutRows[5] = a.substr(0, 24) + std::string(16, ' ');
  const std::size_t cutBytes = (rows.size() - 6) * 5 + 2;

  const TempDir directory;
  const std::vector<std::vector<std::string>> modes = {
      {"--mix", "4", "3"}, {"--mix", "5", "14"}, {"-i", "--mix=40", "4", "5"}, {"-b", "2", "2"}};
  for (const auto& [pixels, cut] :
       {std::pair{rows, std::size_t{0}}, std::pair{cutRows, cutBytes}}) {
    const std::string pcx = directory.file("lines.pcx");
    const std::string pbm = directory.file("lines.pbm");
    ASSERT_TRUE(writeFile(pcx, makePcx(pixels)));
    ASSERT_TRUE(writeFile(pbm, p4Of(rows, cut)));
    for (const auto& mode : modes) {
      SCOPED_TRACE(mode.front() + " " + mode[mode.size() - 2] + (cut != 0 ? ", cut" : ""));
      std::vector<std::string> expectedArguments = mode;
      expectedArguments.insert(expectedArguments.end() - 2, pcx);
      const ProcessResult expected = runInktyperBinary(expectedArguments);
      ASSERT_EQ(expected.status, 0);
      std::vector<std::string> arguments = mode;
      arguments.insert(arguments.end() - 2, pbm);
      const ProcessResult run = runInktyperBinary(arguments);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.status, 0);
    }
  }
}

// Grey and colour PCX images without mixing get the colour message, as
// before; a netpbm header the tool cannot read is not a valid image.
TEST(ShadedImages, WithoutMixingGetTheColourMessageAndBadHeadersAreNotImages) {
  const TempDir directory;
  const Bytes palette = paletteOf(256);
  struct Case {
    std::string name;
    Bytes file;
    std::string message;
  };
  const std::string colour = " is not a black and white image.\nCannot convert color images.\n";
  const Case cases[] = {
      {"grey.pcx",
       pcxOf(
           3, 2, 8, 1, [](auto...) { return 1u; }, {}, palette),
       colour},
      {"planes.pcx", pcxOf(3, 2, 1, 4, [](auto...) { return 1u; }, {}, {}), colour},
      {"zero.pgm", bytesOf("P5 0 1 255\n"), " is not a valid .PCX image"},
      {"cut.pgm", bytesOf("P5 1 1 255"), " is not a valid .PCX image"},
      {"depth5.pam", bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 1\nENDHDR\n"),
       " is not a valid .PCX image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.file(c.name);
    ASSERT_TRUE(writeFile(path, c.file));
    const ProcessResult run = runInktyperBinary({path, "10", "5"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, banner() + path + c.message);
    EXPECT_EQ(run.status, 1);
  }
}

// A raw PBM of the pixels of `shades` whose darkness is 128 or more, with
// the pixels from `cut` on (counted along the scan lines) left white.
Bytes inkPbmOf(const Shades& shades, std::size_t cut) {
  Bytes file =
      bytesOf("P4\n" + std::to_string(shades.width) + " " + std::to_string(shades.height) + "\n");
  for (std::uint32_t y = 0; y < shades.height; ++y) {
    for (std::uint32_t x = 0; x < shades.width; x += 8) {
      std::uint32_t byte = 0;
      for (std::uint32_t k = 0; k < 8; ++k) {
        const std::size_t at = std::size_t{y} * shades.width + x + k;
        const bool ink = x + k < shades.width && at < cut && shades.dark[at] >= 128;
        byte = byte << 1 | (ink ? 1u : 0u);
      }
      file.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  return file;
}

// `arguments` with the image's name put before the last two.
std::vector<std::string> namedAt(std::vector<std::string> arguments, const std::string& image) {
  arguments.insert(arguments.end() - std::min<std::ptrdiff_t>(2, std::ssize(arguments)), image);
  return arguments;
}

// Grey and colour netpbm images with no mode asked for print as with
// --mix=dither, braille dots too; with --sample as the PBM of their ink
// (darkness 128 and more) does, one pixel a character, also where the data
// end early. The progress line names each format.
TEST(ShadedImages, AreDitheredByDefaultAndSampledWhereTheDarknessIsHalfOrMore) {
  struct Case {
    char magic;
    std::uint32_t depth, maxval;
    const char* format;
    std::size_t cutPixels = 0;  // pixels the data reach; 0 for all
  };
  const Case cases[] = {{'5', 1, 255, "PGM"},      {'2', 1, 255, "PGM"},
                        {'5', 1, 65535, "PGM"},    {'6', 3, 255, "PPM"},
                        {'3', 3, 1000, "PPM"},     {'7', 1, 255, "PAM"},
                        {'7', 2, 255, "PAM"},      {'7', 4, 65535, "PAM"},
                        {'5', 1, 255, "PGM", 101}, {'6', 3, 255, "PPM", 23 * 9}};
  const std::vector<std::vector<std::string>> defaults = {
      {}, {"9", "4"}, {"-i", "40", "15"}, {"-b", "5", "2"}, {"-b", "-i", "23", "3"}};
  const std::vector<std::vector<std::string>> sampled = {{"--sample"},
                                                         {"--sample", "9", "4"},
                                                         {"--sample", "40", "15"},
                                                         {"-i", "--sample", "7", "20"},
                                                         {"--sample", "23", "3"},
                                                         {"-b", "--sample", "5", "2"},
                                                         {"-b", "--sample", "-i", "30", "9"},
                                                         {"--mix", "--sample", "9", "4"}};
  const TempDir directory;
  for (const Case& c : cases) {
    Samples samples{23, 11, c.depth, c.maxval, {}};
    for (std::uint32_t i = 0; i < samples.width * samples.height * c.depth; ++i)
      samples.values.push_back((i * 2654435761u >> 9) % (c.maxval + 1));
    Bytes file = netpbmOf(samples, c.magic);
    std::size_t reached = std::size_t{samples.width} * samples.height;
    if (c.cutPixels != 0) {
      reached = c.cutPixels;
      const std::size_t sampleBytes = c.maxval > 255 ? 2 : 1;
      file.resize(file.size() -
                  (std::size_t{samples.width} * samples.height - reached) * c.depth * sampleBytes);
    }
    const std::string image = directory.file("image");
    const std::string pbm = directory.file("ink.pbm");
    ASSERT_TRUE(writeFile(image, file));
    ASSERT_TRUE(writeFile(pbm, inkPbmOf(expectedOf(samples), reached)));
    for (const auto& mode : defaults) {
      SCOPED_TRACE(std::string("P") + c.magic + " maxval " + std::to_string(c.maxval) +
                   (c.cutPixels != 0 ? " cut" : "") + ::testing::PrintToString(mode));
      std::vector<std::string> dithered = mode;
      dithered.insert(dithered.begin(), "--mix=dither");
      const ProcessResult expected = runInktyperBinary(namedAt(dithered, image));
      ASSERT_EQ(expected.status, 0);
      EXPECT_NE(expected.err.find(" "s + c.format + " image into"), std::string::npos);
      const ProcessResult run = runInktyperBinary(namedAt(mode, image));
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, expected.err);
      EXPECT_EQ(run.status, 0);
      const ProcessResult piped = runInktyperWithInput(namedAt(mode, "-"), fromFile(image));
      EXPECT_EQ(piped.out, expected.out);
    }
    for (const auto& mode : sampled) {
      SCOPED_TRACE(std::string("P") + c.magic + " maxval " + std::to_string(c.maxval) +
                   (c.cutPixels != 0 ? " cut" : "") + ::testing::PrintToString(mode));
      const ProcessResult expected = runInktyperBinary(namedAt(mode, pbm));
      ASSERT_EQ(expected.status, 0) << expected.err;
      std::string err = expected.err;
      err.replace(err.find(" PBM image ") + 1, 3, c.format);
      const ProcessResult run = runInktyperBinary(namedAt(mode, image));
      EXPECT_PRED_FORMAT2(sameText, run.out, expected.out);
      EXPECT_EQ(run.err, err);
      EXPECT_EQ(run.status, 0);
      const ProcessResult piped = runInktyperWithInput(namedAt(mode, "-"), fromFile(image));
      EXPECT_EQ(piped.out, expected.out);
    }
  }
}

// A 2 x 2 grey image around the middle: levels 127 and below (darkness 128
// and above) are ink, 128 and above are paper.
TEST(ShadedImages, SampleTakesDarknessOf128AsInk) {
  const TempDir directory;
  const std::string path = directory.file("edge.pgm");
  ASSERT_TRUE(writeFile(path, bytesOf("P2 2 2 255\n127 128\n255 0\n")));
  const ProcessResult run = runInktyperBinary({"--sample", path});
  EXPECT_EQ(run.out, "*\n *\n");
  EXPECT_EQ(run.err, banner() + progress(2, 2, 2, 2, "PGM"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(runInktyperBinary({"-i", "--sample", path}).out, " *\n*\n");
}

// A grey PCX keeps what it always did: the colour message without mixing,
// --sample included, and braille dots mixed at line.
TEST(ShadedImages, AGreyPcxIsTakenOnlyByMixingAsBefore) {
  const TempDir directory;
  const std::string path = directory.file("grey.pcx");
  ASSERT_TRUE(writeFile(
      path,
      pcxOf(9, 6, 8, 1, [](auto x, auto y, auto) { return (x * 40 + y * 9) % 256; }, {}, {})));
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{path}, {"--sample", path}, {"-b", "--sample", path}}) {
    SCOPED_TRACE(::testing::PrintToString(refused));
    const ProcessResult run = runInktyperBinary(refused);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              banner() + path + " is not a black and white image.\nCannot convert color images.\n");
    EXPECT_EQ(run.status, 1);
  }
  const ProcessResult braille = runInktyperBinary({"-b", path, "3", "1"});
  EXPECT_EQ(braille.status, 0);
  EXPECT_EQ(braille.out, runInktyperBinary({"-b", "--mix", path, "3", "1"}).out);
  EXPECT_EQ(braille.err, banner() + progress(9, 6, 3, 1));
}

// The 256-colour palette at the end is found from a regular file, from a
// pipe, and from standard input on a file read from part way in.
TEST(ShadedImages, TheTrailingPaletteIsFoundFromAFileAndFromAPipe) {
  const TempDir directory;
  Bytes palette;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i < 128 ? 255 - i : i - 128);
    palette.insert(palette.end(), {level, level, level});
  }
  // Wide enough that the file is far longer than the read buffer.
  const std::uint32_t width = 300;
  const std::uint32_t height = 90;
  auto index = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x + 2 * y) % 256; };
  const Bytes file = pcxOf(width, height, 8, 1, index, {}, palette);
  Shades expected{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      expected.dark.push_back(static_cast<std::uint8_t>(255 - palette[3 * index(x, y, 0)]));
  }
  const std::string path = directory.file("paint.pcx");
  ASSERT_TRUE(writeFile(path, file));
  const std::string picture =
      shadePicture(expected, 60, 18, {.line = false, .dither = true}, false);
  const std::vector<std::string> arguments = {"--mix=dither", "-", "60", "18"};
  EXPECT_EQ(runInktyperBinary({"--mix=dither", path, "60", "18"}).out, picture);
  EXPECT_EQ(runInktyperWithInput(arguments, fromFile(path)).out, picture);
  const ProcessResult piped =
      runInktyperWithInput(arguments, fromPipe([&file](int fd) { writeSlowly(fd, file, 3000); }));
  EXPECT_EQ(piped.out, picture);
  EXPECT_EQ(piped.status, 0);
  // Standard input already past a prefix that is not part of the image.
  const std::string prefixed = directory.file("prefixed");
  ASSERT_TRUE(writeFile(prefixed, concat(bytesOf("skip"), file)));
  const ProcessResult skipped =
      runProgram("/bin/sh",
                 {"sh", "-c", "dd bs=4 count=1 of=/dev/null status=none && exec \"$@\"", "sh",
                  INKTYPER_BINARY, "--mix=dither", "-", "60", "18"},
                 fromFile(prefixed));
  EXPECT_EQ(skipped.out, picture);
}

// Every reader says how many rows the data reached, the last perhaps in
// part, in whichever form its lines are read: all of them in a whole file.
TEST(RowsReached, AreTheRowsTheDataReachInEveryForm) {
  const auto bits = [](std::uint32_t x, std::uint32_t y, std::uint32_t) { return (x + y) % 2; };
  const auto level = [](std::uint32_t x, std::uint32_t y, std::uint32_t p) {
    return 40 * x + 30 * y + p;
  };
  // Stored, so that the data end where each case says: 2 bytes a line of the
  // 1-bit image, 3 planes of 4 bytes of the 24-bit one.
  const Bytes mono = pcxOf(8, 4, 1, 1, bits, {}, {}, true);
  const Bytes colour = pcxOf(4, 3, 8, 3, level, {}, {}, true);
  const auto cut = [](const Bytes& file, std::size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const struct {
    const char* what;
    Bytes file;
    std::uint32_t reached;
  } cases[] = {
      {"1-bit PCX, whole", mono, 4},
      {"1-bit PCX, two lines", cut(mono, kPcxHeaderSize + 4), 2},
      {"1-bit PCX, into the third line", cut(mono, kPcxHeaderSize + 5), 3},
      {"1-bit PCX, no data", cut(mono, kPcxHeaderSize), 0},
      {"24-bit PCX, whole", colour, 3},
      {"24-bit PCX, into the second line's green", cut(colour, kPcxHeaderSize + 12 + 5), 2},
      {"PGM, whole", bytesOf("P5 3 2 255\n\x01\x02\x03\x04\x05\x06"s), 2},
      {"PGM, into the second row", bytesOf("P5 3 2 255\n\x01\x02\x03\x04"s), 2},
      {"PGM, one row", bytesOf("P5 3 2 255\n\x01\x02\x03"s), 1},
      {"PBM, whole", bytesOf("P4 8 3\n\x01\x02\x03"s), 3},
      {"PBM, one row", bytesOf("P4 8 3\n\x01"s), 1},
  };
  const TempDir directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = directory.file("image");
    ASSERT_TRUE(writeFile(path, c.file));
    enum class Form { lines, spans, darkness };
    for (const Form form : {Form::lines, Form::spans, Form::darkness}) {
      SCOPED_TRACE(static_cast<int>(form));
      setFileBuffer(runBuffers().fileBuffer.data(), kFileBufferSize);
      ByteSource source;
      ASSERT_EQ(source.openFile(path.c_str(), true), Status::ok);
      ReaderSlot reader;
      ASSERT_EQ(openReader(source, reader), Status::ok);
      if (form != Form::darkness && !reader.info().blackAndWhite) continue;
      MonoBitmap target;
      ASSERT_EQ(
          createBitmap(kMainMemory, target, kMonochrome, reader.info().width, reader.info().height),
          Status::ok);
      Status read = Status::ok;
      if (form == Form::lines) read = loadBitmap(reader.get(), target);
      if (form == Form::spans) {
        // One character for the whole image: cells 8 pixels wide, counted as spans.
        MonoBitmap one;
        ASSERT_EQ(createBitmap(kMainMemory, one, kMonochrome, 1, 1), Status::ok);
        read = mixBitLines(reader.get(), {}, false, mixBuffersOf(runBuffers()), one);
        destroyBitmap(one);
      }
      if (form == Form::darkness)
        read = mixShadeLines(reader.get(), {.line = false, .dither = true}, false,
                             shadeBuffersOf(runBuffers()), target);
      EXPECT_EQ(read, Status::ok);
      EXPECT_EQ(reader.rowsReached(), c.reached);
      destroyBitmap(target);
    }
  }
}

// A reader that gives only rows, as a library's does: its lines (loaded
// whole and as spans) and its darkness make the pictures the 1-bit PCX of the
// same pixels makes, and the rows its data never reach are white.
TEST(RowReaders, MakeThePicturesOfTheOneBitPcxOfTheSamePixels) {
  const std::vector<std::string>& drawing = kDrawing;
  const auto height = static_cast<std::uint32_t>(drawing.size());
  // The target's pixels, a set bit as '1', from the reader `open` makes, in
  // `mode`.
  enum class Mode { loaded, spans, lines, dithered };
  const auto picture = [](const auto& open, Mode mode) {
    setFileBuffer(runBuffers().fileBuffer.data(), kFileBufferSize);
    ReaderSlot reader;
    open(reader);
    const ImageInfo info = reader.info();
    MonoBitmap target;
    const std::uint16_t width = mode == Mode::spans ? 2 : mode == Mode::lines ? 7 : info.width;
    EXPECT_EQ(createBitmap(kMainMemory, target, kMonochrome, width, 3), Status::ok);
    if (mode == Mode::loaded) {
      MonoBitmap image;
      EXPECT_EQ(createBitmap(kMainMemory, image, kMonochrome, info.width, info.height), Status::ok);
      EXPECT_EQ(loadBitmap(reader.get(), image), Status::ok);
      EXPECT_EQ(scaleBitmap(image, target), Status::ok);
      destroyBitmap(image);
    } else if (mode == Mode::dithered) {
      EXPECT_EQ(mixShadeLines(reader.get(), {.line = false, .dither = true}, false,
                              shadeBuffersOf(runBuffers()), target),
                Status::ok);
    } else {
      EXPECT_EQ(mixBitLines(reader.get(), {}, true, mixBuffersOf(runBuffers()), target),
                Status::ok);
    }
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < target.height; ++y) {
      const std::uint8_t* const row = target.pixels.get() + std::size_t{y} * target.stride;
      std::string pixels;
      for (std::uint32_t x = 0; x < target.width; ++x)
        pixels += ((row[x / 8] << (x % 8)) & 0x80) != 0 ? '1' : '0';
      rows.push_back(pixels);
    }
    destroyBitmap(target);
    return std::pair{rows, reader.rowsReached()};
  };
  const TempDir directory;
  for (const std::uint32_t given : {height, 3u, 0u}) {
    SCOPED_TRACE(std::to_string(given) + " rows given");
    std::vector<std::string> reached = drawing;
    for (std::uint32_t y = given; y < height; ++y) reached[y] = std::string(reached[y].size(), ' ');
    const std::string pcx = directory.file("drawing.pcx");
    ASSERT_TRUE(writeFile(pcx, makePcx(reached)));
    for (const Mode mode : {Mode::loaded, Mode::spans, Mode::lines, Mode::dithered}) {
      SCOPED_TRACE(static_cast<int>(mode));
      const auto [rows, rowsReached] =
          picture([&](ReaderSlot& slot) { makeDrawnRows(slot, drawing, given); }, mode);
      const auto [expected, pcxRows] = picture(
          [&](ReaderSlot& slot) {
            static ByteSource source;
            ASSERT_EQ(source.openFile(pcx.c_str(), true), Status::ok);
            ASSERT_EQ(openReader(source, slot), Status::ok);
          },
          mode);
      EXPECT_EQ(rows, expected);
      EXPECT_EQ(rowsReached, given);
    }
  }
}

// A 256-colour file of the header and the palette alone (897 bytes) has no
// image data: every pixel is white, by name and from a pipe, and the
// palette's bytes are never read as indices.
TEST(ShadedImages, AHeaderAndAPaletteAloneHoldNoImageData) {
  const TempDir directory;
  Bytes file = pcxOf(
      6, 3, 8, 1, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; }, {},
      Bytes(768, 0x00));
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(kPcxHeaderSize),
             file.end() - static_cast<std::ptrdiff_t>(769));
  ASSERT_EQ(file.size(), 897u);
  const std::string path = directory.file("palette.pcx");
  ASSERT_TRUE(writeFile(path, file));
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--mix=dither"}, {"--mix"}, {"-i", "--mix=dither"}}) {
    SCOPED_TRACE(mode.front() + " " + mode.back());
    const std::string white = mode.front() == "-i" ? "******\n******\n******\n" : "\n\n\n";
    std::vector<std::string> byName = mode;
    byName.insert(byName.end(), {path, "6", "3"});
    EXPECT_EQ(runInktyperBinary(byName).out, white);
    std::vector<std::string> piped = mode;
    piped.insert(piped.end(), {"-", "6", "3"});
    const ProcessResult run =
        runInktyperWithInput(piped, fromPipe([&file](int fd) { writeSlowly(fd, file, 100); }));
    EXPECT_EQ(run.out, white);
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace inktyper::testing
