// Scaler tests: which source column and row every target pixel takes, the
// bytes one resampled row reads and writes, and the bounds of the scratch rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/cpu.h"
#include "imaging/imaging.h"
#include "imaging/reader.h"
#include "scaling/mix.h"
#include "scaling/sampler.h"
#include "scaling/scale.h"
#include "tests/support/mix_reference.h"
#include "tests/support/pcx_writer.h"

namespace inktyper {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Indices = std::vector<std::uint32_t>;

std::uint32_t bytesFor(std::uint32_t pixels) { return (pixels + 7) / 8; }

bool isWhite(const std::uint8_t* row, std::uint32_t x) {
  return ((row[x / 8] >> (7 - x % 8)) & 1u) != 0;
}

void setPixel(std::uint8_t* row, std::uint32_t x, bool white) {
  const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
  row[x / 8] = static_cast<std::uint8_t>(white ? row[x / 8] | mask : row[x / 8] & ~mask);
}

// The sampling rules in closed form, in 64 bits so that (k + q + 1) * Ws
// cannot wrap for sizes up to 65535.
std::uint32_t columnTaken(std::uint64_t k, std::uint64_t ws, std::uint64_t wt) {
  if (ws >= wt) return static_cast<std::uint32_t>((k + 1) * ws / wt - ws / wt);
  const std::uint64_t q = wt / ws;
  return static_cast<std::uint32_t>(((k + q + 1) * ws + wt - 1) / wt - 2);
}

std::uint32_t rowTaken(std::uint64_t i, std::uint64_t hs, std::uint64_t ht) {
  if (hs >= ht) return static_cast<std::uint32_t>(i * hs / ht);
  return static_cast<std::uint32_t>(((i + 1) * hs + ht - 1) / ht - 1);
}

Indices columnRule(std::uint32_t ws, std::uint32_t wt) {
  Indices taken(wt);
  for (std::uint32_t k = 0; k < wt; ++k) taken[k] = columnTaken(k, ws, wt);
  return taken;
}

Indices rowRule(std::uint32_t hs, std::uint32_t ht) {
  Indices taken(ht);
  for (std::uint32_t i = 0; i < ht; ++i) taken[i] = rowTaken(i, hs, ht);
  return taken;
}

// Names the first target index that takes another source index than expected;
// whole vectors of 65535 entries would bury it.
::testing::AssertionResult sameIndices(const Indices& taken, const Indices& expected) {
  if (taken.size() != expected.size())
    return ::testing::AssertionFailure()
           << taken.size() << " indices, expected " << expected.size();
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i] != expected[i])
      return ::testing::AssertionFailure()
             << "target " << i << " takes " << taken[i] << ", expected " << expected[i];
  }
  return ::testing::AssertionSuccess();
}

// Which source column each target column of resampleRow takes: one call per
// bit of a column number, every source pixel (spare bits too) white where that
// bit of its own column number is set. The source span ends with the byte of
// the last pixel, so a read past it is a heap overflow under the sanitizers.
Indices columnsResampled(std::uint32_t ws, std::uint32_t wt) {
  Bytes source(bytesFor(ws));
  Bytes target(bytesFor(wt));
  Indices taken(wt, 0);
  const auto sourceBits = static_cast<std::uint32_t>(source.size() * 8);
  for (std::uint32_t bit = 0; (sourceBits - 1) >> bit != 0; ++bit) {
    for (std::uint32_t x = 0; x < sourceBits; ++x)
      setPixel(source.data(), x, ((x >> bit) & 1) != 0);
    EXPECT_EQ(resampleRow(source, ws, wt, target), Status::ok);
    for (std::uint32_t k = 0; k < wt; ++k) {
      if (isWhite(target.data(), k)) taken[k] |= 1u << bit;
    }
  }
  return taken;
}

MonoBitmap makeBitmap(std::uint32_t width, std::uint32_t height) {
  MonoBitmap bitmap;
  EXPECT_EQ(createBitmap(kMainMemory, bitmap, kMonochrome, static_cast<std::uint16_t>(width),
                         static_cast<std::uint16_t>(height)),
            Status::ok)
      << width << " x " << height;
  return bitmap;
}

