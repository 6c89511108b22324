// Braille lines: four rows of dots into characters of 2 x 4 dots, a byte of
// each row (four characters' dots) at a time through tables, no test per dot.
#include <cstring>

#include "render/render.h"

namespace inktyper {
namespace {

// The bit of a character's pattern that shows the dot in `row` (0 to 3) of
// `column` (0 left, 1 right): the braille dots 1 to 8.
constexpr std::uint32_t dotBit(std::uint32_t row, std::uint32_t column) {
  return row < 3 ? row + 3 * column : 6 + column;
}

// For each stored byte of dot row `row`, the dots it gives the four
// characters it spans, one pattern byte each, the first character lowest. A
// clear bit is a dot.
consteval std::array<std::uint32_t, 256> dotsOfRow(std::uint32_t row) {
  std::array<std::uint32_t, 256> dots{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t patterns = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      if ((byte & (0x80u >> bit)) != 0) continue;
      patterns |= (1u << dotBit(row, bit % 2)) << (8 * (bit / 2));
    }
    dots[byte] = patterns;
  }
  return dots;
}

constexpr std::array<std::array<std::uint32_t, 256>, kDotRowsPerLine> kDotsOfRow = {
    dotsOfRow(0), dotsOfRow(1), dotsOfRow(2), dotsOfRow(3)};

// Each pattern as it is written: U+2800 + pattern in UTF-8, or one blank for
// no dot; four bytes are always copied, the length says how many count.
struct Glyph {
  std::array<char, 4> bytes;
  std::uint32_t length;
};

consteval std::array<Glyph, 256> makeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  glyphs[0] = {{' ', ' ', ' ', ' '}, 1};
  for (std::uint32_t pattern = 1; pattern < 256; ++pattern) {
    glyphs[pattern] = {{static_cast<char>(0xE2), static_cast<char>(0xA0 + pattern / 64),
                        static_cast<char>(0x80 + pattern % 64), ' '},
                       3};
  }
  return glyphs;
}

constexpr std::array<Glyph, 256> kGlyphs = makeGlyphs();

}  // namespace

std::size_t renderBrailleRow(const DotRows& dotRows, std::int16_t xchars,
                             std::span<char, kBrailleTextSize> text) {
  if (xchars <= 0) return 0;
  const auto chars = static_cast<std::uint32_t>(xchars);
  const std::uint32_t bytes = (chars + 3) / 4;
  // The dot bits of the last byte after its characters' dots read as no dot.
  const auto spare = static_cast<std::uint8_t>(0xFFu >> (2 * (chars - (bytes - 1) * 4)));

  char* const start = text.data();
  char* out = start;
  std::size_t end = 0;  // the line's length up to its last character with a dot
  for (std::uint32_t b = 0; b < bytes; ++b) {
    const std::uint8_t mask = b + 1 == bytes ? spare : 0;
    std::uint32_t patterns = 0;
    for (std::size_t row = 0; row < kDotRowsPerLine; ++row)
      patterns |= kDotsOfRow[row][static_cast<std::uint8_t>(dotRows[row][b] | mask)];
    if (patterns == 0) {
      // Paper: four blanks, which stay only if a dot follows.
      std::memcpy(out, "    ", 4);
      out += 4;
      continue;
    }
    for (std::uint32_t c = 0; c < 4; ++c, patterns >>= 8) {
      const Glyph& glyph = kGlyphs[patterns & 0xFFu];
      std::memcpy(out, glyph.bytes.data(), 4);
      out += glyph.length;
      end = glyph.length == 3 ? static_cast<std::size_t>(out - start) : end;
    }
  }
  return end;
}

}  // namespace inktyper
