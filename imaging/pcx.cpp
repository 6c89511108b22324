// PCX header parsing and the decoding of 1-bit scan lines, run-length coded or
// stored as they stand, into a bitmap: from a byte source read through the
// lent buffer, or from memory.
#include "imaging/pcx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/spans.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inktyper {
namespace {

std::uint16_t wordAt(std::span<const std::uint8_t, kPcxHeaderSize> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::int16_t signedWordAt(std::span<const std::uint8_t, kPcxHeaderSize> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(wordAt(bytes, offset));
}

// ---------------------------------------------------------------- pieces
//
// Coded data are decoded a piece of 64 bytes at a time, blind to scan lines,
// into a staging area with room to spare: the count bytes of a piece are
// found together, then the literal bytes before each are copied and its run
// filled by whole vector stores, which may reach past their end.

constexpr std::uint8_t kCountMark = 0xC0;
constexpr std::uint8_t kCountBits = 0x3F;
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

#if defined(__x86_64__)
// The same, sixteen bytes at a time.
std::uint64_t highBytesSse2(const std::uint8_t* in) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    // Doubling a byte moves its bit 6 up to bit 7, beside its own bit 7.
    const __m128i both = _mm_and_si128(bytes, _mm_add_epi8(bytes, bytes));
    bits |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(both))} << (16 * i);
  }
  return bits;
}
#endif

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

// Where a way of decoding pieces stopped.
struct Decoded {
  const std::uint8_t* in;  // the next coded byte
  std::uint8_t* out;       // the next staged byte
};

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

// The ways pieces are decoded, fastest first where the host has them.
using PieceWay = Decoded (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                             const std::uint8_t*);

// The way of the count search in use, which the host runs; lines of shade
// have a way of their own, so that the 1-bit lines' way stays as it is.
PieceWay pieceWay(bool shade) {
#if defined(__x86_64__)
  const CountSearch way = countSearchInUse();
  if (way == CountSearch::avx512) return shade ? decodePiecesSqueezed : decodePiecesAvx2;
  if (way == CountSearch::avx2) return shade ? decodePiecesSqueezedAvx2 : decodePiecesAvx2;
  if (way == CountSearch::sse2) return decodePieces<highBytesSse2>;
#else
  static_cast<void>(shade);
#endif
  return decodePieces<highBytesByWords>;
}

// Decodes the image data that follow the header into a sink, one scan line
// after another. Runs are not broken at the end of a scan line: a run that
// passes it goes on at the start of the next. Uncompressed data are the scan
// lines' bytes as they stand. Each scan line is bytesPerLine bytes; the bytes
// past the kept ones are dropped, and a shorter line leaves the rest of the
// sink's room as it was.
//
// Coded data are decoded into a staging area by pieces, and the last bytes of
// each feed exactly, one token at a time; the staged bytes then go to the
// lines exactly, so the sink sees no byte it was not given.
class ScanLineDecoder {
 public:
  ScanLineDecoder(ScanLineSink& sink, ScanLineShape shape, std::uint32_t bytesPerLine, bool coded,
                  bool shade)
      : sink_(sink),
        coded_(coded),
        pieces_(coded ? pieceWay(shade) : nullptr),
        lines_(shape.lines),
        bytesPerLine_(bytesPerLine),
        kept_(std::min<std::uint32_t>(bytesPerLine, shape.keptBytes)),
        // Lines of no bytes complete every line without consuming any data.
        row_(bytesPerLine == 0 ? shape.lines : 0),
        rowStart_(done() ? nullptr : sink.lineStart(0)) {}

  bool done() const { return row_ >= lines_; }

  // Ends the line the data stopped inside, with the bytes it got.
  void finish() {
    if (!done()) sink_.lineEnd(row_, std::min(column_, kept_));
  }

  // Consumes coded bytes until they run out or the last row is complete;
  // a count byte at the very end of `data` waits for its value in the next call.
  void feed(std::span<const std::uint8_t> data) {
    const std::uint8_t* in = data.data();
    const std::uint8_t* const end = in + data.size();
    if (!coded_) {
      while (in != end && !done()) in = copyLine(in, end);
      return;
    }
    while (in != end && !done()) {
      std::uint8_t* out = stage_.data() + kStageHead;
      // No more is staged than the lines still want, so that a feed which
      // completes the image decodes little past it.
      const std::uint64_t wanted = std::uint64_t{lines_ - row_} * bytesPerLine_ - column_;
      std::uint8_t* const stop = out + std::min<std::uint64_t>(kStageBytes, wanted);
      if (pendingCount_) {
        pendingCount_ = false;
        std::memset(out, *in++, pendingRun_);
        out += pendingRun_;
      }
      const Decoded pieces = pieces_(in, end, out, stop);
      out = pieces.out;
      in = decodeTail(pieces.in, end, out, stop);
      place(static_cast<std::size_t>(out - (stage_.data() + kStageHead)));
    }
  }

