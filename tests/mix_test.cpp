// --mix on the built program: every character against a plain count of the
// black pixels of its cell, worked out here from the image's bits; the
// default's picture wherever no axis shrinks; images of any size; and the
// levels that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/mix_reference.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/requires.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

// How the level is spelled on the command line, and what it means.
struct Spelling {
  std::vector<std::string> options;
  Level level;
};
const std::vector<Spelling> kLevels = {
    {{"-m"}, {}},
    {{"--mix=0"}, {false, 0}},
    {{"--mix=20%"}, {false, 20}},
    {{"--mix=100"}, {false, 100}},
};

std::string sizeText(std::uint32_t xchars, std::uint32_t ychars) {
  return std::to_string(xchars) + "x" + std::to_string(ychars);
}

// Runs `options` on the file and holds the picture to the reference.
void expectMixed(const std::string& path, const Lines& image, std::uint32_t xchars,
                 std::uint32_t ychars, const std::vector<std::string>& options, Level level,
                 bool invert) {
  std::vector<std::string> arguments = options;
  if (invert) arguments.push_back("--invert");
  arguments.insert(arguments.end(), {path, std::to_string(xchars), std::to_string(ychars)});
  SCOPED_TRACE(::testing::PrintToString(arguments));
  const ProcessResult result = runInktyperBinary(arguments);
  EXPECT_PRED_FORMAT2(sameText, result.out, mixed(image, xchars, ychars, level, invert));
  EXPECT_EQ(result.err, banner() + progress(image.width, image.height, xchars, ychars));
  EXPECT_EQ(result.status, 0);
}

struct Size {
  std::uint32_t xchars;
  std::uint32_t ychars;
};

// Every image, size and level, plain and inverted: the cells of both axes
// shrinking by fractions and by whole steps of 2, 4 and 8, one axis kept or
// enlarged while the other shrinks (cells of 1 x N and N x 1), 1:1, enlarged,
// the whole image as one cell, cells of 3 pixels whose bytes reach four of
// them, and wide images whose cells are 8 pixels or more.
TEST(Mix, EveryCharacterIsDecidedByTheInkOfItsCell) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Size> sizes;
  } shapes[] = {
      {37, 23, {{10, 7}, {37, 23}, {80, 50}, {10, 40}, {50, 5}, {37, 4}, {4, 23}, {1, 1}}},
      {96, 64, {{48, 32}, {24, 16}, {12, 8}, {48, 64}, {12, 100}, {7, 3}}},
      {300, 90, {{150, 45}, {75, 30}, {37, 30}, {100, 30}, {99, 7}}},
      // Cells of 8 x 31 and 4 x 62 hold up to 248 pixels, of 8 x 62 up to 496.
      {96, 62, {{12, 2}, {24, 1}, {12, 1}}},
      // Rows of cells over 255 lines high.
      {40, 600, {{10, 2}, {3, 1}, {40, 1}}},
      // Cells of 8 pixels and more, counted from the runs as they come: runs
      // across line ends, the spare bits of a line's last byte and its pad
      // byte, cells of 8 and 9 pixels whose edges fall inside bytes.
      {1013, 40, {{9, 4}, {126, 40}, {100, 13}, {3, 41}}},
      {1000, 17, {{125, 17}, {125, 2}}},
  };
  const TempDir directory;
  for (const auto& shape : shapes) {
    for (const Image& drawn : images(shape.width, shape.height)) {
      const Lines image = linesOf(drawn.rows);
      const std::string path =
          directory.file(drawn.name + sizeText(shape.width, shape.height) + ".pcx");
      ASSERT_TRUE(writeFile(path, fileOf(image)));
      for (const Size& size : shape.sizes) {
        for (const Spelling& spelling : kLevels) {
          for (const bool invert : {false, true})
            expectMixed(path, image, size.xchars, size.ychars, spelling.options, spelling.level,
                        invert);
        }
      }
    }
  }
}

