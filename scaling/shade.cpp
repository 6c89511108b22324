// Mixing lines of darkness: each line is summed into the cells of the target
// row it belongs to, as darkness for dithering or as ink pixels for the
// other levels; a row of cells is decided once its last line is in.
#include "scaling/shade.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace inktyper {
namespace {

// The least ink that makes a cell of `width` x `height` pixels print as ink,
// as the 1-bit mixer counts it.
std::uint64_t inkNeeded(MixLevel level, std::uint32_t width, std::uint32_t height) {
  if (level.line) return std::max<std::uint64_t>(1, (std::min(width, height) + 1) / 2);
  const std::uint64_t share = std::uint64_t{level.percent} * width * height;
  return std::max<std::uint64_t>(1, (share + 99) / 100);
}

// Steps through the edges floor(k * larger / smaller), one call a step.
class Edges {
 public:
  Edges(std::uint32_t larger, std::uint32_t smaller)
      : step_(larger / smaller), leftover_(larger % smaller), smaller_(smaller) {}
  // The size of the next step.
  std::uint32_t next() {
    accumulator_ += leftover_;
    if (accumulator_ < smaller_) return step_;
    accumulator_ -= smaller_;
    return step_ + 1;
  }

 private:
  std::uint32_t step_;
  std::uint32_t leftover_;
  std::uint32_t smaller_;
  std::uint32_t accumulator_ = 0;
};

class ShadeMixer final : public DarknessSink {
 public:
  ShadeMixer(std::uint32_t width, std::uint32_t height, MixLevel level, bool invert,
             const ShadeBuffers& buffers, MonoBitmap& target)
      : width_(width),
        height_(height),
        level_(level),
        invert_(invert),
        cells_(std::min<std::uint32_t>(width, target.width)),
        groups_(std::min<std::uint32_t>(height, target.height)),
        columns_(buffers.columns.data()),
        sums_(buffers.sums.data()),
        values_(buffers.values.data()),
        errors_(buffers.errors),
        row_(buffers.row),
        target_(target),
        lineEdges_(height, groups_),
        rowEdges_(target.height, groups_) {
    std::memset(columns_, 0, std::size_t{width} * sizeof *columns_);
    std::fill(errors_.begin(), errors_.end(), std::int16_t{0});
    groupEnd_ = lineEdges_.next();
    rowEnd_ = rowEdges_.next();
  }

  void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) override {
    if (status_ != Status::ok || line >= height_ || darkness.size() < width_) return;
    linesDone_ = line + 1;
    if (level_.dither)
      addLine<false>(darkness.data());
    else
      addLine<true>(darkness.data());
    if (linesDone_ == groupEnd_) endGroup(0);
  }

  // Decides the rows of cells the data ended inside or never reached, their
  // missing pixels white.
  Status finish() {
    while (status_ == Status::ok && group_ < groups_)
      endGroup(groupEnd_ - std::max(linesDone_, groupStart_));
    return status_;
  }