std::span<std::uint8_t> storage(MonoBitmap& bitmap) {
  return {bitmap.pixels.get(), std::size_t{bitmap.stride} * bitmap.height};
}

void fillRandom(MonoBitmap& bitmap, std::mt19937& random) {
  for (std::uint8_t& byte : storage(bitmap)) byte = static_cast<std::uint8_t>(random());
}

// Which source row each target row of scaleBitmap takes: 16-pixel source rows
// carry their own row number, and the widths match, so the columns come
// through as they are. Target rows start as 0xFFFF, a number no source row of
// at most 65535 rows has, so a row never written shows.
Indices rowsScaled(std::uint32_t hs, std::uint32_t ht) {
  MonoBitmap source = makeBitmap(16, hs);
  MonoBitmap target = makeBitmap(16, ht);
  if (!source.live || !target.live) return {};
  for (std::uint32_t j = 0; j < hs; ++j) {
    source.pixels[j * source.stride] = static_cast<std::uint8_t>(j >> 8);
    source.pixels[j * source.stride + 1] = static_cast<std::uint8_t>(j);
  }
  std::ranges::fill(storage(target), 0xFF);
  EXPECT_EQ(scaleBitmap(source, target), Status::ok);
  Indices taken(ht);
  for (std::uint32_t i = 0; i < ht; ++i)
    taken[i] =
        std::uint32_t{target.pixels[i * target.stride]} << 8 | target.pixels[i * target.stride + 1];
  return taken;
}