// Data that end inside a scan line, in a file stored as it stands and in a
// run-length coded one: the rest of that line and every line after it are
// white, so ink with --invert, in whichever row of cells the data end.
TEST(Mix, PixelsTheDataNeverReachAreWhite) {
  const Lines whole = linesOf(noise(96, 64));
  Lines cut = whole;
  cut.bytes.resize(12 * 37 + 5);
  const Bytes stored = fileOf(cut, true);
  Bytes coded = fileOf(whole);
  coded.resize(coded.size() / 2);
  // What the coded half holds, decoded the plain way: runs of a count byte
  // and a value, or a byte standing for itself.
  Lines codedCut = whole;
  codedCut.bytes.clear();
  for (std::size_t i = 128; i < coded.size();) {
    std::uint32_t run = 1;
    std::uint8_t value = coded[i++];
    if ((value & 0xC0) == 0xC0) {
      if (i == coded.size()) break;
      run = value & 0x3Fu;
      value = coded[i++];
    }
    codedCut.bytes.insert(codedCut.bytes.end(), run, value);
  }
  const TempDir directory;
  const struct {
    std::string name;
    const Bytes& file;
    const Lines& image;
  } files[] = {{"stored.pcx", stored, cut}, {"coded.pcx", coded, codedCut}};
  for (const auto& f : files) {
    const std::string path = directory.file(f.name);
    ASSERT_TRUE(writeFile(path, f.file));
    for (const Size size : {Size{48, 32}, Size{10, 7}, Size{96, 64}, Size{150, 100}, Size{12, 3},
                            Size{32, 9}, Size{40, 13}}) {
      for (const Spelling& spelling : kLevels) {
        for (const bool invert : {false, true})
          expectMixed(path, f.image, size.xchars, size.ychars, spelling.options, spelling.level,
                      invert);
      }
    }
  }
}

// Cells of exactly 256 pixels, all of them ink (8 x 32, 4 x 64 and 2 x 128:
// the lanes' byte counts would wrap to 0), at every level, black ink and
// white ink with --invert.
TEST(Mix, CellsOf256InkPixelsPrintAsInk) {
  const TempDir directory;
  for (const bool invert : {false, true}) {
    const Lines image = linesOf(Drawing(128, std::string(96, invert ? ' ' : '*')));
    const std::string path = directory.file(invert ? "white.pcx" : "black.pcx");
    ASSERT_TRUE(writeFile(path, fileOf(image)));
    for (const Size size : {Size{12, 4}, Size{24, 2}, Size{48, 1}}) {
      for (const Spelling& spelling : kLevels)
        expectMixed(path, image, size.xchars, size.ychars, spelling.options, spelling.level,
                    invert);
    }
  }
}

// Stored data that end inside a scan line's padding, past the bytes of its
// pixels: that line is whole and only the lines after it are white, so ink
// with --invert. A 16 x 8 image with 4 bytes to a line, in cells of 2 x 4
// pixels, whose second row of cells holds no ink in its stored lines, or
// one or two pixels of each cell in each line: with --invert the missing
// line alone then brings exactly the ink --mix=25 needs.
TEST(Mix, DataEndingInALinesPaddingLeaveOnlyTheLinesAfterItWhite) {
  const TempDir directory;
  for (const std::size_t lastLines : {0x00u, 0x55u, 0xFFu}) {
    for (const std::size_t length : {24u, 25u, 26u, 27u, 28u}) {
      Lines image{16, 8, 4, Bytes(length, 0x00)};
      for (std::size_t at = 0; at < length; ++at) {
        if (at % 4 < 2)
          image.bytes[at] = static_cast<std::uint8_t>(at / 4 >= 4 ? lastLines : at * 37);
      }
      SCOPED_TRACE(std::to_string(length) + " stored bytes, last lines " +
                   std::to_string(lastLines));
      const std::string path = directory.file("f.pcx");
      ASSERT_TRUE(writeFile(path, fileOf(image, true)));
      for (const std::uint32_t percent : {25u, 50u}) {
        for (const bool invert : {false, true})
          expectMixed(path, image, 8, 2, {"--mix=" + std::to_string(percent)}, {false, percent},
                      invert);
      }
    }
  }
}

