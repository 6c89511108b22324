// Turning one packed row of the picture into one line of text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace inktyper {

inline constexpr char kBlackChar = '*';
inline constexpr char kWhiteChar = ' ';

// The longest line, and the row bytes it is made from.
inline constexpr std::int16_t kMaxLineChars = 4000;
inline constexpr std::size_t kRowBitsSize = 502;   // a 500-byte stride and slack
inline constexpr std::size_t kRowTextSize = 4002;  // a line, its NUL and slack

// Renders `xchars` pixels of `rowBits` (a clear bit is black) into `rowText`
// as '*' and ' ', drops the trailing blanks, terminates the line with a NUL
// and returns its length. Reads only the first ceil(xchars / 8) bytes, and in
// the last of them only the bits of pixels; xchars of 0 or less gives "".
// The caller keeps xchars at or below kMaxLineChars.
std::size_t renderRow(std::span<const std::uint8_t, kRowBitsSize> rowBits, std::int16_t xchars,
                      std::span<char, kRowTextSize> rowText);

// Braille lines: each character shows 2 x 4 dots, four rows of dots a line.
inline constexpr std::size_t kDotRowsPerLine = 4;
// One row of dots under the widest line: a 1000-byte stride (8000 dots) and slack.
inline constexpr std::size_t kDotRowBytes = 1002;
// The widest braille line, three bytes a character, then its newline and slack.
inline constexpr std::size_t kBrailleTextSize = std::size_t{kMaxLineChars} * 3 + 2;
using DotRows = std::array<std::span<const std::uint8_t, kDotRowBytes>, kDotRowsPerLine>;

// Renders `xchars` characters from four packed rows of dots, top row first
// (a clear bit is a dot, as in renderRow), into `text`: character x shows the
// dots of columns 2x and 2x + 1, the left column's top three as bits 0 to 2
// of U+2800 + bits, the right column's as bits 3 to 5, the bottom row's as
// bits 6 and 7, written as three bytes of UTF-8; a character without a dot
// is a blank. Drops the trailing blanks and returns the line's length in
// bytes, writing no terminator. Reads only the first ceil(xchars / 4) bytes of
// each row, and in the last of them only the bits of dots; xchars of 0 or
// less gives "". The caller keeps xchars at or below kMaxLineChars.
std::size_t renderBrailleRow(const DotRows& dotRows, std::int16_t xchars,
                             std::span<char, kBrailleTextSize> text);

// ASCII lines: each character shows 4 x 8 sub-cells, eight rows of them a
// line, by the printable glyph whose shape is nearest their ink.
inline constexpr std::size_t kSubCellRowsPerLine = 8;
// The widest ASCII line: 8000 sub-cells, what a row of dots holds.
inline constexpr std::int16_t kMaxAsciiChars = 2000;
using SubCellRows = std::array<std::span<const std::uint8_t, kDotRowBytes>, kSubCellRowsPerLine>;

// A glyph and the sub-cells of its cell it inks: row r (0 the top) in bits
// 31 - 4r down to 28 - 4r, the leftmost sub-cell in the highest of them.
struct AsciiGlyph {
  char glyph;
  std::uint32_t mask;
};

// The glyphs an ASCII line is made of, in the order that settles ties; a
// glyph may stand more than once, with another mask.
std::span<const AsciiGlyph> asciiGlyphs();

// How far apart a cell's ink and a glyph's mask are: four times the
// sub-cells of each not within one sub-cell (across, down or aslant) of the
// other's ink, plus the sub-cells of the blocks of 2 x 2 inked in one and
// not the other, plus the difference of their counts of ink, plus the sub-cells
// inked in one and not the other.
std::uint32_t asciiDistance(std::uint32_t cell, std::uint32_t mask);

// The character for a cell of ink laid out as a glyph's mask: a blank for
// none, else the glyph of the first mask at the least asciiDistance.
char asciiGlyphOf(std::uint32_t cell);

// The glyphs of cells met before, kept for the cells of later lines: a
// picture repeats its strokes. Zero-filled it holds none, since a cell
// without ink is never looked up. A glyph search that a run picks afresh
// chooses the same glyphs, so a memo outlives a change of way.
inline constexpr std::uint32_t kAsciiMemoBits = 12;
struct AsciiMemo {
  std::array<std::uint32_t, std::size_t{1} << kAsciiMemoBits> cells{};
  std::array<char, std::size_t{1} << kAsciiMemoBits> glyphs{};
};

// Renders `xchars` characters from eight packed rows of sub-cells, top row
// first (a clear bit is ink, as in renderRow), into `text`: character x shows
// the sub-cells of columns 4x to 4x + 3, as asciiGlyphOf chooses. Drops the
// trailing blanks and returns the line's length, writing no terminator. Reads
// only the first ceil(xchars / 2) bytes of each row, and in the last of them
// only the bits of sub-cells; xchars of 0 or less gives "". Looks each cell
// up in `memo` first, and keeps there the glyph of each it searched for. The
// caller keeps xchars at or below kMaxAsciiChars.
std::size_t renderAsciiRow(const SubCellRows& subCellRows, std::int16_t xchars,
                           std::span<char, kRowTextSize> text, AsciiMemo& memo);

// Writes one character for each of the top `count` bits of `byte`, at most 8,
// then a NUL. A count of 0 or less writes only the NUL; `out` has room for
// that many characters and the NUL.
void expandByte(char* out, std::uint8_t byte, std::int16_t count);

}  // namespace inktyper
