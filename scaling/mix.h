// Mixing: each pixel of the target decided from how many black pixels its
// cell of a black-and-white image holds. The image's reader hands it over one
// line (or one line's spans and runs) at a time, straight into the counts of
// the cells it crosses, and it is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/cpu.h"  // the ink counts a test or a fuzzer picks
#include "imaging/imaging.h"
#include "imaging/reader.h"

namespace inktyper {

// How much ink a cell needs to print as ink.
struct MixLevel {
  bool line = true;          // half of what a line one pixel thick across the cell holds
  std::uint8_t percent = 0;  // else this share of the cell's pixels, 0 to 100
  bool dither = false;       // each pixel from its cell's mean darkness and the error
                             // carried to it (mixShadeLines only)
};

// One scan line of the widest image: 65535 pixels in 8192 bytes.
inline constexpr std::size_t kMixLineBytes = 8192;
// The ink of each pixel column, counted over the scan lines of one target
// row in bit planes: up to 16 planes (65535 lines) for each of a line's 1024
// 64-bit words, and one word more; or the counts of a row of up to 8000
// cells and of one line, and a word for each byte of a line.
inline constexpr std::size_t kMixPlaneWords = std::size_t{16} * 1025 + 8001;
// A byte count for each of up to 8000 cells, and room for a last block.
inline constexpr std::size_t kMixLaneBytes = 8192;
// One row of up to 8000 target pixels (a braille picture's dots): a
// 1000-byte stride and slack.
inline constexpr std::size_t kMixRowBytes = 1002;

// The fixed storage mixing works in, lent by the caller; each span holds at
// least the bytes or words its constant above says.
struct MixBuffers {
  std::span<std::uint8_t> line;     // kMixLineBytes, 8-byte aligned
  std::span<std::uint64_t> planes;  // kMixPlaneWords
  std::span<std::uint8_t> lanes;    // kMixLaneBytes
  std::span<std::uint8_t> decided;  // kMixRowBytes: the cells of one row
  std::span<std::uint8_t> row;      // kMixRowBytes: that row resampled to the target's width
};

// Reads the lines of the black-and-white image of `reader` and sets every
// pixel of `target` (at most 8000 pixels wide) from the ink of its cell. Ink is the black pixels
// (clear bits), or with `invert` the white ones (set bits); a pixel the data never reach is white.
// A target pixel that gets enough ink for `level` is stored so that it prints as '*' once read with
// the same `invert`.
//
// On an axis that the target shrinks, target pixel k covers the image's
// pixels floor(k * S / T) up to floor((k + 1) * S / T), S and T the sizes on
// that axis; on an axis it keeps or enlarges, the one pixel scaleBitmap takes
// for k, so that the result then equals scaleBitmap's. Fails with the
// reader's status when reading fails, or rowBufferTooSmall when the target
// is wider than the lent rows hold.
Status mixBitLines(ImageReader& reader, MixLevel level, bool invert, const MixBuffers& buffers,
                   MonoBitmap& target);

}  // namespace inktyper