// Every target pixel against the source pixel its column and row rules name.
::testing::AssertionResult scaledFrom(const MonoBitmap& source, const MonoBitmap& target) {
  const Indices columns = columnRule(source.width, target.width);
  const Indices rows = rowRule(source.height, target.height);
  for (std::uint32_t i = 0; i < target.height; ++i) {
    const std::uint8_t* in = source.pixels.get() + std::size_t{rows[i]} * source.stride;
    const std::uint8_t* out = target.pixels.get() + std::size_t{i} * target.stride;
    for (std::uint32_t k = 0; k < target.width; ++k) {
      if (isWhite(out, k) != isWhite(in, columns[k]))
        return ::testing::AssertionFailure() << "target pixel (" << k << ", " << i << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Each test starts with the program's 10000-byte file buffer lent from storage
// the test owns; a test may lend a shorter head of it as a small scratch area.
// The buffer lent before is lent again afterwards, so no other test is left
// holding a pointer into this one's storage or loses its own.
class ScalerTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kFileBufferSize = 10000;

  void SetUp() override {
    getFileBuffer(earlierBuffer_, earlierLength_);
    setFileBuffer(fileBuffer_.data(), kFileBufferSize);
  }
  void TearDown() override { setFileBuffer(earlierBuffer_, earlierLength_); }

  Bytes fileBuffer_ = Bytes(kFileBufferSize);

 private:
  std::uint8_t* earlierBuffer_ = nullptr;
  std::uint16_t earlierLength_ = 0;
};

// Runs `check` with each halving this host runs in use by resampleRow and
// scaleBitmap, then puts the program's own back.
template <typename Check>
void forEachHalveWay(Check check) {
  for (const HalveWay way : {HalveWay::portable, HalveWay::sse2}) {
    if (!pickHalveWay(way)) continue;
    SCOPED_TRACE(way == HalveWay::portable ? "portable halving" : "sse2 halving");
    check();
  }
  pickHalveWay(HalveWay::fastest);
}

Indices head(const Indices& indices, std::size_t count) {
  return {indices.begin(),
          indices.begin() + static_cast<std::ptrdiff_t>(std::min(count, indices.size()))};
}

TEST_F(ScalerTest, WorkedExamplesOfColumnsAndRows) {
  struct Example {
    std::uint32_t from;
    std::uint32_t to;
    Indices columns;  // resampleRow; listed from target pixel 0 on
    Indices rows;     // scaleBitmap
  };
  const Example examples[] = {
      {10, 4, {0, 3, 5, 8}, {0, 2, 5, 7}},
      {7, 3, {0, 2, 5}, {0, 2, 4}},
      {9, 2, {0, 5}, {0, 4}},
      {16, 3, {0, 5, 11}, {0, 5, 10}},
      {640, 84, {0, 8, 15, 23, 31}, {0, 7, 15, 22, 30}},
      {16, 8, {0, 2, 4, 6, 8, 10, 12, 14}, {0, 2, 4, 6, 8, 10, 12, 14}},
      {5, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1, 2, 2, 3, 3}},
      {4, 10, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}, {0, 0, 1, 1, 1, 2, 2, 3, 3, 3}},
      {3, 7, {0, 0, 1, 1, 1, 2, 2}, {0, 0, 1, 1, 2, 2, 2}},
      {2, 9, {0, 0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
      {3,
       16,
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2},
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(::testing::Message() << example.from << " -> " << example.to);
    EXPECT_EQ(head(columnsResampled(example.from, example.to), example.columns.size()),
              example.columns);
    EXPECT_EQ(head(rowsScaled(example.from, example.to), example.rows.size()), example.rows);
  }
}

// Every pair of sizes up to 64 (byte boundaries, divisors and near-misses
// among them), then sizes past the signed 16-bit range.
TEST_F(ScalerTest, ColumnsAndRowsFollowTheClosedForms) {
  for (std::uint32_t from = 1; from <= 64; ++from) {
    for (std::uint32_t to = 1; to <= 64; ++to) {
      EXPECT_TRUE(sameIndices(columnsResampled(from, to), columnRule(from, to)))
          << "columns " << from << " -> " << to;
      EXPECT_TRUE(sameIndices(rowsScaled(from, to), rowRule(from, to)))
          << "rows " << from << " -> " << to;
    }
  }
  const std::pair<std::uint32_t, std::uint32_t> wide[] = {
      {65535, 1},     {1, 65535},     {40000, 39999}, {39999, 40000}, {33000, 65535},
      {65535, 33000}, {65535, 65534}, {65534, 65535}, {32768, 32767}, {32767, 32768},
      {65535, 4000},  {4000, 65535},  {65535, 65535},
  };
  for (const auto& [from, to] : wide) {
    EXPECT_TRUE(sameIndices(columnsResampled(from, to), columnRule(from, to)))
        << "columns " << from << " -> " << to;
    EXPECT_TRUE(sameIndices(rowsScaled(from, to), rowRule(from, to)))
        << "rows " << from << " -> " << to;
  }
}

// Both axes at once through scaleBitmap, over sizes that include 1 and equal
// pairs (which must copy the picture unchanged), then wide pictures whose two
// strides still fit the 10000-byte buffer; by each way of halving.
TEST_F(ScalerTest, EveryTargetPixelTakesItsColumnAndRow) {
  const std::uint32_t sizes[] = {1, 2, 3, 7, 8, 9, 17};
  struct Sizes {
    std::uint32_t ws, hs, wt, ht;
  };
  const Sizes wide[] = {
      {65535, 3, 1, 5},
      {1, 5, 65535, 3},
      {65535, 4, 14448, 7},
      {14448, 7, 65535, 4},
      {40000, 2, 32768, 3},
      {33000, 3, 40000, 2},
      // Whole steps: halving (the vector loop once with nothing after it, with
      // bytes and pixels after it, with a part byte), and enlarging 2, 4, 8 and
      // 16 times from a last byte of 5 pixels.
      {256, 3, 128, 2},
      {300, 5, 150, 3},
      {8000, 4, 4000, 3},
      {8002, 3, 4001, 2},
      {250, 2, 125, 3},
      {37, 2, 74, 3},
      {37, 2, 148, 3},
      {37, 2, 296, 3},
      {37, 2, 592, 3},
      {500, 3, 4000, 5},
  };
  forEachHalveWay([&] {
    std::mt19937 random(2024);
    for (std::uint32_t ws : sizes) {
      for (std::uint32_t hs : sizes) {
        MonoBitmap source = makeBitmap(ws, hs);
        ASSERT_TRUE(source.live);
        fillRandom(source, random);
        for (std::uint32_t wt : sizes) {
          for (std::uint32_t ht : sizes) {
            MonoBitmap target = makeBitmap(wt, ht);
            ASSERT_TRUE(target.live);
            ASSERT_EQ(scaleBitmap(source, target), Status::ok);
            EXPECT_TRUE(scaledFrom(source, target)) << ws << "x" << hs << " -> " << wt << "x" << ht;
          }
        }
      }
    }
    for (const Sizes& s : wide) {
      MonoBitmap source = makeBitmap(s.ws, s.hs);
      MonoBitmap target = makeBitmap(s.wt, s.ht);
      ASSERT_TRUE(source.live && target.live);
      fillRandom(source, random);
      ASSERT_EQ(scaleBitmap(source, target), Status::ok);
      EXPECT_TRUE(scaledFrom(source, target))
          << s.ws << "x" << s.hs << " -> " << s.wt << "x" << s.ht;
    }
  });
}

// Each way of halving, as resampleRow takes it, gives the table's bytes for
// every length up to a 4000-pixel row, reads only twice as many source bytes
// (the source span ends there) and writes only its own.
TEST(HalveBytesTest, EveryWayMatchesThePortableOne) {
  constexpr std::size_t kGuard = 16;
  forEachHalveWay([] {
    std::mt19937 random(5);
    for (std::uint32_t bytes = 1; bytes <= 500; ++bytes) {
      Bytes source(2 * std::size_t{bytes});
      for (std::uint8_t& byte : source) byte = static_cast<std::uint8_t>(random());
      Bytes expected(bytes + kGuard, 0x5A);
      halveBytesPortable(source.data(), bytes, expected.data());
      ASSERT_EQ(Bytes(expected.begin() + bytes, expected.end()), Bytes(kGuard, 0x5A));
      Bytes halved(bytes + kGuard, 0x5A);
      ASSERT_EQ(resampleRow(source, 16 * bytes, 8 * bytes, halved), Status::ok);
      ASSERT_EQ(halved, expected) << bytes << " bytes";
    }
  });
}

// The target span is the whole stride and two more bytes, all 0x5A: only the
// first ceil(Wt / 8) may change, from a white source with the spare low bits of
// the last byte 0, from a black one all 0. Widths 12 and 20 are among them: 2
// bytes with the low 4 bits clear, and 3 bytes with the stride's fourth kept.
TEST(ResampleRowTest, WritesExactlyTheBytesOfItsPixels) {
  constexpr std::uint8_t kUntouched = 0x5A;
  for (std::uint32_t ws = 1; ws <= 40; ++ws) {
    for (std::uint32_t wt = 1; wt <= 40; ++wt) {
      SCOPED_TRACE(::testing::Message() << ws << " -> " << wt);
      const std::uint32_t written = bytesFor(wt);
      const auto spare = static_cast<std::uint8_t>(0xFFu << (written * 8 - wt));
      for (const std::uint8_t sourceByte : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
        const Bytes source(bytesFor(ws), sourceByte);
        Bytes target(strideFor(static_cast<std::uint16_t>(wt)) + 2u, kUntouched);
        ASSERT_EQ(resampleRow(source, ws, wt, target), Status::ok);
        for (std::uint32_t b = 0; b + 1 < written; ++b) EXPECT_EQ(target[b], sourceByte) << b;
        EXPECT_EQ(target[written - 1], sourceByte & spare);
        for (std::size_t b = written; b < target.size(); ++b) EXPECT_EQ(target[b], kUntouched) << b;
      }
    }
  }
}

// Zero widths are refused before either one is divided by.
TEST(ResampleRowTest, RefusesZeroWidths) {
  Bytes row(2, 0xFF);
  EXPECT_EQ(resampleRow(row, 0, 8, row), Status::emptyScaleSize);
  EXPECT_EQ(resampleRow(row, 8, 0, row), Status::emptyScaleSize);
}

// Against a small scratch area: the two rows fit only with a byte of the area
// to spare. A refusal reads and writes nothing; a success touches only the two
// rows at the end of the area, and nothing past it.
TEST_F(ScalerTest, ScratchRowsMustFitTheAreaWithAByteToSpare) {
  struct Case {
    std::uint16_t area;
    std::uint32_t sourceWidth;  // 8192 pixels: a 1024-byte stride
    std::uint32_t targetWidth;
    Status status;
  };
  const Case cases[] = {
      {2048, 8192, 8176, Status::ok},               // 1024 + 1022 bytes
      {2048, 8192, 8192, Status::scratchTooSmall},  // 1024 + 1024 bytes
      {2047, 8192, 8176, Status::ok},               // exactly one byte spare
      {2046, 8192, 8176, Status::scratchTooSmall},  // none spare
      {1027, 8192, 1, Status::ok},
      {1025, 8192, 1, Status::scratchTooSmall},
      {1024, 8192, 1, Status::scratchTooSmall},  // the source row alone fills it
  };
  constexpr std::uint8_t kScratchMark = 0xA5;
  constexpr std::uint8_t kTargetMark = 0x3C;
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "area " << c.area << ", " << c.sourceWidth << " -> " << c.targetWidth);
    MonoBitmap source = makeBitmap(c.sourceWidth, 2);
    MonoBitmap target = makeBitmap(c.targetWidth, 3);
    ASSERT_TRUE(source.live && target.live);
    fillRandom(source, random);
    std::ranges::fill(storage(target), kTargetMark);
    std::ranges::fill(fileBuffer_, kScratchMark);
    setFileBuffer(fileBuffer_.data(), c.area);

    ASSERT_EQ(scaleBitmap(source, target), c.status);
    const std::size_t rows = std::size_t{source.stride} + target.stride;
    const std::size_t firstUsed = c.status == Status::ok ? c.area - rows : c.area;
    for (std::size_t b = 0; b < fileBuffer_.size(); ++b) {
      if (b >= firstUsed && b < c.area) continue;
      ASSERT_EQ(fileBuffer_[b], kScratchMark) << "scratch byte " << b;
    }
    if (c.status == Status::ok) {
      EXPECT_TRUE(scaledFrom(source, target));
    } else {
      EXPECT_TRUE(
          std::ranges::all_of(storage(target), [](std::uint8_t b) { return b == kTargetMark; }));
    }
  }
}