  // The scan lines of a one-plane indexed image come as lines of indices:
  // `darkness` gives each index's, folded here with the level and `invert`
  // into what the index adds to its column.
  void takeIndices(const std::array<std::uint8_t, 256>& darkness) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t d = invert_ ? darkness[i] ^ 0xFFu : darkness[i];
      adds_[i] = static_cast<std::uint8_t>(level_.dither ? d : d >> 7);
    }
    white_ = !invert_ ? 0 : level_.dither ? 255 : 1;
  }

  // Adds a line of `reached` indices to the columns; the pixels past them are white.
  void indexLine(std::uint32_t line, const std::uint8_t* indices, std::uint32_t reached) {
    if (status_ != Status::ok || line >= height_) return;
    linesDone_ = line + 1;
    std::uint32_t* const columns = columns_;
    const std::uint8_t* const adds = adds_.data();
    const std::size_t count = std::min(reached, width_);
    // Sixteen pixels of one index that adds nothing, as paper is, are
    // passed over together.
    std::size_t x = 0;
    for (; x + 16 <= count; x += 16) {
      std::uint64_t first = 0;
      std::uint64_t second = 0;
      std::memcpy(&first, indices + x, 8);
      std::memcpy(&second, indices + x + 8, 8);
      const std::uint64_t same = std::uint64_t{indices[x]} * 0x0101010101010101u;
      if (first == same && second == same && adds[indices[x]] == 0) continue;
      for (std::size_t k = 0; k < 16; ++k) columns[x + k] += adds[indices[x + k]];
    }
    for (; x < count; ++x) columns[x] += adds[indices[x]];
    if (white_ != 0)
      for (x = count; x < width_; ++x) columns[x] += white_;
    if (linesDone_ == groupEnd_) endGroup(0);
  }

 private:
  // Adds each pixel's darkness, or whether it is ink, to its column.
  template <bool kInk>
  void addLine(const std::uint8_t* darkness) {
    std::uint32_t* const columns = columns_;
    const std::size_t width = width_;
    if (invert_) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t d = darkness[x] ^ 0xFFu;
        columns[x] += kInk ? d >> 7 : d;
      }
    } else {
      // Paper adds nothing: sixteen pixels of it are passed over together.
      std::size_t x = 0;
      for (; x + 16 <= width; x += 16) {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::memcpy(&first, darkness + x, 8);
        std::memcpy(&second, darkness + x + 8, 8);
        if ((first | second) == 0) continue;
        for (std::size_t k = 0; k < 16; ++k) {
          const std::uint32_t d = darkness[x + k];
          columns[x + k] += kInk ? d >> 7 : d;
        }
      }
      for (; x < width; ++x) {
        const std::uint32_t d = darkness[x];
        columns[x] += kInk ? d >> 7 : d;
      }
    }
  }

  // Sums the columns of each cell into its count, and clears them.
  void sumColumns(std::uint32_t lines) {
    if (cells_ == width_) {
      for (std::uint32_t x = 0; x < width_; ++x) sums_[x] = columns_[x];
      std::memset(columns_, 0, std::size_t{width_} * sizeof *columns_);
      return;
    }
    // A cell of at most `widest` columns of `lines` pixels each: its sum fits
    // 32 bits unless the cells are huge.
    const std::uint64_t widest = width_ / cells_ + 1;
    const bool narrow = 255 * widest * lines <= UINT32_MAX;
    Edges edges(width_, cells_);
    std::uint32_t* in = columns_;
    for (std::uint32_t cell = 0; cell < cells_; ++cell) {
      const std::uint32_t cellWidth = edges.next();
      if (narrow) {
        std::uint32_t sum = 0;
        for (std::uint32_t x = 0; x < cellWidth; ++x) sum += in[x];
        sums_[cell] = sum;
      } else {
        std::uint64_t sum = 0;
        for (std::uint32_t x = 0; x < cellWidth; ++x) sum += in[x];
        sums_[cell] = sum;
      }
      std::memset(in, 0, std::size_t{cellWidth} * sizeof *in);
      in += cellWidth;
    }
  }

  // Decides the cells of the row whose last `missing` lines the data never
  // reached and writes the target rows they fill.
  void endGroup(std::uint32_t missing) {
    const std::uint32_t lines = groupEnd_ - groupStart_;
    sumColumns(lines);
    // What a white pixel adds: darkness 0, or 255 and ink when inverted.
    const std::uint64_t white = !invert_ ? 0 : level_.dither ? 255 : 1;
    Edges edges(width_, cells_);
    for (std::uint32_t cell = 0; cell < cells_; ++cell) {
      const std::uint32_t cellWidth = cells_ == width_ ? 1 : edges.next();
      const std::uint64_t total = sums_[cell] + white * missing * cellWidth;
      sums_[cell] = level_.dither ? total / (std::uint64_t{cellWidth} * lines)
                                  : std::uint64_t{total >= inkNeeded(level_, cellWidth, lines)};
    }
    // Where the columns do not shrink, each target column takes the image
    // column scaleBitmap takes for it, whose fraction is carried one step early.
    const std::uint32_t columns = target_.width;
    if (cells_ == columns) {
      for (std::uint32_t k = 0; k < columns; ++k) values_[k] = static_cast<std::uint8_t>(sums_[k]);
    } else {
      const std::uint64_t image = cells_;
      const std::uint64_t picture = columns;
      for (std::uint64_t k = 0; k < picture; ++k) {
        const std::uint64_t x = ((k + picture / image + 1) * image + picture - 1) / picture - 2;
        values_[k] = static_cast<std::uint8_t>(sums_[std::min(x, image - 1)]);
      }
    }
    for (std::uint32_t row = rowStart_; row < rowEnd_ && status_ == Status::ok; ++row) {
      if (level_.dither)
        ditherRow();
      else
        packRow();
      status_ = putBitmapRow(target_, row, row_);
    }
    ++group_;
    groupStart_ = groupEnd_;
    rowStart_ = rowEnd_;
    if (group_ == groups_) return;
    groupEnd_ += lineEdges_.next();
    rowEnd_ += rowEdges_.next();
  }

  // Stores one bit a pixel, ink so that it prints as '*' once read with the
  // same `invert`; a last byte's spare bits clear.
  void store(std::uint32_t k, bool ink) {
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (k & 7));
    if (ink == invert_)
      row_[k >> 3] = static_cast<std::uint8_t>(row_[k >> 3] | bit);
    else
      row_[k >> 3] = static_cast<std::uint8_t>(row_[k >> 3] & ~bit);
  }

  void packRow() {
    std::memset(row_.data(), 0, row_.size());
    for (std::uint32_t k = 0; k < target_.width; ++k) store(k, values_[k] != 0);
  }

  // Error diffusion: each pixel's error goes 7/16 to the next in its row and
  // 3/16, 5/16 and 1/16 to the three below, each share floored; shares past
  // the edges are dropped.
  void ditherRow() {
    std::memset(row_.data(), 0, row_.size());
    const std::uint32_t columns = target_.width;
    const std::size_t span = std::size_t{columns} + 2;
    std::int16_t* const here = errors_.data() + (useSecond_ ? span : 0);
    std::int16_t* const below = errors_.data() + (useSecond_ ? 0 : span);
    std::int32_t carry = 0;
    for (std::uint32_t k = 0; k < columns; ++k) {
      const std::int32_t v = std::int32_t{values_[k]} + carry + here[k + 1];
      const bool ink = v >= 128;
      const std::int32_t e = ink ? v - 255 : v;
      carry = (7 * e) >> 4;
      below[k] = static_cast<std::int16_t>(below[k] + ((3 * e) >> 4));
      below[k + 1] = static_cast<std::int16_t>(below[k + 1] + ((5 * e) >> 4));
      below[k + 2] = static_cast<std::int16_t>(below[k + 2] + (e >> 4));
      store(k, ink);
    }
    // The row below becomes the next row; this one is cleared for the row after.
    below[0] = 0;
    below[columns + 1] = 0;
    std::fill(here, here + span, std::int16_t{0});
    useSecond_ = !useSecond_;
  }

  const std::uint32_t width_;
  const std::uint32_t height_;
  const MixLevel level_;
  const bool invert_;
  const std::uint32_t cells_;   // across: the target's width where it shrinks, else the image's
  const std::uint32_t groups_;  // rows of cells: likewise
  std::uint32_t* const columns_;
  std::uint64_t* const sums_;
  std::uint8_t* const values_;
  const std::span<std::int16_t> errors_;
  const std::span<std::uint8_t> row_;
  MonoBitmap& target_;
  Edges lineEdges_;
  Edges rowEdges_;

  // The row of cells being summed: lines [groupStart_, groupEnd_) of the
  // image, rows [rowStart_, rowEnd_) of the target.
  std::uint32_t group_ = 0;
  std::uint32_t groupStart_ = 0;
  std::uint32_t groupEnd_ = 0;
  std::uint32_t rowStart_ = 0;
  std::uint32_t rowEnd_ = 0;
  std::uint32_t linesDone_ = 0;
  bool useSecond_ = false;
  // Taking indices: what each index adds to its column, and each white pixel.
  std::array<std::uint8_t, 256> adds_{};
  std::uint32_t white_ = 0;  // the errors carried to this row are in the second half
  Status status_ = Status::ok;
};

