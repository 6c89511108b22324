// Mixing lines of darkness: each line is summed into the cells of the target
// row it belongs to, as darkness for dithering or as ink pixels for the
// other levels; a row of cells is decided once its last line is in.
#include "scaling/shade.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "host/cpu.h"
#include "scaling/ink.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inktyper {
namespace {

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

// Pixel columns are summed in 16 bits, two to a 32-bit word (the left one
// in the low half), so a line costs one vector add for every eight columns.
// A column holds 257 lines of darkness 255 before it would overflow.
constexpr std::uint32_t kLinesPerFold = 65535 / 255;

// What a pixel of darkness `d` adds to its column.
template <bool kInvert, bool kInk>
constexpr std::uint32_t addOf(std::uint32_t d) {
  if constexpr (kInvert) d ^= 0xFFu;
  if constexpr (kInk) d >>= 7;
  return d;
}

// Adds a line of `width` darkness bytes to the 16-bit columns in `words`,
// from column `first`, a pixel at a time.
template <bool kInvert, bool kInk>
void addToColumns(const std::uint8_t* darkness, std::size_t width, std::uint32_t* words,
                  std::size_t first = 0) {
  for (std::size_t x = 0; x < width; ++x, ++first)
    words[first >> 1] += addOf<kInvert, kInk>(darkness[x]) << (16 * (first & 1));
}

#if defined(__x86_64__)
// As addToColumns, 16 pixels at a time.
template <bool kInvert, bool kInk>
void addToColumnsSse2(const std::uint8_t* darkness, std::size_t width, std::uint32_t* words,
                      std::size_t first = 0) {
  if ((first & 1) != 0 && width > 0) {
    // Vectors start on a word: a line that starts on a high half takes one pixel alone.
    words[first >> 1] += addOf<kInvert, kInk>(darkness[0]) << 16;
    ++darkness;
    --width;
    ++first;
  }
  words += first / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i flip = _mm_set1_epi8(static_cast<char>(kInvert ? 0xFF : 0));
  const __m128i lowBits = _mm_set1_epi8(1);
  // Sixteen pixels at a time, into the eight words (16 columns) they fall on.
  auto* const columns = reinterpret_cast<__m128i*>(words);
  std::size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i d =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(darkness + x)), flip);
    if constexpr (kInk) d = _mm_and_si128(_mm_srli_epi16(d, 7), lowBits);
    __m128i* const at = columns + x / 8;
    _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), _mm_unpacklo_epi8(d, zero)));
    _mm_storeu_si128(at + 1, _mm_add_epi16(_mm_loadu_si128(at + 1), _mm_unpackhi_epi8(d, zero)));
  }
  addToColumns<kInvert, kInk>(darkness + x, width - x, words, x);
}
#endif

// Two pixels' indices (the left one in the low byte) to what each adds,
// the left one in the low byte: 65536 entries of two bytes, kept in bytes.
constexpr std::size_t kPairTableBytes = std::size_t{2} * 65536;

void fillPairs(const std::uint8_t* adds, std::uint8_t* pairs) {
  for (std::uint32_t left = 0; left < 256; ++left) {
    for (std::uint32_t right = 0; right < 256; ++right) {
      std::uint8_t* const entry = pairs + std::size_t{2} * (left | right << 8);
      entry[0] = adds[left];
      entry[1] = adds[right];
    }
  }
}

// Adds what each of `count` indices adds (`adds` of it) to the 16-bit
// columns in `words`, from the first, a pixel at a time.
void addIndices(const std::uint8_t* indices, std::size_t count, const std::uint8_t* adds,
                std::uint32_t* words) {
  for (std::size_t x = 0; x < count; ++x)
    words[x >> 1] += std::uint32_t{adds[indices[x]]} << (16 * (x & 1));
}

