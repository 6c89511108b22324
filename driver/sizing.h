// The driver's pure steps: completing the image name, reading size arguments
// and working out the picture's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/status.h"
#include "render/render.h"

namespace inktyper {

inline constexpr std::size_t kInputPathSize = 4096;  // a host path and its NUL
inline constexpr const char* kDefaultExtension = "pcx";
inline constexpr std::uint32_t kMaxSizeArgument = 65535;
// The widest line the renderer makes.
inline constexpr std::uint32_t kMaxXchars = kMaxLineChars;
// The widest ASCII picture: four sub-cells a character, as wide as the
// widest braille picture's dots.
inline constexpr std::uint32_t kMaxAsciiXchars = kMaxAsciiChars;

// Copies `typed` into `destination` and appends "." and `extension` when the
// part after the last directory separator ('\\' or '/') holds no dot. Returns
// false, leaving an empty string, when the result does not fit.
bool addDefaultExtension(const char* typed, const char* extension, std::span<char> destination);

// The decimal value of a size argument: blanks and tabs skipped, one sign,
// then digits up to the first non-digit; 0 when there is no digit. The
// magnitude saturates, far beyond any accepted size.
std::int64_t decimalValue(const char* text);

struct ImageSize {
  std::uint16_t width = 0;   // pixels, 1 to 65535
  std::uint16_t height = 0;  // scan lines, 1 to 65535
  bool shaded = false;       // grey or colour: only mixing takes it
};

// floor(xchars / width * height) as 64-bit-significand arithmetic gives it:
// the quotient and then the product each rounded to nearest, ties to even.
std::uint32_t proportionalHeight(std::uint32_t xchars, std::uint32_t width, std::uint32_t height);

struct PictureSize {
  std::uint32_t xchars = 0;  // 1 to kMaxXchars
  std::uint32_t ychars = 0;  // at least 1; above 65535 it cannot be made
  bool xcharsInvalid = false;
  bool ycharsInvalid = false;
  // What the warning on a refused argument names as used in its place.
  std::uint32_t xcharsInPlace = 0;
  std::uint32_t ycharsInPlace = 0;
};

// Sizes the picture from the image and the optional arguments (null when
// absent). An argument outside 1 to 65535 falls back to the image's size.
PictureSize sizePicture(ImageSize image, const char* xcharsArgument, const char* ycharsArgument);

// Sizes a braille picture, in characters of 2 x 4 dots, from the arguments
// read and checked as sizePicture reads them. A missing or refused xchars
// gives one dot per pixel, ceil(width / 2); a missing or refused ychars gives
// ceil(height / 4) when xchars gave one dot per pixel too, else
// floor(xchars * height / (2 * width)), at least 1, with xchars as typed.
// Above kMaxXchars across becomes kMaxXchars, after the height is worked out.
PictureSize sizeBraillePicture(ImageSize image, const char* xcharsArgument,
                               const char* ycharsArgument);

// Sizes an ASCII picture, in characters of 4 x 8 sub-cells, as
// sizeBraillePicture does: a missing or refused xchars gives ceil(width / 4);
// a missing or refused ychars gives ceil(height / 8) when xchars is missing
// or refused too, else floor(xchars * height / (2 * width)), at least 1.
// Above kMaxAsciiXchars across becomes kMaxAsciiXchars, after the height.
PictureSize sizeAsciiPicture(ImageSize image, const char* xcharsArgument,
                             const char* ycharsArgument);

}  // namespace inktyper