// A failing row read or write ends the scaling with its own status; a source
// that is not live leaves the target as it was.
TEST_F(ScalerTest, PassesOnTheStatusOfAFailingRowAccess) {
  MonoBitmap source = makeBitmap(10, 7);
  MonoBitmap target = makeBitmap(4, 3);
  ASSERT_TRUE(source.live && target.live);
  std::ranges::fill(storage(target), 0x3C);

  ASSERT_EQ(destroyBitmap(source), Status::ok);
  EXPECT_EQ(scaleBitmap(source, target), Status::notLiveBitmap);
  EXPECT_TRUE(std::ranges::all_of(storage(target), [](std::uint8_t b) { return b == 0x3C; }));

  MonoBitmap liveSource = makeBitmap(10, 7);
  ASSERT_EQ(destroyBitmap(target), Status::ok);
  EXPECT_EQ(scaleBitmap(liveSource, target), Status::notLiveBitmap);
}

using testing::concat;
using testing::encodeRuns;
using testing::fileOf;
using testing::monoFields;
using testing::PcxFields;
using testing::pcxHeader;

// Mixes the 1-bit PCX file at `path` in-process into an xchars x ychars
// target, through a file buffer of 997 bytes, and gives its rows as '*' for
// a pixel that prints as ink and ' ' for one that does not.
std::vector<std::string> mixedInProcess(const std::string& path, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t xchars,
                                        std::uint32_t ychars, MixLevel level, bool invert) {
  std::vector<std::uint8_t> fileBuffer(997);
  EXPECT_EQ(setFileBuffer(fileBuffer.data(), 997), Status::ok);
  std::vector<std::uint64_t> line(kMixLineBytes / 8);
  std::vector<std::uint64_t> planes(kMixPlaneWords);
  Bytes lanes(kMixLaneBytes);
  Bytes decided(kMixRowBytes);
  Bytes row(kMixRowBytes);
  const MixBuffers buffers{
      {reinterpret_cast<std::uint8_t*>(line.data()), kMixLineBytes}, planes, lanes, decided, row};
  MonoBitmap target;
  EXPECT_EQ(createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(xchars),
                         static_cast<std::uint16_t>(ychars)),
            Status::ok);
  ByteSource source;
  EXPECT_EQ(source.openFile(path.c_str(), true), Status::ok);
  ReaderSlot reader;
  EXPECT_EQ(openReader(source, reader), Status::ok);
  EXPECT_EQ(reader.info().width, width);
  EXPECT_EQ(reader.info().height, height);
  EXPECT_EQ(mixBitLines(reader.get(), level, invert, buffers, target), Status::ok);
  std::vector<std::string> picture;
  Bytes bits(target.stride);
  for (std::uint32_t y = 0; y < ychars; ++y) {
    EXPECT_EQ(getBitmapRow(target, y, bits), Status::ok);
    std::string text;
    for (std::uint32_t x = 0; x < xchars; ++x)
      text += isWhite(bits.data(), x) == invert ? '*' : ' ';
    picture.push_back(text);
  }
  EXPECT_EQ(destroyBitmap(target), Status::ok);
  return picture;
}

