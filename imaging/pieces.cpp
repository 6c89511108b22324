// The bulk ways of the run-length decoder's line form: coded data decoded a
// piece of 64 bytes at a time, blind to scan lines, into a staging area with
// room to spare. The count bytes of a piece are found together, then the
// literal bytes before each are copied and its run filled by whole vector
// stores, which may reach past their end.
#include <array>
#include <bit>
#include <cstring>

#include "host/cpu.h"
#include "imaging/runs.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inktyper {
namespace {

// Coded bytes looked at together; a piece ends one byte later when its last
// byte is a count byte, whose value is the next.
constexpr std::size_t kPiece = 64;
// The stores of one run: it is at most 63 bytes.
constexpr std::size_t kRunStore = 64;

// Bit i is set where byte i of the 64 at `in` has both top bits set: a count
// byte, or the value of one. A word at a time, on any host.
std::uint64_t highBytesByWords(const std::uint8_t* in) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, in + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // Bit 7 of each byte where bits 7 and 6 are set, then the eight gathered
    // into the top byte by one multiplication, byte 0's bit lowest.
    const std::uint64_t tops = word & (word << 1) & 0x8080808080808080;
    bits |= ((tops >> 7) * 0x0102040810204080) >> 56 << (8 * i);
  }
  return bits;
}

// The count bytes among the high bytes of a piece that does not start with
// the value of a count byte before it. In each unbroken stretch of high bytes
// the first is a count byte, the next its value, and so on by turns; the byte
// after a stretch is the value of its last byte or stands for itself.
std::uint64_t countBytesAmong(std::uint64_t high) {
  constexpr std::uint64_t kEven = 0x5555555555555555;
  const std::uint64_t starts = high & ~(high << 1);
  // Adding a stretch's first bit carries through the whole stretch, so the
  // bits the sum clears are the stretches that start at an even place.
  const std::uint64_t fromEven = high & ~(high + (starts & kEven));
  return (fromEven & kEven) | (high & ~fromEven & ~kEven);
}

// Whether a piece with these count bytes has a stretch of more than
// 2^`steps` literal bytes (neither a count byte nor a value).
constexpr bool literalsLongerThan(std::uint64_t counts, std::uint32_t steps) {
  std::uint64_t stretch = ~(counts | counts << 1);
  // After each step a bit stands for twice as many literals from it on.
  for (std::uint32_t step = 0; step < steps; ++step) stretch &= stretch >> (1u << step);
  return (stretch & stretch >> 1) != 0;
}

// A stretch of more than 32 literal bytes in a piece holds its bytes 31 and
// 32: a quick test that clears most pieces of it.
constexpr bool mayHaveLiteralsLongerThan32(std::uint64_t counts) {
  return ((counts | counts << 1) & std::uint64_t{3} << 31) == 0;
}

// A run of `count` (at most 63) copies of `value`, in one fixed-size store
// that reaches past it.
inline std::uint8_t* fillRun(std::uint8_t* out, std::uint8_t value, std::uint32_t count) {
  std::memset(out, value, kRunStore);
  return out + count;
}

// Decodes the piece at `in` with these count bytes into `out`, literal
// stretches of any length copied 16 bytes at a time; returns the bytes of
// coded data it took, 64 or 65.
std::size_t decodeAnyPiece(const std::uint8_t* in, std::uint64_t counts, std::uint8_t*& out) {
  std::uint8_t* to = out;
  std::size_t from = 0;
  const auto literals = [&](std::size_t count) {
    for (std::size_t done = 0; done < count; done += 16)
      std::memcpy(to + done, in + from + done, 16);
    to += count;
  };
  while (counts != 0) {
    const auto at = static_cast<std::size_t>(std::countr_zero(counts));
    counts &= counts - 1;
    literals(at - from);
    to = fillRun(to, in[at + 1], in[at] & kCountBits);
    from = at + 2;
  }
  if (from < kPiece) {
    literals(kPiece - from);
    from = kPiece;
  }
  out = to;
  return from;
}

