// The host's features, asked once for every subsystem, and the switch that
// picks each way they allow.
#include "host/cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

namespace inktyper {
namespace {

// The words of the kernel's "flags" line in /proc/cpuinfo: the features the
// processor and the system both have. Empty when there is no such line.
std::set<std::string> kernelFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("flags") || line.find(':') == std::string::npos) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

// Each feature is there exactly where the kernel lists it, and each
// subsystem then takes its fastest way.
TEST(HostFeatures, AreWhatTheKernelListsAndGiveTheFastestWays) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "not an x86-64 host";
#else
  const std::set<std::string> flags = kernelFlags();
  if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo has no flags line";
  const CpuFeatures& features = cpuFeatures();
  EXPECT_EQ(features.avx2, flags.contains("avx2"));
  EXPECT_EQ(features.bmi1, flags.contains("bmi1"));
  EXPECT_EQ(features.popcnt, flags.contains("popcnt"));
  EXPECT_EQ(features.avx512bw, flags.contains("avx512f") && flags.contains("avx512bw"));
  EXPECT_EQ(features.avx512vbmi2,
            features.avx512bw && flags.contains("avx512_vbmi2") && flags.contains("bmi2"));
  EXPECT_EQ(features.avx512vbmi, flags.contains("avx512bw") && flags.contains("avx512vbmi"));
  EXPECT_EQ(&cpuFeatures(), &features) << "asked once, kept for the run";

  EXPECT_TRUE(features.sse2);
  EXPECT_EQ(expandWayInUse(), features.avx2 ? ExpandWay::avx2 : ExpandWay::sse2);
  EXPECT_EQ(halveWayInUse(), HalveWay::sse2);
  const bool avx2 = features.avx2 && features.bmi1;
  EXPECT_EQ(countSearchInUse(), avx2 && features.avx512vbmi2 ? CountSearch::avx512
                                : avx2                       ? CountSearch::avx2
                                                             : CountSearch::words);
  EXPECT_EQ(inkCountInUse(), features.popcnt ? InkCount::popcnt : InkCount::portable);
  EXPECT_EQ(lumaWayInUse(), features.avx512bw ? LumaWay::avx512
                            : features.avx2   ? LumaWay::avx2
                                              : LumaWay::sse2);
  EXPECT_EQ(shadeSumInUse(), features.avx2 && features.avx512vbmi ? ShadeSum::avx512
                             : features.avx2                      ? ShadeSum::avx2
                                                                  : ShadeSum::sse2);
  EXPECT_EQ(cellSumsInUse(), features.avx2 ? CellSums::avx2 : CellSums::sse2);
  EXPECT_EQ(glyphSearchInUse(), features.avx2     ? GlyphSearch::avx2
                                : features.popcnt ? GlyphSearch::popcnt
                                                  : GlyphSearch::portable);
#endif
}

// Processors a test can state, from every feature down to none.
struct Stated {
  const char* name;
  CpuFeatures features;
  // The fastest way of each kernel there.
  CountSearch search;
  InkCount count;
  LumaWay luma;
  ShadeSum shade;
  CellSums cells;
  ExpandWay expand;
  HalveWay halve;
  GlyphSearch glyphs;
};
constexpr CpuFeatures kEvery{.sse2 = true,
                             .avx2 = true,
                             .bmi1 = true,
                             .popcnt = true,
                             .avx512bw = true,
                             .avx512vbmi2 = true,
                             .avx512vbmi = true};
