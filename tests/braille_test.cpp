// --braille on the built program: every character against the dots worked out
// here from the image's bits (each dot's cell counted as --mix counts it, or
// the pixel the default takes with --sample), packed by the braille dot
// numbering; the sizes in characters; and the bounds of the dot bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/mix_reference.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

// The braille lines of a dot picture given as rows of '*' (a dot) and ' ',
// 4 rows a line and 2 columns a character: dot (column c, row r) of a
// character is bit r + 3c for r < 3 and 6 + c for r = 3 of U+2800 + bits.
std::string brailleOf(const std::vector<std::string>& dots) {
  std::string text;
  for (std::size_t top = 0; top + 4 <= dots.size(); top += 4) {
    std::string line;
    for (std::size_t left = 0; left + 2 <= dots[top].size(); left += 2) {
      std::uint32_t bits = 0;
      for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t r = 0; r < 4; ++r) {
          if (dots[top + r][left + c] == '*') bits |= 1u << (r < 3 ? r + 3 * c : 6 + c);
        }
      }
      if (bits == 0) {
        line += ' ';
        continue;
      }
      const std::uint32_t code = 0x2800 + bits;
      line += static_cast<char>(0xE0 | code >> 12);
      line += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      line += static_cast<char>(0x80 | (code & 0x3F));
    }
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return text;
}

// Whether every line of `text` is well-formed UTF-8 made of blanks and braille
// patterns with at least one dot, ends with a newline and not with a blank.
::testing::AssertionResult isBrailleText(const std::string& text) {
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "no newline at the end";
    if (end > at && text[end - 1] == ' ')
      return ::testing::AssertionFailure() << "line " << line << " ends with a blank";
    for (std::size_t i = at; i < end;) {
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
      if (i + 3 > end || byte(i) != 0xE2 || (byte(i + 1) & 0xFC) != 0xA0 ||
          (byte(i + 2) & 0xC0) != 0x80 || (byte(i + 1) == 0xA0 && byte(i + 2) == 0x80))
        return ::testing::AssertionFailure() << "line " << line << ", byte " << i - at;
      i += 3;
    }
    at = end + 1;
    ++line;
  }
  return ::testing::AssertionSuccess();
}

struct Size {
  std::uint32_t xchars;
  std::uint32_t ychars;
};

// How the dots are made, as spelled on the command line.
struct Way {
  std::vector<std::string> options;
  bool sample = false;
  Level level;
};
const std::vector<Way> kWays = {
    {{"-b"}, false, {}},
    {{"--braille", "--mix=0"}, false, {false, 0}},
    {{"--mix=50%", "-b"}, false, {false, 50}},
    {{"--braille", "--sample"}, true, {}},
};

// The picture --braille must print for `way` at xchars x ychars characters.
std::string expectedBraille(const Lines& image, Size size, const Way& way, bool invert) {
  const std::uint32_t across = 2 * size.xchars;
  const std::uint32_t down = 4 * size.ychars;
  return brailleOf(way.sample ? sampledCells(image, across, down, invert)
                              : mixedCells(image, across, down, way.level, invert));
}

void expectBraille(const std::string& path, const Lines& image, Size size, const Way& way,
                   bool invert) {
  std::vector<std::string> arguments = way.options;
  if (invert) arguments.push_back("-i");
  arguments.insert(arguments.end(),
                   {path, std::to_string(size.xchars), std::to_string(size.ychars)});
  SCOPED_TRACE(::testing::PrintToString(arguments));
  const ProcessResult result = runInktyperBinary(arguments);
  EXPECT_PRED_FORMAT2(sameText, result.out, expectedBraille(image, size, way, invert));
  EXPECT_TRUE(isBrailleText(result.out));
  EXPECT_EQ(result.err, banner() + progress(image.width, image.height, size.xchars, size.ychars));
  EXPECT_EQ(result.status, 0);
}

// A single black pixel at each dot position of a character, at one dot per
// pixel: each lights its own bit, the braille dots 1 to 8.
TEST(Braille, EachDotPositionIsItsBrailleDot) {
  const struct {
    std::uint32_t x;
    std::uint32_t y;
    const char* line;
  } cases[] = {
      {0, 0, "\u2801"}, {0, 1, "\u2802"}, {0, 2, "\u2804"}, {1, 0, "\u2808"},
      {1, 1, "\u2810"}, {1, 2, "\u2820"}, {0, 3, "\u2840"}, {1, 3, "\u2880"},
  };
  const TempDir directory;
  for (const auto& c : cases) {
    std::vector<std::string> rows(8, std::string(6, ' '));
    // The dot in the second character of the second line, a blank before it.
    rows[4 + c.y][2 + c.x] = '*';
    const std::string path = directory.file("dot.pcx");
    ASSERT_TRUE(writeFile(path, makePcx(rows)));
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const ProcessResult result = runInktyperBinary({"--braille", path});
    EXPECT_EQ(result.out, std::string("\n ") + c.line + "\n");
    EXPECT_EQ(result.err, banner() + progress(6, 8, 3, 2));
    EXPECT_EQ(result.status, 0);
  }
}

