// The host's features, asked once, and the ways picked from them.
#include "host/cpu.h"

#include <array>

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

bool hostRuns(GlyphSearch way) {
  if (way == GlyphSearch::avx2) return cpuFeatures().avx2;
  if (way == GlyphSearch::popcnt) return cpuFeatures().popcnt;
  return true;
}

void forgetChoices() {
  wayKept<CountSearch> = CountSearch::fastest;
  wayKept<InkCount> = InkCount::fastest;
  wayKept<LumaWay> = LumaWay::fastest;
  wayKept<ShadeSum> = ShadeSum::fastest;
  wayKept<CellSums> = CellSums::fastest;
  wayKept<ExpandWay> = ExpandWay::fastest;
  wayKept<HalveWay> = HalveWay::fastest;
  wayKept<GlyphSearch> = GlyphSearch::fastest;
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
bool pick(Way way) {
  if (!hostRuns(way)) return false;
  wayKept<Way> = way;
  return true;
}

// Each kernel's ways, fastest first; the last runs anywhere.
auto fastestFirst(CountSearch /*kernel*/) {
  return std::array{CountSearch::avx512, CountSearch::avx2, CountSearch::words};
}
auto fastestFirst(InkCount /*kernel*/) { return std::array{InkCount::popcnt, InkCount::portable}; }
auto fastestFirst(LumaWay /*kernel*/) {
  return std::array{LumaWay::avx512, LumaWay::avx2, LumaWay::sse2, LumaWay::portable};
}
auto fastestFirst(ShadeSum /*kernel*/) {
  return std::array{ShadeSum::avx512, ShadeSum::avx2, ShadeSum::sse2, ShadeSum::portable};
}
auto fastestFirst(CellSums /*kernel*/) {
  return std::array{CellSums::avx2, CellSums::sse2, CellSums::portable};
}
auto fastestFirst(ExpandWay /*kernel*/) {
  return std::array{ExpandWay::avx2, ExpandWay::sse2, ExpandWay::portable};
}
auto fastestFirst(HalveWay /*kernel*/) { return std::array{HalveWay::sse2, HalveWay::portable}; }
auto fastestFirst(GlyphSearch /*kernel*/) {
  return std::array{GlyphSearch::avx2, GlyphSearch::popcnt, GlyphSearch::portable};
}

}  // namespace

template <class Way>
Way wayWorkedOut() {
  for (const Way way : fastestFirst(Way::fastest)) {
    if (!hostRuns(way)) continue;
    wayKept<Way> = way;
    break;
  }
  return wayKept<Way>;
}

template CountSearch wayWorkedOut<CountSearch>();
template InkCount wayWorkedOut<InkCount>();
template LumaWay wayWorkedOut<LumaWay>();
template ShadeSum wayWorkedOut<ShadeSum>();
template CellSums wayWorkedOut<CellSums>();
template ExpandWay wayWorkedOut<ExpandWay>();
template HalveWay wayWorkedOut<HalveWay>();
template GlyphSearch wayWorkedOut<GlyphSearch>();

bool pickCountSearch(CountSearch way) { return pick(way); }
bool pickInkCount(InkCount way) { return pick(way); }
bool pickLumaWay(LumaWay way) { return pick(way); }
bool pickShadeSum(ShadeSum way) { return pick(way); }
bool pickCellSums(CellSums way) { return pick(way); }
bool pickExpandWay(ExpandWay way) { return pick(way); }
bool pickHalveWay(HalveWay way) { return pick(way); }
bool pickGlyphSearch(GlyphSearch way) { return pick(way); }

}  // namespace inktyper