// Decodes whole pieces from `in` while at least `reach` coded bytes are left
// (what a piece may read) and `out` is short of `stop`. `highBytes` finds a
// piece's high bytes; literal stretches up to 16 bytes take one 16-byte move.
template <std::uint64_t (*highBytes)(const std::uint8_t*)>
Decoded decodePieces(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out,
                     const std::uint8_t* stop) {
  while (static_cast<std::size_t>(end - in) >= kPiece + 16 && out < stop) {
    std::uint64_t counts = countBytesAmong(highBytes(in));
    if (literalsLongerThan(counts, 4)) {
      in += decodeAnyPiece(in, counts, out);
      continue;
    }
    std::size_t from = 0;
    while (counts != 0) {
      const auto at = static_cast<std::size_t>(std::countr_zero(counts));
      counts &= counts - 1;
      std::memcpy(out, in + from, 16);
      out = fillRun(out + (at - from), in[at + 1], in[at] & kCountBits);
      from = at + 2;
    }
    if (from < kPiece) {
      std::memcpy(out, in + from, 16);
      out += kPiece - from;
      from = kPiece;
    }
    in += from;
  }
  return {in, out};
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

__attribute__((target("avx2"))) inline void store32(std::uint8_t* to, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// Bit i is set where byte i of the 32 at `in` has both top bits set.
__attribute__((target("avx2"))) inline std::uint64_t highBytesAvx2(const std::uint8_t* in) {
  const __m256i bytes = load32(in);
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(bytes, _mm256_add_epi8(bytes, bytes))));
}

// The same 32 bytes at a time, literal stretches up to 32 bytes in one move
// and runs in two; a piece may read 128 bytes.
__attribute__((target("avx2,bmi"))) Decoded decodePiecesAvx2(const std::uint8_t* in,
                                                             const std::uint8_t* end,
                                                             std::uint8_t* out,
                                                             const std::uint8_t* stop) {
  // Byte i of the piece, if it stands for itself, goes to base + i; a token
  // moves that by the bytes it makes less the two it takes, so each store's
  // place is one addition away. The base lies at most a piece's 65 bytes
  // before the place of the next staged byte, and the staging area has room
  // for that before its first place.
  std::uint8_t* base = out;
  while (static_cast<std::size_t>(end - in) >= 2 * kPiece && base < stop) {
    std::uint64_t counts = countBytesAmong(highBytesAvx2(in) | highBytesAvx2(in + 32) << 32);
    if (mayHaveLiteralsLongerThan32(counts) && literalsLongerThan(counts, 5)) {
      in += decodeAnyPiece(in, counts, base);
      continue;
    }
    std::size_t from = 0;
    while (counts != 0) {
      const auto mark = static_cast<std::size_t>(_tzcnt_u64(counts));  // a count byte
      counts = _blsr_u64(counts);
      store32(base + from, load32(in + from));
      const __m256i run = _mm256_set1_epi8(static_cast<char>(in[mark + 1]));
      store32(base + mark, run);
      store32(base + mark + 32, run);
      base += static_cast<std::ptrdiff_t>(in[mark] & kCountBits) - 2;
      from = mark + 2;
    }
    if (from < kPiece) {
      store32(base + from, load32(in + from));
      store32(base + from + 32, load32(in + from + 32));
      from = kPiece;
    }
    base += from;
    in += from;
  }
  return {in, base};
}

// The shuffles that move the kept bytes of an 8-byte group (the set bits of
// the index) to its front, for the low and the high group of 16 bytes, and
// how many bytes each keeps.
struct GroupSqueezes {
  std::array<std::uint64_t, 256> low{};
  std::array<std::uint64_t, 256> high{};
  std::array<std::uint8_t, 256> kept{};
};

constexpr GroupSqueezes makeGroupSqueezes() {
  GroupSqueezes squeezes;
  for (std::uint32_t mask = 0; mask < 256; ++mask) {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
      if ((mask >> i & 1u) == 0) continue;
      squeezes.low[mask] |= std::uint64_t{i} << (8 * kept);
      squeezes.high[mask] |= std::uint64_t{i + 8} << (8 * kept);
      ++kept;
    }
    squeezes.kept[mask] = static_cast<std::uint8_t>(kept);
  }
  return squeezes;
}

