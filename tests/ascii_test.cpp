// --ascii: the choice of a glyph for a cell of 4 x 8 sub-cells, on hand-made
// cells; the layout of a line's cells in eight rows of sub-cells; and the
// built program, every character against the glyph of the sub-cells worked
// out here from the image's bits (counted as --mix counts them, or sampled),
// the sizes in characters and the bounds of the sub-cell bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cpu.h"
#include "render/render.h"
#include "tests/support/messages.h"
#include "tests/support/mix_reference.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

// A cell drawn as eight rows of four sub-cells, '#' for ink, top row first.
std::uint32_t cellOf(const std::array<const char*, 8>& rows) {
  std::uint32_t cell = 0;
  for (const char* row : rows) {
    for (int c = 0; c < 4; ++c) cell = cell << 1 | (row[c] == '#' ? 1u : 0u);
  }
  return cell;
}

std::uint32_t maskOf(char glyph) {
  for (const AsciiGlyph& entry : asciiGlyphs()) {
    if (entry.glyph == glyph) return entry.mask;
  }
  ADD_FAILURE() << "no glyph '" << glyph << "'";
  return 0;
}

// Each glyph is printable ASCII and not a blank, stands once, with a mask of
// its own that only the top row or the bottom row may leave empty: and its
// own mask picks it.
TEST(AsciiGlyphs, EachGlyphsOwnMaskPicksThatGlyph) {
  const std::span<const AsciiGlyph> glyphs = asciiGlyphs();
  EXPECT_GE(glyphs.size(), 30u);
  EXPECT_LE(glyphs.size(), 60u);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    SCOPED_TRACE(std::string(1, glyphs[i].glyph));
    EXPECT_GT(glyphs[i].glyph, ' ');
    EXPECT_LT(glyphs[i].glyph, 0x7F);
    EXPECT_NE(glyphs[i].mask, 0u);
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(glyphs[i].glyph, glyphs[j].glyph);
      EXPECT_NE(glyphs[i].mask, glyphs[j].mask);
    }
    EXPECT_EQ(asciiDistance(glyphs[i].mask, glyphs[i].mask), 0u);
    EXPECT_EQ(asciiGlyphOf(glyphs[i].mask), glyphs[i].glyph);
  }
}

// The distance, worked out by hand: the ink of each not within one sub-cell
// of the other's (four times), the sub-cells of the 2 x 2 blocks inked in
// one only, the difference of the ink counts and the sub-cells inked in one
// only.
TEST(AsciiGlyphs, TheDistanceForgivesAShiftOfOneSubCell) {
  const std::uint32_t row3 =
      cellOf({"....", "....", "....", "####", "....", "....", "....", "...."});
  const std::uint32_t row4 =
      cellOf({"....", "....", "....", "....", "####", "....", "....", "...."});
  const std::uint32_t row6 =
      cellOf({"....", "....", "....", "....", "....", "....", "####", "...."});
  const std::uint32_t left =
      cellOf({"#...", "#...", "#...", "#...", "#...", "#...", "#...", "#..."});
  const std::uint32_t right =
      cellOf({"...#", "...#", "...#", "...#", "...#", "...#", "...#", "...#"});
  const std::uint32_t dot =
      cellOf({"#...", "....", "....", "....", "....", "....", "....", "...."});
  const std::uint32_t corner =
      cellOf({"....", "....", "....", "....", "....", "....", "....", "...#"});
  const struct {
    std::uint32_t cell;
    std::uint32_t mask;
    std::uint32_t distance;
  } cases[] = {
      // A sub-cell down: no ink is apart, but rows 3 and 4 lie in other
      // blocks (2 blocks a row, 4 sub-cells a block) and all 8 sub-cells differ.
      {row3, row4, 4 * 0 + 16 + 0 + 8},
      // Two down: all 4 of each are apart, in other blocks.
      {row4, row6, 4 * 8 + 16 + 0 + 8},
      // A row of four and a column of eight cross: what is not within one
      // sub-cell of the other's ink is 2 of the row and 5 of the column;
      // 4 blocks are inked in one only, the counts differ by 4 and, the
      // crossing aside, 3 + 7 sub-cells differ.
      {row4, left, 4 * 7 + 16 + 4 + 10},
      // Across the cell: nothing within one sub-cell, no block shared.
      {left, right, 4 * 16 + 32 + 0 + 16},
      // The far corners, each one sub-cell.
      {dot, corner, 4 * 2 + 8 + 0 + 2},
      // No ink at all against one sub-cell.
      {0, dot, 4 * 1 + 4 + 1 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.cell << " " << c.mask);
    EXPECT_EQ(asciiDistance(c.cell, c.mask), c.distance);
    EXPECT_EQ(asciiDistance(c.mask, c.cell), c.distance);
  }
}