// Scan lines longer than the image: the bytes past its last pixel are ink
// here, and no cell counts them, whichever way its cells are counted.
TEST(Mix, BytesPastTheImagesLastPixelAreNotCounted) {
  const Drawing drawn = blocks(1013, 40);
  Lines image{1013, 40, 180, packRows(drawn, 180)};
  for (std::size_t line = 0; line < 40; ++line)
    std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(line * 180 + 127), 53, 0x00);
  const TempDir directory;
  for (const bool stored : {false, true}) {
    const std::string path = directory.file(stored ? "stored.pcx" : "coded.pcx");
    ASSERT_TRUE(writeFile(path, fileOf(image, stored)));
    for (const Size size : {Size{9, 4}, Size{126, 40}, Size{300, 13}}) {
      for (const bool invert : {false, true})
        expectMixed(path, image, size.xchars, size.ychars, {"--mix"}, {}, invert);
    }
  }
}

// Scan lines shorter than the image (BytesPerLine x 8 below the width): the
// pixels past a line's bytes are white, so ink with --invert, in every line,
// whether or not the lines after it are coded byte for byte as it is. Each
// line is coded on its own, as writers code them, so that such lines are
// passed over as copies.
TEST(Mix, PixelsPastAShortScanLineAreWhiteInEveryLine) {
  struct Case {
    const char* what;
    std::uint32_t width, height, bytesPerLine;
    Bytes bytes;
  };
  const Case cases[] = {
      {"16 x 2, a byte a line, both lines white", 16, 2, 1, {0xFF, 0xFF}},
      {"40 x 6, 3 bytes a line, copies then others",
       40,
       6,
       3,
       {0xF0, 0x0F, 0xFF, 0xF0, 0x0F, 0xFF, 0xF0, 0x0F, 0xFF, 0x00, 0xFF, 0x81, 0x00, 0xFF, 0x81,
        0xFF, 0xFF, 0xFF}},
  };
  const TempDir directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Lines image{c.width, c.height, c.bytesPerLine, c.bytes};
    PcxFields fields = monoFields(static_cast<int>(c.width), static_cast<int>(c.height));
    fields.bytesPerLine = static_cast<std::uint16_t>(c.bytesPerLine);
    Bytes file = pcxHeader(fields);
    for (std::size_t at = 0; at < c.bytes.size(); at += c.bytesPerLine) {
      const auto from = c.bytes.begin() + static_cast<std::ptrdiff_t>(at);
      file = concat(file, encodeRuns(Bytes(from, from + c.bytesPerLine)));
    }
    const std::string path = directory.file("short.pcx");
    ASSERT_TRUE(writeFile(path, file));
    for (const Size size : {Size{2, 2}, Size{1, 1}, Size{5, 3}, Size{13, 2}}) {
      for (const Spelling& spelling : kLevels) {
        for (const bool invert : {false, true})
          expectMixed(path, image, size.xchars, size.ychars, spelling.options, spelling.level,
                      invert);
      }
    }
  }
}

// Standard input, from a file and from a pipe written a few bytes at a time,
// gives the picture the same file gives by name, coded or stored.
TEST(Mix, StandardInputIsMixedAsAFileIs) {
  const Lines image = linesOf(thinLines(96, 64));
  const TempDir directory;
  for (const bool stored : {false, true}) {
    const Bytes file = fileOf(image, stored);
    const std::string path = directory.file(stored ? "stored.pcx" : "coded.pcx");
    ASSERT_TRUE(writeFile(path, file));
    for (const StandardInput& input :
         {fromFile(path), fromPipe([file](int fd) { writeSlowly(fd, file, 97); })}) {
      SCOPED_TRACE(stored ? "stored" : "coded");
      const ProcessResult result = runInktyperWithInput({"--mix", "-", "10", "7"}, input);
      EXPECT_PRED_FORMAT2(sameText, result.out, mixed(image, 10, 7, {}, false));
      EXPECT_EQ(result.err, banner() + progress(96, 64, 10, 7));
      EXPECT_EQ(result.status, 0);
    }
  }
}

