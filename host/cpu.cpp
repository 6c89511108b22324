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
#if defined(__x86_64__)
  features.sse2 = true;
#endif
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

// What each way needs of the host: `fastest` and the portable ways nothing.

// AVX-512 VBMI2 beside AVX2 and BMI1, whose way its 1-bit lines take.
bool hostRuns(CountSearch way) {
  const CpuFeatures& host = cpuFeatures();
  switch (way) {
    case CountSearch::avx512:
      return host.avx2 && host.bmi1 && host.avx512vbmi2;
    case CountSearch::avx2:
      return host.avx2 && host.bmi1;
    case CountSearch::sse2:
      return host.sse2;
    case CountSearch::fastest:
    case CountSearch::words:
      break;
  }
  return true;
}

bool hostRuns(InkCount way) { return way != InkCount::popcnt || cpuFeatures().popcnt; }

bool hostRuns(LumaWay way) {
  const CpuFeatures& host = cpuFeatures();
  switch (way) {
    case LumaWay::avx512:
      return host.avx512bw;
    case LumaWay::avx2:
      return host.avx2;
    case LumaWay::sse2:
      return host.sse2;
    case LumaWay::fastest:
    case LumaWay::portable:
      break;
  }
  return true;
}

// AVX-512 with byte permutes beside AVX2, whose way takes what is left of a line.
bool hostRuns(ShadeSum way) {
  const CpuFeatures& host = cpuFeatures();
  switch (way) {
    case ShadeSum::avx512:
      return host.avx2 && host.avx512vbmi;
    case ShadeSum::avx2:
      return host.avx2;
    case ShadeSum::sse2:
      return host.sse2;
    case ShadeSum::fastest:
    case ShadeSum::portable:
      break;
  }
  return true;
}

bool hostRuns(CellSums way) {
  const CpuFeatures& host = cpuFeatures();
  switch (way) {
    case CellSums::avx2:
      return host.avx2;
    case CellSums::sse2:
      return host.sse2;
    case CellSums::fastest:
    case CellSums::portable:
      break;
  }
  return true;
}

bool hostRuns(ExpandWay way) {
  const CpuFeatures& host = cpuFeatures();
  switch (way) {
    case ExpandWay::avx2:
      return host.avx2;
    case ExpandWay::sse2:
      return host.sse2;
    case ExpandWay::fastest:
    case ExpandWay::portable:
      break;
  }
  return true;
}

bool hostRuns(HalveWay way) { return way != HalveWay::sse2 || cpuFeatures().sse2; }

// A kernel's way in use; `fastest` until it is first asked for, when the
// host's fastest is worked out once and kept.
template <class Way>
struct Choice {
  Way inUse = Way::fastest;
};

Choice<CountSearch> countSearch;
Choice<InkCount> inkCount;
Choice<LumaWay> lumaWay;
Choice<ShadeSum> shadeSum;
Choice<CellSums> cellSums;
Choice<ExpandWay> expandWay;
Choice<HalveWay> halveWay;

void forgetChoices() {
  countSearch = {};
  inkCount = {};
  lumaWay = {};
  shadeSum = {};
  cellSums = {};
  expandWay = {};
  halveWay = {};
}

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

void stateCpuFeatures(const CpuFeatures& features) {
  hostFeatures = features;
  asked = true;
  forgetChoices();
}

void forgetStatedFeatures() {
  asked = false;
  forgetChoices();
}

namespace {

// Takes `way` for the kernel's, if the host runs it; `fastest` is worked out
// when next asked for.
template <class Way>
bool pick(Choice<Way>& choice, Way way) {
  if (!hostRuns(way)) return false;
  choice.inUse = way;
  return true;
}

// The way picked, else the first of `fastestFirst` that the host runs; the
// last runs anywhere.
template <class Way, class... Ways>
Way inUse(Choice<Way>& choice, Ways... fastestFirst) {
  if (choice.inUse != Way::fastest) return choice.inUse;
  for (const Way way : {fastestFirst...}) {
    if (!hostRuns(way)) continue;
    choice.inUse = way;
    break;
  }
  return choice.inUse;
}

}  // namespace

bool pickCountSearch(CountSearch way) { return pick(countSearch, way); }
CountSearch countSearchInUse() {
  return inUse(countSearch, CountSearch::avx512, CountSearch::avx2, CountSearch::sse2,
               CountSearch::words);
}

bool pickInkCount(InkCount way) { return pick(inkCount, way); }
InkCount inkCountInUse() { return inUse(inkCount, InkCount::popcnt, InkCount::portable); }

bool pickLumaWay(LumaWay way) { return pick(lumaWay, way); }
LumaWay lumaWayInUse() {
  return inUse(lumaWay, LumaWay::avx512, LumaWay::avx2, LumaWay::sse2, LumaWay::portable);
}

bool pickShadeSum(ShadeSum way) { return pick(shadeSum, way); }
ShadeSum shadeSumInUse() {
  return inUse(shadeSum, ShadeSum::avx512, ShadeSum::avx2, ShadeSum::sse2, ShadeSum::portable);
}

bool pickCellSums(CellSums way) { return pick(cellSums, way); }
CellSums cellSumsInUse() {
  return inUse(cellSums, CellSums::avx2, CellSums::sse2, CellSums::portable);
}

bool pickExpandWay(ExpandWay way) { return pick(expandWay, way); }
ExpandWay expandWayInUse() {
  return inUse(expandWay, ExpandWay::avx2, ExpandWay::sse2, ExpandWay::portable);
}

bool pickHalveWay(HalveWay way) { return pick(halveWay, way); }
HalveWay halveWayInUse() { return inUse(halveWay, HalveWay::sse2, HalveWay::portable); }

}  // namespace inktyper
