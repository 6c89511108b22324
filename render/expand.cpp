// Whole bytes of a row into characters: through a table of 8-character pieces
// anywhere, with SSE2 on every x86-64, and with AVX2 where the processor and
// the system have it.
#include "render/expand.h"

#include <array>
#include <cstring>

#include "host/cpu.h"
#include "render/render.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inktyper {
namespace {

using Piece = std::array<char, 8>;

consteval std::array<Piece, 256> makePieces() {
  std::array<Piece, 256> pieces{};
  for (std::size_t byte = 0; byte < pieces.size(); ++byte) {
    for (std::size_t bit = 0; bit < 8; ++bit)
      pieces[byte][bit] = (byte & (0x80u >> bit)) != 0 ? kWhiteChar : kBlackChar;
  }
  return pieces;
}

// Each piece is copied as one 8-byte word; aligned, no piece straddles two
// cache lines.
alignas(64) constexpr std::array<Piece, 256> kPieces = makePieces();

#if defined(__x86_64__)

// Byte i of a group of eight holds the mask of pixel i: 0x80 down to 0x01.
constexpr long long kPixelMasks = 0x0102040810204080;
// A blank and an asterisk differ in these bits.
constexpr char kBlackXorWhite = kBlackChar ^ kWhiteChar;

// Sixteen characters from `spread`, which holds each of two bytes eight times.
inline __m128i charactersSse2(__m128i spread) {
  const __m128i masks = _mm_set1_epi64x(kPixelMasks);
  const __m128i white = _mm_cmpeq_epi8(_mm_and_si128(spread, masks), masks);
  return _mm_xor_si128(_mm_set1_epi8(kBlackChar),
                       _mm_and_si128(white, _mm_set1_epi8(kBlackXorWhite)));
}

void storeSse2(char* out, __m128i characters) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), characters);
}

#endif

}  // namespace

void expandBytesPortable(const std::uint8_t* bits, std::size_t bytes, char* out) {
  for (std::size_t i = 0; i < bytes; ++i, out += 8) std::memcpy(out, kPieces[bits[i]].data(), 8);
}

#if defined(__x86_64__)

void expandBytesSse2(const std::uint8_t* bits, std::size_t bytes, char* out) {
  // Eight bytes at a time: each spread over sixteen lanes by unpacking it with
  // itself, twice per lane width, then tested against its pixels' masks.
  for (; bytes >= 8; bytes -= 8, bits += 8, out += 64) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits));
    const __m128i pairs = _mm_unpacklo_epi8(eight, eight);
    const __m128i low = _mm_unpacklo_epi16(pairs, pairs);
    const __m128i high = _mm_unpackhi_epi16(pairs, pairs);
    storeSse2(out, charactersSse2(_mm_unpacklo_epi32(low, low)));
    storeSse2(out + 16, charactersSse2(_mm_unpackhi_epi32(low, low)));
    storeSse2(out + 32, charactersSse2(_mm_unpacklo_epi32(high, high)));
    storeSse2(out + 48, charactersSse2(_mm_unpackhi_epi32(high, high)));
  }
  for (; bytes >= 2; bytes -= 2, bits += 2, out += 16) {
    std::uint16_t two = 0;
    std::memcpy(&two, bits, 2);
    const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(two), _mm_cvtsi32_si128(two));
    const __m128i spread = _mm_unpacklo_epi16(pairs, pairs);
    storeSse2(out, charactersSse2(_mm_unpacklo_epi32(spread, spread)));
  }
  if (bytes == 1) std::memcpy(out, kPieces[*bits].data(), 8);
}

namespace {

// Thirty-two characters from `spread`, which holds each of four bytes eight
// times, stored at `out`.
__attribute__((target("avx2"))) inline void storeCharactersAvx2(char* out, __m256i spread) {
  const __m256i masks = _mm256_set1_epi64x(kPixelMasks);
  const __m256i white = _mm256_cmpeq_epi8(_mm256_and_si256(spread, masks), masks);
  const __m256i characters =
      _mm256_blendv_epi8(_mm256_set1_epi8(kBlackChar), _mm256_set1_epi8(kWhiteChar), white);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters);
}

}  // namespace

__attribute__((target("avx2"))) void expandBytesAvx2(const std::uint8_t* bits, std::size_t bytes,
                                                     char* out) {
  // Eight bytes at a time, in every 64-bit lane; a shuffle picks the byte each
  // character comes from, two bytes for each 128-bit half.
  const __m256i firstFour =
      _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303);
  const __m256i lastFour = _mm256_add_epi8(firstFour, _mm256_set1_epi8(4));
  for (; bytes >= 8; bytes -= 8, bits += 8, out += 64) {
    long long eight = 0;
    std::memcpy(&eight, bits, 8);
    const __m256i all = _mm256_set1_epi64x(eight);
    storeCharactersAvx2(out, _mm256_shuffle_epi8(all, firstFour));
    storeCharactersAvx2(out + 32, _mm256_shuffle_epi8(all, lastFour));
  }
  if (bytes >= 4) {
    int four = 0;
    std::memcpy(&four, bits, 4);
    storeCharactersAvx2(out, _mm256_shuffle_epi8(_mm256_set1_epi32(four), firstFour));
    bytes -= 4;
    bits += 4;
    out += 32;
  }
  expandBytesPortable(bits, bytes, out);
}

#endif

void expandBytes(const std::uint8_t* bits, std::size_t bytes, char* out) {
#if defined(__x86_64__)
  switch (expandWayInUse()) {
    case ExpandWay::avx2:
      return expandBytesAvx2(bits, bytes, out);
    case ExpandWay::sse2:
      return expandBytesSse2(bits, bytes, out);
    case ExpandWay::fastest:
    case ExpandWay::portable:
      break;
  }
#endif
  expandBytesPortable(bits, bytes, out);
}

}  // namespace inktyper