// Where no axis shrinks, each cell is the one pixel the default takes.
TEST(Mix, KeepingOrEnlargingBothAxesPrintsTheDefaultsPictureByteForByte) {
  const TempDir directory;
  const std::string drawn = directory.file("lines.pcx");
  ASSERT_TRUE(writeFile(drawn, fileOf(linesOf(thinLines(37, 23)))));
  Lines cut = linesOf(noise(45, 20));
  cut.bytes.resize(100);
  const std::string stored = directory.file("cut.pcx");
  ASSERT_TRUE(writeFile(stored, fileOf(cut, true)));
  const std::string sample = INKTYPER_SAMPLES "/drawing.pcx";
  const struct {
    const std::string& path;
    std::vector<std::string> sizes;
  } cases[] = {
      {drawn, {}},
      {drawn, {"37", "23"}},
      {drawn, {"38", "24"}},
      {drawn, {"111", "70"}},
      {drawn, {"400", "23"}},
      {stored, {}},
      {stored, {"91", "77"}},
      {sample, {}},
      {sample, {"1000", "700"}},
  };
  for (const auto& c : cases) {
    for (const bool invert : {false, true}) {
      std::vector<std::string> arguments{c.path};
      arguments.insert(arguments.end(), c.sizes.begin(), c.sizes.end());
      if (invert) arguments.insert(arguments.begin(), "-i");
      SCOPED_TRACE(::testing::PrintToString(arguments));
      const ProcessResult sampled = runInktyperBinary(arguments);
      ASSERT_EQ(sampled.status, 0) << sampled.err;
      for (const char* mix : {"--mix", "--mix=100", "--mix=0"}) {
        std::vector<std::string> withMix = arguments;
        withMix.insert(withMix.begin(), mix);
        const ProcessResult result = runInktyperBinary(withMix);
        EXPECT_PRED_FORMAT2(sameText, result.out, sampled.out);
        EXPECT_EQ(result.err, sampled.err);
        EXPECT_EQ(result.status, 0);
      }
    }
  }
}

// Which of --mix, -m, --mix=LEVEL and --sample counts: the last, wherever
// each stands before the image name or after it.
TEST(Mix, TheLastOfMixAndSampleCounts) {
  const Lines image = linesOf(thinLines(37, 23));
  const TempDir directory;
  const std::string path = directory.file("lines.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));
  const std::string sampled = runInktyperBinary({path, "10", "7"}).out;
  const std::string line = mixed(image, 10, 7, {}, false);
  const std::string full = mixed(image, 10, 7, {false, 100}, false);
  ASSERT_NE(sampled, line);
  ASSERT_NE(line, full);
  const struct {
    std::vector<std::string> arguments;
    const std::string& picture;
  } cases[] = {
      {{"--mix", path, "10", "7"}, line},
      {{"--mix=line", path, "10", "7"}, line},
      {{path, "-m", "10", "7"}, line},
      {{path, "10", "7", "--mix"}, line},
      {{"--sample", path, "10", "7"}, sampled},
      {{"--mix", "--sample", path, "10", "7"}, sampled},
      {{"--sample", "-m", path, "10", "7"}, line},
      {{"--mix=100", "--mix", path, "10", "7"}, line},
      {{"--mix", path, "--mix=100%", "10", "7"}, full},
      {{"-m", "--mix=007", "--mix=100", path, "10", "7"}, full},
      {{"--mix=100", path, "10", "7", "--sample"}, sampled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = runInktyperBinary(c.arguments);
    EXPECT_EQ(result.out, c.picture);
    EXPECT_EQ(result.err, banner() + progress(37, 23, 10, 7));
    EXPECT_EQ(result.status, 0);
  }
}

// Each spelling of a level: one to three digits worth at most 100, with or
// without one '%'.
TEST(Mix, APercentageIsOneToThreeDigitsUpToOneHundred) {
  const Lines image = linesOf(noise(37, 23));
  const TempDir directory;
  const std::string path = directory.file("noise.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));
  const struct {
    const char* option;
    std::uint32_t percent;
  } cases[] = {{"--mix=0%", 0},   {"--mix=007", 7},    {"--mix=07%", 7}, {"--mix=50", 50},
               {"--mix=099", 99}, {"--mix=100%", 100}, {"--mix=35%", 35}};
  for (const auto& c : cases) expectMixed(path, image, 9, 6, {c.option}, {false, c.percent}, false);
}

// A refused level ends the run as soon as it is read, whatever follows:
// before the banner, with the message alone, nothing on standard output;
// of several refused levels, the first is named.
TEST(Mix, AnUnknownLevelEndsTheRunWithItsMessageAndOne) {
  const TempDir directory;
  const std::string path = directory.file("dot.pcx");
  ASSERT_TRUE(writeFile(path, makePcx({"*"})));
  for (const std::string level :
       {"", "foo", "LINE", "Dither", "101", "-5", "12.5", "0100", "20%%", "%"}) {
    const std::string message =
        "Unknown --mix level '" + level + "': use line, dither or a percentage from 0 to 100\n";
    const std::string option = "--mix=" + level;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{option},
                                                      {option, path, "80", "30"},
                                                      {path, "80", option},
                                                      {"--mix", option, path},
                                                      {option, "missing-file"},
                                                      {option, "--mix=zz", path},
                                                      {path, option, "--mix=102%"}}) {
      SCOPED_TRACE(::testing::PrintToString(arguments));
      const ProcessResult result = runInktyperBinary(arguments, directory.path());
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, message);
      EXPECT_EQ(result.status, 1);
    }
  }
}