// Hand-made cells: strokes a sub-cell off a glyph's own place still print
// as that glyph, where no other glyph of the set lies nearer; a cell with no
// ink is a blank.
TEST(AsciiGlyphs, ACellPrintsAsTheGlyphNearestItsShape) {
  const struct {
    std::array<const char*, 8> rows;
    char glyph;
  } cases[] = {
      {{"....", "....", "....", "....", "....", "....", "....", "...."}, ' '},
      // Strokes in their glyphs' own places.
      {{"....", "....", "....", "....", "....", "....", "....", "####"}, '_'},
      {{"....", "....", "....", "....", ".##.", "....", "....", "...."}, '-'},
      {{".#..", ".#..", ".#..", ".#..", ".#..", ".#..", ".#..", "...."}, '|'},
      // The same strokes a sub-cell off.
      {{"....", "....", "....", "....", "....", "....", "####", "...."}, '_'},
      {{"....", "....", "....", "....", "..##", "....", "....", "...."}, '-'},
      {{"....", "....", "....", "....", "##..", "....", "....", "...."}, '-'},
      {{"#...", "#...", "#...", "#...", "#...", "#...", "#...", "...."}, '|'},
      {{"....", ".#..", ".#..", ".#..", ".#..", ".#..", ".#..", ".#.."}, '|'},
      // Diagonals, each a sub-cell off its glyph's mask.
      {{"..##", "..#.", "..#.", ".#..", ".#..", "##..", "....", "...."}, '/'},
      {{"....", "....", "#...", "##..", ".#..", ".##.", "..#.", "..##"}, '\\'},
      // Curves and corners.
      {{"....", ".#..", ".#..", "..#.", "..#.", "..#.", ".#..", ".#.."}, ')'},
      {{"....", "....", "##..", "##..", "##..", "##..", "####", "...."}, 'L'},
      {{".##.", "####", "#..#", "#..#", "###.", "....", "....", "...."}, 'O'},
  };
  for (const auto& c : cases) {
    const std::uint32_t cell = cellOf(c.rows);
    SCOPED_TRACE(::testing::Message() << std::hex << cell);
    EXPECT_EQ(asciiGlyphOf(cell), c.glyph);
  }
  // A shift of a whole glyph a sub-cell, where the set has no nearer one.
  const struct {
    char glyph;
    int across;  // +1 right, -1 left
    int down;    // +1 down, -1 up
  } shifts[] = {
      {'-', 1, 0},  {'-', -1, 0}, {'_', 0, -1}, {'|', -1, 0}, {'|', 0, 1},  {'/', 0, -1},
      {'\\', 0, 1}, {'<', 0, 1},  {'>', 0, 1},  {'L', 0, 1},  {'L', 0, -1}, {'J', 1, 0},
      {'T', 0, -1}, {'O', 0, -1}, {'{', 1, 0},  {'h', 0, 1},  {'H', 0, -1},
  };
  for (const auto& s : shifts) {
    std::uint32_t mask = maskOf(s.glyph);
    if (s.across > 0) mask = (mask >> 1) & 0x77777777u;
    if (s.across < 0) mask = (mask << 1) & 0xEEEEEEEEu;
    if (s.down > 0) mask >>= 4;
    if (s.down < 0) mask <<= 4;
    SCOPED_TRACE(::testing::Message() << s.glyph << " moved " << s.across << ", " << s.down);
    EXPECT_EQ(std::popcount(mask), std::popcount(maskOf(s.glyph)));  // no ink fell off
    EXPECT_EQ(asciiGlyphOf(mask), s.glyph);
  }
}

