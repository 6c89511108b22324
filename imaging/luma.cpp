// The ways of working out colour pixels' darkness from their planes: SSE2,
// AVX2 and AVX-512 BW, picked as the host allows.
#include "imaging/luma.h"

#include "host/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inktyper {
namespace {

// Does no pixels and leaves `out` untouched; the 0 makes the caller work out the whole line
// itself.
std::size_t lumaNone(const std::uint8_t* /*red*/, const std::uint8_t* /*green*/,
                     const std::uint8_t* /*blue*/, std::uint8_t* /*out*/, std::size_t /*count*/) {
  return 0;
}

#if defined(__x86_64__)
// Green's weight is split in two halves so that each pair of weights fits a
// signed 16-bit multiply-add: 19595 r + 19235 g, and 19235 g + 7471 b.
// Unpacking and packing both work within 128-bit lanes, so the pixels come
// back in their order.
constexpr std::int32_t kRedGreen = 19595 | 19235 << 16;
// Green's full weight, 38470, would not fit a signed 16-bit factor. All the weights add up to
// 65536, so a grey pixel keeps its level: 100, 100, 100 gives 6553600, which is 100 after the
// shift by 16.
constexpr std::int32_t kGreenBlue = 19235 | 7471 << 16;
// Half of 65536, added before the shift so that the level is rounded to the nearest instead of
// down.
constexpr std::int32_t kHalf = 32768;

// Eight pixels of 16-bit components to their eight 16-bit levels.
inline __m128i levelsSse2(__m128i r, __m128i g, __m128i b) {
  const __m128i redGreen = _mm_set1_epi32(kRedGreen);
  const __m128i greenBlue = _mm_set1_epi32(kGreenBlue);
  const __m128i half = _mm_set1_epi32(kHalf);
  // Interleaving puts red beside green, and green beside blue, in each 32-bit lane; the
  // multiply-add then yields one half of the sum from each pair. For pure red 255 the sum is
  // 4996725, with the half 5029493, and the shift by 16 leaves level 76, so darkness 179.
  const __m128i low =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), redGreen),
                                  _mm_madd_epi16(_mm_unpacklo_epi16(g, b), greenBlue)),
                    half);
  const __m128i high =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), redGreen),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(g, b), greenBlue)),
                    half);
  // The largest sum, 255 * 65536 + 32768, stays well inside 32 bits, and the shifted levels are at
  // most 255, so the signed pack never saturates. Low goes before high to restore the order of the
  // pixels.
  return _mm_packs_epi32(_mm_srli_epi32(low, 16), _mm_srli_epi32(high, 16));
}

// Does whole groups of sixteen and returns how many pixels that made: for a count of 20 it returns
// 16 and leaves 4 to the caller, and below 16 it returns 0 and writes nothing.
std::size_t lumaSse2(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                     std::uint8_t* out, std::size_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    // Unaligned loads, as the planes may start at any address.
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
    // Interleaving with zero widens each byte to the 16 bits that the multiply-add takes; the low
    // eight pixels go first, the high eight second.
    const __m128i first = levelsSse2(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero),
                                     _mm_unpacklo_epi8(b, zero));
    const __m128i second = levelsSse2(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero),
                                      _mm_unpackhi_epi8(b, zero));
    // Levels are at most 255, so 255 - level is the level's bits flipped.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_xor_si128(_mm_packus_epi16(first, second), ones));
  }
  return x;
}

// The same for sixteen and for thirty-two pixels.
__attribute__((target("avx2"))) inline __m256i levelsAvx2(__m256i r, __m256i g, __m256i b) {
  const __m256i redGreen = _mm256_set1_epi32(kRedGreen);
  const __m256i greenBlue = _mm256_set1_epi32(kGreenBlue);
  const __m256i half = _mm256_set1_epi32(kHalf);
  const __m256i low =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), redGreen),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(g, b), greenBlue)),
                       half);
  const __m256i high =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), redGreen),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(g, b), greenBlue)),
                       half);
  // Packs lane by lane, undoing the split that the unpacks made in each lane.
  return _mm256_packs_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
}

