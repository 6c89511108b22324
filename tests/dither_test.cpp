// Grey images mixed by the built program: --mix=dither and the ink-counting
// levels against the rules worked out here pixel by pixel, over flat greys,
// gradients and drawings, shrunk, kept and enlarged, as PGM and as 8-bit PCX.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "imaging/reader.h"
#include "tests/support/messages.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/shade_reference.h"

namespace inktyper::testing {
namespace {

Shades flat(std::uint32_t width, std::uint32_t height, std::uint8_t dark) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height, dark)};
}

// Darkness from a formula of the pixel's place.
template <typename Formula>
Shades drawn(std::uint32_t width, std::uint32_t height, Formula formula) {
  Shades shades{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      shades.dark.push_back(static_cast<std::uint8_t>(formula(x, y)));
  }
  return shades;
}

Shades across(std::uint32_t width, std::uint32_t height) {
  return drawn(width, height,
               [width](std::uint32_t x, std::uint32_t) { return x * 255 / (width - 1); });
}
Shades down(std::uint32_t width, std::uint32_t height) {
  return drawn(width, height,
               [height](std::uint32_t, std::uint32_t y) { return 255 - y * 255 / (height - 1); });
}
Shades disc(std::uint32_t width, std::uint32_t height) {
  return drawn(width, height, [width, height](std::uint32_t x, std::uint32_t y) {
    const std::int64_t dx = 2 * std::int64_t{x} - width;
    const std::int64_t dy = 2 * std::int64_t{y} - height;
    const std::int64_t r = (dx * dx + dy * dy) * 255 / (std::int64_t{width} * width);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(255, r) ^ (x * y % 7 == 0 ? 40 : 0));
  });
}

struct Case {
  std::string name;
  Shades image;
  std::uint32_t xchars, ychars;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const int dark : {0, 1, 37, 64, 100, 127, 128, 129, 160, 200, 254, 255}) {
    const std::string name = "flat " + std::to_string(dark);
    all.push_back({name + " 1:1", flat(23, 11, static_cast<std::uint8_t>(dark)), 23, 11});
    all.push_back({name + " shrunk", flat(53, 29, static_cast<std::uint8_t>(dark)), 20, 9});
  }
  all.push_back({"across shrunk", across(256, 40), 80, 20});
  all.push_back({"across enlarged", across(30, 7), 77, 19});
  all.push_back({"down kept", down(40, 33), 40, 33});
  all.push_back({"down shrunk on one axis", down(40, 100), 40, 13});
  all.push_back({"disc shrunk", disc(97, 61), 31, 17});
  all.push_back({"disc enlarged across, shrunk down", disc(21, 61), 50, 20});
  // Cells of 300 lines, past what a 16-bit column holds at 255, and cells
  // that start and end between two columns of a word.
  all.push_back({"disc in tall cells", disc(71, 600), 12, 2});
  all.push_back({"wide disc, every vector and its tail", disc(301, 9), 43, 3});
  return all;
}

// A PGM of `shades` in two bytes a sample, maxval 65535: level v as v x 257,
// which reads back as v.
Bytes widePgmOf(const Shades& shades) {
  const std::string head =
      "P5\n" + std::to_string(shades.width) + " " + std::to_string(shades.height) + "\n65535\n";
  Bytes file(head.begin(), head.end());
  for (const std::uint8_t d : shades.dark) {
    const std::uint32_t level = 255u - d;
    file.insert(file.end(), {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level)});
  }
  return file;
}

// An 8-bit PCX of `shades` with a palette of shuffled greys.
Bytes shuffledPcxOf(const Shades& shades) {
  return shuffledGreyPcx(static_cast<std::uint16_t>(shades.width),
                         static_cast<std::uint16_t>(shades.height), shades.dark);
}

