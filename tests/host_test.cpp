// The host's features, asked once for every subsystem, and the switch that
// picks each way they allow.
#include "host/cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "render/expand.h"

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

  EXPECT_EQ(hostRuns(ExpandWay::avx2), features.avx2);
  EXPECT_EQ(fastestExpandWay(), features.avx2 ? ExpandWay::avx2 : ExpandWay::sse2);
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
                                                                  : ShadeSum::portable);
  EXPECT_EQ(cellSumsInUse(), features.avx2 ? CellSums::avx2 : CellSums::sse2);
#endif
}

// A pick holds until `fastest` puts the host's way back; a way the host
// lacks is refused and changes nothing.
TEST(HostWays, APickHoldsUntilTheFastestIsPutBack) {
  const CountSearch fastestSearch = countSearchInUse();
  const bool avx2 = cpuFeatures().avx2 && cpuFeatures().bmi1;
  for (const CountSearch way : {CountSearch::words, CountSearch::avx2, CountSearch::avx512}) {
    SCOPED_TRACE(static_cast<int>(way));
    ASSERT_TRUE(pickCountSearch(CountSearch::words));
    const bool runs = pickCountSearch(way);
    EXPECT_EQ(countSearchInUse(), runs ? way : CountSearch::words);
    const bool expected = way == CountSearch::avx512 ? avx2 && cpuFeatures().avx512vbmi2
                          : way == CountSearch::avx2 ? avx2
                                                     : true;
    EXPECT_EQ(runs, expected);
  }
  EXPECT_TRUE(pickCountSearch(CountSearch::fastest));
  EXPECT_EQ(countSearchInUse(), fastestSearch);

  const InkCount fastestCount = inkCountInUse();
  ASSERT_TRUE(pickInkCount(InkCount::portable));
  EXPECT_EQ(inkCountInUse(), InkCount::portable);
  EXPECT_EQ(pickInkCount(InkCount::popcnt), cpuFeatures().popcnt);
  EXPECT_EQ(inkCountInUse(), cpuFeatures().popcnt ? InkCount::popcnt : InkCount::portable);
  EXPECT_TRUE(pickInkCount(InkCount::fastest));
  EXPECT_EQ(inkCountInUse(), fastestCount);

  const LumaWay fastestLuma = lumaWayInUse();
  for (const LumaWay way : {LumaWay::portable, LumaWay::sse2, LumaWay::avx2, LumaWay::avx512}) {
    SCOPED_TRACE(static_cast<int>(way));
    ASSERT_TRUE(pickLumaWay(LumaWay::portable));
    const bool runs = pickLumaWay(way);
    EXPECT_EQ(lumaWayInUse(), runs ? way : LumaWay::portable);
#if defined(__x86_64__)
    const bool expected = way == LumaWay::avx512 ? cpuFeatures().avx512bw
                          : way == LumaWay::avx2 ? cpuFeatures().avx2
                                                 : true;
#else
    const bool expected = way == LumaWay::portable;
#endif
    EXPECT_EQ(runs, expected);
  }
  EXPECT_TRUE(pickLumaWay(LumaWay::fastest));
  EXPECT_EQ(lumaWayInUse(), fastestLuma);

  const ShadeSum fastestSum = shadeSumInUse();
  const CpuFeatures& features = cpuFeatures();
  for (const ShadeSum way : {ShadeSum::portable, ShadeSum::avx2, ShadeSum::avx512}) {
    SCOPED_TRACE(static_cast<int>(way));
    ASSERT_TRUE(pickShadeSum(ShadeSum::portable));
    const bool runs = pickShadeSum(way);
    EXPECT_EQ(shadeSumInUse(), runs ? way : ShadeSum::portable);
    EXPECT_EQ(runs, way == ShadeSum::portable ||
                        (features.avx2 && (way == ShadeSum::avx2 || features.avx512vbmi)));
  }
  EXPECT_TRUE(pickShadeSum(ShadeSum::fastest));
  EXPECT_EQ(shadeSumInUse(), fastestSum);

  const CellSums fastestSums = cellSumsInUse();
  for (const CellSums way : {CellSums::portable, CellSums::sse2, CellSums::avx2}) {
    SCOPED_TRACE(static_cast<int>(way));
    ASSERT_TRUE(pickCellSums(CellSums::portable));
    const bool runs = pickCellSums(way);
    EXPECT_EQ(cellSumsInUse(), runs ? way : CellSums::portable);
#if defined(__x86_64__)
    EXPECT_EQ(runs, way != CellSums::avx2 || cpuFeatures().avx2);
#else
    EXPECT_EQ(runs, way == CellSums::portable);
#endif
  }
  EXPECT_TRUE(pickCellSums(CellSums::fastest));
  EXPECT_EQ(cellSumsInUse(), fastestSums);
}

}  // namespace
}  // namespace inktyper
