// Micro-benchmarks of each stage of a conversion at the workloads' sizes:
// making a bitmap's storage, decoding a PCX from memory (1-bit, and colour
// scan lines by each way), scaling (reduce, equal, enlarge) and rendering,
// each way of the vector inner loops, and each way of shade mixing a grey page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/cpu.h"
#include "imaging/imaging.h"
#include "imaging/pcx.h"
#include "imaging/reader.h"
#include "render/expand.h"
#include "render/render.h"
#include "scaling/sampler.h"
#include "scaling/scale.h"
#include "scaling/shade.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/readers.h"

namespace inktyper {
namespace {

using testing::Bytes;

// Packed scan lines of a line drawing: rings and a few strokes on white, so
// that runs have the lengths a scanned drawing gives (long white, short black).
Bytes drawLines(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerLine) {
  Bytes lines(std::size_t{bytesPerLine} * height, 0xFF);
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  const double spacing = std::max(6.0, width / 16.0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double radius = std::hypot(x - cx, (y - cy) * 2.0);
      const bool onRing = std::fmod(radius, spacing) < 3.0;
      const bool onStroke = (x + 3 * y) % 1499 < 3;
      if (!onRing && !onStroke) continue;
      std::uint8_t& byte = lines[std::size_t{y} * bytesPerLine + x / 8];
      byte = static_cast<std::uint8_t>(byte & ~(0x80u >> (x % 8)));
    }
  }
  return lines;
}

MonoBitmap drawnBitmap(std::uint16_t width, std::uint16_t height) {
  MonoBitmap bitmap;
  createBitmap(kMainMemory, bitmap, kMonochrome, width, height);
  const Bytes lines = drawLines(width, height, bitmap.stride);
  std::copy(lines.begin(), lines.end(), bitmap.pixels.get());
  return bitmap;
}

// A fresh bitmap each time, made white and released: fresh pages from the
// system, as a run gets them.
void createAndRelease(benchmark::State& state) {
  const auto width = static_cast<std::uint16_t>(state.range(0));
  const auto height = static_cast<std::uint16_t>(state.range(1));
  for (auto _ : state) {
    MonoBitmap bitmap;
    benchmark::DoNotOptimize(createBitmap(kMainMemory, bitmap, kMonochrome, width, height));
    benchmark::DoNotOptimize(bitmap.pixels.get());
    destroyBitmap(bitmap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * strideFor(width) *
                          height);
}
BENCHMARK(createAndRelease)
    ->Args({8000, 1046})  // a huge page
    ->Args({4000, 523})   // pages populated in one call
    ->Args({500, 260});

void decodeFromMemory(benchmark::State& state) {
  const auto width = static_cast<std::uint16_t>(state.range(0));
  const auto height = static_cast<std::uint16_t>(state.range(1));
  const testing::PcxFields fields = testing::monoFields(width, height);
  const Bytes file =
      testing::concat(testing::pcxHeader(fields),
                      testing::encodeRuns(drawLines(width, height, fields.bytesPerLine)));
  MonoBitmap bitmap;
  createBitmap(kMainMemory, bitmap, kMonochrome, width, height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(loadPcxFromMemory(file, bitmap));
    benchmark::ClobberMemory();
  }
  // Decoded bytes, the bitmap's whole storage, per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bitmap.stride * height);
  state.counters["coded_bytes"] = static_cast<double>(file.size());
  destroyBitmap(bitmap);
}
BENCHMARK(decodeFromMemory)->Args({8000, 1046})->Args({4000, 2088})->Args({500, 260});

// Scan lines of a grainy colour photograph's three planes: each component
// up to 14 levels from its neighbour, so that most bytes are literals (those
// of 0xC0 or more runs of one) and runs, one in 30 bytes, are mostly of two.
Bytes grainyPlanes(std::uint32_t bytesPerLine, std::uint32_t height) {
  Bytes lines(std::size_t{bytesPerLine} * height);
  std::uint32_t seed = 2027;
  std::uint32_t level = 128;
  for (std::uint8_t& byte : lines) {
    seed = seed * 1103515245u + 12345u;
    level = (level + 256 + (seed >> 16) % 29 - 14) % 256;
    byte = static_cast<std::uint8_t>(level);
  }
  return lines;
}

// Takes each decoded line and drops it.
class DroppedLines final : public ScanLineSink {
 public:
  std::uint8_t* lineStart(std::uint32_t /*line*/) override { return room_.data(); }
  void lineEnd(std::uint32_t /*line*/, std::uint32_t written) override {
    benchmark::DoNotOptimize(written);
  }

 private:
  std::array<std::uint8_t, 3 * 3000> room_{};
};

// A 3000 x 200 colour photograph's scan lines of three planes decoded from
// memory for the shade readers by each way of finding count bytes: 1 words,
// 2 AVX2, 3 AVX-512 (where the host has them).
void decodeShadeWays(benchmark::State& state) {
  constexpr std::uint32_t kWidth = 3000;
  constexpr std::uint32_t kHeight = 200;
  if (!pickCountSearch(static_cast<CountSearch>(state.range(0)))) {
    state.SkipWithError("this host lacks the way");
    return;
  }
  testing::PcxFields fields = testing::monoFields(kWidth, kHeight);
  fields.bitsPerPixel = 8;
  fields.planes = 3;
  fields.bytesPerLine = kWidth;
  const Bytes file = testing::concat(testing::pcxHeader(fields),
                                     testing::encodeRuns(grainyPlanes(3 * kWidth, kHeight)));
  DroppedLines lines;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodePcxLines(file, {kHeight, 3 * kWidth}, lines, PcxDepths::every));
    benchmark::ClobberMemory();
  }
  pickCountSearch(CountSearch::fastest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * kWidth * kHeight);
  state.counters["coded_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(decodeShadeWays)->ArgName("way")->Arg(1)->Arg(2)->Arg(3);

std::array<std::uint8_t, 10000> scratch;

// Source width x height into target width x height; reports target pixels.
void scale(benchmark::State& state) {
  setFileBuffer(scratch.data(), static_cast<std::uint16_t>(scratch.size()));
  MonoBitmap source = drawnBitmap(static_cast<std::uint16_t>(state.range(0)),
                                  static_cast<std::uint16_t>(state.range(1)));
  MonoBitmap target;
  createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(state.range(2)),
               static_cast<std::uint16_t>(state.range(3)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(scaleBitmap(source, target));
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = benchmark::Counter(static_cast<double>(target.width) * target.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
  destroyBitmap(source);
  destroyBitmap(target);
}
BENCHMARK(scale)
    ->ArgNames({"ws", "hs", "wt", "ht"})
    ->Args({8000, 1046, 4000, 523})   // reduce, fixed step of 2
    ->Args({8000, 1046, 3000, 392})   // reduce with a fraction
    ->Args({4000, 2088, 4000, 2088})  // equal: whole rows copied
    ->Args({500, 260, 4000, 2080})    // enlarge, every pixel 8 times
    ->Args({640, 480, 4000, 2000});   // enlarge with a fraction

// One 4000-pixel row of the drawing per call, every row of it in turn. With
// the ink inverted the background is black, so lines run their full length.
void render(benchmark::State& state) {
  const std::uint32_t rows = 64;
  Bytes lines = drawLines(4000, rows, kRowBitsSize);
  if (state.range(0) != 0) {
    for (std::uint8_t& byte : lines) byte = static_cast<std::uint8_t>(~byte);
  }
  std::array<char, kRowTextSize> rowText{};
  std::uint32_t row = 0;
  std::size_t characters = 0;
  for (auto _ : state) {
    const std::span<const std::uint8_t, kRowBitsSize> rowBits(lines.data() + row * kRowBitsSize,
                                                              kRowBitsSize);
    characters += renderRow(rowBits, kMaxLineChars, rowText);
    benchmark::ClobberMemory();
    row = (row + 1) % rows;
  }
  state.counters["pixels"] =
      benchmark::Counter(kMaxLineChars, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["chars"] =
      benchmark::Counter(static_cast<double>(characters), benchmark::Counter::kIsRate);
}
BENCHMARK(render)->ArgName("inverted")->Arg(0)->Arg(1);

// One 4000-pixel row's bytes into characters by each way: 0 the portable
// table, 1 SSE2, 2 AVX2 (where the host has it).
void expandWays(benchmark::State& state) {
  using Expand = void (*)(const std::uint8_t*, std::size_t, char*);
  Expand expand = expandBytesPortable;
#if defined(__x86_64__)
  if (state.range(0) == 1) expand = expandBytesSse2;
  if (state.range(0) == 2) {
    if (!cpuFeatures().avx2) {
      state.SkipWithError("no AVX2 on this host");
      return;
    }
    expand = expandBytesAvx2;
  }
#else
  if (state.range(0) != 0) {
    state.SkipWithError("no vector way on this host");
    return;
  }
#endif
  const Bytes bits = drawLines(4000, 1, 500);
  std::array<char, 4000> text{};
  for (auto _ : state) {
    expand(bits.data(), bits.size(), text.data());
    benchmark::ClobberMemory();
  }
  state.counters["chars"] = benchmark::Counter(4000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(expandWays)->ArgName("way")->Arg(0)->Arg(1)->Arg(2);

// One 8000-pixel row halved to 4000 by each way: 0 the table, 1 SSE2.
void halveWays(benchmark::State& state) {
  auto halve = halveBytesPortable;
#if defined(__x86_64__)
  if (state.range(0) == 1) halve = halveBytesSse2;
#else
  if (state.range(0) != 0) {
    state.SkipWithError("no vector way on this host");
    return;
  }
#endif
  const Bytes source = drawLines(8000, 1, 1000);
  std::array<std::uint8_t, 500> target{};
  for (auto _ : state) {
    halve(source.data(), 500, target.data());
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] =
      benchmark::Counter(4000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(halveWays)->ArgName("way")->Arg(0)->Arg(1);

// A grey A4 page at 300 dpi: rings with soft edges on paper, as a scanned
// drawing blurred into grey is. Darkness, one byte a pixel.
constexpr std::uint32_t kPageWidth = 2480;
constexpr std::uint32_t kPageHeight = 3508;
Bytes greyPage() {
  Bytes dark(std::size_t{kPageWidth} * kPageHeight, 0);
  const double cx = kPageWidth / 2.0;
  const double cy = kPageHeight / 2.0;
  for (std::uint32_t y = 0; y < kPageHeight; ++y) {
    for (std::uint32_t x = 0; x < kPageWidth; ++x) {
      const double edge = std::fabs(std::fmod(std::hypot(x - cx, y - cy), 40.0) - 6.0);
      dark[std::size_t{y} * kPageWidth + x] =
          static_cast<std::uint8_t>(std::max(0.0, 255.0 - 60.0 * edge));
    }
  }
  return dark;
}

// The page written once as a PGM of 255 levels and as an 8-bit PCX whose
// palette holds the greys shuffled, in a directory kept for the run.
const std::string& pageFile(bool pcx) {
  static const testing::TempDir directory;
  static const std::array<std::string, 2> paths = [] {
    const Bytes dark = greyPage();
    const std::string head =
        "P5\n" + std::to_string(kPageWidth) + " " + std::to_string(kPageHeight) + "\n255\n";
    Bytes pgm(head.begin(), head.end());
    for (const std::uint8_t d : dark) pgm.push_back(static_cast<std::uint8_t>(255 - d));
    std::array<std::string, 2> written = {directory.file("page.pgm"), directory.file("page.pcx")};
    testing::writeFile(written[0], pgm);
    testing::writeFile(written[1], testing::shuffledGreyPcx(kPageWidth, kPageHeight, dark));
    return written;
  }();
  return paths[pcx ? 1 : 0];
}

// The grey page dithered to 200 columns from the file, read and mixed, by
// each way: 0 portable, 1 SSE2, 2 AVX2, 3 AVX-512 (where the host has them);
// as a PGM (file 0) and as an 8-bit PCX (file 1).
void shadeWays(benchmark::State& state) {
  const ShadeSum ways[] = {ShadeSum::portable, ShadeSum::sse2, ShadeSum::avx2, ShadeSum::avx512};
  if (!pickShadeSum(ways[state.range(0)])) {
    state.SkipWithError("the host lacks this way");
    return;
  }
  const std::string& path = pageFile(state.range(1) == 1);
  static RunBuffers buffers;
  for (auto _ : state) {
    setFileBuffer(buffers.fileBuffer.data(), kFileBufferSize);
    ByteSource source;
    source.openFile(path.c_str(), true);
    ReaderSlot reader;
    if (openReader(source, reader) != Status::ok) break;
    MonoBitmap target;
    createBitmap(kMainMemory, target, kMonochrome, 200, 282);
    benchmark::DoNotOptimize(mixShadeLines(reader.get(),
                                           {.line = false, .percent = 0, .dither = true}, false,
                                           shadeBuffersOf(buffers), target));
    destroyBitmap(target);
  }
  pickShadeSum(ShadeSum::fastest);
  state.counters["pixels"] = benchmark::Counter(double{kPageWidth} * kPageHeight,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(shadeWays)->ArgNames({"way", "file"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
}  // namespace inktyper
