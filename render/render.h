// Turning one packed row of the picture into one line of text.
#pragma once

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

// Writes one character for each of the top `count` bits of `byte`, at most 8,
// then a NUL. A count of 0 or less writes only the NUL; `out` has room for
// that many characters and the NUL.
void expandByte(char* out, std::uint8_t byte, std::int16_t count);

}  // namespace inktyper