#if defined(__x86_64__)
// As addIndices, 16 pixels at a time. Sixteen pixels of one index, as across
// paper and flat areas, are one add, or none for an index that adds nothing;
// `line` (16 bytes) holds what the others add, looked up two at a time in
// `pairs`.
void addIndicesSse2(const std::uint8_t* indices, std::size_t count, const std::uint8_t* adds,
                    const std::uint8_t* pairs, std::uint8_t* line, std::uint32_t* words) {
  std::size_t x = 0;
  const __m128i zero = _mm_setzero_si128();
  auto* const columns = reinterpret_cast<__m128i*>(words);
  for (; x + 16 <= count; x += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + x));
    const __m128i first = _mm_set1_epi8(static_cast<char>(indices[x]));
    __m128i low;
    __m128i high;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, first)) == 0xFFFF) {
      const std::uint8_t add = adds[indices[x]];
      if (add == 0) continue;
      low = _mm_set1_epi16(add);
      high = low;
    } else {
      for (std::size_t k = 0; k < 16; k += 2) {
        std::uint16_t two = 0;
        std::memcpy(&two, indices + x + k, 2);
        std::memcpy(line + k, pairs + 2 * std::size_t{two}, 2);
      }
      const __m128i looked = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
      low = _mm_unpacklo_epi8(looked, zero);
      high = _mm_unpackhi_epi8(looked, zero);
    }
    __m128i* const at = columns + x / 8;
    _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), low));
    _mm_storeu_si128(at + 1, _mm_add_epi16(_mm_loadu_si128(at + 1), high));
  }
  addIndices(indices + x, count - x, adds, words + x / 2);
}
#endif

#if defined(__x86_64__)
// What sixteen pixels of darkness add to their columns, widened to 16 bits
// first: inverting flips a low byte, ink is its top bit.
template <bool kInvert, bool kInk>
__attribute__((target("avx2"))) inline __m256i widened(const std::uint8_t* from) {
  __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  if constexpr (kInvert) d = _mm256_xor_si256(d, _mm256_set1_epi16(0xFF));
  if constexpr (kInk) d = _mm256_srli_epi16(d, 7);
  return d;
}

// As addToColumns, 32 pixels at a time. Only where cpuFeatures().avx2 holds.
template <bool kInvert, bool kInk>
__attribute__((target("avx2"))) void addToColumnsAvx2(const std::uint8_t* darkness,
                                                      std::size_t width, std::uint32_t* words) {
  auto* const columns = reinterpret_cast<__m256i*>(words);
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i* const at = columns + x / 16;
    _mm256_storeu_si256(
        at, _mm256_add_epi16(_mm256_loadu_si256(at), widened<kInvert, kInk>(darkness + x)));
    _mm256_storeu_si256(at + 1, _mm256_add_epi16(_mm256_loadu_si256(at + 1),
                                                 widened<kInvert, kInk>(darkness + x + 16)));
  }
  addToColumnsSse2<kInvert, kInk>(darkness + x, width - x, words, x);
}

// As addIndicesSse2, 32 pixels at a time (`line` holds 32 bytes). Only where
// cpuFeatures().avx2 holds.
__attribute__((target("avx2"))) void addIndicesAvx2(const std::uint8_t* indices, std::size_t count,
                                                    const std::uint8_t* adds,
                                                    const std::uint8_t* pairs, std::uint8_t* line,
                                                    std::uint32_t* words) {
  auto* const columns = reinterpret_cast<__m256i*>(words);
  std::size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + x));
    const __m256i first = _mm256_set1_epi8(static_cast<char>(indices[x]));
    __m256i low;
    __m256i high;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, first)) == -1) {
      const std::uint8_t add = adds[indices[x]];
      if (add == 0) continue;
      low = _mm256_set1_epi16(add);
      high = low;
    } else {
      for (std::size_t k = 0; k < 32; k += 2) {
        std::uint16_t two = 0;
        std::memcpy(&two, indices + x + k, 2);
        std::memcpy(line + k, pairs + 2 * std::size_t{two}, 2);
      }
      low = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)));
      high = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16)));
    }
    __m256i* const at = columns + x / 16;
    _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at), low));
    _mm256_storeu_si256(at + 1, _mm256_add_epi16(_mm256_loadu_si256(at + 1), high));
  }
  addIndicesSse2(indices + x, count - x, adds, pairs, line, words + x / 2);
}
// As widened, 32 pixels.
template <bool kInvert, bool kInk>
__attribute__((target("avx512f,avx512bw"))) inline __m512i widened32(const std::uint8_t* from) {
  __m512i d = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  if constexpr (kInvert) d = _mm512_xor_si512(d, _mm512_set1_epi16(0xFF));
  if constexpr (kInk) d = _mm512_srli_epi16(d, 7);
  return d;
}