// Of glyphs at the same least distance, the one earlier in the set wins:
// one sub-cell in the bottom corner is as near '_' as '`'; two in the
// middle of the bottom half as near '-' as '.'.
TEST(AsciiGlyphs, ATieGoesToTheEarlierGlyph) {
  const struct {
    std::uint32_t cell;
    char earlier;
    char later;
  } cases[] = {{0x00000001u, '_', '`'}, {0x00000101u, '-', '.'}, {0x00080002u, '_', '\''}};
  const std::span<const AsciiGlyph> glyphs = asciiGlyphs();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.cell);
    const std::uint32_t tied = asciiDistance(c.cell, maskOf(c.earlier));
    ASSERT_EQ(asciiDistance(c.cell, maskOf(c.later)), tied);
    for (const AsciiGlyph& entry : glyphs) EXPECT_GE(asciiDistance(c.cell, entry.mask), tied);
    EXPECT_EQ(asciiGlyphOf(c.cell), c.earlier);
  }
}

// Every cell of a sweep picks the first glyph at the least distance, by each
// way of searching this host runs: a glyph at a time with the portable bit
// count or the processor's, 8 at a time with AVX2; and so does each line.
TEST(AsciiGlyphs, EveryWayOfSearchingPicksTheFirstNearestGlyph) {
  const std::span<const AsciiGlyph> glyphs = asciiGlyphs();
  std::array<std::array<std::uint8_t, kDotRowBytes>, kSubCellRowsPerLine> bytes{};
  std::vector<std::uint32_t> cells;
  std::string expected;
  std::uint32_t cell = 1;
  for (int n = 0; n < 20000; ++n) {
    cell = cell * 1664525u + 1013904223u;  // every kind of cell, dense and sparse
    const std::uint32_t sparse = cell & (cell >> 7) & (cell >> 13);
    for (const std::uint32_t c : {cell, sparse}) {
      char nearest = ' ';
      std::uint32_t best = ~0u;
      for (const AsciiGlyph& entry : glyphs) {
        if (c != 0 && asciiDistance(c, entry.mask) < best) {
          best = asciiDistance(c, entry.mask);
          nearest = entry.glyph;
        }
      }
      cells.push_back(c);
      expected += nearest;
    }
  }
  // Lines of 2000 cells each, two a byte, the first in the high half: the
  // cells of later lines meet those of earlier ones in the memo, as the same
  // cells and as others in their slots.
  const auto lineOf = [&](std::size_t first) {
    for (auto& row : bytes) row.fill(0);
    for (std::size_t x = 0; x < 2000; ++x) {
      for (std::size_t r = 0; r < kSubCellRowsPerLine; ++r) {
        const auto ink = static_cast<std::uint8_t>((cells[first + x] >> (28 - 4 * r)) & 0xFu);
        const auto shift = x % 2 == 0 ? 4 : 0;
        bytes[r][x / 2] = static_cast<std::uint8_t>(bytes[r][x / 2] | (~ink & 0xFu) << shift);
      }
    }
    std::string line = expected.substr(first, 2000);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  };
  const SubCellRows rows{bytes[0], bytes[1], bytes[2], bytes[3],
                         bytes[4], bytes[5], bytes[6], bytes[7]};
  int ways = 0;
  for (const GlyphSearch way : {GlyphSearch::portable, GlyphSearch::popcnt, GlyphSearch::avx2}) {
    if (!pickGlyphSearch(way)) continue;
    ++ways;
    SCOPED_TRACE(static_cast<int>(way));
    for (std::size_t i = 0; i < cells.size(); ++i)
      ASSERT_EQ(asciiGlyphOf(cells[i]), expected[i]) << std::hex << cells[i];
    AsciiMemo memo;
    for (const std::size_t first : {0u, 2000u, 1000u, 0u, 30000u}) {
      SCOPED_TRACE(first);
      const std::string line = lineOf(first);
      std::array<char, kRowTextSize> text{};
      EXPECT_EQ(std::string(text.data(), renderAsciiRow(rows, kMaxAsciiChars, text, memo)), line);
    }
  }
  ASSERT_TRUE(pickGlyphSearch(GlyphSearch::fastest));
  EXPECT_GE(ways, 1);
}