// Each case, as a PGM of one and of two bytes a sample and as an 8-bit PCX
// (grey levels, and a shuffled palette), with and without --invert, by every level: the picture the
// rules make, the progress line, status 0. A PGM with no level asked for is dithered.
TEST(Shades, EveryLevelPrintsWhatItsRuleMakesOfEachGreyImage) {
  const TempDir directory;
  const std::vector<std::pair<std::string, ShadeLevel>> levels = {
      {"", {.line = false, .dither = true}},
      {"--mix=dither", {.line = false, .dither = true}},
      {"--mix", {}},
      {"--mix=0", {.line = false, .percent = 0}},
      {"--mix=30", {.line = false, .percent = 30}},
      {"--mix=100", {.line = false, .percent = 100}}};
  for (const Case& c : cases()) {
    const std::string pgm = directory.file("image.pgm");
    const std::string pcx = directory.file("image.pcx");
    const std::string shuffled = directory.file("shuffled.pcx");
    const std::string wide = directory.file("wide.pgm");
    ASSERT_TRUE(writeFile(pgm, pgmOf(c.image)));
    ASSERT_TRUE(writeFile(pcx, greyPcxOf(c.image)));
    ASSERT_TRUE(writeFile(shuffled, shuffledPcxOf(c.image)));
    ASSERT_TRUE(writeFile(wide, widePgmOf(c.image)));
    for (const auto& [option, level] : levels) {
      // The ink-counting levels on the flat greys and one gradient are enough.
      if (!level.dither && c.name.starts_with("disc")) continue;
      for (const bool invert : {false, true}) {
        SCOPED_TRACE(c.name + " " + option + (invert ? " --invert" : ""));
        const std::string expected = shadePicture(c.image, c.xchars, c.ychars, level, invert);
        for (const std::string& path : {pgm, pcx, shuffled, wide}) {
          const bool isPgm = path.ends_with(".pgm");
          // A grey PCX is taken only by mixing.
          if (option.empty() && !isPgm) continue;
          std::vector<std::string> arguments = {path, std::to_string(c.xchars),
                                                std::to_string(c.ychars)};
          if (!option.empty()) arguments.insert(arguments.begin(), option);
          if (invert) arguments.insert(arguments.begin(), "--invert");
          const ProcessResult run = runInktyperBinary(arguments);
          EXPECT_EQ(run.out, expected) << path;
          EXPECT_EQ(run.err, banner() + progress(c.image.width, c.image.height, c.xchars, c.ychars,
                                                 isPgm ? "PGM" : "PCX"));
          EXPECT_EQ(run.status, 0);
        }
      }
    }
  }
}

// A black-and-white image at 1:1 dithers to itself, with or without
// --invert: its means are 0 and 255 and no error is ever carried.
TEST(Shades, ABlackAndWhiteImageDithersToItselfAtOneToOne) {
  const TempDir directory;
  const std::vector<std::string> drawing = {
      "*** ** * *   *   **", "*   *  ****  * * * ", "  **  **  **  ** **", "*******************",
      "                   ", "* * * * * * * * * *", " * *  *** *  *  ** "};
  const std::string pcx = directory.file("drawing.pcx");
  ASSERT_TRUE(writeFile(pcx, makePcx(drawing)));
  const std::string pbm = directory.file("drawing.pbm");
  std::string plain = "P1\n19 7\n";
  for (const std::string& row : drawing) {
    for (const char c : row) plain += c == '*' ? "1 " : "0 ";
    plain += "\n";
  }
  ASSERT_TRUE(writeFile(pbm, Bytes(plain.begin(), plain.end())));
  for (const bool invert : {false, true}) {
    std::string expected;
    for (const std::string& row : drawing) {
      std::string line;
      for (const char c : row) line += (c == '*') != invert ? '*' : ' ';
      expected += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    for (const std::string& path : {pcx, pbm}) {
      SCOPED_TRACE(path + (invert ? " --invert" : ""));
      std::vector<std::string> arguments = {"--mix=dither", path, "19", "7"};
      if (invert) arguments.insert(arguments.begin(), "-i");
      const ProcessResult run = runInktyperBinary(arguments);
      EXPECT_EQ(run.out, expected);
      EXPECT_EQ(run.status, 0);
    }
  }
}

// An 8-bit PCX whose data end inside a line, stop short of the image's
// width, or carry padding past it: every pixel the data never reach is white
// (black once inverted), the padding is dropped, from a file and a pipe alike.
TEST(Shades, EightBitLinesTheDataDoNotFillMixAsWhite) {
  const TempDir directory;
  const Shades image = disc(37, 23);
  struct ShortCase {
    std::string name;
    std::uint16_t bytesPerLine;
    std::size_t decodedBytes;  // of the scan lines, from the top
    bool stored;
  };
  const std::vector<ShortCase> table = {
      {"whole, padded", 40, 40 * 23, false},
      {"ends inside line 9", 40, 40 * 9 + 13, false},
      {"ends at a line's end", 40, 40 * 12, false},
      {"stored, ends inside line 5", 40, 40 * 5 + 30, true},
      {"lines shorter than the width", 30, 30 * 23, false},
      {"short lines, ends inside line 20", 31, 31 * 20 + 17, false}};
  const std::vector<std::pair<std::string, ShadeLevel>> levels = {
      {"--mix=dither", {.line = false, .dither = true}},
      {"--mix", {}},
      {"--mix=30", {.line = false, .percent = 30}}};
  for (const ShortCase& c : table) {
    PcxFields fields = monoFields(static_cast<int>(image.width), static_cast<int>(image.height));
    fields.bitsPerPixel = 8;
    fields.bytesPerLine = c.bytesPerLine;
    fields.encoding = c.stored ? 0 : 1;
    // Padding of index 0, the darkest grey, which must never count.
    Bytes lines;
    Shades reached{image.width, image.height, {}};
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < c.bytesPerLine; ++x)
        lines.push_back(x < image.width ? static_cast<std::uint8_t>(255 - image.at(x, y)) : 0);
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const bool got = x < c.bytesPerLine && std::size_t{y} * c.bytesPerLine + x < c.decodedBytes;
        reached.dark.push_back(got ? image.at(x, y) : 0);
      }
    }
    lines.resize(c.decodedBytes);
    const Bytes file = concat(pcxHeader(fields), c.stored ? lines : encodeRuns(lines));
    const std::string path = directory.file("short.pcx");
    ASSERT_TRUE(writeFile(path, file));
    for (const auto& [option, level] : levels) {
      for (const bool invert : {false, true}) {
        SCOPED_TRACE(c.name + " " + option + (invert ? " --invert" : ""));
        const std::string expected = shadePicture(reached, 20, 9, level, invert);
        const std::string& mix = option;
        const auto argumentsFor = [&mix, invert](const std::string& name) {
          std::vector<std::string> arguments = {mix, name, "20", "9"};
          if (invert) arguments.insert(arguments.begin(), "--invert");
          return arguments;
        };
        EXPECT_EQ(runInktyperBinary(argumentsFor(path)).out, expected);
        const ProcessResult piped = runInktyperWithInput(
            argumentsFor("-"), fromPipe([&file](int fd) { writeSlowly(fd, file, 100); }));
        EXPECT_EQ(piped.out, expected);
        EXPECT_EQ(piped.status, 0);
      }
    }
  }
}

