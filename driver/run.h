// One run of the program: the command line, the header test, the sizing and
// the conversion, with every message and the exit status.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/sizing.h"
#include "imaging/imaging.h"
#include "render/render.h"
#include "scaling/mix.h"
#include "scaling/shade.h"

namespace inktyper {

inline constexpr std::uint16_t kFileBufferSize = 10000;
// Mixing reads the image's data in pieces of this many bytes, as cat does:
// a large image costs few reads.
inline constexpr std::size_t kMixReadSize = std::size_t{1} << 17;
// The picture leaves in writes of this many bytes, the last one aside.
inline constexpr std::size_t kPictureChunk = std::size_t{1} << 16;

// The run's fixed storage. The program keeps one in static storage; the
// kit reads files through fileBuffer, and the scaler borrows its end.
struct RunBuffers {
  std::array<char, kInputPathSize> inputPath{};
  std::array<std::uint8_t, kFileBufferSize> fileBuffer{};
  std::array<std::uint8_t, kRowBitsSize> rowBits{};
  // The four rows of dots under one braille line.
  std::array<std::array<std::uint8_t, kDotRowBytes>, kDotRowsPerLine> dotRows{};
  // The eight rows of sub-cells under one ASCII line.
  std::array<std::array<std::uint8_t, kDotRowBytes>, kSubCellRowsPerLine> subCellRows{};
  // The glyphs of the cells met so far in the ASCII lines.
  AsciiMemo asciiMemo{};
  // Picture lines, each rendered in place after the one before: a chunk and
  // room for one longest line past it.
  std::array<char, kPictureChunk + std::max(kRowTextSize, kBrailleTextSize)> pictureText{};
  // Where mixing reads the image on from once the header is in.
  std::array<std::uint8_t, kMixReadSize> mixInput{};
  // Mixing's storage (--mix): one scan line, the counts of the cells of one
  // row of the picture, and that row.
  alignas(64) std::array<std::uint8_t, kMixLineBytes> mixLine{};
  alignas(64) std::array<std::uint64_t, kMixPlaneWords> mixPlanes{};
  alignas(64) std::array<std::uint8_t, kMixLaneBytes> mixLanes{};
  std::array<std::uint8_t, kMixRowBytes> mixDecided{};
  std::array<std::uint8_t, kMixRowBytes> mixRow{};
  // Shade mixing's storage (grey and colour images, --mix=dither): the sums
  // of one row of cells, its values, the errors carried to two rows, a
  // target row, and the readers' lines and tables.
  std::array<std::uint32_t, kDarknessLineBytes> shadeColumns{};
  std::array<std::uint64_t, kShadeMaxWidth> shadeSums{};
  std::array<std::uint8_t, kShadeMaxWidth> shadeValues{};
  std::array<std::int16_t, 2 * (kShadeMaxWidth + 2)> shadeErrors{};
  std::array<std::uint8_t, kShadeRowBytes> shadeRow{};
  std::array<std::uint8_t, kDarknessLineBytes> darknessLine{};
  std::array<std::uint8_t, kDepthLineBytes> depthLine{};
  std::array<std::uint8_t, kLevelTableBytes> levelTable{};
};

// The mixing storage of `buffers`, as mixBitLines takes it.
MixBuffers mixBuffersOf(RunBuffers& buffers);
// The shade mixing storage of `buffers`, as mixShadeLines takes it.
ShadeBuffers shadeBuffersOf(RunBuffers& buffers);

// Runs the program on its arguments (argv[0] is its name), writing the usage
// text or the picture to `out` and everything else to `err`. Returns the exit
// status: 0 after --help, -h or --version that were written; 1 after the usage
// text for no image and after a failure; else the status of the target's
// release.
int runInktyper(int argc, const char* const* argv, RunBuffers& buffers, std::FILE* out,
                std::FILE* err);

// Reads row `row` of the picture into `rowBits` (at least the stride), every
// bit flipped when `invert` is set, so that black pixels print as blanks.
Status readPictureRow(const MonoBitmap& target, std::uint32_t row, bool invert,
                      std::span<std::uint8_t> rowBits);

}  // namespace inktyper