// Hands each scan line of indices, decoded into `raw`, to the mixer.
class IndexLines final : public ScanLineSink {
 public:
  IndexLines(ShadeMixer& mixer, std::span<std::uint8_t> raw) : mixer_(mixer), raw_(raw.data()) {}
  std::uint8_t* lineStart(std::uint32_t /*line*/) override { return raw_; }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    mixer_.indexLine(line, raw_, written);
  }

 private:
  ShadeMixer& mixer_;
  std::uint8_t* const raw_;
};

}  // namespace

Status mixShadeLines(ByteSource& source, const ImageFormat& format, std::uint16_t width,
                     std::uint16_t height, MixLevel level, bool invert, const ShadeBuffers& buffers,
                     MonoBitmap& target) {
  if (!target.live) return Status::notLiveBitmap;
  if (width == 0 || height == 0 || target.width == 0 || target.height == 0)
    return Status::emptyScaleSize;
  if (target.width > kShadeMaxWidth || buffers.columns.size() < width ||
      buffers.sums.size() < kShadeMaxWidth || buffers.values.size() < kShadeMaxWidth ||
      buffers.errors.size() < 2 * (kShadeMaxWidth + 2) ||
      buffers.row.size() < std::max<std::size_t>(target.stride, kShadeRowBytes))
    return Status::rowBufferTooSmall;
  ShadeMixer mixer(width, height, level, invert, buffers, target);
  if (format.kind == ImageKind::pcx) {
    IndexedPcx pcx;
    if (const Status status = openIndexedPcx(source, pcx); status != Status::ok) return status;
    if (pcx.indexed) {
      if (buffers.darkness.raw.size() < width) return Status::rowBufferTooSmall;
      mixer.takeIndices(pcx.darkness);
      IndexLines lines(mixer, buffers.darkness.raw);
      const ScanLineShape shape{height, width};
      const Status status = pcx.kept == nullptr
                                ? decodePcxLines(source, shape, lines, PcxDepths::every)
                                : decodePcxLines(pcx.data, shape, lines, PcxDepths::every);
      if (status != Status::ok) return status;
      return mixer.finish();
    }
  }
  if (const Status status = decodeDarknessLines(source, format, buffers.darkness, mixer);
      status != Status::ok)
    return status;
  return mixer.finish();
}

}  // namespace inktyper