// Such a page's source bitmap would reach 1 MiB: refused by default, while
// --mix holds no source at all.
TEST(Mix, A300DpiPageConvertsWithMixAndIsRefusedWithout) {
  const Lines image = linesOf(a4Page());
  const TempDir directory;
  const std::string path = directory.file("page.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));

  const ProcessResult refused = runInktyperBinary({path, "80"});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, banner() + progress(2480, 3508, 80, 113) + kNoMemory);
  EXPECT_EQ(refused.status, 1);

  for (const bool invert : {false, true}) expectMixed(path, image, 80, 113, {"--mix"}, {}, invert);
  expectMixed(path, image, 200, 100, {"--mix=10"}, {false, 10}, false);
}

// A 1200 dpi A4 page, 17 MB of pixels, goes through in the memory of a 1 x 1
// image, give or take its picture: 200 x 282 characters, 14 KB.
TEST(Mix, A1200DpiPageIsMixedInFixedMemory) {
  INKTYPER_SKIP_IF_MISSING(missingCommand({"time"}, "time"));
  constexpr std::uint32_t kWidth = 9920;
  constexpr std::uint32_t kHeight = 14032;
  constexpr std::uint32_t kBytes = kWidth / 8;
  Lines image{kWidth, kHeight, kBytes, Bytes(std::size_t{kBytes} * kHeight, 0xFF)};
  // A frame of 8 pixels and a diagonal.
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* const line = image.bytes.data() + std::size_t{y} * kBytes;
    if (y < 8 || y + 8 >= kHeight) std::fill(line, line + kBytes, 0x00);
    line[0] = line[kBytes - 1] = 0x00;
    const std::uint32_t x = y * kWidth / kHeight;
    line[x / 8] = static_cast<std::uint8_t>(line[x / 8] & ~(0x80u >> (x % 8)));
  }
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("page.pcx"), fileOf(image)));
  ASSERT_TRUE(writeFile(directory.file("dot.pcx"), makePcx({"*"})));

  ProcessResult mixedRun;
  const long pagePeak = peakKilobytes({"--mix", directory.file("page.pcx"), "200"}, mixedRun);
  EXPECT_EQ(mixedRun.err, banner() + progress(kWidth, kHeight, 200, 282));
  EXPECT_EQ(mixedRun.status, 0);
  EXPECT_EQ(std::count(mixedRun.out.begin(), mixedRun.out.end(), '\n'), 282);
  EXPECT_EQ(mixedRun.out.substr(0, 201), std::string(200, '*') + "\n");

  ProcessResult dot;
  const long dotPeak = peakKilobytes({directory.file("dot.pcx")}, dot);
  ASSERT_EQ(dot.status, 0) << dot.err;
  ASSERT_GT(dotPeak, 0);
  EXPECT_LE(pagePeak, dotPeak + 2048) << "a 1 x 1 image peaks at " << dotPeak << " KiB";
}

}  // namespace
}  // namespace inktyper::testing
