// The host's features, asked once, and the ways picked from them.
#include "host/cpu.h"

#include <initializer_list>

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
  features.avx512bw = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
  features.avx512vbmi2 =
      features.avx512bw && CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI2);
  features.avx512vbmi = CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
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
  // The mask registers and both halves of the 512-bit ones saved as well.
  features.avx512bw =
      (savedLow & 0xE6u) == 0xE6u && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0;
  features.avx512vbmi2 = features.avx512bw && (c & bit_AVX512VBMI2) != 0 && (b & bit_BMI2) != 0;
  // And for AVX-512 the mask registers and all 32 registers' 512 bits.
  features.avx512vbmi =
      (savedLow & 0xE6u) == 0xE6u && (b & bit_AVX512BW) != 0 && (c & bit_AVX512VBMI) != 0;
#endif
  return features;
}

// AVX-512 VBMI2 (beside AVX2 and BMI1, which its 1-bit lines take) and AVX2
// with BMI1 where the host has them, words anywhere.
bool hostRuns(CountSearch way) {
  const bool avx2 = cpuFeatures().avx2 && cpuFeatures().bmi1;
  if (way == CountSearch::avx512) return avx2 && cpuFeatures().avx512vbmi2;
  if (way == CountSearch::avx2) return avx2;
  return true;
}

// SSE2 on every x86-64, AVX2 and AVX-512 BW where the host has them, the
// portable way anywhere.
bool hostRuns(LumaWay way) {
  if (way == LumaWay::avx512) return cpuFeatures().avx512bw;
  if (way == LumaWay::avx2) return cpuFeatures().avx2;
#if defined(__x86_64__)
  return true;
#else
  return way != LumaWay::sse2;
#endif
}

// AVX-512 with byte permutes beside AVX2, or AVX2, where the host has them;
// the portable way anywhere.
bool hostRuns(ShadeSum way) {
  if (way == ShadeSum::avx512) return cpuFeatures().avx2 && cpuFeatures().avx512vbmi;
  if (way == ShadeSum::avx2) return cpuFeatures().avx2;
  return true;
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
LumaWay pickedLumaWay = LumaWay::fastest;
InkCount pickedInkCount = InkCount::fastest;
ShadeSum pickedShadeSum = ShadeSum::fastest;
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

namespace {

// Takes `way` for what `picked` chooses, if the host runs it.
template <class Way>
bool pick(Way& picked, Way way) {
  if (!hostRuns(way)) return false;
  picked = way;
  return true;
}

// The way picked, else the first of `fastestFirst` that the host runs; the
// last runs anywhere.
template <class Way, class... Ways>
Way inUse(Way picked, Ways... fastestFirst) {
  if (picked != Way::fastest) return picked;
  for (const Way way : {fastestFirst...})
    if (hostRuns(way)) return way;
  return picked;
}

}  // namespace

bool pickCountSearch(CountSearch way) { return pick(pickedCountSearch, way); }

CountSearch countSearchInUse() {
  return inUse(pickedCountSearch, CountSearch::avx512, CountSearch::avx2, CountSearch::words);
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

bool pickLumaWay(LumaWay way) { return pick(pickedLumaWay, way); }

LumaWay lumaWayInUse() {
  return inUse(pickedLumaWay, LumaWay::avx512, LumaWay::avx2, LumaWay::sse2, LumaWay::portable);
}

bool pickShadeSum(ShadeSum way) { return pick(pickedShadeSum, way); }

ShadeSum shadeSumInUse() {
  return inUse(pickedShadeSum, ShadeSum::avx512, ShadeSum::avx2, ShadeSum::portable);
}

bool pickCellSums(CellSums way) { return pick(pickedCellSums, way); }

CellSums cellSumsInUse() {
  return inUse(pickedCellSums, CellSums::avx2, CellSums::sse2, CellSums::portable);
}

}  // namespace inktyper
