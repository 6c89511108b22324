// Whole conversions in one process, with each way of one kernel forced in
// turn: the ways take turns in every round, the first of a round moving on by
// one each round, so that drift in the machine's load falls on all alike.
// Every way's picture is checked against the portable way's, byte for byte.
// Prints, for each way, its median time in ms and the medians of the
// round-by-round ratios portable / way and (the way listed before it) / way,
// with their quartiles: 1.05 is a gain of 5 %.
//
// Usage: inktyper_ways KERNEL ROUNDS ARGUMENTS...
//        inktyper_ways KERNEL @WAY ARGUMENTS...
//   KERNEL is expand, halve, inkcount, luma, shade, cells or glyphs (--ascii's
//   search); ARGUMENTS are the program's, as on its command line. The second
//   form is one run of the program with that way (portable, sse2, ...), its
//   picture and messages where the program puts them: the two sides of a
//   whole-program pair (bench/pairs.cpp) that differ only in the way.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/cpu.h"

namespace {

using namespace inktyper;

struct Way {
  const char* name;
  bool (*pick)();  // false where the host lacks it
};

#define WAY(pick, way)             \
  {                                \
#way, [] { return pick(way); } \
  }

std::vector<Way> waysOf(const std::string& kernel) {
  if (kernel == "expand")
    return {WAY(pickExpandWay, ExpandWay::portable), WAY(pickExpandWay, ExpandWay::sse2),
            WAY(pickExpandWay, ExpandWay::avx2)};
  if (kernel == "halve")
    return {WAY(pickHalveWay, HalveWay::portable), WAY(pickHalveWay, HalveWay::sse2)};
  if (kernel == "inkcount")
    return {WAY(pickInkCount, InkCount::portable), WAY(pickInkCount, InkCount::popcnt)};
  if (kernel == "luma")
    return {WAY(pickLumaWay, LumaWay::portable), WAY(pickLumaWay, LumaWay::sse2),
            WAY(pickLumaWay, LumaWay::avx2), WAY(pickLumaWay, LumaWay::avx512)};
  if (kernel == "shade")
    return {WAY(pickShadeSum, ShadeSum::portable), WAY(pickShadeSum, ShadeSum::sse2),
            WAY(pickShadeSum, ShadeSum::avx2), WAY(pickShadeSum, ShadeSum::avx512)};
  if (kernel == "cells")
    return {WAY(pickCellSums, CellSums::portable), WAY(pickCellSums, CellSums::sse2),
            WAY(pickCellSums, CellSums::avx2)};
  if (kernel == "glyphs")
    return {WAY(pickGlyphSearch, GlyphSearch::portable), WAY(pickGlyphSearch, GlyphSearch::popcnt),
            WAY(pickGlyphSearch, GlyphSearch::avx2)};
  return {};
}

#undef WAY

RunBuffers buffers;

// One conversion; its picture into `picture`, its time in ms returned. The
// program writes to a file descriptor, so the picture goes to a file first.
double runOnce(int argc, const char* const* argv, std::string& picture) {
  static std::FILE* const out = std::tmpfile();
  static std::FILE* const err =
      std::getenv("WAYS_ERR") != nullptr ? stderr : std::fopen("/dev/null", "w");
  if (out == nullptr || err == nullptr || ftruncate(fileno(out), 0) != 0) std::exit(2);
  std::rewind(out);
  buffers.asciiMemo = {};  // as a new process starts: no cell met yet
  const auto start = std::chrono::steady_clock::now();
  const int status = runInktyper(argc, argv, buffers, out, err);
  std::fflush(out);
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "ways: the run ended with status %d\n", status);
    std::exit(2);
  }
  picture.resize(static_cast<std::size_t>(std::ftell(out)));
  std::rewind(out);
  if (std::fread(picture.data(), 1, picture.size(), out) != picture.size()) std::exit(2);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: inktyper_ways KERNEL ROUNDS ARGUMENTS...\n");
    return 2;
  }
  std::vector<Way> ways = waysOf(argv[1]);
  std::erase_if(ways, [](const Way& way) { return !way.pick(); });
  if (ways.empty()) {
    std::fprintf(stderr, "ways: no such kernel\n");
    return 2;
  }
  if (argv[2][0] == '@') {
    for (const Way& way : ways) {
      const char* const name = std::strstr(way.name, "::");
      if (name == nullptr || std::strcmp(name + 2, argv[2] + 1) != 0) continue;
      way.pick();
      argv[2] = argv[0];
      return runInktyper(argc - 2, argv + 2, buffers, stdout, stderr);
    }
    std::fprintf(stderr, "ways: the host lacks that way\n");
    return 2;
  }
  const int rounds = std::atoi(argv[2]);
  // The program's own name first, as on a command line.
  std::vector<const char*> arguments = {"inktyper"};
  for (int i = 3; i < argc; ++i) arguments.push_back(argv[i]);
  const int count = static_cast<int>(arguments.size());

  std::vector<std::vector<double>> times(ways.size());
  std::string expected;
  std::string picture;
  ways[0].pick();
  runOnce(count, arguments.data(), expected);  // warm-up, and the portable picture
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < ways.size(); ++turn) {
      const std::size_t w = (turn + static_cast<std::size_t>(round)) % ways.size();
      ways[w].pick();
      times[w].push_back(runOnce(count, arguments.data(), picture));
      if (picture != expected) {
        std::fprintf(stderr, "ways: %s draws another picture\n", ways[w].name);
        return 1;
      }
    }
  }
  // Each way beside the portable one and beside the way listed before it.
  const auto ratios = [&](std::size_t over, std::size_t w) {
    std::vector<double> each;
    for (std::size_t round = 0; round < times[w].size(); ++round)
      each.push_back(times[over][round] / times[w][round]);
    return each;
  };
  for (std::size_t w = 0; w < ways.size(); ++w) {
    const std::vector<double> overPortable = ratios(0, w);
    const std::vector<double> overBefore = ratios(w == 0 ? 0 : w - 1, w);
    std::printf("%-20s %8.3f ms  portable/way %.3f (%.3f-%.3f)  before/way %.3f (%.3f-%.3f)\n",
                ways[w].name, quantile(times[w], 0.5), quantile(overPortable, 0.5),
                quantile(overPortable, 0.25), quantile(overPortable, 0.75),
                quantile(overBefore, 0.5), quantile(overBefore, 0.25), quantile(overBefore, 0.75));
  }
  return 0;
}