// Every image, size and way, plain and inverted: dots shrinking both ways by
// fractions and by whole steps, one axis growing, one dot per pixel,
// enlargements, widths in dots that are not a multiple of 4 or 8, and the
// widest lines.
TEST(Braille, EveryDotIsTheStarPicturesPixelAtTwiceTheWidthAndFourTimesTheHeight) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Size> sizes;
  } shapes[] = {
      {37, 23, {{5, 2}, {19, 6}, {40, 12}, {5, 10}, {30, 1}, {3, 3}, {1, 1}}},
      {96, 64, {{48, 16}, {24, 8}, {12, 4}, {7, 3}, {48, 5}, {13, 16}}},
      {300, 90, {{75, 22}, {37, 11}, {150, 22}}},
      {96, 62, {{12, 2}, {6, 1}}},
      // The widest dot bitmaps, 8000 and 4000 dots: cells of 2 and 4 pixels across.
      {16000, 8, {{4000, 2}, {2000, 1}, {3999, 1}}},
  };
  const TempDir directory;
  for (const auto& shape : shapes) {
    for (const Image& drawn : images(shape.width, shape.height)) {
      const Lines image = linesOf(drawn.rows);
      const std::string path = directory.file(drawn.name + ".pcx");
      ASSERT_TRUE(writeFile(path, fileOf(image)));
      for (const Size& size : shape.sizes) {
        for (const Way& way : kWays) {
          for (const bool invert : {false, true}) expectBraille(path, image, size, way, invert);
        }
      }
    }
  }
}