constexpr GroupSqueezes kGroupSqueezes = makeGroupSqueezes();

// Bytes of 0xFF where the bits of `mask` are set, byte i for bit i.
__attribute__((target("avx2"))) inline __m256i bytesOfMask(std::uint32_t mask) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(mask)),
      _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The top bits of 64 bytes in two halves, byte 0's lowest.
__attribute__((target("avx2"))) inline std::uint64_t maskOf(__m256i low, __m256i high) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The kept bytes of 16 (the set bits of `mask`) to `out`, in two groups.
__attribute__((target("avx2"))) inline std::uint8_t* squeeze16(__m128i bytes, std::uint32_t mask,
                                                               std::uint8_t* out) {
  const std::uint32_t low = mask & 0xFFu;
  const std::uint32_t high = mask >> 8 & 0xFFu;
  const __m128i order = _mm_set_epi64x(static_cast<long long>(kGroupSqueezes.high[high]),
                                       static_cast<long long>(kGroupSqueezes.low[low]));
  const __m128i squeezed = _mm_shuffle_epi8(bytes, order);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), squeezed);
  out += kGroupSqueezes.kept[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(squeezed, squeezed));
  return out + kGroupSqueezes.kept[high];
}

// The kept bytes among 64 (the set bits of `mask`) to `out`, from the
// groups of 16 that hold them.
__attribute__((target("avx2,bmi"))) inline std::uint8_t* squeezeSome(const __m128i (&bytes)[4],
                                                                     std::uint64_t mask,
                                                                     std::uint8_t* out) {
  while (mask != 0) {
    const std::uint32_t at = static_cast<std::uint32_t>(_tzcnt_u64(mask)) & ~15u;
    out = squeeze16(bytes[at / 16], static_cast<std::uint32_t>(mask >> at) & 0xFFFFu, out);
    mask &= ~(std::uint64_t{0xFFFF} << at);
  }
  return out;
}

// The squeeze of runs of one and two below, 16 bytes at a time by shuffles,
// for hosts without AVX-512. A piece reads 65 bytes.
__attribute__((target("avx2,bmi,popcnt"))) Decoded decodePiecesSqueezedAvx2(
    const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, const std::uint8_t* stop) {
  constexpr std::uint64_t kLastByte = std::uint64_t{1} << (kPiece - 1);
  const __m256i runOfOne = _mm256_set1_epi8(static_cast<char>(kCountMark | 1));
  const __m256i runOfTwo = _mm256_set1_epi8(static_cast<char>(kCountMark | 2));
  constexpr std::size_t kReach = kPiece + 1;  // the byte after, for runs of two
  while (static_cast<std::size_t>(end - in) >= kReach && out < stop) {
    const __m256i first = load32(in);
    const __m256i second = load32(in + 32);
    const std::uint64_t counts =
        countBytesAmong(maskOf(_mm256_and_si256(first, _mm256_add_epi8(first, first)),
                               _mm256_and_si256(second, _mm256_add_epi8(second, second))));
    const std::uint64_t cut = counts & kLastByte;  // a count byte waiting for its value
    const std::uint64_t ones =
        counts & maskOf(_mm256_cmpeq_epi8(first, runOfOne), _mm256_cmpeq_epi8(second, runOfOne));
    const std::uint64_t twos =
        counts & ~cut &
        maskOf(_mm256_cmpeq_epi8(first, runOfTwo), _mm256_cmpeq_epi8(second, runOfTwo));
    std::uint64_t runs = counts & ~ones & ~twos & ~cut;
    // Each byte of a run of two's pair is its value.
    const __m256i low =
        _mm256_blendv_epi8(first, load32(in + 1), bytesOfMask(static_cast<std::uint32_t>(twos)));
    const __m256i high = _mm256_blendv_epi8(second, load32(in + 33),
                                            bytesOfMask(static_cast<std::uint32_t>(twos >> 32)));
    // What stands for itself: literals, the values of runs of one and both
    // bytes of runs of two.
    std::uint64_t kept = ~(counts | runs << 1) | twos;
    const __m128i groups[4] = {_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1),
                               _mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)};
    if (runs == 0) {
      for (std::uint32_t k = 0; k < 4; ++k)
        out = squeeze16(groups[k], static_cast<std::uint32_t>(kept >> (16 * k)) & 0xFFFFu, out);
    } else {
      // Longer runs are rare: the bytes before each, then the run.
      while (runs != 0) {
        const auto mark = static_cast<std::uint32_t>(_tzcnt_u64(runs));  // at most 62
        runs = _blsr_u64(runs);
        const std::uint64_t before = kept & ((std::uint64_t{1} << mark) - 1);
        kept ^= before;
        out = squeezeSome(groups, before, out);
        const __m256i run = _mm256_set1_epi8(static_cast<char>(in[mark + 1]));
        store32(out, run);
        store32(out + 32, run);
        out += in[mark] & kCountBits;
      }
      out = squeezeSome(groups, kept, out);
    }
    in += cut == 0 ? kPiece : kPiece - 1;
  }
  return {in, out};
}

