// What the processor and the system let the program use, asked once in a run,
// and the ways that depend on it, which a test or a fuzzer may pick on any
// host to hold each of them to the same results. Below every subsystem: it
// includes none of them, and each asks here rather than the processor.
#pragma once

#include <cstdint>

namespace inktyper {

// The features the program has ways for. All false on a host that is not
// x86-64; there SSE2 is always there.
struct CpuFeatures {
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

// The ways the decoder finds the count bytes of run-length coded data: a word
// at a time on any host, 32 bytes at a time with AVX2 and BMI1, and 64 at a
// time with AVX-512 VBMI2. The
// lines of shade squeeze the count bytes of runs of one and two out of 64
// bytes at a time, by shuffles of 16 with AVX2 and by one compression with
// AVX-512 (the 1-bit lines keep AVX2's way there). Decoding takes the fastest
// the host has; `fastest` puts it back after a pick. False, with nothing
// changed, for a way this host cannot run.
enum class CountSearch : std::uint8_t { fastest, words, avx2, avx512 };
bool pickCountSearch(CountSearch way);
// The way the decoder takes now: the one picked, or the host's fastest.
CountSearch countSearchInUse();

// The ways ink is counted in a word of mixing's bit planes: a portable sum, or
// the processor's population count. Mixing takes the fastest the host has;
// `fastest` puts it back. False, with nothing changed, for a way this host
// cannot run.
enum class InkCount : std::uint8_t { fastest, portable, popcnt };
bool pickInkCount(InkCount way);
// The way mixing takes now: the one picked, or the host's fastest.
InkCount inkCountInUse();

// The ways the darkness of colour pixels is worked out from their red, green
// and blue planes: a pixel at a time on any host, 16 at a time with SSE2 on
// every x86-64, 32 with AVX2 and 64 with AVX-512 BW. Reading takes the
// fastest the host has; `fastest` puts it back. False, with nothing changed,
// for a way this host cannot run.
enum class LumaWay : std::uint8_t { fastest, portable, sse2, avx2, avx512 };
bool pickLumaWay(LumaWay way);
// The way reading takes now: the one picked, or the host's fastest.
LumaWay lumaWayInUse();

// The ways shade mixing adds lines of darkness to its pixel columns: 16
// pixels at a time with SSE2 on every x86-64 (a pixel at a time elsewhere),
// 32 with AVX2, or 64 with AVX-512 (and AVX2), which looks a line's indices
// up 64 at a time. Mixing takes the fastest the host has; `fastest` puts it
// back. False, with nothing changed, for a way this host cannot run.
enum class ShadeSum : std::uint8_t { fastest, portable, avx2, avx512 };
bool pickShadeSum(ShadeSum way);
// The way shade mixing takes now: the one picked, or the host's fastest.
ShadeSum shadeSumInUse();

// The ways mixing adds a scan line's counts to its row of cells and decides a
// row, where the cells are 3 pixels wide or more: a cell at a time on any
// host, 2 at a time with SSE2 on every x86-64, 4 at a time with AVX2. Mixing
// takes the fastest the host has; `fastest` puts it back. False, with nothing
// changed, for a way this host cannot run.
enum class CellSums : std::uint8_t { fastest, portable, sse2, avx2 };
bool pickCellSums(CellSums way);
// The way mixing takes now: the one picked, or the host's fastest.
CellSums cellSumsInUse();

}  // namespace inktyper