// Every way of summing cells that the host runs, each forced in turn.
std::vector<CellSums> cellSumsWays() {
  std::vector<CellSums> ways;
  for (const CellSums way : {CellSums::portable, CellSums::sse2, CellSums::avx2})
    if (pickCellSums(way)) ways.push_back(way);
  pickCellSums(CellSums::fastest);
  return ways;
}

// Each scan line coded on its own, as most writers code them, so that a line
// coded as the one before it is passed over as its copy.
Bytes codedLineByLine(const testing::Lines& image) {
  PcxFields fields = monoFields(static_cast<int>(image.width), static_cast<int>(image.height));
  fields.bytesPerLine = static_cast<std::uint16_t>(image.bytesPerLine);
  Bytes file = pcxHeader(fields);
  for (std::size_t at = 0; at < image.bytes.size(); at += image.bytesPerLine) {
    const auto from = image.bytes.begin() + static_cast<std::ptrdiff_t>(at);
    file = concat(file, encodeRuns(Bytes(from, from + image.bytesPerLine)));
  }
  return file;
}

// Cells 3 pixels wide or more, whose counts are summed and decided a word of
// cells at a time: each way against the plain count of every cell, with cells
// of two widths and rows of two heights, cells of 3 pixels that a byte
// reaches four of, rows of cells that end in every place of a turn of 8
// cells, lines passed over as copies within a row and across rows, and
// targets taller than the image.
TEST(MixWays, EveryWayOfSummingCellsDecidesEachCellByItsInk) {
  const std::vector<CellSums> ways = cellSumsWays();
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  } shapes[] = {
      {37, 23, {{12, 5}, {9, 5}, {5, 2}, {1, 1}}},
      {300, 90, {{100, 30}, {99, 7}, {75, 30}, {37, 30}, {60, 7}, {19, 4}, {64, 9}, {95, 9}}},
      {1013, 40, {{300, 13}, {126, 40}, {100, 13}, {3, 41}}},
      {2000, 64, {{250, 8}, {333, 5}}},
  };
  const std::vector<MixLevel> levels = {{}, {false, 0}, {false, 20}, {false, 100}};
  const testing::TempDir directory;
  for (const auto& shape : shapes) {
    for (const testing::Image& drawn : testing::images(shape.width, shape.height)) {
      const testing::Lines image = testing::linesOf(drawn.rows);
      for (const bool byLine : {false, true}) {
        const std::string path = directory.file(drawn.name + (byLine ? "-lines.pcx" : ".pcx"));
        ASSERT_TRUE(testing::writeFile(path, byLine ? codedLineByLine(image) : fileOf(image)));
        for (const auto& [xchars, ychars] : shape.sizes) {
          for (const MixLevel level : levels) {
            for (const bool invert : {false, true}) {
              const std::vector<std::string> expected =
                  testing::mixedCells(image, xchars, ychars, {level.line, level.percent}, invert);
              for (const CellSums way : ways) {
                SCOPED_TRACE(path + " to " + std::to_string(xchars) + "x" + std::to_string(ychars) +
                             ", level " + std::to_string(level.line) + "/" +
                             std::to_string(level.percent) + (invert ? ", inverted" : "") +
                             ", way " + std::to_string(static_cast<int>(way)));
                ASSERT_TRUE(pickCellSums(way));
                EXPECT_EQ(
                    mixedInProcess(path, image.width, image.height, xchars, ychars, level, invert),
                    expected);
              }
              pickCellSums(CellSums::fastest);
            }
          }
        }
      }
    }
  }
}