// May be called only on a host with AVX2: the target attribute lets the compiler use those
// instructions in this function without requiring them of the rest of the program.
__attribute__((target("avx2"))) std::size_t lumaAvx2(const std::uint8_t* red,
                                                     const std::uint8_t* green,
                                                     const std::uint8_t* blue, std::uint8_t* out,
                                                     std::size_t count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xFF));
  std::size_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + x));
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + x));
    // `first` gets pixels 0 to 7 and 16 to 23, `second` 8 to 15 and 24 to 31. The pack below takes
    // eight from each within a lane, which gives 0 to 31 in order; a cross-lane permute here would
    // break that.
    const __m256i first = levelsAvx2(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(g, zero),
                                     _mm256_unpacklo_epi8(b, zero));
    const __m256i second = levelsAvx2(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(g, zero),
                                      _mm256_unpackhi_epi8(b, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_xor_si256(_mm256_packus_epi16(first, second), ones));
  }
  // Up to 31 pixels are left, enough for one more group of sixteen. A count of 60 gives 32 here
  // and 16 there, so 48 are reported and the caller does 12.
  return x + lumaSse2(red + x, green + x, blue + x, out + x, count - x);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i levelsAvx512(__m512i r, __m512i g,
                                                                        __m512i b) {
  const __m512i redGreen = _mm512_set1_epi32(kRedGreen);
  const __m512i greenBlue = _mm512_set1_epi32(kGreenBlue);
  const __m512i half = _mm512_set1_epi32(kHalf);
  const __m512i low =
      _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(r, g), redGreen),
                                        _mm512_madd_epi16(_mm512_unpacklo_epi16(g, b), greenBlue)),
                       half);
  const __m512i high =
      _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(r, g), redGreen),
                                        _mm512_madd_epi16(_mm512_unpackhi_epi16(g, b), greenBlue)),
                       half);
  // The shift under a full mask: g++ 12 takes the plain one's undefined
  // source for a use of an uninitialised value.
  constexpr __mmask16 kAll = 0xFFFF;
  return _mm512_packs_epi32(_mm512_mask_srli_epi32(low, kAll, low, 16),
                            _mm512_mask_srli_epi32(high, kAll, high, 16));
}

// Needs both AVX-512 F and BW on the host, BW for the unpacks, packs and multiply-adds on bytes
// and 16-bit words.
__attribute__((target("avx512f,avx512bw"))) std::size_t lumaAvx512(const std::uint8_t* red,
                                                                   const std::uint8_t* green,
                                                                   const std::uint8_t* blue,
                                                                   std::uint8_t* out,
                                                                   std::size_t count) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ones = _mm512_set1_epi8(static_cast<char>(0xFF));
  std::size_t x = 0;
  for (; x + 64 <= count; x += 64) {
    const __m512i r = _mm512_loadu_si512(red + x);
    const __m512i g = _mm512_loadu_si512(green + x);
    const __m512i b = _mm512_loadu_si512(blue + x);
    // As with AVX2, but over four lanes: `first` holds pixels 0 to 7, 16 to 23, 32 to 39 and 48 to
    // 55, `second` the eights between them.
    const __m512i first = levelsAvx512(_mm512_unpacklo_epi8(r, zero), _mm512_unpacklo_epi8(g, zero),
                                       _mm512_unpacklo_epi8(b, zero));
    const __m512i second =
        levelsAvx512(_mm512_unpackhi_epi8(r, zero), _mm512_unpackhi_epi8(g, zero),
                     _mm512_unpackhi_epi8(b, zero));
    _mm512_storeu_si512(out + x, _mm512_xor_si512(_mm512_packus_epi16(first, second), ones));
  }
  // Up to 63 pixels are left, so the SSE2 way may make three rounds. A count of 100 gives 64 here
  // and 32 there, 96 in all.
  return x + lumaSse2(red + x, green + x, blue + x, out + x, count - x);
}
#endif

}  // namespace

// The way of working out darkness in use, which the host runs.
LumaLine lumaLine() {
#if defined(__x86_64__)
  // The choice must name a way that the host can run, since the functions returned here check
  // nothing themselves. SSE2 is part of every x86-64 processor.
  switch (lumaWayInUse()) {
    case LumaWay::avx512:
      return lumaAvx512;
    case LumaWay::avx2:
      return lumaAvx2;
    case LumaWay::sse2:
      return lumaSse2;
    case LumaWay::fastest:
    case LumaWay::portable:
      break;
  }
#endif
  // Reached for the portable way and on other processors. The result is never null, so a caller
  // can call it without a test and finish the line from the count it returns.
  return lumaNone;
}

}  // namespace inktyper
