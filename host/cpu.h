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
};

// Asked at the first call and kept for the rest of the run: from the C
// library's report where it gives one, else from the processor itself, which
// traps under a hypervisor and so is asked at most once.
const CpuFeatures& cpuFeatures();

// The ways the decoder finds the count bytes of run-length coded data: a word
// at a time on any host, 16 bytes at a time with SSE2 on every x86-64, and 32
// at a time with AVX2 and BMI1. Decoding takes the fastest the host has;
// `fastest` puts it back after a pick. False, with nothing changed, for a way
// this host cannot run.
enum class CountSearch : std::uint8_t { fastest, words, sse2, avx2 };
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