// Cells under 3 pixels wide, counted in bit planes of 64 pixel columns a
// word: each way of counting a word's ink against the plain count of every
// cell, for lines that end in every place of a word and past it, cells of
// one pixel and of one or two, rows of 2 to 5 lines (planes 2 and 3 deep).
TEST(MixWays, EveryWayOfCountingInkDecidesEachCellByItsInk) {
  std::vector<InkCount> ways;
  for (const InkCount way : {InkCount::portable, InkCount::popcnt})
    if (pickInkCount(way)) ways.push_back(way);
  pickInkCount(InkCount::fastest);
  const std::vector<MixLevel> levels = {{}, {false, 0}, {false, 50}};
  const testing::TempDir directory;
  const std::string path = directory.file("image.pcx");
  for (std::uint32_t width = 1; width <= 130; ++width) {
    for (const testing::Image& drawn : testing::images(width, 9)) {
      const testing::Lines image = testing::linesOf(drawn.rows);
      ASSERT_TRUE(testing::writeFile(path, fileOf(image)));
      for (const std::uint32_t xchars : {width, (2 * width + 2) / 3}) {
        for (const std::uint32_t ychars : {2u, 4u}) {
          for (const MixLevel level : levels) {
            const std::vector<std::string> expected =
                testing::mixedCells(image, xchars, ychars, {level.line, level.percent}, false);
            for (const InkCount way : ways) {
              SCOPED_TRACE(drawn.name + " " + std::to_string(width) + " to " +
                           std::to_string(xchars) + "x" + std::to_string(ychars) + ", level " +
                           std::to_string(level.line) + "/" + std::to_string(level.percent) +
                           ", way " + std::to_string(static_cast<int>(way)));
              ASSERT_TRUE(pickInkCount(way));
              EXPECT_EQ(mixedInProcess(path, width, 9, xchars, ychars, level, false), expected);
            }
            pickInkCount(InkCount::fastest);
          }
        }
      }
    }
  }
}