// Eight rows of sub-cells make a line: character x from bits 7 - 4(x mod 2)
// down of byte x / 2 of each row, top row first, a clear bit ink; the
// trailing blanks are dropped and, with xchars odd, the last byte's low half
// is never looked at.
TEST(AsciiRows, EachCharacterIsTheGlyphOfItsSubCells) {
  std::array<std::array<std::uint8_t, kDotRowBytes>, kSubCellRowsPerLine> bytes{};
  for (auto& row : bytes) row.fill(0xFF);
  const auto rows = [&bytes] {
    SubCellRows spans{bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5], bytes[6], bytes[7]};
    return spans;
  };
  std::array<char, kRowTextSize> text{};
  const auto line = [&](std::int16_t xchars) {
    AsciiMemo memo;
    return std::string(text.data(), renderAsciiRow(rows(), xchars, text, memo));
  };
  EXPECT_EQ(line(8), "");
  EXPECT_EQ(line(0), "");
  EXPECT_EQ(line(-3), "");
  // A '|' in character 1 (the low half of byte 0) and a '_' in 2.
  const std::uint32_t bar = maskOf('|');
  for (std::size_t r = 0; r < kSubCellRowsPerLine; ++r) {
    const auto nibble = static_cast<std::uint8_t>((bar >> (28 - 4 * r)) & 0xFu);
    bytes[r][0] = static_cast<std::uint8_t>(0xF0u | (~nibble & 0xFu));
  }
  bytes[7][1] = 0x0F;
  EXPECT_EQ(line(8), " |_");
  EXPECT_EQ(line(3), " |_");
  EXPECT_EQ(line(2), " |");
  EXPECT_EQ(line(1), "");
  // The low half of the last byte read is past a picture of 3 characters.
  bytes[7][1] = 0xF0;
  EXPECT_EQ(line(3), " |");
  EXPECT_EQ(line(4), " | _");
  // The widest line: only its last character has ink.
  for (auto& row : bytes) row.fill(0xFF);
  bytes[7][999] = 0xF0;
  const std::string widest = line(kMaxAsciiChars);
  EXPECT_EQ(widest.size(), std::size_t{2000});
  EXPECT_EQ(widest.back(), '_');
}

// ----------------------------------------------------------------- the program

struct Size {
  std::uint32_t xchars;
  std::uint32_t ychars;
};

// The picture --ascii must print from a sub-cell picture given as rows of
// '*' (ink) and ' ', 8 rows a line and 4 columns a character.
std::string asciiOf(const std::vector<std::string>& subCells) {
  std::string text;
  for (std::size_t top = 0; top + 8 <= subCells.size(); top += 8) {
    std::string line;
    for (std::size_t left = 0; left + 4 <= subCells[top].size(); left += 4) {
      std::uint32_t cell = 0;
      for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < 4; ++c) cell = cell << 1 | (subCells[top + r][left + c] == '*');
      }
      line += asciiGlyphOf(cell);
    }
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return text;
}

