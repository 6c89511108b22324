// Integer nearest-neighbour scaling: rows by one stepper, columns by another.
#include "scaling/scale.h"

#include <algorithm>
#include <cstring>

#include "scaling/sampler.h"

namespace inktyper {
namespace {

constexpr std::uint32_t bytesFor(std::uint32_t pixels) { return (pixels + 7) / 8; }

// Packs pixels into bytes from the most significant bit on.
class BitPacker {
 public:
  explicit BitPacker(std::uint8_t* out) : out_(out) {}

  void put(std::uint32_t white) {
    pending_ = (pending_ << 1) | white;
    if (++count_ == 8) {
      *out_++ = static_cast<std::uint8_t>(pending_);
      pending_ = 0;
      count_ = 0;
    }
  }

  // `run` copies of one pixel, up to 56 at a time so they fit beside the
  // fewer than 8 bits still pending.
  void putRun(std::uint32_t white, std::uint32_t run) {
    while (run > 0) {
      const std::uint32_t take = std::min<std::uint32_t>(run, 56);
      const std::uint64_t ones = (std::uint64_t{1} << take) - 1;
      pending_ = (pending_ << take) | (white != 0 ? ones : 0);
      count_ += take;
      run -= take;
      while (count_ >= 8) {
        count_ -= 8;
        *out_++ = static_cast<std::uint8_t>(pending_ >> count_);
      }
      pending_ &= (std::uint64_t{1} << count_) - 1;
    }
  }

  // Stores a last, partly filled byte with its spare low bits clear.
  void finish() {
    if (count_ > 0) *out_ = static_cast<std::uint8_t>(pending_ << (8 - count_));
  }

 private:
  std::uint8_t* out_;
  std::uint64_t pending_ = 0;
  std::uint32_t count_ = 0;
};

std::uint32_t pixelAt(const std::uint8_t* row, std::uint32_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

}  // namespace

Status resampleRow(std::span<const std::uint8_t> sourceRow, std::uint32_t sourceWidth,
                   std::uint32_t targetWidth, std::span<std::uint8_t> targetRow) {
  if (sourceWidth == 0 || targetWidth == 0) return Status::emptyScaleSize;
  if (sourceRow.size() < bytesFor(sourceWidth) || targetRow.size() < bytesFor(targetWidth))
    return Status::rowBufferTooSmall;
  const std::uint8_t* in = sourceRow.data();

  if (sourceWidth == targetWidth) {
    const std::uint32_t bytes = bytesFor(targetWidth);
    std::memcpy(targetRow.data(), in, bytes);
    const std::uint32_t spare = bytes * 8 - targetWidth;
    targetRow[bytes - 1] = static_cast<std::uint8_t>(targetRow[bytes - 1] & (0xFFu << spare));
    return Status::ok;
  }

  BitPacker packer(targetRow.data());
  if (sourceWidth > targetWidth) {
    const std::uint32_t quotient = sourceWidth / targetWidth;
    const std::uint32_t leftover = sourceWidth % targetWidth;
    std::uint32_t accumulator = leftover;
    std::uint32_t x = 0;
    for (std::uint32_t k = 0; k < targetWidth; ++k) {
      packer.put(pixelAt(in, x));
      accumulator += leftover;
      std::uint32_t step = quotient;
      if (accumulator >= targetWidth) {
        accumulator -= targetWidth;
        ++step;
      }
      x += step;
    }
  } else {
    const std::uint32_t quotient = targetWidth / sourceWidth;
    const std::uint32_t leftover = targetWidth % sourceWidth;
    std::uint32_t accumulator = leftover;
    for (std::uint32_t x = 0; x < sourceWidth; ++x) {
      std::uint32_t run = quotient;
      accumulator += leftover;
      if (accumulator >= sourceWidth) {
        accumulator -= sourceWidth;
        ++run;
      }
      packer.putRun(pixelAt(in, x), run);
    }
  }
  packer.finish();
  return Status::ok;
}

Status advanceSampler(std::uint32_t& rowPosition, std::uint32_t& remainder,
                      std::uint32_t sourceCount, std::uint32_t targetCount) {
  const std::uint32_t larger = std::max(sourceCount, targetCount);
  const std::uint32_t smaller = std::min(sourceCount, targetCount);
  if (smaller == 0) return Status::emptyScaleSize;
  std::uint32_t step = larger / smaller;
  remainder += larger % smaller;
  if (remainder >= smaller) {
    remainder -= smaller;
    ++step;
  }
  rowPosition += step;
  return Status::ok;
}

Status scaleBitmap(const MonoBitmap& source, MonoBitmap& target) {
  std::uint8_t* area = nullptr;
  std::uint16_t length = 0;
  getFileBuffer(area, length);

  // Two scratch rows at the end of the file buffer, one byte of it kept free.
  const std::uint32_t sourceStride = source.stride;
  const std::uint32_t targetStride = target.stride;
  if (sourceStride >= length) return Status::scratchTooSmall;
  if (targetStride >= length - sourceStride) return Status::scratchTooSmall;
  const std::span<std::uint8_t> sourceRow(area + length - sourceStride, sourceStride);
  const std::span<std::uint8_t> targetRow(sourceRow.data() - targetStride, targetStride);

  const std::uint32_t sourceHeight = source.height;
  const std::uint32_t targetHeight = target.height;
  if (source.width == 0 || target.width == 0 || sourceHeight == 0 || targetHeight == 0)
    return Status::emptyScaleSize;

  std::uint32_t rowPosition = 0;
  std::uint32_t remainder = 0;
  if (sourceHeight >= targetHeight) {
    // Reduce: target row i takes source row floor(i * Hs / Ht).
    for (std::uint32_t row = 0; row < targetHeight; ++row) {
      if (Status s = getBitmapRow(source, rowPosition, sourceRow); s != Status::ok) return s;
      if (Status s = resampleRow(sourceRow, source.width, target.width, targetRow);
          s != Status::ok)
        return s;
      if (Status s = putBitmapRow(target, row, targetRow); s != Status::ok) return s;
      advanceSampler(rowPosition, remainder, sourceHeight, targetHeight);
    }
    return Status::ok;
  }

  // Enlarge: source row j fills target rows floor(j * Ht / Hs) up to the next
  // such row, resampled once.
  for (std::uint32_t row = 0; row < sourceHeight; ++row) {
    if (Status s = getBitmapRow(source, row, sourceRow); s != Status::ok) return s;
    if (Status s = resampleRow(sourceRow, source.width, target.width, targetRow); s != Status::ok)
      return s;
    const std::uint32_t first = rowPosition;
    advanceSampler(rowPosition, remainder, sourceHeight, targetHeight);
    for (std::uint32_t copy = first; copy < rowPosition; ++copy) {
      if (Status s = putBitmapRow(target, copy, targetRow); s != Status::ok) return s;
    }
  }
  return Status::ok;
}

}  // namespace inktyper