// One cell of 65535 x 65535 pixels, its first `black` lines ink: at 60% it
// needs 39321 of them, over 2^31 pixels, which no way may take for a
// negative count or threshold.
TEST(MixWays, ACellOfOver2To31PixelsNeedsAllOfItsShare) {
  constexpr std::uint32_t kSide = 65535;
  constexpr std::uint32_t kStride = 8192;
  // A line of ink or of paper, as 130 runs of 63 bytes and one of 2.
  const auto codedLine = [](std::uint8_t value) {
    Bytes coded;
    for (std::uint32_t run = 0; run < kStride / 63; ++run) coded.insert(coded.end(), {0xFF, value});
    coded.insert(coded.end(), {0xC0 | kStride % 63, value});
    return coded;
  };
  const Bytes ink = codedLine(0x00);
  const Bytes paper = codedLine(0xFF);
  const testing::TempDir directory;
  const std::vector<CellSums> ways = cellSumsWays();
  for (const std::uint32_t black : {39320u, 39321u}) {
    Bytes file = pcxHeader(monoFields(kSide, kSide));
    file.reserve(file.size() + std::size_t{kSide} * ink.size());
    for (std::uint32_t y = 0; y < kSide; ++y) {
      const Bytes& coded = y < black ? ink : paper;
      file.insert(file.end(), coded.begin(), coded.end());
    }
    const std::string path = directory.file("page.pcx");
    ASSERT_TRUE(testing::writeFile(path, file));
    for (const CellSums way : ways) {
      SCOPED_TRACE(std::to_string(black) + " lines of ink, way " +
                   std::to_string(static_cast<int>(way)));
      ASSERT_TRUE(pickCellSums(way));
      EXPECT_EQ(mixedInProcess(path, kSide, kSide, 1, 1, {false, 60}, false),
                std::vector<std::string>{black >= 39321 ? "*" : " "});
    }
    pickCellSums(CellSums::fastest);
  }
}

}  // namespace
}  // namespace inktyper
