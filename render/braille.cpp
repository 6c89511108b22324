// Braille lines: four rows of dots into characters of 2 x 4 dots, a byte of
// each row (four characters' dots) at a time through tables, no test per dot.
#include <bit>
#include <cstring>

#include "render/render.h"

namespace inktyper {
namespace {

// The bit of a character's pattern that shows the dot in `row` (0 to 3) of
// `column` (0 left, 1 right): the braille dots 1 to 8.
consteval std::uint32_t dotBit(std::uint32_t row, std::uint32_t column) {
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
// no dot, as the first bytes in memory of a word stored whole, and the count
// of them in its last byte, which the next character overwrites.
consteval std::uint32_t glyphOf(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                                std::uint32_t length) {
  if constexpr (std::endian::native == std::endian::little)
    return first | second << 8 | third << 16 | length << 24;
  return first << 24 | second << 16 | third << 8 | length;
}

consteval std::array<std::uint32_t, 256> makeGlyphs() {
  std::array<std::uint32_t, 256> glyphs{};
  glyphs[0] = glyphOf(' ', ' ', ' ', 1);
  for (std::uint32_t pattern = 1; pattern < 256; ++pattern)
    glyphs[pattern] = glyphOf(0xE2, 0xA0 + pattern / 64, 0x80 + pattern % 64, 3);
  return glyphs;
}

constexpr std::array<std::uint32_t, 256> kGlyphs = makeGlyphs();

// Stores the glyph of the low byte of `patterns` at `out`, four bytes, and
// moves past its own.
[[gnu::always_inline]] inline char* putGlyph(char* out, std::uint32_t patterns) {
  const std::uint32_t glyph = kGlyphs[patterns & 0xFFu];
  std::memcpy(out, &glyph, 4);
  if constexpr (std::endian::native == std::endian::little) return out + (glyph >> 24);
  return out + (glyph & 0xFFu);
}

// Eight bytes of a row, in any order: enough to tell dots from none.
std::uint64_t wordAt(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

}  // namespace

std::size_t renderBrailleRow(const DotRows& dotRows, std::int16_t xchars,
                             std::span<char, kBrailleTextSize> text) {
  if (xchars <= 0) return 0;
  const auto chars = static_cast<std::uint32_t>(xchars);
  std::uint32_t bytes = (chars + 3) / 4;
  // Locals: after a store through a char pointer the compiler must assume the
  // spans' pointers changed, and load them again.
  const std::array<const std::uint8_t*, kDotRowsPerLine> rows = {
      dotRows[0].data(), dotRows[1].data(), dotRows[2].data(), dotRows[3].data()};
  const auto patternsAt = [&rows](std::uint32_t b, std::uint8_t mask) {
    std::uint32_t patterns = 0;
    for (std::size_t row = 0; row < kDotRowsPerLine; ++row)
      patterns |= kDotsOfRow[row][static_cast<std::uint8_t>(rows[row][b] | mask)];
    return patterns;
  };
  // Whether bytes [b, b + count) of all four rows hold no dot, count 1 or 8.
  const auto blank = [&rows](std::uint32_t b, std::uint32_t count) {
    if (count == 1) return (rows[0][b] & rows[1][b] & rows[2][b] & rows[3][b]) == 0xFF;
    return (wordAt(rows[0] + b) & wordAt(rows[1] + b) & wordAt(rows[2] + b) &
            wordAt(rows[3] + b)) == ~std::uint64_t{0};
  };
  // The dot bits of the last byte after its characters' dots read as no dot.
  const auto spare = static_cast<std::uint8_t>(0xFFu >> (2 * (chars - (bytes - 1) * 4)));

  // The line ends in the last byte that holds a dot: the blank ones after it,
  // eight at a time while they last, are never drawn.
  std::uint32_t lastPatterns = patternsAt(bytes - 1, spare);
  if (lastPatterns == 0) {
    --bytes;
    while (bytes >= 8 && blank(bytes - 8, 8)) bytes -= 8;
    while (bytes > 0 && blank(bytes - 1, 1)) --bytes;
    if (bytes == 0) return 0;
    lastPatterns = patternsAt(bytes - 1, 0);
  }

  char* const start = text.data();
  char* out = start;
  for (std::uint32_t b = 0; b + 1 < bytes; ++b) {
    // Paper, eight whole bytes at a time: 32 blanks.
    if ((b & 7) == 0 && b + 8 < bytes && blank(b, 8)) {
      std::memset(out, ' ', 32);
      out += 32;
      b += 7;
      continue;
    }
    if (blank(b, 1)) {
      constexpr std::uint32_t kFourBlanks = 0x20202020u;
      std::memcpy(out, &kFourBlanks, 4);
      out += 4;
      continue;
    }
    const std::uint32_t patterns = patternsAt(b, 0);
    out = putGlyph(out, patterns);
    out = putGlyph(out, patterns >> 8);
    out = putGlyph(out, patterns >> 16);
    out = putGlyph(out, patterns >> 24);
  }
  // The last byte holds a dot: its blanks after the last one are dropped.
  for (std::uint32_t c = 0; c < 4 && (lastPatterns >> (8 * c)) != 0; ++c)
    out = putGlyph(out, lastPatterns >> (8 * c));
  return static_cast<std::size_t>(out - start);
}

}  // namespace inktyper
