// Integer nearest-neighbour scaling: rows by one stepper, columns by another.
#include "scaling/scale.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/cpu.h"
#include "scaling/sampler.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace inktyper {
namespace {

constexpr std::uint32_t bytesFor(std::uint32_t pixels) { return (pixels + 7) / 8; }

constexpr std::uint32_t pixelAt(const std::uint8_t* row, std::uint32_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// A byte of eight copies of `pixel`: all ones for white. Worked out, not
// branched on, since a branch would be mispredicted at every edge of a drawing.
constexpr std::uint32_t fillFor(std::uint32_t pixel) { return (0u - pixel) & 0xFFu; }

// Stores `count` pixels, taken in order from next(), from the most significant
// bit of out[0] on. Eight pixels are gathered in a register and stored as one
// byte; a last, partly filled byte is stored with its spare low bits clear.
template <typename NextPixel>
void packPixels(std::uint32_t count, std::uint8_t* out, NextPixel next) {
  for (; count >= 8; count -= 8) {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 8; ++i) bits = bits << 1 | next();
    *out++ = static_cast<std::uint8_t>(bits);
  }
  if (count == 0) return;
  std::uint32_t bits = 0;
  for (std::uint32_t i = 0; i < count; ++i) bits = bits << 1 | next();
  *out = static_cast<std::uint8_t>(bits << (8 - count));
}

// The pixels that steps of kStep (2, 4 or 8, which divide a byte) take from
// one source byte: its bits 7, 7 - kStep and so on, packed into the low bits.
template <std::uint32_t kStep>
consteval std::array<std::uint8_t, 256> takenBits() {
  std::array<std::uint8_t, 256> taken{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t bits = 0;
    for (std::uint32_t bit = 0; bit < 8; bit += kStep)
      bits = bits << 1 | ((byte >> (7 - bit)) & 1u);
    taken[byte] = static_cast<std::uint8_t>(bits);
  }
  return taken;
}

// Target bytes from blocks of kStep source bytes, one table lookup per byte.
template <std::uint32_t kStep>
void takeWholeBytes(const std::uint8_t* in, std::uint32_t targetBytes, std::uint8_t* out) {
  static constexpr std::array<std::uint8_t, 256> kTaken = takenBits<kStep>();
  for (std::uint32_t b = 0; b < targetBytes; ++b) {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < kStep; ++i) bits = bits << (8 / kStep) | kTaken[*in++];
    out[b] = static_cast<std::uint8_t>(bits);
  }
}

// Eight copies of each pixel of one source byte: 0xFF for white, 0x00 for black.
consteval std::array<std::array<std::uint8_t, 8>, 256> pixelBytes() {
  std::array<std::array<std::uint8_t, 8>, 256> bytes{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      bytes[byte][bit] = static_cast<std::uint8_t>(fillFor((byte >> (7 - bit)) & 1u));
  }
  return bytes;
}

// Each pixel of one source byte `step` times (2 or 4): the step bytes it
// becomes, most significant pixel first.
consteval std::array<std::array<std::uint8_t, 4>, 256> spreadBits(std::uint32_t step) {
  std::array<std::array<std::uint8_t, 4>, 256> spread{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t bits = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      const std::uint32_t pixel = (byte >> (7 - bit)) & 1u;
      bits = bits << step | (fillFor(pixel) >> (8 - step));
    }
    for (std::uint32_t b = 0; b < step; ++b)
      spread[byte][b] = static_cast<std::uint8_t>(bits >> (8 * (step - 1 - b)));
  }
  return spread;
}