// Photographs code most of their bytes as literals, each literal of 0xC0 or
// more as a run of one, and most of their runs as runs of two: in a piece,
// the count bytes of runs of one are squeezed out and those of runs of two
// take their value, in one compression, which also takes the bytes between
// longer runs. A piece ends before a count byte that is its last byte, so its
// value is never in the next; a piece reads 65 bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) Decoded
decodePiecesSqueezed(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out,
                     const std::uint8_t* stop) {
  constexpr std::uint64_t kLastByte = std::uint64_t{1} << (kPiece - 1);
  const __m512i runOfOne = _mm512_set1_epi8(static_cast<char>(kCountMark | 1));
  const __m512i runOfTwo = _mm512_set1_epi8(static_cast<char>(kCountMark | 2));
  while (static_cast<std::size_t>(end - in) > kPiece && out < stop) {
    const __m512i coded = _mm512_loadu_si512(in);
    const std::uint64_t high =
        _mm512_movepi8_mask(_mm512_and_si512(coded, _mm512_add_epi8(coded, coded)));
    const std::uint64_t counts = countBytesAmong(high);
    const std::uint64_t cut = counts & kLastByte;  // a count byte waiting for its value
    const std::uint64_t ones = counts & _mm512_cmpeq_epi8_mask(coded, runOfOne);
    const std::uint64_t twos = counts & ~cut & _mm512_cmpeq_epi8_mask(coded, runOfTwo);
    std::uint64_t runs = counts & ~ones & ~twos & ~cut;
    // Each byte of a run of two's pair is its value.
    const __m512i bytes = _mm512_mask_mov_epi8(coded, twos, _mm512_loadu_si512(in + 1));
    // What stands for itself: literals, the values of runs of one and both
    // bytes of runs of two.
    std::uint64_t kept = ~(counts | runs << 1) | twos;
    while (runs != 0) {
      const auto mark = static_cast<std::uint32_t>(_tzcnt_u64(runs));  // at most 62
      runs = _blsr_u64(runs);
      const std::uint64_t before = _bzhi_u64(kept, mark);
      kept ^= before;
      _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(before, bytes));
      out += _mm_popcnt_u64(before);
      _mm512_storeu_si512(out, _mm512_set1_epi8(static_cast<char>(in[mark + 1])));
      out += in[mark] & kCountBits;
    }
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, bytes));
    out += _mm_popcnt_u64(kept);
    in += cut != 0 ? kPiece - 1 : kPiece;
  }
  return {in, out};
}

#endif

}  // namespace

PieceWay pieceWay(bool shade) {
#if defined(__x86_64__)
  const CountSearch way = countSearchInUse();
  if (way == CountSearch::avx512) return shade ? decodePiecesSqueezed : decodePiecesAvx2;
  if (way == CountSearch::avx2) return shade ? decodePiecesSqueezedAvx2 : decodePiecesAvx2;
#else
  static_cast<void>(shade);
#endif
  return decodePieces<highBytesByWords>;
}

}  // namespace inktyper
