// Renderer tests: one packed row into one line of '*' and ' ' with its trailing
// blanks dropped, on the boundary cases and against a pixel-by-pixel reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/cpu.h"
#include "render/expand.h"
#include "render/render.h"

namespace inktyper {
namespace {

using Bytes = std::vector<std::uint8_t>;
using RowBits = std::array<std::uint8_t, kRowBitsSize>;

// Renders into a line buffer full of 'x', so that a missing terminator or a
// stale character shows, and checks the returned length against the line.
std::string render(const RowBits& bits, std::int16_t xchars) {
  std::array<char, kRowTextSize> text;
  text.fill('x');
  const std::size_t length = renderRow(bits, xchars, text);
  const auto end = std::ranges::find(text, '\0');
  EXPECT_NE(end, text.end()) << "no terminator";
  const std::string line(text.begin(), end);
  EXPECT_EQ(length, line.size());
  return line;
}

// Every pixel of the row, then the blanks at the end dropped.
std::string naiveLine(const RowBits& bits, int xchars) {
  std::string line;
  for (int x = 0; x < xchars; ++x) {
    line += ((bits[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1) != 0 ? ' ' : '*';
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Runs `check` with each expansion this host runs in use by expandBytes, and
// so by renderRow, then puts the program's own back.
template <typename Check>
void forEachExpandWay(Check check) {
  const std::pair<ExpandWay, const char*> ways[] = {
      {ExpandWay::portable, "portable"}, {ExpandWay::sse2, "sse2"}, {ExpandWay::avx2, "avx2"}};
  for (const auto& [way, name] : ways) {
    if (!pickExpandWay(way)) continue;
    SCOPED_TRACE(name);
    check();
  }
  pickExpandWay(ExpandWay::fastest);
}

Bytes repeated(std::size_t count, std::uint8_t byte, Bytes tail = {}) {
  Bytes bytes(count, byte);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Each row gives the bytes of its pixels; every bit after them, the spare low
// bits of the last byte and the pad bytes, is black, and must not count.
TEST(RenderRowTest, BoundaryCases) {
  struct Case {
    std::int16_t xchars;
    Bytes pixels;
    std::string line;
  };
  const Case cases[] = {
      {0, {}, ""},
      {-1, {}, ""},
      {std::numeric_limits<std::int16_t>::min(), {}, ""},
      {4000, repeated(500, 0xFF), ""},
      {12, {0xAA, 0x0F}, " * * * *****"},
      {12, {0xFF, 0xF0}, ""},
      {16, {0xFF, 0x7F}, "        *"},
      {9, {0xFF, 0x7F}, "        *"},
      {9, {0xFF, 0x00}, "        *"},
      {9, {0xFF, 0x80}, ""},
      {16, {0xFE, 0xFF}, "       *"},
      {8, {0x7E}, "*      *"},
      {1, {0x7F}, "*"},
      {1, {0x80}, ""},
      {4000, repeated(499, 0xFF, {0xFE}), std::string(3999, ' ') + "*"},
      {3999, repeated(499, 0xFF, {0xFA}), std::string(3997, ' ') + "*"},
      {4000, repeated(500, 0x00), std::string(4000, '*')},
  };
  forEachExpandWay([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "xchars " << c.xchars << ", line \"" << c.line << "\"");
      RowBits bits{};
      std::ranges::copy(c.pixels, bits.begin());
      EXPECT_EQ(render(bits, c.xchars), c.line);
    }
  });
}

// Random rows of several densities, many ending in a white run of random
// length, and random bits after the last pixel; every width up to 100 and
// some up to the longest line.
TEST(RenderRowTest, MatchesThePixelByPixelLine) {
  std::vector<int> widths;
  for (int xchars = 1; xchars <= 100; ++xchars) widths.push_back(xchars);
  widths.insert(widths.end(), {127, 128, 129, 255, 256, 257, 1000, 2047, 3993, 3999, 4000});
  const double whiteShares[] = {0.0, 0.5, 0.97, 1.0};
  forEachExpandWay([&] {
    std::mt19937 random(1234);
    for (const int xchars : widths) {
      const int trials = xchars <= 100 ? 64 : 16;
      for (int trial = 0; trial < trials; ++trial) {
        RowBits bits;
        for (std::uint8_t& byte : bits) byte = static_cast<std::uint8_t>(random());
        std::bernoulli_distribution white(whiteShares[trial % 4]);
        const bool whiteTail = trial % 8 >= 4;
        const int tailFrom = std::uniform_int_distribution<int>(0, xchars - 1)(random);
        for (int x = 0; x < xchars; ++x) {
          const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
          const bool isWhite = (whiteTail && x >= tailFrom) || white(random);
          const auto at = static_cast<std::size_t>(x / 8);
          bits[at] = static_cast<std::uint8_t>(isWhite ? bits[at] | mask : bits[at] & ~mask);
        }
        const std::string expected = naiveLine(bits, xchars);
        ASSERT_EQ(render(bits, static_cast<std::int16_t>(xchars)), expected)
            << "xchars " << xchars << ", trial " << trial;
      }
    }
  });
}

// Each expansion, as expandBytes takes it, writes what the portable table
// writes, for every byte count up to a whole row and random bytes, and not
// one character more.
TEST(ExpandBytesTest, EveryWayMatchesThePortableOne) {
  std::mt19937 random(99);
  constexpr std::size_t kGuard = 64;
  std::vector<Bytes> rows;
  for (std::size_t bytes = 0; bytes <= kRowBitsSize; ++bytes) {
    Bytes& bits = rows.emplace_back(bytes);
    for (std::uint8_t& byte : bits) byte = static_cast<std::uint8_t>(random());
  }
  forEachExpandWay([&] {
    for (const Bytes& bits : rows) {
      const std::size_t bytes = bits.size();
      std::string expected(bytes * 8 + kGuard, 'x');
      expandBytesPortable(bits.data(), bytes, expected.data());
      ASSERT_EQ(expected.substr(bytes * 8), std::string(kGuard, 'x'));
      std::string line(bytes * 8 + kGuard, 'x');
      expandBytes(bits.data(), bytes, line.data());
      ASSERT_EQ(line, expected) << bytes << " bytes";
    }
  });
}

// Characters from the top bit down, a terminator after them and nothing more;
// a count of 0 or below writes only the terminator.
TEST(ExpandByteTest, WritesCountCharactersThenATerminator) {
  const std::pair<std::uint8_t, std::string> bytes[] = {{0xA5, " * ** * "}, {0x5A, "* *  * *"}};
  const std::int16_t counts[] = {
      std::numeric_limits<std::int16_t>::min(), -1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (const auto& [byte, characters] : bytes) {
    for (const std::int16_t count : counts) {
      SCOPED_TRACE(::testing::Message() << "byte " << int{byte} << ", count " << count);
      std::array<char, 10> out;
      out.fill('x');
      expandByte(out.data(), byte, count);
      const auto written = static_cast<std::size_t>(std::max<int>(count, 0));
      EXPECT_EQ(std::string(out.data()), characters.substr(0, written));
      EXPECT_EQ(out[written + 1], 'x');
    }
  }
}

// Braille lines: four dot rows of kDotRowBytes, white (set bits) unless drawn.
using DotBytes = std::array<std::array<std::uint8_t, kDotRowBytes>, kDotRowsPerLine>;

std::string renderBraille(const DotBytes& rows, std::int16_t xchars) {
  std::array<char, kBrailleTextSize> text;
  text.fill('x');
  const DotRows dotRows = {rows[0], rows[1], rows[2], rows[3]};
  const std::size_t length = renderBrailleRow(dotRows, xchars, text);
  EXPECT_LE(length, text.size());
  return {text.data(), length};
}

// U+2800 + bits in UTF-8.
std::string brailleChar(std::uint32_t bits) {
  const std::uint32_t code = 0x2800 + bits;
  return {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
          static_cast<char>(0x80 | (code & 0x3F))};
}

// Each dot of a character, alone, in every one of the four characters a byte
// spans: its column and row give its own bit, the braille dots 1 to 8.
TEST(RenderBrailleRowTest, EachDotIsItsOwnBit) {
  const std::uint32_t bitOf[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
  for (std::uint32_t character = 0; character < 4; ++character) {
    for (std::uint32_t row = 0; row < 4; ++row) {
      for (std::uint32_t column = 0; column < 2; ++column) {
        SCOPED_TRACE(::testing::Message()
                     << "character " << character << ", row " << row << ", column " << column);
        DotBytes rows;
        for (auto& r : rows) r.fill(0xFF);
        const std::uint32_t x = 8 + 2 * character + column;  // in the second byte
        rows[row][x / 8] = static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
        EXPECT_EQ(renderBraille(rows, 8),
                  std::string(4 + character, ' ') + brailleChar(1u << bitOf[row][column]));
      }
    }
  }
}

// Random dots of several densities against a dot-by-dot packing: every width
// up to 40 characters and the longest, blanks at the end dropped, the bits
// after the last dot and the bytes after the last character never read.
TEST(RenderBrailleRowTest, MatchesTheDotByDotLine) {
  std::mt19937 random(21);
  const double whiteShares[] = {0.0, 0.5, 0.97, 1.0};
  std::vector<int> widths;
  for (int xchars = 1; xchars <= 40; ++xchars) widths.push_back(xchars);
  widths.insert(widths.end(), {3999, 4000});
  for (const int xchars : widths) {
    for (int trial = 0; trial < 16; ++trial) {
      std::bernoulli_distribution white(whiteShares[trial % 4]);
      DotBytes rows;
      for (auto& r : rows) {
        for (std::uint8_t& byte : r) byte = static_cast<std::uint8_t>(random());
      }
      std::string expected;
      std::size_t kept = 0;
      for (int x = 0; x < xchars; ++x) {
        std::uint32_t bits = 0;
        for (std::uint32_t row = 0; row < 4; ++row) {
          for (std::uint32_t column = 0; column < 2; ++column) {
            const auto dot = static_cast<std::size_t>(2 * x) + column;
            const auto mask = static_cast<std::uint8_t>(0x80u >> (dot % 8));
            std::uint8_t& byte = rows[row][dot / 8];
            const bool isWhite = (trial % 8 >= 4 && x >= xchars / 2) || white(random);
            byte = static_cast<std::uint8_t>(isWhite ? byte | mask : byte & ~mask);
            if (!isWhite) bits |= 1u << (row < 3 ? row + 3 * column : 6 + column);
          }
        }
        expected += bits == 0 ? " " : brailleChar(bits);
        if (bits != 0) kept = expected.size();
      }
      expected.resize(kept);
      ASSERT_EQ(renderBraille(rows, static_cast<std::int16_t>(xchars)), expected)
          << "xchars " << xchars << ", trial " << trial;
    }
  }
  DotBytes black{};
  EXPECT_EQ(renderBraille(black, 0), "");
  EXPECT_EQ(renderBraille(black, -1), "");
  std::string full;
  for (int x = 0; x < 4000; ++x) full += brailleChar(0xFF);
  EXPECT_EQ(renderBraille(black, 4000), full);
}

}  // namespace
}  // namespace inktyper