// An enlargement whose widths divide: every source pixel becomes `step`
// target pixels. Steps of 2, 4 and 8 turn each source byte into whole target
// bytes by table; steps of whole bytes set each run at once. Returns false for
// other steps, which take the general way.
bool enlargeByWholeSteps(const std::uint8_t* in, std::uint32_t sourceWidth, std::uint32_t step,
                         std::uint8_t* out) {
  const std::uint32_t wholeBytes = sourceWidth / 8;
  const std::uint32_t rest = sourceWidth % 8;
  // The last byte's pixels, its spare bits cleared so they spread as black.
  const auto lastByte = [&] {
    return static_cast<std::uint8_t>(in[wholeBytes] & (0xFF00u >> rest));
  };
  if (step == 8) {
    static constexpr std::array<std::array<std::uint8_t, 8>, 256> kBytes = pixelBytes();
    for (std::uint32_t b = 0; b < wholeBytes; ++b, out += 8)
      std::memcpy(out, kBytes[in[b]].data(), 8);
    if (rest > 0) std::memcpy(out, kBytes[lastByte()].data(), rest);
    return true;
  }
  if (step == 2 || step == 4) {
    static constexpr std::array<std::array<std::uint8_t, 4>, 256> kTwice = spreadBits(2);
    static constexpr std::array<std::array<std::uint8_t, 4>, 256> kFourTimes = spreadBits(4);
    const auto& spread = step == 2 ? kTwice : kFourTimes;
    for (std::uint32_t b = 0; b < wholeBytes; ++b, out += step)
      std::memcpy(out, spread[in[b]].data(), step);
    if (rest > 0) std::memcpy(out, spread[lastByte()].data(), bytesFor(rest * step));
    return true;
  }
  if (step % 8 != 0) return false;
  for (std::uint32_t x = 0; x < sourceWidth; ++x, out += step / 8)
    std::memset(out, static_cast<int>(fillFor(pixelAt(in, x))), step / 8);
  return true;
}

}  // namespace

void halveBytesPortable(const std::uint8_t* in, std::uint32_t targetBytes, std::uint8_t* out) {
  takeWholeBytes<2>(in, targetBytes, out);
}

#if defined(__x86_64__)

