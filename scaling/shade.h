// Mixing by shade: each target pixel decided from the darkness of its cell
// of a grey or colour image (or of any image, by dithering). Lines of
// darkness are summed into the cells of one target row as the reader hands
// them over; the image is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/imaging.h"
#include "imaging/reader.h"
#include "scaling/mix.h"

namespace inktyper {

// The widest target: a dot bitmap of 2 x 4000 dots.
inline constexpr std::size_t kShadeMaxWidth = 8000;
// One target row of kShadeMaxWidth pixels: its stride and slack.
inline constexpr std::size_t kShadeRowBytes = kShadeMaxWidth / 8 + 2;

// The fixed storage shade mixing works in, lent by the caller; each span
// holds at least what its comment says.
struct ShadeBuffers {
  std::span<std::uint32_t> columns;  // kDarknessLineBytes: each pixel column's darkness or
                                     // ink over the lines of one row of cells
  std::span<std::uint64_t> sums;     // kShadeMaxWidth: a cell's darkness or ink over its lines
  std::span<std::uint8_t> values;    // kShadeMaxWidth: one target row's means or decisions
  std::span<std::int16_t> errors;    // 2 x (kShadeMaxWidth + 2): errors carried to two rows
  std::span<std::uint8_t> row;       // kShadeRowBytes: a target row's bits
  DarknessBuffers darkness;          // the readers' storage
};

// Reads the image of `reader` as darkness and sets every pixel of `target`
// (at most kShadeMaxWidth wide). Cells are as mixBitLines has them. With `line` or a percentage a
// cell is ink when enough of its pixels are ink (darkness 128 or more); with `dither` each target
// pixel takes its cell's mean darkness and error diffusion from the top left decides it. With
// `invert` each darkness d counts as 255 - d. Each line is added to its pixel columns; a row of
// cells sums its columns once complete. A pixel the data never reach is white; ink is stored to
// print as '*' once read with the same `invert`. Fails with the reader's status, or
// rowBufferTooSmall when the target is wider than the lent rows hold.
Status mixShadeLines(ImageReader& reader, MixLevel level, bool invert, const ShadeBuffers& buffers,
                     MonoBitmap& target);

// Reads the image of `reader` as darkness and sets the rows
// of `target` (at most kShadeMaxWidth wide) that the data reach, each target
// pixel a copy of one image pixel, taken as scaleBitmap takes it: ink
// (stored as a clear bit) where the darkness is 128 or more. Only the image
// lines a target row takes are packed and resampled; the rows the data never
// reach are left as the target was made. `packedLine` holds one scan line of
// bits (kMixLineBytes) and `row` one target row (kShadeRowBytes). Fails with
// the reader's status, or rowBufferTooSmall when a buffer is too small.
Status sampleShadeLines(ImageReader& reader, const DarknessBuffers& buffers,
                        std::span<std::uint8_t> packedLine, std::span<std::uint8_t> row,
                        MonoBitmap& target);

}  // namespace inktyper