// How the sub-cells are made, as spelled on the command line.
struct Way {
  std::vector<std::string> options;
  bool sample = false;
  Level level;
};
const std::vector<Way> kWays = {
    {{"-a"}, false, {}},
    {{"--ascii", "--mix=0"}, false, {false, 0}},
    {{"--mix=50%", "-a"}, false, {false, 50}},
    {{"--ascii", "--sample"}, true, {}},
};

std::string expectedAscii(const Lines& image, Size size, const Way& way, bool invert) {
  const std::uint32_t across = 4 * size.xchars;
  const std::uint32_t down = 8 * size.ychars;
  return asciiOf(way.sample ? sampledCells(image, across, down, invert)
                            : mixedCells(image, across, down, way.level, invert));
}

// Whether every line is printable ASCII, ends with a newline and not a blank.
::testing::AssertionResult isAsciiText(const std::string& text) {
  if (!text.empty() && text.back() != '\n')
    return ::testing::AssertionFailure() << "no newline at the end";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (i > 0 && text[i - 1] == ' ') return ::testing::AssertionFailure() << "blank at " << i;
      continue;
    }
    if (text[i] < 0x20 || text[i] > 0x7E)
      return ::testing::AssertionFailure() << "byte " << i << " is not printable";
  }
  return ::testing::AssertionSuccess();
}

void expectAscii(const std::string& path, const Lines& image, Size size, const Way& way,
                 bool invert) {
  std::vector<std::string> arguments = way.options;
  if (invert) arguments.push_back("-i");
  arguments.insert(arguments.end(),
                   {path, std::to_string(size.xchars), std::to_string(size.ychars)});
  SCOPED_TRACE(::testing::PrintToString(arguments));
  const ProcessResult result = runInktyperBinary(arguments);
  EXPECT_PRED_FORMAT2(sameText, result.out, expectedAscii(image, size, way, invert));
  EXPECT_TRUE(isAsciiText(result.out));
  EXPECT_EQ(result.err, banner() + progress(image.width, image.height, size.xchars, size.ychars));
  EXPECT_EQ(result.status, 0);
}

// Every image, size and way, plain and inverted: sub-cells shrinking both
// ways, one axis growing, one sub-cell per pixel, enlargements, widths in
// sub-cells that are not a multiple of 8, and the widest lines.
TEST(Ascii, EveryCharacterIsTheGlyphOfItsFourByEightSubCells) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Size> sizes;
  } shapes[] = {
      {37, 23, {{3, 1}, {9, 3}, {20, 6}, {1, 1}}},
      {96, 64, {{24, 8}, {12, 4}, {7, 3}, {24, 3}, {13, 8}}},
      {300, 90, {{75, 11}, {37, 6}, {150, 11}}},
      // The widest sub-cell bitmaps, 8000 and 4000 across.
      {16000, 8, {{2000, 1}, {1000, 1}, {1999, 1}}},
  };
  const TempDir directory;
  for (const auto& shape : shapes) {
    for (const Image& drawn : images(shape.width, shape.height)) {
      const Lines image = linesOf(drawn.rows);
      const std::string path = directory.file(drawn.name + ".pcx");
      ASSERT_TRUE(writeFile(path, fileOf(image)));
      for (const Size& size : shape.sizes) {
        for (const Way& way : kWays) {
          for (const bool invert : {false, true}) expectAscii(path, image, size, way, invert);
        }
      }
    }
  }
}