// A PGM of 255 levels whose data end inside a line or at a line's end: the
// pixels never reached are white (black once inverted), from a file and a
// pipe alike.
TEST(Shades, GreyLevelsTheDataDoNotReachMixAsWhite) {
  const TempDir directory;
  const Shades image = disc(45, 23);
  const Bytes whole = pgmOf(image);
  const std::size_t head = whole.size() - image.dark.size();
  const std::vector<std::pair<ShadeLevel, std::string>> levels = {
      {{.line = false, .dither = true}, "--mix=dither"}, {{}, "--mix"}};
  for (const std::size_t reached : {std::size_t{45 * 9 + 13}, std::size_t{45 * 12}}) {
    Shades cut = image;
    std::fill(cut.dark.begin() + static_cast<std::ptrdiff_t>(reached), cut.dark.end(),
              std::uint8_t{0});
    const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(head + reached));
    const std::string path = directory.file("cut.pgm");
    ASSERT_TRUE(writeFile(path, file));
    for (const auto& [level, option] : levels) {
      for (const bool invert : {false, true}) {
        SCOPED_TRACE(std::to_string(reached) + " " + option + (invert ? " --invert" : ""));
        const std::string expected = shadePicture(cut, 20, 9, level, invert);
        const std::string& mix = option;
        const auto argumentsFor = [&mix, invert](const std::string& name) {
          std::vector<std::string> arguments = {mix, name, "20", "9"};
          if (invert) arguments.insert(arguments.begin(), "--invert");
          return arguments;
        };
        const ProcessResult run = runInktyperBinary(argumentsFor(path));
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, 0);
        const ProcessResult piped = runInktyperWithInput(
            argumentsFor("-"), fromPipe([&file](int fd) { writeSlowly(fd, file, 100); }));
        EXPECT_EQ(piped.out, expected);
      }
    }
  }
}

