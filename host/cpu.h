// What the processor and the system let the program use, asked once in a run,
// and the ways that depend on it, which a test or a fuzzer may pick on any
// host to hold each of them to the same results. Below every subsystem: it
// includes none of them, and each asks here rather than the processor.
//
// Every kernel with more than one way is picked the same way: an enum whose
// first value, `fastest`, stands for the host's fastest; pickX(way), false
// with nothing changed for a way the host cannot run; and xInUse(), the way
// picked or else the host's fastest, which is what the kernel runs. Each
// kernel's `portable` way is plain C++ that every host builds and runs.
#pragma once

#include <cstdint>

namespace inktyper {

// The features the program has ways for. All false on a host that is not
// x86-64; there SSE2 is always there.
struct CpuFeatures {
  bool sse2 = false;    // every x86-64
  bool avx2 = false;    // and the system saves the vector registers' upper halves
  bool bmi1 = false;    // the bit instructions that come with AVX2
  bool popcnt = false;  // the population count
  // AVX-512 F and BW, the system saving the mask and full vector registers.
  bool avx512bw = false;
  // And VBMI2 (byte compression), with BMI2 beside them.
  bool avx512vbmi2 = false;
  // AVX-512 BW with byte permutes (VBMI), saved likewise.
  bool avx512vbmi = false;
};

// Asked at the first call and kept for the rest of the run: from the C
// library's report where it gives one, else from the processor itself, which
// traps under a hypervisor and so is asked at most once.
const CpuFeatures& cpuFeatures();

// For a test of the picks: from now on cpuFeatures() answers `features`, as
// if the processor had, and every kernel goes back to its fastest way among
// them. A test that then runs a kernel states no more than the host has.
void stateCpuFeatures(const CpuFeatures& features);
// Puts back the host's own answer, and every kernel's fastest way.
void forgetStatedFeatures();

// The way each kernel takes: `fastest` until it is first asked for, then the
// one picked or the host's fastest, worked out once by wayWorkedOut. Kept
// here so that asking costs a load, as the row kernels ask at every row; only
// the host changes it, through the picks below.
template <class Way>
inline Way wayKept = Way::fastest;
template <class Way>
Way wayWorkedOut();
template <class Way>
inline Way wayInUse() {
  const Way way = wayKept<Way>;
  return way != Way::fastest ? way : wayWorkedOut<Way>();
}

// The ways the decoder finds the count bytes of run-length coded data: a word
// at a time on any host, 32 bytes at a time with AVX2 and BMI1, and 64 at a
// time with AVX-512 VBMI2. The lines of shade squeeze the count bytes of runs
// of one and two out of 64 bytes at a time, by shuffles of 16 with AVX2 and by
// one compression with AVX-512 (the 1-bit lines keep AVX2's way there).
enum class CountSearch : std::uint8_t { fastest, words, avx2, avx512 };
bool pickCountSearch(CountSearch way);
inline CountSearch countSearchInUse() { return wayInUse<CountSearch>(); }

// The ways ink is counted in a word of mixing's bit planes: a portable sum, or
// the processor's population count.
enum class InkCount : std::uint8_t { fastest, portable, popcnt };
bool pickInkCount(InkCount way);
inline InkCount inkCountInUse() { return wayInUse<InkCount>(); }

// The ways the darkness of colour pixels is worked out from their red, green
// and blue planes: a pixel at a time on any host, 16 at a time with SSE2, 32
// with AVX2 and 64 with AVX-512 BW.
enum class LumaWay : std::uint8_t { fastest, portable, sse2, avx2, avx512 };
bool pickLumaWay(LumaWay way);
inline LumaWay lumaWayInUse() { return wayInUse<LumaWay>(); }

// The ways shade mixing adds lines of darkness to its pixel columns: a pixel
// at a time on any host, 16 pixels at a time with SSE2, 32 with AVX2, or 64
// with AVX-512 (and AVX2), which looks a line's indices up 64 at a time.
enum class ShadeSum : std::uint8_t { fastest, portable, sse2, avx2, avx512 };
bool pickShadeSum(ShadeSum way);
inline ShadeSum shadeSumInUse() { return wayInUse<ShadeSum>(); }

// The ways mixing adds a scan line's counts to its row of cells and decides a
// row, where the cells are 3 pixels wide or more: a cell at a time on any
// host, 2 at a time with SSE2, 4 at a time with AVX2.
enum class CellSums : std::uint8_t { fastest, portable, sse2, avx2 };
bool pickCellSums(CellSums way);
inline CellSums cellSumsInUse() { return wayInUse<CellSums>(); }

// The ways whole bytes of a packed row become eight characters each: through
// a table of 8-character pieces on any host, 8 bytes at a time with SSE2, or
// with AVX2.
enum class ExpandWay : std::uint8_t { fastest, portable, sse2, avx2 };
bool pickExpandWay(ExpandWay way);
inline ExpandWay expandWayInUse() { return wayInUse<ExpandWay>(); }

// The ways a row is halved in a reduction by exactly two: a byte at a time
// through a table on any host, or 16 target bytes at a time with SSE2.
enum class HalveWay : std::uint8_t { fastest, portable, sse2 };
bool pickHalveWay(HalveWay way);
inline HalveWay halveWayInUse() { return wayInUse<HalveWay>(); }

// The ways --ascii measures a cell against each glyph: one glyph at a time
// by a portable count of bits or by the processor's, or 8 glyphs at a time
// with AVX2.
enum class GlyphSearch : std::uint8_t { fastest, portable, popcnt, avx2 };
bool pickGlyphSearch(GlyphSearch way);
inline GlyphSearch glyphSearchInUse() { return wayInUse<GlyphSearch>(); }

// The set bits of a word. With kHardware the processor's count, for a
// function built for it (target "popcnt" or wider) to inline; else by pairs,
// nibbles and bytes, since the compiler's own fallback is a call into a
// shared support library the program does not load.
template <bool kHardware>
[[gnu::always_inline]] constexpr std::uint32_t bitsSet(std::uint64_t word) {
  if constexpr (kHardware) {
    return static_cast<std::uint32_t>(__builtin_popcountll(word));
  } else {
    word -= (word >> 1) & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((word * 0x0101010101010101u) >> 56);
  }
}

}  // namespace inktyper