 private:
  static constexpr std::size_t kStageBytes = 4096;
  // Before the first place, room for where a way of decoding pieces may
  // count its stores' places from.
  static constexpr std::size_t kStageHead = 128;
  // Past the stop, room for one piece's bytes (at most 32 runs of 63 after a
  // literal) and the stores that reach beyond a run or literals.
  static constexpr std::size_t kStageSpare = 2112;

  // Decodes the last coded bytes of `data`, fewer than a piece reads, one
  // token at a time and exactly; a count byte at the very end waits.
  const std::uint8_t* decodeTail(const std::uint8_t* in, const std::uint8_t* end,
                                 std::uint8_t*& out, const std::uint8_t* stop) {
    while (in != end && out < stop) {
      std::uint8_t value = *in++;
      std::uint32_t run = 1;
      if ((value & kCountMark) == kCountMark) {
        run = value & kCountBits;
        if (in == end) {
          pendingCount_ = true;
          pendingRun_ = run;
          break;
        }
        value = *in++;
      }
      std::memset(out, value, run);
      out += run;
    }
    return in;
  }

  // Hands the first `staged` bytes of the staging area to the lines, from
  // where the current line stands; what is left once the last line is done
  // is dropped.
  void place(std::size_t staged) {
    const std::uint8_t* from = stage_.data() + kStageHead;
    while (staged > 0 && !done()) {
      const auto piece =
          static_cast<std::uint32_t>(std::min<std::size_t>(staged, bytesPerLine_ - column_));
      if (column_ < kept_) std::memcpy(rowStart_ + column_, from, std::min(piece, kept_ - column_));
      column_ += piece;
      from += piece;
      staged -= piece;
      if (column_ == bytesPerLine_) nextLine();
    }
  }

  // Copies stored bytes into the current line, up to its end; returns where
  // it stopped.
  const std::uint8_t* copyLine(const std::uint8_t* in, const std::uint8_t* end) {
    // Bounded in the pointer's width: data of 4 GiB or more must not wrap to a
    // short or empty piece.
    const auto piece = static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(end - in), bytesPerLine_ - column_));
    if (column_ < kept_) std::memcpy(rowStart_ + column_, in, std::min(piece, kept_ - column_));
    column_ += piece;
    if (column_ == bytesPerLine_) nextLine();
    return in + piece;
  }

  void nextLine() {
    sink_.lineEnd(row_, kept_);
    column_ = 0;
    ++row_;
    if (!done()) rowStart_ = sink_.lineStart(row_);
  }

  ScanLineSink& sink_;
  const bool coded_;  // run-length coded, else stored as they stand
  const PieceWay pieces_;
  const std::uint32_t lines_;
  const std::uint32_t bytesPerLine_;
  const std::uint32_t kept_;  // bytes of each line that land in the row
  std::uint32_t row_;
  std::uint32_t column_ = 0;  // byte position within the current scan line
  std::uint8_t* rowStart_;
  bool pendingCount_ = false;
  std::uint32_t pendingRun_ = 0;
  // Decoded bytes on their way to the lines; the spare room after the stop
  // takes what the last piece and the wide stores put past it.
  std::array<std::uint8_t, kStageHead + kStageBytes + kStageSpare> stage_;
};

// Checks what loading relies on, and leaves the header's fields in `header`.
Status checkForLoading(std::span<const std::uint8_t, kPcxHeaderSize> bytes, PcxHeader& header,
                       PcxDepths depths) {
  header = parsePcxHeader(bytes);
  if (header.manufacturer != kPcxManufacturer) return Status::notPcx;
  if (depths == PcxDepths::every)
    return pcxDepthOf(header) == PcxDepth::unknown ? Status::notMonochrome : Status::ok;
  // Only more than one plane is refused: no planes at all passes here, though
  // the driver's header test refuses it before any load.
  if (header.planes > 1 || header.bitsPerPixel != 1) return Status::notMonochrome;
  return Status::ok;
}

// Puts each scan line straight into its row of a bitmap, and makes white the
// bytes the data leave: the rest of a row after a line shorter than the
// stride or after the data end inside it, and then the rows never reached.
class BitmapLines final : public ScanLineSink {
 public:
  explicit BitmapLines(MonoBitmap& bitmap) : bitmap_(bitmap) {}
  std::uint8_t* lineStart(std::uint32_t line) override { return rowAt(line); }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    if (written < bitmap_.stride)
      std::memset(rowAt(line) + written, 0xFF, bitmap_.stride - written);
    ended_ = line + 1;
  }
  ScanLineShape shape() const { return {bitmap_.height, bitmap_.stride}; }

  // After a decoding that succeeded, whitens the rows it never reached.
  Status completed(Status decoding) {
    if (decoding == Status::ok && ended_ < bitmap_.height)
      std::memset(rowAt(ended_), 0xFF, std::size_t{bitmap_.height - ended_} * bitmap_.stride);
    return decoding;
  }

 private:
  std::uint8_t* rowAt(std::uint32_t line) const {
    return bitmap_.pixels.get() + std::size_t{line} * bitmap_.stride;
  }

  MonoBitmap& bitmap_;
  std::uint32_t ended_ = 0;  // lines ended so far, from the top
};