// Which of --mix, --mix=LEVEL and --sample counts with --braille: the last,
// wherever each stands; with none of them, mixing at line.
TEST(Braille, TheLastOfMixAndSampleCountsAndMixingAtLineIsTheDefault) {
  const Lines image = linesOf(thinLines(37, 23));
  const TempDir directory;
  const std::string path = directory.file("lines.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));
  const Size size{10, 4};
  const std::string line = expectedBraille(image, size, kWays[0], false);
  const std::string full = expectedBraille(image, size, {{}, false, {false, 100}}, false);
  const std::string sampled = expectedBraille(image, size, kWays[3], false);
  ASSERT_NE(line, full);
  ASSERT_NE(line, sampled);
  const struct {
    std::vector<std::string> arguments;
    const std::string& picture;
  } cases[] = {
      {{"-b", path, "10", "4"}, line},
      {{path, "10", "4", "--braille"}, line},
      {{"--mix=100", "-b", "--mix", path, "10", "4"}, line},
      {{"-b", "--sample", "-m", path, "10", "4"}, line},
      {{"-b", path, "--mix=100%", "10", "4"}, full},
      {{"--sample", "--mix=100", path, "-b", "10", "4"}, full},
      {{"--sample", path, "-b", "10", "4"}, sampled},
      {{"-b", "--mix", path, "10", "4", "--sample"}, sampled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = runInktyperBinary(c.arguments);
    EXPECT_EQ(result.out, c.picture);
    EXPECT_EQ(result.err, banner() + progress(37, 23, 10, 4));
    EXPECT_EQ(result.status, 0);
  }
}

// Sizes in characters: left out, one dot per pixel; ychars alone left out,
// the image's shape in square dots, from xchars as typed; a refused size
// counts as left out and its warning names the value used; 4000 across at
// most; and the dot bitmap, 2 x 4 dots a character, under the bitmap bounds.
TEST(Braille, SizesAreCharactersOfTwoByFourDots) {
  const TempDir directory;
  const std::string xWarning = "Specified xchars parameter is invalid. Using ";
  const std::string yWarning = "Specified ychars parameter is invalid. Using ";
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::string> sizes;
    std::uint32_t xchars;
    std::uint64_t ychars;
    std::string warnings;
    bool tooLarge = false;
  } cases[] = {
      {640, 480, {}, 320, 120, ""},
      {641, 481, {}, 321, 121, ""},
      {1, 1, {}, 1, 1, ""},
      {640, 480, {"80"}, 80, 30, ""},
      {640, 480, {"81"}, 81, 30, ""},
      {640, 480, {"80", "x"}, 80, 30, yWarning + "30\n"},
      {640, 480, {"x"}, 320, 120, xWarning + "320\n"},
      {640, 480, {"0", "50"}, 320, 50, xWarning + "320\n"},
      {640, 480, {"-3", "65536"}, 320, 120, xWarning + "320\n" + yWarning + "120\n"},
      {640, 2, {"10"}, 10, 1, ""},
      {640, 2, {"10", "0"}, 10, 1, yWarning + "1\n"},
      // 4000 across at most, the height from the width as typed.
      {640, 480, {"5000", "10"}, 4000, 10, ""},
      {10000, 40, {}, 4000, 10, ""},
      {10000, 40, {"y", "3"}, 4000, 3, xWarning + "5000\n"},
      // The dot bitmap counts (2 x xchars / 8 + 2) x 4 x ychars bytes, below 1 MiB.
      {640, 480, {"4000", "261"}, 4000, 261, ""},
      {640, 480, {"4000", "262"}, 4000, 262, "", true},
      {640, 480, {"1016", "1023"}, 1016, 1023, ""},
      {640, 480, {"1016", "1024"}, 1016, 1024, "", true},
      {640, 480, {"5000"}, 4000, 1875, "", true},
      // At most 65535 rows of dots.
      {8, 2, {"56", "16383"}, 56, 16383, ""},
      {8, 2, {"1", "16384"}, 1, 16384, "", true},
      {1, 65535, {"65535"}, 4000, 2147418112u, "", true},
  };
  for (const auto& c : cases) {
    const std::string path = directory.file("page.pcx");
    const Lines image{c.width, c.height, (c.width + 15) / 16 * 2, {}};
    ASSERT_TRUE(writeFile(path, fileOf(image)));
    std::vector<std::string> arguments{"--braille", path};
    arguments.insert(arguments.end(), c.sizes.begin(), c.sizes.end());
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult result = runInktyperBinary(arguments);
    const std::string progressLine = progress(c.width, c.height, c.xchars, c.ychars);
    EXPECT_EQ(result.err, banner() + c.warnings + progressLine + (c.tooLarge ? kNoMemory : ""));
    EXPECT_EQ(result.status, c.tooLarge ? 1 : 0);
    // The data end at once: every dot is white, every line empty.
    EXPECT_EQ(result.out, c.tooLarge ? "" : std::string(c.ychars, '\n'));
  }
}

// A 300 dpi page converts with --braille, which holds no bitmap of the image;
// with --sample its source bitmap would reach 1 MiB and is refused.
TEST(Braille, A300DpiPageConvertsAndIsRefusedWithSample) {
  const Lines image = linesOf(a4Page());
  const TempDir directory;
  const std::string path = directory.file("page.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));

  const ProcessResult refused = runInktyperBinary({"--braille", "--sample", path, "80"});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, banner() + progress(2480, 3508, 80, 56) + kNoMemory);
  EXPECT_EQ(refused.status, 1);

  for (const bool invert : {false, true}) expectBraille(path, image, {80, 56}, kWays[0], invert);
  expectBraille(path, image, {160, 60}, kWays[2], false);
}

// A braille picture leaves as the '*' picture does: on a full disk the run
// ends with the write message and 1, whether the picture fits the stream's
// first write or not.
TEST(Braille, APictureThatCannotBeWrittenEndsWithAMessageAndOne) {
  const TempDir directory;
  const std::string path = directory.file("black.pcx");
  ASSERT_TRUE(writeFile(path, makePcx(std::vector<std::string>(8, std::string(8, '*')))));
  for (const Size size : {Size{4, 2}, Size{4000, 261}}) {
    const std::vector<std::string> arguments = {"-b", path, std::to_string(size.xchars),
                                                std::to_string(size.ychars)};
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult written = runInktyperBinary(arguments);
    EXPECT_EQ(written.out.size(), std::size_t{size.ychars} * (3 * size.xchars + 1));
    const ProcessResult result = runInktyperBinary(arguments, "", "/dev/full");
    EXPECT_EQ(result.err, banner() + progress(8, 8, size.xchars, size.ychars) +
                              "Could not write the picture to standard output\n");
    EXPECT_EQ(result.status, 1);
  }
}

}  // namespace
}  // namespace inktyper::testing