constexpr CpuFeatures kAvx2{.sse2 = true, .avx2 = true, .bmi1 = true, .popcnt = true};
const Stated kStated[] = {
    {"every feature", kEvery, CountSearch::avx512, InkCount::popcnt, LumaWay::avx512,
     ShadeSum::avx512, CellSums::avx2, ExpandWay::avx2, HalveWay::sse2, GlyphSearch::avx2},
    {"AVX-512 BW without byte permutes or compression",
     {.sse2 = true, .avx2 = true, .bmi1 = true, .popcnt = true, .avx512bw = true},
     CountSearch::avx2,
     InkCount::popcnt,
     LumaWay::avx512,
     ShadeSum::avx2,
     CellSums::avx2,
     ExpandWay::avx2,
     HalveWay::sse2,
     GlyphSearch::avx2},
    {"AVX2 without AVX-512 BW", kAvx2, CountSearch::avx2, InkCount::popcnt, LumaWay::avx2,
     ShadeSum::avx2, CellSums::avx2, ExpandWay::avx2, HalveWay::sse2, GlyphSearch::avx2},
    {"AVX2 without BMI1",
     {.sse2 = true, .avx2 = true, .popcnt = true},
     CountSearch::words,
     InkCount::popcnt,
     LumaWay::avx2,
     ShadeSum::avx2,
     CellSums::avx2,
     ExpandWay::avx2,
     HalveWay::sse2,
     GlyphSearch::avx2},
    {"SSE2 alone",
     {.sse2 = true},
     CountSearch::words,
     InkCount::portable,
     LumaWay::sse2,
     ShadeSum::sse2,
     CellSums::sse2,
     ExpandWay::sse2,
     HalveWay::sse2,
     GlyphSearch::portable},
    {"none",
     {},
     CountSearch::words,
     InkCount::portable,
     LumaWay::portable,
     ShadeSum::portable,
     CellSums::portable,
     ExpandWay::portable,
     HalveWay::portable,
     GlyphSearch::portable},
};

// A kernel's ways, slowest first: on the processors stated here a way runs
// exactly where it is the fastest or slower. The fastest is in use until
// another is picked; a way faster than it is refused and changes nothing.
template <class Way>
void expectGate(bool (*pick)(Way), Way (*inUse)(), std::initializer_list<Way> slowestFirst,
                Way fastest) {
  SCOPED_TRACE(static_cast<int>(fastest));
  EXPECT_EQ(inUse(), fastest);
  bool faster = false;
  for (const Way way : slowestFirst) {
    SCOPED_TRACE(static_cast<int>(way));
    const Way before = inUse();
    EXPECT_EQ(pick(way), !faster);
    EXPECT_EQ(inUse(), faster ? before : way);
    faster = faster || way == fastest;
  }
  EXPECT_TRUE(pick(Way::fastest));
  EXPECT_EQ(inUse(), fastest);
  // Left picked, as a test may leave it: the next processor stated must drop it.
  pick(fastest);
}

// No way is picked, by the host or by a test, whose features the processor
// lacks; stating a processor drops what was picked for the one before.
TEST(HostWays, EachIsPickedOnlyWhereTheProcessorHasItsFeatures) {
  const CpuFeatures host = cpuFeatures();
  for (const Stated& stated : kStated) {
    SCOPED_TRACE(stated.name);
    stateCpuFeatures(stated.features);
    expectGate(pickCountSearch, countSearchInUse,
               {CountSearch::words, CountSearch::avx2, CountSearch::avx512}, stated.search);
    expectGate(pickInkCount, inkCountInUse, {InkCount::portable, InkCount::popcnt}, stated.count);
    expectGate(pickLumaWay, lumaWayInUse,
               {LumaWay::portable, LumaWay::sse2, LumaWay::avx2, LumaWay::avx512}, stated.luma);
    expectGate(pickShadeSum, shadeSumInUse,
               {ShadeSum::portable, ShadeSum::sse2, ShadeSum::avx2, ShadeSum::avx512},
               stated.shade);
    expectGate(pickCellSums, cellSumsInUse, {CellSums::portable, CellSums::sse2, CellSums::avx2},
               stated.cells);
    expectGate(pickExpandWay, expandWayInUse,
               {ExpandWay::portable, ExpandWay::sse2, ExpandWay::avx2}, stated.expand);
    expectGate(pickHalveWay, halveWayInUse, {HalveWay::portable, HalveWay::sse2}, stated.halve);
    expectGate(pickGlyphSearch, glyphSearchInUse,
               {GlyphSearch::portable, GlyphSearch::popcnt, GlyphSearch::avx2}, stated.glyphs);
  }
  forgetStatedFeatures();
  const CpuFeatures& asked = cpuFeatures();
  EXPECT_EQ(asked.avx2, host.avx2);
  EXPECT_EQ(asked.avx512bw, host.avx512bw);
  EXPECT_EQ(asked.popcnt, host.popcnt);
  EXPECT_EQ(lumaWayInUse(), host.avx512bw ? LumaWay::avx512
                            : host.avx2   ? LumaWay::avx2
                            : host.sse2   ? LumaWay::sse2
                                          : LumaWay::portable);
}

}  // namespace
}  // namespace inktyper