// Which of --braille and --ascii counts: the last, wherever each stands;
// and of --mix, --mix=LEVEL and --sample, the last, mixing at line if none.
TEST(Ascii, TheLastOfBrailleAndAsciiCountsAndMixingAtLineIsTheDefault) {
  const Lines image = linesOf(thinLines(37, 23));
  const TempDir directory;
  const std::string path = directory.file("lines.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));
  const std::string ascii = expectedAscii(image, {9, 3}, kWays[0], false);
  const std::string sampled = expectedAscii(image, {9, 3}, kWays[3], false);
  const std::string braille = runInktyperBinary({"-b", path, "9", "3"}).out;
  ASSERT_NE(ascii, sampled);
  ASSERT_NE(ascii, braille);
  const struct {
    std::vector<std::string> arguments;
    const std::string& picture;
  } cases[] = {
      {{"-a", path, "9", "3"}, ascii},
      {{path, "9", "3", "--ascii"}, ascii},
      {{"-b", "--ascii", path, "9", "3"}, ascii},
      {{"-a", path, "-b", "-a", "9", "3"}, ascii},
      {{"--sample", "-a", "--mix", path, "9", "3"}, ascii},
      {{"-a", "--braille", path, "9", "3"}, braille},
      {{"--ascii", path, "9", "3", "-b"}, braille},
      {{"-a", "--mix", path, "9", "3", "--sample"}, sampled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = runInktyperBinary(c.arguments);
    EXPECT_EQ(result.out, c.picture);
    EXPECT_EQ(result.err, banner() + progress(37, 23, 9, 3));
    EXPECT_EQ(result.status, 0);
  }
}

// --mix=dither dithers the sub-cells: the picture is the glyphs of the dots
// --braille prints at twice the characters each way, the same sub-cells; a
// grey image is taken, and --invert prints the negative.
TEST(Ascii, DitheredSubCellsAreTheBrailleDotsOfTheSameGrid) {
  const TempDir directory;
  // A grey ramp with a black disc, as an 8-bit PGM.
  const std::uint32_t width = 120;
  const std::uint32_t height = 64;
  std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int64_t dx = std::int64_t{x} - 80;
      const std::int64_t dy = std::int64_t{y} - 32;
      pgm += static_cast<char>(dx * dx + dy * dy < 400 ? 0 : 255 * x / width);
    }
  }
  const std::string path = directory.file("ramp.pgm");
  ASSERT_TRUE(writeFile(path, Bytes(pgm.begin(), pgm.end())));
  for (const bool invert : {false, true}) {
    std::vector<std::string> options{"--mix=dither"};
    if (invert) options.push_back("--invert");
    std::vector<std::string> braille = options;
    braille.insert(braille.end(), {"--braille", path, "30", "8"});
    const std::string dots = runInktyperBinary(braille).out;
    // The braille lines back into sub-cells, 2 x 4 dots a character.
    std::vector<std::string> subCells(32, std::string(60, ' '));
    std::size_t line = 0;
    std::size_t column = 0;
    for (std::size_t i = 0; i < dots.size();) {
      if (dots[i] == '\n') {
        ++line;
        column = 0;
        ++i;
        continue;
      }
      if (dots[i] == ' ') {
        ++column;
        ++i;
        continue;
      }
      const std::uint32_t bits = (static_cast<std::uint32_t>(dots[i + 1]) & 0x3u) << 6 |
                                 (static_cast<std::uint32_t>(dots[i + 2]) & 0x3Fu);
      for (std::uint32_t bit = 0; bit < 8; ++bit) {
        if ((bits >> bit & 1u) == 0) continue;
        const std::size_t r = bit < 3 ? bit : bit < 6 ? bit - 3 : 3;
        const std::size_t c = bit < 3 ? 0 : bit < 6 ? 1 : bit - 6;
        subCells[4 * line + r][2 * column + c] = '*';
      }
      ++column;
      i += 3;
    }
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-a", path, "15", "4"});
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult result = runInktyperBinary(arguments);
    EXPECT_EQ(result.out, asciiOf(subCells));
    EXPECT_NE(result.out, std::string(4, '\n'));
    EXPECT_EQ(result.err, banner() + progress(width, height, 15, 4, "PGM"));
    EXPECT_EQ(result.status, 0);
  }
}

