// Grey images for the shade tests: darkness per pixel, written as the
// netpbm and PCX files the program reads, and the pictures the mixing rules
// make of them, worked out here pixel by pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/mix_reference.h"  // the cell of each character
#include "tests/support/pcx_writer.h"

namespace inktyper::testing {

// Darkness per pixel, row after row: 0 white, 255 black.
struct Shades {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> dark;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
    return dark[std::size_t{y} * width + x];
  }
};

// The darkness of 8-bit components, and of one laid over white.
inline std::uint32_t lumaDarkness(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 255 - ((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}
inline std::uint32_t overWhiteOf(std::uint32_t c, std::uint32_t a) {
  return (c * a + 255 * (255 - a) + 127) / 255;
}

// A raw PGM of maxval 255 of `shades`.
inline Bytes pgmOf(const Shades& shades) {
  const std::string head =
      "P5\n" + std::to_string(shades.width) + " " + std::to_string(shades.height) + "\n255\n";
  Bytes file(head.begin(), head.end());
  for (std::uint8_t d : shades.dark) file.push_back(static_cast<std::uint8_t>(255 - d));
  return file;
}

// An 8-bit, one-plane PCX of `shades` without a palette: the index is the grey level.
inline Bytes greyPcxOf(const Shades& shades) {
  PcxFields fields = monoFields(static_cast<int>(shades.width), static_cast<int>(shades.height));
  fields.bitsPerPixel = 8;
  fields.bytesPerLine = static_cast<std::uint16_t>(shades.width + (shades.width & 1));
  Bytes lines;
  for (std::uint32_t y = 0; y < shades.height; ++y) {
    for (std::uint32_t x = 0; x < fields.bytesPerLine; ++x)
      lines.push_back(x < shades.width ? static_cast<std::uint8_t>(255 - shades.at(x, y)) : 0);
  }
  return concat(pcxHeader(fields), encodeRuns(lines));
}

struct ShadeLevel {
  bool line = true;
  std::uint32_t percent = 0;
  bool dither = false;
};

// The picture mixing prints of `shades`: with `line` or a percentage a
// character is ink when enough of its cell's pixels are ink (darkness 128 or
// more); with `dither` it takes its cell's mean and the errors carried to it
// (7/16 on, 3/16, 5/16 and 1/16 below, each floored). --invert takes each
// darkness d as 255 - d. Lines trimmed as every picture is.
inline std::string shadePicture(const Shades& shades, std::uint32_t xchars, std::uint32_t ychars,
                                ShadeLevel level, bool invert) {
  std::vector<std::int32_t> below(xchars + 2, 0);
  std::string text;
  for (std::uint32_t i = 0; i < ychars; ++i) {
    const Cell rows = cellOf(i, shades.height, ychars, false);
    std::vector<std::int32_t> here(below);
    std::fill(below.begin(), below.end(), 0);
    std::int32_t carry = 0;
    std::string line;
    for (std::uint32_t k = 0; k < xchars; ++k) {
      const Cell columns = cellOf(k, shades.width, xchars, true);
      std::uint64_t sum = 0;
      std::uint64_t ink = 0;
      for (std::uint64_t y = rows.first; y < rows.end; ++y) {
        for (std::uint64_t x = columns.first; x < columns.end; ++x) {
          const std::uint32_t d =
              invert
                  ? 255u - shades.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))
                  : shades.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
          sum += d;
          ink += d >= 128 ? 1 : 0;
        }
      }
      const std::uint64_t width = columns.end - columns.first;
      const std::uint64_t height = rows.end - rows.first;
      bool inked = false;
      if (level.dither) {
        const auto v = static_cast<std::int32_t>(sum / (width * height)) + carry + here[k + 1];
        inked = v >= 128;
        const std::int32_t e = inked ? v - 255 : v;
        carry = (7 * e) >> 4;
        below[k] += (3 * e) >> 4;
        below[k + 1] += (5 * e) >> 4;
        below[k + 2] += e >> 4;
      } else {
        const bool enough = level.line ? 2 * ink >= std::min(width, height)
                                       : 100 * ink >= level.percent * width * height;
        inked = ink >= 1 && enough;
      }
      line += inked ? '*' : ' ';
    }
    below.front() = 0;
    below.back() = 0;
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return text;
}

}  // namespace inktyper::testing
