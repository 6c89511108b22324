// The host's features, asked once, and the ways picked from them.
#include "host/cpu.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<features.h>)
#include <features.h>
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#if __has_include(<sys/platform/x86.h>)
// The header is C and names its truth type _Bool, which strict C++ may lack.
#if !defined(_Bool)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define INKTYPER_LIBC_CPU_FEATURES 1
#endif
#endif
#endif

#if defined(__x86_64__) && !defined(INKTYPER_LIBC_CPU_FEATURES)
#include <cpuid.h>
#endif

namespace inktyper {
namespace {

CpuFeatures askHost() {
  CpuFeatures features;
#if defined(INKTYPER_LIBC_CPU_FEATURES)
  // The C library asked the processor and the system at start-up (glibc 2.33
  // on): what it found costs nothing to read.
  features.avx2 = CPU_FEATURE_ACTIVE(AVX2);
  features.bmi1 = CPU_FEATURE_ACTIVE(BMI1);
  features.popcnt = CPU_FEATURE_ACTIVE(POPCNT);
#elif defined(__x86_64__)
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return features;
  features.popcnt = (c & bit_POPCNT) != 0;
  // Leaf 7 must be there: a processor whose leaves were capped (a firmware
  // setting for old systems) answers a higher one with the last leaf's bits.
  if (__get_cpuid_max(0, nullptr) < 7 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
    return features;
  // The system must save the vector registers' upper halves on a switch.
  unsigned savedLow = 0;
  unsigned savedHigh = 0;
  __asm__("xgetbv" : "=a"(savedLow), "=d"(savedHigh) : "c"(0));
  __cpuid_count(7, 0, a, b, c, d);
  features.bmi1 = (b & bit_BMI) != 0;
  features.avx2 = (savedLow & 0x6u) == 0x6u && (b & bit_AVX2) != 0;
#endif
  return features;
}

// AVX2 with BMI1 where the host has both, SSE2 on every x86-64, words anywhere.
bool hostRuns(CountSearch way) {
  if (way == CountSearch::avx2) return cpuFeatures().avx2 && cpuFeatures().bmi1;
#if defined(__x86_64__)
  return true;
#else
  return way != CountSearch::sse2;
#endif
}

bool hostRuns(CellSums way) {
  if (way == CellSums::avx2) return cpuFeatures().avx2;
#if defined(__x86_64__)
  return true;
#else
  return way != CellSums::sse2;
#endif
}

CountSearch pickedCountSearch = CountSearch::fastest;
InkCount pickedInkCount = InkCount::fastest;
CellSums pickedCellSums = CellSums::fastest;

// The answer, once asked. The program runs on one thread, and a guarded
// local static would tie it to the C++ runtime's guard functions.
CpuFeatures hostFeatures;
bool asked = false;

}  // namespace

const CpuFeatures& cpuFeatures() {
  if (!asked) {
    hostFeatures = askHost();
    asked = true;
  }
  return hostFeatures;
}

bool pickCountSearch(CountSearch way) {
  if (!hostRuns(way)) return false;
  pickedCountSearch = way;
  return true;
}

CountSearch countSearchInUse() {
  if (pickedCountSearch != CountSearch::fastest) return pickedCountSearch;
  if (hostRuns(CountSearch::avx2)) return CountSearch::avx2;
  if (hostRuns(CountSearch::sse2)) return CountSearch::sse2;
  return CountSearch::words;
}

bool pickInkCount(InkCount way) {
  if (way == InkCount::popcnt && !cpuFeatures().popcnt) return false;
  pickedInkCount = way;
  return true;
}

InkCount inkCountInUse() {
  if (pickedInkCount != InkCount::fastest) return pickedInkCount;
  return cpuFeatures().popcnt ? InkCount::popcnt : InkCount::portable;
}

bool pickCellSums(CellSums way) {
  if (!hostRuns(way)) return false;
  pickedCellSums = way;
  return true;
}

CellSums cellSumsInUse() {
  if (pickedCellSums != CellSums::fastest) return pickedCellSums;
  if (hostRuns(CellSums::avx2)) return CellSums::avx2;
  if (hostRuns(CellSums::sse2)) return CellSums::sse2;
  return CellSums::portable;
}

}  // namespace inktyper