ScanLineDecoder decoderFor(ScanLineSink& sink, ScanLineShape shape, const PcxHeader& header,
                           PcxDepths depths) {
  // The planes of a line follow one another.
  const std::uint32_t planes = header.planes > 1 ? header.planes : 1;
  return ScanLineDecoder(sink, shape, header.bytesPerLine * planes,
                         header.encoding != kPcxUncompressed, depths == PcxDepths::every);
}

}  // namespace

PcxHeader parsePcxHeader(std::span<const std::uint8_t, kPcxHeaderSize> bytes) {
  PcxHeader header;
  header.manufacturer = bytes[0];
  header.encoding = bytes[2];
  header.bitsPerPixel = bytes[3];
  header.xmin = signedWordAt(bytes, 4);
  header.ymin = signedWordAt(bytes, 6);
  header.xmax = signedWordAt(bytes, 8);
  header.ymax = signedWordAt(bytes, 10);
  header.planes = bytes[65];
  header.bytesPerLine = wordAt(bytes, 66);
  return header;
}

Status decodePcxLines(std::span<const std::uint8_t> file, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths) {
  if (file.size() < kPcxHeaderSize) return Status::truncatedHeader;
  PcxHeader header;
  if (const Status status = checkForLoading(file.first<kPcxHeaderSize>(), header, depths);
      status != Status::ok)
    return status;
  ScanLineDecoder decoder = decoderFor(sink, shape, header, depths);
  decoder.feed(file.subspan(kPcxHeaderSize));
  decoder.finish();
  return Status::ok;
}

Status decodePcxLines(ByteSource& source, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths) {
  if (source.bufferLength() < kPcxHeaderSize) return Status::noFileBuffer;
  if (const Status status = source.fill(kPcxHeaderSize); status != Status::ok) return status;
  if (source.unread().size() < kPcxHeaderSize) return Status::truncatedHeader;
  PcxHeader header;
  if (const Status status =
          checkForLoading(source.unread().first<kPcxHeaderSize>(), header, depths);
      status != Status::ok)
    return status;
  source.take(kPcxHeaderSize);

  ScanLineDecoder decoder = decoderFor(sink, shape, header, depths);
  return feedFromSource(source, decoder);
}

Status pcxLinesHeader(std::span<const std::uint8_t> file, PcxLines& lines,
                      std::span<const std::uint8_t>& data) {
  if (file.size() < kPcxHeaderSize) return Status::truncatedHeader;
  PcxHeader header;
  if (const Status status =
          checkForLoading(file.first<kPcxHeaderSize>(), header, PcxDepths::oneBit);
      status != Status::ok)
    return status;
  lines = {header.bytesPerLine, header.encoding != kPcxUncompressed};
  data = file.subspan(kPcxHeaderSize);
  return Status::ok;
}

Status takePcxLinesHeader(ByteSource& source, PcxLines& lines) {
  if (source.bufferLength() < kPcxHeaderSize) return Status::noFileBuffer;
  if (const Status status = source.fill(kPcxHeaderSize); status != Status::ok) return status;
  if (source.unread().size() < kPcxHeaderSize) return Status::truncatedHeader;
  PcxHeader header;
  if (const Status status =
          checkForLoading(source.unread().first<kPcxHeaderSize>(), header, PcxDepths::oneBit);
      status != Status::ok)
    return status;
  source.take(kPcxHeaderSize);
  lines = {header.bytesPerLine, header.encoding != kPcxUncompressed};
  return Status::ok;
}

Status decodePcxSpans(std::span<const std::uint8_t> file, ScanLineShape shape, ScanSpanSink& sink) {
  SpansByCall calls(sink);
  return decodeSpansOf(file, shape, calls);
}

Status decodePcxSpans(ByteSource& source, ScanLineShape shape, ScanSpanSink& sink) {
  SpansByCall calls(sink);
  return decodeSpansOf(source, shape, calls);
}

Status loadPcxFromMemory(std::span<const std::uint8_t> file, MonoBitmap& bitmap) {
  if (!bitmap.live) return Status::notLiveBitmap;
  BitmapLines rows(bitmap);
  return rows.completed(decodePcxLines(file, rows.shape(), rows));
}

Status loadPcxFromSource(ByteSource& source, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row) {
  return loadPcxFromSource(source, bitmap, column, row, kPcxFormat);
}

Status loadPcxFromSource(ByteSource& source, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row, const ImageFormat& format) {
  if (!bitmap.live) return Status::notLiveBitmap;
  if (column != 0 || row != 0) return Status::unsupportedPlacement;
  BitmapLines rows(bitmap);
  return rows.completed(decodeMonoLines(source, format, rows.shape(), rows));
}

Status loadPcxIntoBitmap(const char* path, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row) {
  ByteSource source;
  if (const Status status = source.openFile(path, false); status != Status::ok) return status;
  return loadPcxFromSource(source, bitmap, column, row);
}

}  // namespace inktyper