// Sizes in characters: left out, one sub-cell per pixel; ychars alone left
// out, the image's shape in square sub-cells, from xchars as typed; a refused
// size counts as left out and its warning names the value used; 2000 across
// at most; and the sub-cell bitmap, 4 x 8 a character, under the bitmap
// bounds.
TEST(Ascii, SizesAreCharactersOfFourByEightSubCells) {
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
      {640, 480, {}, 160, 60, ""},
      {641, 481, {}, 161, 61, ""},
      {1, 1, {}, 1, 1, ""},
      {640, 480, {"80"}, 80, 30, ""},
      {640, 480, {"81"}, 81, 30, ""},
      {640, 480, {"80", "x"}, 80, 30, yWarning + "30\n"},
      {640, 480, {"x"}, 160, 60, xWarning + "160\n"},
      {640, 480, {"0", "50"}, 160, 50, xWarning + "160\n"},
      {640, 480, {"-3", "65536"}, 160, 60, xWarning + "160\n" + yWarning + "60\n"},
      {640, 2, {"10"}, 10, 1, ""},
      {640, 2, {"10", "0"}, 10, 1, yWarning + "1\n"},
      // 2000 across at most, the height from the width as typed.
      {640, 480, {"5000", "10"}, 2000, 10, ""},
      {10000, 40, {}, 2000, 5, ""},
      {10000, 80, {"y", "3"}, 2000, 3, xWarning + "2500\n"},
      // The sub-cell bitmap counts (4 x xchars / 8 + 2) x 8 x ychars bytes, below 1 MiB.
      {640, 480, {"2000", "130"}, 2000, 130, ""},
      {640, 480, {"2000", "131"}, 2000, 131, "", true},
      {640, 480, {"508", "511"}, 508, 511, ""},
      {640, 480, {"508", "512"}, 508, 512, "", true},
      {640, 480, {"3000"}, 2000, 1125, "", true},
      // At most 65535 rows of sub-cells.
      {8, 2, {"28", "8191"}, 28, 8191, ""},
      {8, 2, {"1", "8192"}, 1, 8192, "", true},
  };
  for (const auto& c : cases) {
    const std::string path = directory.file("page.pcx");
    const Lines image{c.width, c.height, (c.width + 15) / 16 * 2, {}};
    ASSERT_TRUE(writeFile(path, fileOf(image)));
    std::vector<std::string> arguments{"--ascii", path};
    arguments.insert(arguments.end(), c.sizes.begin(), c.sizes.end());
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult result = runInktyperBinary(arguments);
    const std::string progressLine = progress(c.width, c.height, c.xchars, c.ychars);
    EXPECT_EQ(result.err, banner() + c.warnings + progressLine + (c.tooLarge ? kNoMemory : ""));
    EXPECT_EQ(result.status, c.tooLarge ? 1 : 0);
    // The data end at once: every sub-cell is paper, every line empty.
    EXPECT_EQ(result.out, c.tooLarge ? "" : std::string(c.ychars, '\n'));
  }
}

// A 300 dpi page converts with --ascii, as with --braille, and leaves as
// every picture does: on a full disk with the write message and 1.
TEST(Ascii, A300DpiPageConvertsAndAFullDiskEndsWithAMessageAndOne) {
  const Lines image = linesOf(a4Page());
  const TempDir directory;
  const std::string path = directory.file("page.pcx");
  ASSERT_TRUE(writeFile(path, fileOf(image)));
  expectAscii(path, image, {80, 56}, kWays[0], false);
  expectAscii(path, image, {200, 141}, kWays[0], true);

  const ProcessResult result = runInktyperBinary({"-a", path, "80"}, "", "/dev/full");
  EXPECT_EQ(result.err, banner() + progress(2480, 3508, 80, 56) +
                            "Could not write the picture to standard output\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace inktyper::testing