// As addToColumns, 64 pixels at a time. Only where cpuFeatures().avx512vbmi holds.
template <bool kInvert, bool kInk>
__attribute__((target("avx512f,avx512bw"))) void addToColumnsAvx512(const std::uint8_t* darkness,
                                                                    std::size_t width,
                                                                    std::uint32_t* words) {
  auto* const columns = reinterpret_cast<__m512i*>(words);
  std::size_t x = 0;
  for (; x + 64 <= width; x += 64) {
    __m512i* const at = columns + x / 32;
    _mm512_storeu_si512(
        at, _mm512_add_epi16(_mm512_loadu_si512(at), widened32<kInvert, kInk>(darkness + x)));
    _mm512_storeu_si512(at + 1, _mm512_add_epi16(_mm512_loadu_si512(at + 1),
                                                 widened32<kInvert, kInk>(darkness + x + 32)));
  }
  addToColumnsAvx2<kInvert, kInk>(darkness + x, width - x, words + x / 2);
}

// What 32 indices add, in 16 bits each, from the table of 256 in four
// vectors: two byte permutes of 128 entries and the index's top bit. Each
// index is widened first; its high byte looks up index 0 and is cleared.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookUp32(
    const std::uint8_t* indices, __m512i first, __m512i second, __m512i third, __m512i fourth) {
  const __m512i block =
      _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices)));
  const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(block),
                                                _mm512_permutex2var_epi8(first, block, second),
                                                _mm512_permutex2var_epi8(third, block, fourth));
  return _mm512_and_si512(looked, _mm512_set1_epi16(0xFF));
}

// Byte k of the first vector is k / 2, of the second 32 + k / 2: a byte
// permute by them spreads a vector's bytes over two vectors of 16-bit lanes.
constexpr std::array<std::array<std::uint8_t, 64>, 2> kSpread = [] {
  std::array<std::array<std::uint8_t, 64>, 2> spread{};
  for (std::size_t k = 0; k < 64; ++k) {
    spread[0][k] = static_cast<std::uint8_t>(k / 2);
    spread[1][k] = static_cast<std::uint8_t>(32 + k / 2);
  }
  return spread;
}();

// As addIndices, 64 pixels at a time, looked up with lookUp32; the last
// pixels of a line, fewer than 64, with loads and stores kept to them.
// Only where cpuFeatures().avx512vbmi holds.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void addIndicesAvx512(
    const std::uint8_t* indices, std::size_t count, const std::uint8_t* adds,
    std::uint32_t* words) {
  const __m512i first = _mm512_loadu_si512(adds);
  const __m512i second = _mm512_loadu_si512(adds + 64);
  const __m512i third = _mm512_loadu_si512(adds + 128);
  const __m512i fourth = _mm512_loadu_si512(adds + 192);
  auto* const columns = reinterpret_cast<__m512i*>(words);
  std::size_t x = 0;
  for (; x + 64 <= count; x += 64) {
    __m512i* const at = columns + x / 32;
    _mm512_storeu_si512(at, _mm512_add_epi16(_mm512_loadu_si512(at),
                                             lookUp32(indices + x, first, second, third, fourth)));
    _mm512_storeu_si512(at + 1,
                        _mm512_add_epi16(_mm512_loadu_si512(at + 1),
                                         lookUp32(indices + x + 32, first, second, third, fourth)));
  }
  if (x == count) return;
  const __mmask64 kept = (std::uint64_t{1} << (count - x)) - 1;
  const __m512i block = _mm512_maskz_loadu_epi8(kept, indices + x);
  const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(block),
                                                _mm512_permutex2var_epi8(first, block, second),
                                                _mm512_permutex2var_epi8(third, block, fourth));
  // Each looked-up byte to the low byte of its 16-bit lane, the high bytes cleared.
  const __mmask64 lowBytes = 0x5555555555555555u;
  for (std::size_t half = 0; half < 2; ++half) {
    const auto lanes = static_cast<__mmask32>(kept >> (32 * half));
    if (lanes == 0) break;
    const __m512i spread =
        _mm512_maskz_permutexvar_epi8(lowBytes, _mm512_loadu_si512(kSpread[half].data()), looked);
    std::uint32_t* const at = words + x / 2 + 16 * half;
    _mm512_mask_storeu_epi16(at, lanes,
                             _mm512_add_epi16(_mm512_maskz_loadu_epi16(lanes, at), spread));
  }
}
#endif