// The rows mixShadeLines makes of the image in `file`, each read back as
// the picture reads it.
std::vector<Bytes> mixedRows(const std::string& path, const Case& c, MixLevel level, bool invert) {
  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), kFileBufferSize);
  ByteSource source;
  EXPECT_EQ(source.openFile(path.c_str(), true), Status::ok);
  ReaderSlot reader;
  EXPECT_EQ(openReader(source, reader), Status::ok);
  EXPECT_EQ(reader.info().width, c.image.width);
  EXPECT_EQ(reader.info().height, c.image.height);
  MonoBitmap target;
  EXPECT_EQ(createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(c.xchars),
                         static_cast<std::uint16_t>(c.ychars)),
            Status::ok);
  EXPECT_EQ(mixShadeLines(reader.get(), level, invert, shadeBuffersOf(buffers), target),
            Status::ok);
  std::vector<Bytes> rows;
  for (std::uint32_t row = 0; row < c.ychars; ++row) {
    Bytes bits(buffers.rowBits.size());
    EXPECT_EQ(readPictureRow(target, row, invert, bits), Status::ok);
    bits.resize((c.xchars + 7) / 8);
    rows.push_back(bits);
  }
  EXPECT_EQ(destroyBitmap(target), Status::ok);
  return rows;
}

// Every way of summing lines this host runs but the portable one.
std::vector<ShadeSum> vectorShadeWays() {
  std::vector<ShadeSum> ways;
  for (const ShadeSum way : {ShadeSum::sse2, ShadeSum::avx2, ShadeSum::avx512})
    if (pickShadeSum(way)) ways.push_back(way);
  pickShadeSum(ShadeSum::fastest);
  return ways;
}

// The rows each way makes of `c` from each of `paths` are the rows the
// portable way makes.
void expectWaysMixAlike(const std::vector<ShadeSum>& ways, const Case& c,
                        const std::vector<std::string>& paths) {
  const std::vector<MixLevel> levels = {
      {.line = false, .percent = 0, .dither = true}, {}, {.line = false, .percent = 30}};
  for (const MixLevel& level : levels) {
    for (const bool invert : {false, true}) {
      for (const std::string& path : paths) {
        SCOPED_TRACE(c.name + " to " + std::to_string(c.xchars) +
                     (level.dither ? " dither" : " ink") + (invert ? " inverted " : " ") + path);
        ASSERT_TRUE(pickShadeSum(ShadeSum::portable));
        const std::vector<Bytes> portable = mixedRows(path, c, level, invert);
        for (const ShadeSum way : ways) {
          ASSERT_TRUE(pickShadeSum(way));
          EXPECT_EQ(mixedRows(path, c, level, invert), portable) << "way " << static_cast<int>(way);
        }
        pickShadeSum(ShadeSum::fastest);
      }
    }
  }
}

// Each way of summing lines this host runs makes the rows the portable way
// makes, for every case, level and file above (the program takes the fastest).
TEST(Shades, EveryWayOfSummingLinesMixesAlike) {
  const std::vector<ShadeSum> ways = vectorShadeWays();
  if (ways.empty()) GTEST_SKIP() << "this host runs one way";
  const TempDir directory;
  for (const Case& c : cases()) {
    const std::string pgm = directory.file("image.pgm");
    const std::string pcx = directory.file("image.pcx");
    const std::string wide = directory.file("wide.pgm");
    ASSERT_TRUE(writeFile(pgm, pgmOf(c.image)));
    ASSERT_TRUE(writeFile(pcx, shuffledPcxOf(c.image)));
    ASSERT_TRUE(writeFile(wide, widePgmOf(c.image)));
    expectWaysMixAlike(ways, c, {pgm, pcx, wide});
  }
}

// Lines and cells that end in every place of the widest vector (64 pixels,
// 16 columns summed at a time) and past it: each way against the portable
// one, lines of darkness (PGM) and of indices (8-bit PCX), columns kept and
// shrunk to cells of about 3 and 17.
TEST(Shades, EveryWayOfSummingLinesMixesAlikeAtEveryLength) {
  const std::vector<ShadeSum> ways = vectorShadeWays();
  if (ways.empty()) GTEST_SKIP() << "this host runs one way";
  const TempDir directory;
  for (std::uint32_t width = 1; width <= 130; ++width) {
    const Shades image = disc(width, 3);
    const std::string pgm = directory.file("image.pgm");
    const std::string pcx = directory.file("image.pcx");
    ASSERT_TRUE(writeFile(pgm, pgmOf(image)));
    ASSERT_TRUE(writeFile(pcx, shuffledPcxOf(image)));
    for (const std::uint32_t xchars : {width, (width + 2) / 3, (width + 16) / 17})
      expectWaysMixAlike(ways, {"disc " + std::to_string(width), image, xchars, 1}, {pgm, pcx});
  }
}

}  // namespace
}  // namespace inktyper::testing