void halveBytesSse2(const std::uint8_t* in, std::uint32_t targetBytes, std::uint8_t* out) {
  // Within every byte, its pixels 0, 2, 4 and 6 (bits 7, 5, 3, 1) are moved
  // together into its high nibble by two shift-and-merge steps; the masks keep
  // what a 16-bit shift carries over from the neighbouring byte out. Then each
  // pair of bytes puts its two nibbles into one, and the pairs are packed.
  const __m128i odd = _mm_set1_epi8(static_cast<char>(0xAA));
  const __m128i pairsOfBits = _mm_set1_epi8(static_cast<char>(0xCC));
  const __m128i highNibbles = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const auto halve = [&](const std::uint8_t* from) {
    __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), odd);
    v = _mm_and_si128(_mm_or_si128(v, _mm_slli_epi16(v, 1)), pairsOfBits);
    v = _mm_and_si128(_mm_or_si128(v, _mm_slli_epi16(v, 2)), highNibbles);
    return _mm_and_si128(_mm_or_si128(v, _mm_srli_epi16(v, 12)), lowBytes);
  };
  for (; targetBytes >= 16; targetBytes -= 16, in += 32, out += 16) {
    const __m128i packed = _mm_packus_epi16(halve(in), halve(in + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  }
  halveBytesPortable(in, targetBytes, out);
}

#endif

namespace {

// Target bytes from pairs of source bytes, by the way in use.
void halveBytes(const std::uint8_t* in, std::uint32_t targetBytes, std::uint8_t* out) {
#if defined(__x86_64__)
  if (halveWayInUse() == HalveWay::sse2) return halveBytesSse2(in, targetBytes, out);
#endif
  halveBytesPortable(in, targetBytes, out);
}

// A reduction whose widths divide: every step is `step` pixels, so the eight
// pixels of a target byte come from one block of exactly `step` source bytes,
// from the same places in every block. They are worked out once per row.
void reduceByWholeSteps(const std::uint8_t* in, std::uint32_t step, std::uint32_t targetWidth,
                        std::uint8_t* out) {
  std::array<std::uint32_t, 8> byteOf{};
  std::array<std::uint32_t, 8> shiftOf{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    byteOf[i] = i * step >> 3;
    shiftOf[i] = 7 - (i * step & 7);
  }
  const auto gather = [&](const std::uint8_t* block, std::uint32_t pixels) {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < pixels; ++i)
      bits = bits << 1 | ((block[byteOf[i]] >> shiftOf[i]) & 1u);
    return bits;
  };

  const std::uint32_t wholeBytes = targetWidth / 8;
  switch (step) {
    case 2:
      halveBytes(in, wholeBytes, out);
      break;
    case 4:
      takeWholeBytes<4>(in, wholeBytes, out);
      break;
    case 8:
      takeWholeBytes<8>(in, wholeBytes, out);
      break;
    default:
      for (std::uint32_t b = 0; b < wholeBytes; ++b)
        out[b] = static_cast<std::uint8_t>(gather(in + std::size_t{b} * step, 8));
  }
  const std::uint32_t rest = targetWidth % 8;
  if (rest == 0) return;
  const std::uint32_t last = gather(in + std::size_t{wholeBytes} * step, rest);
  out[wholeBytes] = static_cast<std::uint8_t>(last << (8 - rest));
}

// Reduction: target pixel k takes source pixel x, and x moves on by Ws / Wt
// pixels, its whole part at each step.
void reduceRow(const std::uint8_t* in, std::uint32_t sourceWidth, std::uint32_t targetWidth,
               std::uint8_t* out) {
  const std::uint32_t quotient = sourceWidth / targetWidth;
  const std::uint32_t leftover = sourceWidth % targetWidth;
  if (leftover == 0) return reduceByWholeSteps(in, quotient, targetWidth, out);
  // The same columns, floor((k + 1) * Ws / Wt) - q for target pixel k, stepped
  // in 32.32 fixed point so that no pixel waits on the carry of the one before.
  // The step is rounded up: after k + 1 steps the position overshoots the exact
  // quotient by less than (k + 1) / 2^32 <= Wt / 2^32, which for widths below
  // 65536 is less than 1 / Wt, the least a quotient with a fraction lies below
  // the next whole number. So the whole part is always the exact column.
  const std::uint64_t step = ((std::uint64_t{sourceWidth} << 32) + targetWidth - 1) / targetWidth;
  std::uint64_t position = step - (std::uint64_t{quotient} << 32);
  packPixels(targetWidth, out, [&] {
    const auto x = static_cast<std::uint32_t>(position >> 32);
    position += step;
    return pixelAt(in, x);
  });
}

// Enlargement: source pixel x fills a run of the quotient's count of target
// pixels, one more whenever the accumulator reaches the source width. Fewer
// than eight target pixels wait in a register; the whole bytes of a run are
// set at once.
void enlargeRow(const std::uint8_t* in, std::uint32_t sourceWidth, std::uint32_t targetWidth,
                std::uint8_t* out) {
  const std::uint32_t quotient = targetWidth / sourceWidth;
  const std::uint32_t leftover = targetWidth % sourceWidth;
  if (leftover == 0 && enlargeByWholeSteps(in, sourceWidth, quotient, out)) return;
  std::uint32_t accumulator = leftover;
  std::uint32_t pending = 0;  // the low `count` bits are target pixels
  std::uint32_t count = 0;
  for (std::uint32_t x = 0; x < sourceWidth; ++x) {
    std::uint32_t run = quotient;
    accumulator += leftover;
    if (accumulator >= sourceWidth) {
      accumulator -= sourceWidth;
      ++run;
    }
    const std::uint32_t fill = fillFor(pixelAt(in, x));
    const std::uint32_t room = 8 - count;
    if (run < room) {
      pending = pending << run | fill >> (8 - run);
      count += run;
      continue;
    }
    *out++ = static_cast<std::uint8_t>(pending << room | fill >> (8 - room));
    run -= room;
    if (run >= 8) {
      std::memset(out, static_cast<int>(fill), run >> 3);
      out += run >> 3;
    }
    count = run & 7;
    pending = fill >> (8 - count);
  }
  // A last, partly filled byte is stored with its spare low bits clear.
  if (count > 0) *out = static_cast<std::uint8_t>(pending << (8 - count));
}

}  // namespace

Status resampleRow(std::span<const std::uint8_t> sourceRow, std::uint32_t sourceWidth,
                   std::uint32_t targetWidth, std::span<std::uint8_t> targetRow) {
  if (sourceWidth == 0 || targetWidth == 0) return Status::emptyScaleSize;
  if (sourceRow.size() < bytesFor(sourceWidth) || targetRow.size() < bytesFor(targetWidth))
    return Status::rowBufferTooSmall;
  const std::uint8_t* in = sourceRow.data();
  std::uint8_t* out = targetRow.data();

  if (sourceWidth == targetWidth) {
    const std::uint32_t bytes = bytesFor(targetWidth);
    std::memcpy(out, in, bytes);
    const std::uint32_t spare = bytes * 8 - targetWidth;
    out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & (0xFFu << spare));
    return Status::ok;
  }
  if (sourceWidth > targetWidth)
    reduceRow(in, sourceWidth, targetWidth, out);
  else
    enlargeRow(in, sourceWidth, targetWidth, out);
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
      if (Status s = resampleRow(sourceRow, source.width, target.width, targetRow); s != Status::ok)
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