// The sum of the `count` 16-bit columns from column `x`. A cell's sum fits
// 32 bits: 65535 columns of at most 65535.
std::uint32_t cellSum(const std::uint32_t* words, std::size_t x, std::size_t count) {
  std::uint32_t sum = 0;
  for (const std::size_t end = x + count; x < end; ++x)
    sum += (words[x >> 1] >> (16 * (x & 1))) & 0xFFFFu;
  return sum;
}

#if defined(__x86_64__)
// Keeps the first 2 x n bytes of what it is laid over, from kKeepFirst + 32 - 2 x n.
constexpr std::array<std::uint8_t, 64> kKeepFirst = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// As cellSum for at least one column, eight at a time: it reads up to seven
// columns past them.
std::uint32_t cellSumSse2(const std::uint32_t* words, std::size_t x, std::size_t count) {
  const std::uint8_t* at = reinterpret_cast<const std::uint8_t*>(words) + 2 * x;
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const auto pairs = [&low](__m128i v) {
    return _mm_add_epi32(_mm_and_si128(v, low), _mm_srli_epi32(v, 16));
  };
  __m128i sum = _mm_setzero_si128();
  for (; count > 8; count -= 8, at += 16)
    sum = _mm_add_epi32(sum, pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
  const __m128i keep =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepFirst.data() + 32 - 2 * count));
  sum = _mm_add_epi32(
      sum, pairs(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), keep)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}

// As cellSumSse2, sixteen at a time: it reads up to fifteen columns past them.
// Only where cpuFeatures().avx2 holds.
__attribute__((target("avx2"))) std::uint32_t cellSumAvx2(const std::uint32_t* words, std::size_t x,
                                                          std::size_t count) {
  const std::uint8_t* at = reinterpret_cast<const std::uint8_t*>(words) + 2 * x;
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  __m256i sum = _mm256_setzero_si256();
  for (; count > 16; count -= 16, at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    sum =
        _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_and_si256(v, low), _mm256_srli_epi32(v, 16)));
  }
  const __m256i keep =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeepFirst.data() + 32 - 2 * count));
  const __m256i v =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), keep);
  sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_and_si256(v, low), _mm256_srli_epi32(v, 16)));
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(half));
}
#endif

// Adds the 16-bit columns of each of `cells` cells across `width` columns
// into its sum, each summed by kSum.
template <std::uint32_t (*kSum)(const std::uint32_t*, std::size_t, std::size_t)>
void foldCells(const std::uint32_t* words, std::uint32_t width, std::uint32_t cells,
               std::uint64_t* sums) {
  Edges edges(width, cells);
  std::size_t x = 0;
  for (std::uint32_t cell = 0; cell < cells; ++cell) {
    const std::uint32_t count = edges.next();
    sums[cell] += kSum(words, x, count);
    x += count;
  }
}

