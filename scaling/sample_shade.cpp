// Sampling a grey or colour image: one pixel of the image for each pixel of
// the target, ink where it is dark, read as lines of darkness and never held
// whole.
#include <cstddef>
#include <cstdint>
#include <span>

#include "scaling/sampler.h"
#include "scaling/shade.h"

namespace inktyper {
namespace {

// Takes the image's lines of darkness from the top and writes each target row
// from the one line that the row rule of scaleBitmap gives it.
class ShadeSampler final : public DarknessSink {
 public:
  ShadeSampler(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> packedLine,
               std::span<std::uint8_t> row, MonoBitmap& target)
      : width_(width), height_(height), packed_(packedLine), row_(row), target_(target) {}

  void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) override {
    if (status_ != Status::ok || line != seen_++) return;
    // The target rows this line makes. Reducing, the stepper stands at the
    // line the next row takes; enlarging, at this line's first row, and at the
    // next line's first once moved on.
    const bool reducing = height_ >= target_.height;
    if (reducing && (written_ == target_.height || line != position_)) return;
    const std::uint32_t first = reducing ? written_ : position_;
    advanceSampler(position_, remainder_, height_, target_.height);
    const std::uint32_t last = reducing ? ++written_ : position_;
    pack(darkness);
    status_ = resampleRow(packed_, width_, target_.width, row_);
    for (std::uint32_t copy = first; copy < last && status_ == Status::ok; ++copy)
      status_ = putBitmapRow(target_, copy, row_);
  }

  Status status() const { return status_; }

 private:
  // A set bit for white, a clear one for ink, pixel x at bit 7 - x % 8 of byte x / 8.
  void pack(std::span<const std::uint8_t> darkness) {
    std::uint8_t* out = packed_.data();
    std::uint32_t x = 0;
    for (; x + 8 <= width_; x += 8) {
      std::uint32_t bits = 0;
      for (std::uint32_t i = 0; i < 8; ++i) bits = bits << 1 | (darkness[x + i] < 128 ? 1u : 0u);
      *out++ = static_cast<std::uint8_t>(bits);
    }
    if (x == width_) return;
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
      bits = bits << 1 | (x + i < width_ && darkness[x + i] < 128 ? 1u : 0u);
    *out = static_cast<std::uint8_t>(bits);
  }

  std::uint32_t width_;
  std::uint32_t height_;
  std::span<std::uint8_t> packed_;
  std::span<std::uint8_t> row_;
  MonoBitmap& target_;
  std::uint32_t seen_ = 0;       // lines given so far
  std::uint32_t position_ = 0;   // the row stepper: a line when reducing, else a target row
  std::uint32_t remainder_ = 0;  // of the row stepper
  std::uint32_t written_ = 0;    // target rows written, reducing
  Status status_ = Status::ok;
};

}  // namespace

Status sampleShadeLines(ImageReader& reader, const DarknessBuffers& buffers,
                        std::span<std::uint8_t> packedLine, std::span<std::uint8_t> row,
                        MonoBitmap& target) {
  const std::uint16_t width = reader.info().width;
  const std::uint16_t height = reader.info().height;
  if (width == 0 || height == 0 || target.width == 0 || target.height == 0)
    return Status::emptyScaleSize;
  if (target.width > kShadeMaxWidth || packedLine.size() < (std::size_t{width} + 7) / 8 ||
      row.size() < target.stride || buffers.darkness.size() < width)
    return Status::rowBufferTooSmall;
  ShadeSampler sampler(width, height, packedLine, row, target);
  if (const Status status = reader.readDarkness(buffers, sampler); status != Status::ok)
    return status;
  return sampler.status();
}

}  // namespace inktyper