#if defined(__x86_64__)
// As foldCells, with cellSumAvx2. Only where cpuFeatures().avx2 holds.
__attribute__((target("avx2"))) void foldCellsAvx2(const std::uint32_t* words, std::uint32_t width,
                                                   std::uint32_t cells, std::uint64_t* sums) {
  Edges edges(width, cells);
  std::size_t x = 0;
  for (std::uint32_t cell = 0; cell < cells; ++cell) {
    const std::uint32_t count = edges.next();
    sums[cell] += cellSumAvx2(words, x, count);
    x += count;
  }
}
#endif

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
        line_(buffers.darkness.darkness.data()),
        raw_(buffers.darkness.raw),
        target_(target),
        lineEdges_(height, groups_),
        rowEdges_(target.height, groups_) {
    std::memset(columns_, 0, columnWords() * sizeof *columns_);
    std::fill(sums_, sums_ + cells_, std::uint64_t{0});
    std::fill(errors_.begin(), errors_.end(), std::int16_t{0});
    groupEnd_ = lineEdges_.next();
    rowEnd_ = rowEdges_.next();
  }

  void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) override {
    if (darkness.size() >= width_) addLine(line, darkness.data(), invert_);
  }

  // A grey level is its darkness flipped: the line is added as darkness
  // with the opposite `invert`.
  void levelLine(std::uint32_t line, std::span<std::uint8_t> levels) override {
    if (levels.size() >= width_) addLine(line, levels.data(), !invert_);
  }

  // Decides the rows of cells the data ended inside or never reached, their
  // missing pixels white.
  Status finish() {
    while (status_ == Status::ok && group_ < groups_)
      endGroup(groupEnd_ - std::max(linesDone_, groupStart_));
    return status_;
  }

  // The lines of a one-plane indexed image come as lines of indices:
  // `darkness` gives each index's, folded here with the level and `invert`
  // into what the index adds to its column. The table of pairs lies past the
  // widest line of indices in the readers' raw storage.
  bool takesIndices(const std::array<std::uint8_t, 256>& darkness) override {
    if (raw_.size() < kDarknessLineBytes + kPairTableBytes) {
      status_ = Status::rowBufferTooSmall;
      return true;
    }
    pairs_ = raw_.data() + kDarknessLineBytes;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t d = invert_ ? darkness[i] ^ 0xFFu : darkness[i];
      adds_[i] = static_cast<std::uint8_t>(level_.dither ? d : d >> 7);
    }
    white_ = static_cast<std::uint8_t>(!invert_ ? 0 : level_.dither ? 255 : 1);
    // Byte permutes look up the whole table; the narrower vector ways take
    // indices in pairs, the portable way one at a time.
    if (way_ == ShadeSum::sse2 || way_ == ShadeSum::avx2) fillPairs(adds_.data(), pairs_);
    return true;
  }

  // Adds a line of `reached` indices to the columns; the pixels past them are white.
  void indexLine(std::uint32_t line, const std::uint8_t* indices, std::uint32_t reached) override {
    if (status_ != Status::ok || line >= height_) return;
    linesDone_ = line + 1;
    const std::uint32_t count = std::min(reached, width_);
    if (pending_ == kLinesPerFold) fold();
    addIndicesByWay(indices, count);
    if (white_ != 0) addWhite(count);
    ++pending_;
    if (linesDone_ == groupEnd_) endGroup(0);
  }

 private:
  std::size_t columnWords() const { return (std::size_t{width_} + 1) / 2; }

  // The kernels of the way in use.
  template <bool kInvert, bool kInk>
  void addByWay(const std::uint8_t* d) {
    switch (way_) {
#if defined(__x86_64__)
      case ShadeSum::avx512:
        return addToColumnsAvx512<kInvert, kInk>(d, width_, columns_);
      case ShadeSum::avx2:
        return addToColumnsAvx2<kInvert, kInk>(d, width_, columns_);
      case ShadeSum::sse2:
        return addToColumnsSse2<kInvert, kInk>(d, width_, columns_);
#endif
      default:
        return addToColumns<kInvert, kInk>(d, width_, columns_);
    }
  }

  void addIndicesByWay(const std::uint8_t* indices, std::uint32_t count) {
    switch (way_) {
#if defined(__x86_64__)
      case ShadeSum::avx512:
        return addIndicesAvx512(indices, count, adds_.data(), columns_);
      case ShadeSum::avx2:
        return addIndicesAvx2(indices, count, adds_.data(), pairs_, line_, columns_);
      case ShadeSum::sse2:
        return addIndicesSse2(indices, count, adds_.data(), pairs_, line_, columns_);
#endif
      default:
        return addIndices(indices, count, adds_.data(), columns_);
    }
  }

  // The pixels of a line of indices from `count` on, white.
  void addWhite(std::uint32_t count) {
    std::memset(line_, white_, width_ - count);
#if defined(__x86_64__)
    if (way_ != ShadeSum::portable)
      return addToColumnsSse2<false, false>(line_, width_ - count, columns_, count);
#endif
    addToColumns<false, false>(line_, width_ - count, columns_, count);
  }

  void foldByWay(const std::uint32_t* words) {
    switch (way_) {
#if defined(__x86_64__)
      case ShadeSum::avx512:
      case ShadeSum::avx2:
        return foldCellsAvx2(words, width_, cells_, sums_);
      case ShadeSum::sse2:
        return foldCells<cellSumSse2>(words, width_, cells_, sums_);
#endif
      default:
        return foldCells<cellSum>(words, width_, cells_, sums_);
    }
  }

  // Adds a line of `width_` darkness bytes, each taken as 255 - d when `invert`.
  void addLine(std::uint32_t line, const std::uint8_t* d, bool invert) {
    if (status_ != Status::ok || line >= height_) return;
    linesDone_ = line + 1;
    if (pending_ == kLinesPerFold) fold();
    if (!level_.dither)
      invert ? addByWay<true, true>(d) : addByWay<false, true>(d);
    else
      invert ? addByWay<true, false>(d) : addByWay<false, false>(d);
    ++pending_;
    if (linesDone_ == groupEnd_) endGroup(0);
  }

  // Adds the 16-bit columns into the sums of their cells and clears them.
  void fold() {
    const std::uint32_t* const words = columns_;
    if (cells_ == width_) {
      for (std::size_t x = 0; x < width_; ++x)
        sums_[x] += (words[x >> 1] >> (16 * (x & 1))) & 0xFFFFu;
    } else {
      foldByWay(words);
    }
    std::memset(columns_, 0, columnWords() * sizeof *columns_);
    pending_ = 0;
  }

  // Decides the cells of the row whose last `missing` lines the data never
  // reached and writes the target rows they fill.
  void endGroup(std::uint32_t missing) {
    const std::uint32_t lines = groupEnd_ - groupStart_;
    fold();
    // What a white pixel adds: darkness 0, or 255 and ink when inverted.
    const std::uint64_t white = !invert_ ? 0 : level_.dither ? 255 : 1;
    const std::uint32_t columns = target_.width;
    const bool direct = cells_ == columns;
    Edges edges(width_, cells_);
    for (std::uint32_t cell = 0; cell < cells_; ++cell) {
      const std::uint32_t cellWidth = cells_ == width_ ? 1 : edges.next();
      const std::uint64_t total = sums_[cell] + white * missing * cellWidth;
      const std::uint64_t pixels = std::uint64_t{cellWidth} * lines;
      // The mean in 32 bits where the sum fits them, as it does but for huge cells.
      std::uint64_t value = 0;
      if (!level_.dither)
        value = total >= inkNeeded(level_, cellWidth, lines);
      else if (total <= UINT32_MAX)
        value = static_cast<std::uint32_t>(total) / static_cast<std::uint32_t>(pixels);
      else
        value = total / pixels;
      // Where the columns shrink, each cell is a target column.
      if (direct) {
        values_[cell] = static_cast<std::uint8_t>(value);
        sums_[cell] = 0;
      } else {
        sums_[cell] = value;
      }
    }
    // Where the columns do not shrink, each target column takes the image
    // column scaleBitmap takes for it, whose fraction is carried one step early.
    if (!direct) {
      const std::uint64_t image = cells_;
      const std::uint64_t picture = columns;
      for (std::uint64_t k = 0; k < picture; ++k) {
        const std::uint64_t x = ((k + picture / image + 1) * image + picture - 1) / picture - 2;
        values_[k] = static_cast<std::uint8_t>(sums_[std::min(x, image - 1)]);
      }
      std::fill(sums_, sums_ + cells_, std::uint64_t{0});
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

  // Eight pixels' bits gathered into a byte a store: ink is set where it
  // prints as '*' once read with the same `invert`.
  void packRow() {
    std::memset(row_.data(), 0, row_.size());
    std::uint8_t* const out = row_.data();
    const std::uint8_t* const values = values_;
    const std::uint32_t columns = target_.width;
    const bool invert = invert_;
    std::uint32_t bits = 0;
    for (std::uint32_t k = 0; k < columns; ++k) {
      bits = bits << 1 | std::uint32_t{(values[k] != 0) == invert};
      if ((k & 7) == 7) out[k >> 3] = static_cast<std::uint8_t>(bits);
    }
    if ((columns & 7) != 0)
      out[columns >> 3] = static_cast<std::uint8_t>(bits << (8 - (columns & 7)));
  }

  // Error diffusion: each pixel's error goes 7/16 to the next in its row and
  // 3/16, 5/16 and 1/16 to the three below, each share floored; shares past
  // the edges are dropped. The shares still to come for the next two places
  // below are carried along, so each place below is stored once.
  void ditherRow() {
    std::memset(row_.data(), 0, row_.size());
    std::uint8_t* const out = row_.data();
    const std::uint8_t* const values = values_;
    const std::uint32_t columns = target_.width;
    const bool invert = invert_;
    const std::size_t span = std::size_t{columns} + 2;
    std::int16_t* const here = errors_.data() + (useSecond_ ? span : 0);
    std::int16_t* const below = errors_.data() + (useSecond_ ? 0 : span);
    std::int32_t carry = 0;
    std::int32_t nearer = 0;   // what below[k] has still to take from the pixels before
    std::int32_t further = 0;  // and below[k + 1]
    std::uint32_t bits = 0;
    for (std::uint32_t k = 0; k < columns; ++k) {
      const std::int32_t v = std::int32_t{values[k]} + carry + here[k + 1];
      const bool ink = v >= 128;
      const std::int32_t e = ink ? v - 255 : v;
      carry = (7 * e) >> 4;
      below[k] = static_cast<std::int16_t>(below[k] + nearer + ((3 * e) >> 4));
      nearer = further + ((5 * e) >> 4);
      further = e >> 4;
      bits = bits << 1 | std::uint32_t{ink == invert};
      if ((k & 7) == 7) out[k >> 3] = static_cast<std::uint8_t>(bits);
    }
    below[columns] = static_cast<std::int16_t>(below[columns] + nearer);
    if ((columns & 7) != 0)
      out[columns >> 3] = static_cast<std::uint8_t>(bits << (8 - (columns & 7)));
    // The row below becomes the next row; this one is cleared for the row after.
    // Its first and last places are past the edges.
    below[0] = 0;
    below[columns + 1] = 0;
    std::fill(here, here + span, std::int16_t{0});
    useSecond_ = !useSecond_;
  }

  const std::uint32_t width_;
  const std::uint32_t height_;
  const MixLevel level_;
  const bool invert_;
  const ShadeSum way_ = shadeSumInUse();
  const std::uint32_t cells_;   // across: the target's width where it shrinks, else the image's
  const std::uint32_t groups_;  // rows of cells: likewise
  std::uint32_t* const columns_;
  std::uint64_t* const sums_;
  std::uint8_t* const values_;
  const std::span<std::int16_t> errors_;
  const std::span<std::uint8_t> row_;
  std::uint8_t* const line_;           // one line of what each pixel adds, when taking indices
  const std::span<std::uint8_t> raw_;  // the readers' raw storage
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
  std::uint32_t pending_ = 0;  // lines added to the columns since they were last folded
  bool useSecond_ = false;     // the errors carried to this row are in the second half
  // Taking indices: what each index adds to its column, and each white pixel.
  std::array<std::uint8_t, 256> adds_{};
  std::uint8_t white_ = 0;
  std::uint8_t* pairs_ = nullptr;  // kPairTableBytes: what two indices add
  Status status_ = Status::ok;
};

}  // namespace

Status mixShadeLines(ImageReader& reader, MixLevel level, bool invert, const ShadeBuffers& buffers,
                     MonoBitmap& target) {
  if (const Status status = mixable(reader.info(), target); status != Status::ok) return status;
  const std::uint32_t width = reader.info().width;
  const std::uint32_t height = reader.info().height;
  // The columns, and the most a cell's sum reads past them.
  if (target.width > kShadeMaxWidth || buffers.columns.size() < (std::size_t{width} + 1) / 2 + 8 ||
      buffers.darkness.darkness.size() < width || buffers.sums.size() < kShadeMaxWidth ||
      buffers.values.size() < kShadeMaxWidth || buffers.errors.size() < 2 * (kShadeMaxWidth + 2) ||
      buffers.row.size() < std::max<std::size_t>(target.stride, kShadeRowBytes))
    return Status::rowBufferTooSmall;
  ShadeMixer mixer(width, height, level, invert, buffers, target);
  if (const Status status = reader.readDarkness(buffers.darkness, mixer); status != Status::ok)
    return status;
  return mixer.finish();
}

}  // namespace inktyper
