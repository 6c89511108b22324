// Tests of the imaging kit: bitmap storage and its bound, row access, the PCX
// reader's header check, and the decoding of 1-bit PCX scan lines, run-length
// coded or stored, from a file and from memory.
#include "imaging/imaging.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/pcx.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/readers.h"
#include "tests/support/status_print.h"

namespace inktyper {

namespace {

using inktyper::testing::Bytes;
using inktyper::testing::concat;
using inktyper::testing::monoFields;
using inktyper::testing::PcxFields;
using inktyper::testing::pcxHeader;
using inktyper::testing::readFile;
using inktyper::testing::TempDir;
using inktyper::testing::writeFile;
using Rows = std::vector<Bytes>;

constexpr std::uint16_t kLoaderBufferSize = 10000;

Status create(MonoBitmap& bitmap, std::uint32_t width, std::uint32_t height) {
  return createBitmap(kMainMemory, bitmap, kMonochrome, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height));
}

// Every row's whole stride, pad byte included.
Rows rowsOf(const MonoBitmap& bitmap) {
  Rows rows;
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    Bytes row(bitmap.stride);
    EXPECT_EQ(getBitmapRow(bitmap, y, row), Status::ok) << "row " << y;
    rows.push_back(row);
  }
  return rows;
}

// ---------------------------------------------------------------- storage

TEST(CreateBitmap, StorageBoundCountsWholeBytesPlusTwoPerRow) {
  struct Case {
    std::uint32_t width, height;
    Status expected;
  };
  const Case cases[] = {
      {2032, 4096, Status::bitmapTooLarge},  // (254 + 2) x 4096 is exactly 1 MiB
      {2039, 4096, Status::bitmapTooLarge},  // the fraction of 2039 / 8 is dropped
      {2031, 4096, Status::ok},              // 253 + 2: a rounded-up count would refuse it
      {2039, 4095, Status::ok},
      {4080, 2048, Status::bitmapTooLarge},  // 512 x 2048
      {4080, 2047, Status::ok},
      {120, 65535, Status::bitmapTooLarge},  // 17 x 65535
      {119, 65535, Status::ok},              // 16 x 65535 = 1048560
      {65535, 128, Status::bitmapTooLarge},  // 8193 x 128
      {65535, 127, Status::ok},
      {4000, 3750, Status::bitmapTooLarge},  // the widest picture at 3750 lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    MonoBitmap bitmap;
    EXPECT_EQ(create(bitmap, c.width, c.height), c.expected);
    EXPECT_EQ(bitmap.live, c.expected == Status::ok);
    if (c.expected != Status::ok) {
      EXPECT_EQ(destroyBitmap(bitmap), Status::notLiveBitmap) << "nothing to release";
      continue;
    }
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
  }
}

TEST(CreateBitmap, RefusesEmptySizesAndOtherKindsOrTypes) {
  struct Case {
    const char* what;
    std::uint16_t kind, displayType, width, height;
    Status expected;
  };
  const Case cases[] = {
      {"no width", kMainMemory, kMonochrome, 0, 10, Status::emptyBitmapSize},
      {"no height", kMainMemory, kMonochrome, 10, 0, Status::emptyBitmapSize},
      {"storage kind 1", 1, kMonochrome, 10, 10, Status::unknownStorageKind},
      {"display type 0", kMainMemory, 0, 10, 10, Status::unknownPixelFormat},
      {"display type 2", kMainMemory, 2, 10, 10, Status::unknownPixelFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MonoBitmap bitmap;
    EXPECT_EQ(createBitmap(c.kind, bitmap, c.displayType, c.width, c.height), c.expected);
    EXPECT_FALSE(bitmap.live);
  }
}

TEST(CreateBitmap, RefusesARecordThatIsAlreadyLive) {
  MonoBitmap bitmap;
  ASSERT_EQ(create(bitmap, 8, 2), Status::ok);
  EXPECT_EQ(create(bitmap, 16, 4), Status::bitmapInUse);
  EXPECT_EQ(bitmap.width, 8);
  EXPECT_EQ(bitmap.height, 2);
  EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
}

// Small storage and storage on a huge page alike (the bitmaps near the 1 MiB
// bound), every byte of a fresh bitmap, and of one made again in the same
// record after it was written black and released.
TEST(CreateBitmap, NewStorageIsWhiteToTheLastPadByte) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {17, 5}, {1, 1}, {4000, 523}, {8000, 1046}, {4000, 2088}, {65535, 127},
  };
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    MonoBitmap bitmap;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(create(bitmap, width, height), Status::ok);
      const std::size_t bytes = std::size_t{bitmap.stride} * bitmap.height;
      EXPECT_TRUE(std::all_of(bitmap.pixels.get(), bitmap.pixels.get() + bytes,
                              [](std::uint8_t byte) { return byte == 0xFF; }));
      std::fill(bitmap.pixels.get(), bitmap.pixels.get() + bytes, std::uint8_t{0});
      EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
    }
  }
}

// Bitmaps made and released in a random order (large ones may share a huge
// page): each is white when made, and keeps its own bytes, however the
// others are written and released around it.
TEST(CreateBitmap, LivingBitmapsNeverShareABytePageWiseOrOtherwise) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {8000, 1046}, {4000, 523}, {4000, 2088}, {500, 260}, {17, 5}, {2031, 4095}, {1000, 1000},
  };
  struct Living {
    MonoBitmap bitmap;
    std::uint8_t fill = 0;
  };
  const auto bytesOf = [](const MonoBitmap& bitmap) {
    return std::span<const std::uint8_t>(bitmap.pixels.get(),
                                         std::size_t{bitmap.stride} * bitmap.height);
  };
  const auto holdsOnly = [&](const MonoBitmap& bitmap, std::uint8_t byte) {
    return std::ranges::all_of(bytesOf(bitmap), [byte](std::uint8_t b) { return b == byte; });
  };
  std::mt19937 random(11);
  std::vector<Living> living(6);
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Living& slot = living[random() % living.size()];
    if (slot.bitmap.live) {
      ASSERT_TRUE(holdsOnly(slot.bitmap, slot.fill));
      ASSERT_EQ(destroyBitmap(slot.bitmap), Status::ok);
      continue;
    }
    const auto& [width, height] = sizes[random() % std::size(sizes)];
    ASSERT_EQ(create(slot.bitmap, width, height), Status::ok);
    ASSERT_TRUE(holdsOnly(slot.bitmap, 0xFF)) << width << " x " << height << " is not white";
    slot.fill = static_cast<std::uint8_t>(step);
    std::ranges::fill(
        std::span<std::uint8_t>(slot.bitmap.pixels.get(), bytesOf(slot.bitmap).size()), slot.fill);
    for (const Living& other : living) {
      if (other.bitmap.live) {
        ASSERT_TRUE(holdsOnly(other.bitmap, other.fill));
      }
    }
  }
  for (Living& slot : living) {
    if (slot.bitmap.live) {
      EXPECT_EQ(destroyBitmap(slot.bitmap), Status::ok);
    }
  }
}

// A 2321 x 3591 bitmap takes exactly 1 MiB of a huge page (292 x 3591 bytes,
// rounded up to whole cache lines), and a 2023 x 4128 one the rest but the
// page's count line. So the first two cannot share a page, and the other
// pairs fill one to its last byte; a 17 x 5 bitmap made after them finds no
// room left there. Every byte of each is written and read back: storage placed
// past a page's end would fault, storage shared would be overwritten.
TEST(CreateBitmap, BitmapsThatFillAHugePageToItsLastByteKeepTheirOwnBytes) {
  struct Size {
    std::uint32_t width, height;
  };
  constexpr Size kMebibyte{2321, 3591};
  constexpr Size kRest{2023, 4128};
  const std::pair<Size, Size> pairs[] = {
      {kMebibyte, kMebibyte}, {kMebibyte, kRest}, {kRest, kMebibyte}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(::testing::Message() << first.width << " x " << first.height << ", then "
                                      << second.width << " x " << second.height);
    std::array<MonoBitmap, 3> bitmaps;
    const std::array<Size, 3> sizes = {first, second, Size{17, 5}};
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      ASSERT_EQ(create(bitmaps[i], sizes[i].width, sizes[i].height), Status::ok);
      std::fill_n(bitmaps[i].pixels.get(), std::size_t{bitmaps[i].stride} * bitmaps[i].height,
                  static_cast<std::uint8_t>(i + 1));
    }
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      const std::uint8_t* const pixels = bitmaps[i].pixels.get();
      const std::size_t bytes = std::size_t{bitmaps[i].stride} * bitmaps[i].height;
      EXPECT_TRUE(std::all_of(pixels, pixels + bytes, [i](std::uint8_t b) { return b == i + 1; }))
          << "bitmap " << i;
      EXPECT_EQ(destroyBitmap(bitmaps[i]), Status::ok);
    }
  }
}

TEST(CreateBitmap, StrideIsWholeBytesRoundedUpToEven) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {1, 2}, {8, 2}, {9, 2}, {16, 2}, {17, 4}, {20, 4}, {4000, 500}, {65535, 8192},
  };
  for (const auto& [width, stride] : cases) {
    SCOPED_TRACE("width " + std::to_string(width));
    EXPECT_EQ(strideFor(width), stride);
    MonoBitmap bitmap;
    ASSERT_EQ(create(bitmap, width, 1), Status::ok);
    EXPECT_EQ(bitmap.stride, stride);
    EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
  }
}

TEST(DestroyBitmap, SecondReleaseFailsAndTheRecordCanBeUsedAgain) {
  MonoBitmap bitmap;
  EXPECT_EQ(destroyBitmap(bitmap), Status::notLiveBitmap) << "never created";
  ASSERT_EQ(create(bitmap, 8, 8), Status::ok);
  EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
  EXPECT_FALSE(bitmap.live);
  EXPECT_EQ(destroyBitmap(bitmap), Status::notLiveBitmap);
  EXPECT_EQ(create(bitmap, 8, 8), Status::ok);
  EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
}

// The process's mappings as /proc/self/maps lists them, and its resident
// memory as /proc/self/status gives it.
struct Footprint {
  std::size_t mappings = 0;
  std::uint64_t mappedBytes = 0;
  std::uint64_t residentKiB = 0;
};

std::optional<Footprint> footprint() {
  std::ifstream maps("/proc/self/maps");
  std::ifstream status("/proc/self/status");
  if (!maps || !status) return std::nullopt;
  Footprint now;
  for (std::string line; std::getline(maps, line); ++now.mappings) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> start >> dash >> end;
    now.mappedBytes += end - start;
  }
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) std::istringstream(line.substr(6)) >> now.residentKiB;
  }
  return now;
}

// Whether bitmaps come from malloc here (under AddressSanitizer), whose
// quarantine keeps released storage mapped and resident for a while.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kStorageFromMalloc = true;
#elif defined(__has_feature)
constexpr bool kStorageFromMalloc = __has_feature(address_sanitizer);
#else
constexpr bool kStorageFromMalloc = false;
#endif

// Bitmaps made and released 300 times give all their storage back: small ones
// mapped alone, a large one opening a huge page and others sharing it, two of
// 1 MiB each on a page of its own, released in either order. A page kept
// after its last bitmap went would add 2 MiB of mappings a cycle; the process
// ends with the mappings and resident memory it began with, give or take what
// the C library and the test framework take meanwhile.
TEST(DestroyBitmap, ThreeHundredCyclesGiveEveryPageBack) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {17, 5}, {4000, 523}, {2000, 300}, {500, 2}, {2321, 3591}, {2321, 3591},
  };
  const auto cycle = [&](int round) {
    std::array<MonoBitmap, std::size(sizes)> bitmaps;
    for (std::size_t i = 0; i < bitmaps.size(); ++i)
      ASSERT_EQ(create(bitmaps[i], sizes[i].first, sizes[i].second), Status::ok);
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      MonoBitmap& bitmap = bitmaps[round % 2 == 0 ? i : bitmaps.size() - 1 - i];
      ASSERT_EQ(destroyBitmap(bitmap), Status::ok);
    }
  };
  for (int round = 0; round < 4; ++round) cycle(round);
  const std::optional<Footprint> before = footprint();
  for (int round = 0; round < 300; ++round) cycle(round);
  const std::optional<Footprint> after = footprint();
  if (!before || !after) GTEST_SKIP() << "no /proc/self/maps or /proc/self/status";
  if (kStorageFromMalloc) return;  // the leak checker watches malloc
  constexpr std::uint64_t kSlack = std::uint64_t{4} << 20;
  EXPECT_LE(after->mappings, before->mappings + 4);
  EXPECT_LE(after->mappedBytes, before->mappedBytes + kSlack);
  EXPECT_LE(after->residentKiB, before->residentKiB + kSlack / 1024);
}

// ------------------------------------------------------------- row access

TEST(BitmapRows, PutAndGetCopyTheWholeStrideOfOneRow) {
  MonoBitmap bitmap;
  ASSERT_EQ(create(bitmap, 17, 3), Status::ok);  // stride 4: 3 bytes of pixels and a pad byte
  const Bytes row = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(putBitmapRow(bitmap, 1, row), Status::ok);
  EXPECT_EQ(rowsOf(bitmap), (Rows{Bytes(4, 0xFF), row, Bytes(4, 0xFF)}));

  // A larger buffer receives the stride and nothing more.
  Bytes wide(7, 0xAA);
  EXPECT_EQ(getBitmapRow(bitmap, 1, wide), Status::ok);
  EXPECT_EQ(wide, (Bytes{0x12, 0x34, 0x56, 0x78, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
}

TEST(BitmapRows, RefuseRowsPastTheLastAndRecordsThatAreNotLive) {
  EXPECT_EQ(static_cast<int>(Status::rowOutOfRange), -27);
  EXPECT_EQ(static_cast<int>(Status::notLiveBitmap), -28);

  MonoBitmap bitmap;
  Bytes row(4, 0x00);
  EXPECT_EQ(getBitmapRow(bitmap, 0, row), Status::notLiveBitmap) << "never created";
  EXPECT_EQ(putBitmapRow(bitmap, 0, row), Status::notLiveBitmap) << "never created";

  ASSERT_EQ(create(bitmap, 17, 3), Status::ok);
  for (const std::uint32_t past : {3u, 4u, 65536u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("row " + std::to_string(past));
    EXPECT_EQ(getBitmapRow(bitmap, past, row), Status::rowOutOfRange);
    EXPECT_EQ(putBitmapRow(bitmap, past, row), Status::rowOutOfRange);
  }
  EXPECT_EQ(row, Bytes(4, 0x00)) << "a refused read leaves the buffer alone";

  Bytes shortRow(3, 0x00);
  EXPECT_EQ(getBitmapRow(bitmap, 0, shortRow), Status::rowBufferTooSmall);
  EXPECT_EQ(putBitmapRow(bitmap, 0, shortRow), Status::rowBufferTooSmall);
  EXPECT_EQ(shortRow, Bytes(3, 0x00));
  EXPECT_EQ(rowsOf(bitmap), Rows(3, Bytes(4, 0xFF))) << "no refused write reached the bitmap";

  ASSERT_EQ(destroyBitmap(bitmap), Status::ok);
  EXPECT_EQ(getBitmapRow(bitmap, 0, row), Status::notLiveBitmap) << "after release";
  EXPECT_EQ(putBitmapRow(bitmap, 0, row), Status::notLiveBitmap) << "after release";
}

// ---------------------------------------------------------------- loading

// A 1-bit header for a width x height image whose scan lines are
// `bytesPerLine` bytes, followed by `coded` image data as given.
Bytes pcxFile(int width, int height, std::uint16_t bytesPerLine, const Bytes& coded,
              std::uint8_t encoding = 1) {
  testing::PcxFields fields = monoFields(width, height);
  fields.bytesPerLine = bytesPerLine;
  fields.encoding = encoding;
  return concat(pcxHeader(fields), coded);
}

// Lends the loader a buffer of our own and gives the previous one back after.
class PcxLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    getFileBuffer(savedBuffer_, savedLength_);
    lend(kLoaderBufferSize);
  }
  void TearDown() override { setFileBuffer(savedBuffer_, savedLength_); }

  void lend(std::uint16_t length) {
    buffer_.assign(length, 0);
    setFileBuffer(buffer_.data(), length);
  }

  std::string fileWith(const Bytes& bytes) {
    const std::string path = dir_.file("image" + std::to_string(files_++) + ".pcx");
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
  }

  // Loads `file` into a new white width x height bitmap by both ways, checks
  // they agree, and returns the rows.
  Rows decode(const Bytes& file, std::uint32_t width, std::uint32_t height) {
    MonoBitmap fromFile;
    MonoBitmap fromMemory;
    EXPECT_EQ(create(fromFile, width, height), Status::ok);
    EXPECT_EQ(create(fromMemory, width, height), Status::ok);
    EXPECT_EQ(loadPcxIntoBitmap(fileWith(file).c_str(), fromFile, 0, 0), Status::ok);
    EXPECT_EQ(loadPcxFromMemory(file, fromMemory), Status::ok);
    const Rows rows = rowsOf(fromFile);
    EXPECT_EQ(rowsOf(fromMemory), rows) << "memory and file decodes differ";
    destroyBitmap(fromFile);
    destroyBitmap(fromMemory);
    return rows;
  }

  // The status of loading `file` both ways, which must agree; a refused load
  // leaves the bitmap white.
  Status refusal(const Bytes& file) {
    MonoBitmap bitmap;
    EXPECT_EQ(create(bitmap, 16, 2), Status::ok);
    const Status fromFile = loadPcxIntoBitmap(fileWith(file).c_str(), bitmap, 0, 0);
    EXPECT_EQ(loadPcxFromMemory(file, bitmap), fromFile);
    EXPECT_EQ(rowsOf(bitmap), Rows(2, Bytes(2, 0xFF)));
    destroyBitmap(bitmap);
    return fromFile;
  }

  TempDir dir_;

 private:
  std::uint8_t* savedBuffer_ = nullptr;
  std::uint16_t savedLength_ = 0;
  std::vector<std::uint8_t> buffer_;
  int files_ = 0;
};

TEST_F(PcxLoading, RunsGoOnAcrossScanLines) {
  // 16 x 3, two bytes a line: the first run fills line 0 and starts line 1,
  // the last covers line 2 whole.
  const Bytes file = pcxFile(16, 3, 2, {0xC3, 0x00, 0x12, 0xC2, 0x34});
  EXPECT_EQ(decode(file, 16, 3), (Rows{{0x00, 0x00}, {0x00, 0x12}, {0x34, 0x34}}));
}

TEST_F(PcxLoading, ScanLinesShorterThanTheStrideLeaveTheRestWhite) {
  // 32 wide: stride 4, but only two bytes a line.
  const Bytes file = pcxFile(32, 3, 2, {0x01, 0x02, 0xC3, 0x03, 0x06});
  EXPECT_EQ(decode(file, 32, 3),
            (Rows{{0x01, 0x02, 0xFF, 0xFF}, {0x03, 0x03, 0xFF, 0xFF}, {0x03, 0x06, 0xFF, 0xFF}}));
}

TEST_F(PcxLoading, BytesPastTheStrideAreDroppedAndTheNextLineStartsRight) {
  // 8 wide: stride 2, four bytes a line. The run covers the dropped end of
  // line 0 and the first byte of line 1.
  const Bytes file = pcxFile(8, 3, 4, {0x01, 0xC4, 0x22, 0x55, 0x66, 0x77, 0x08, 0x09, 0x0A, 0x0B});
  EXPECT_EQ(decode(file, 8, 3), (Rows{{0x01, 0x22}, {0x22, 0x55}, {0x08, 0x09}}));
  // Where no later line overwrites them, dropped bytes show if they land.
  const Bytes oneLine = pcxFile(8, 2, 4, {0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(decode(oneLine, 8, 2), (Rows{{0x01, 0x02}, {0xFF, 0xFF}}));
}

TEST_F(PcxLoading, OddBytesPerLine) {
  // 24 wide as netpbm writes it: three bytes a line in a stride of 4.
  const Bytes file = pcxFile(24, 2, 3, {0x01, 0x02, 0xC2, 0x03, 0x05, 0x06});
  EXPECT_EQ(decode(file, 24, 2), (Rows{{0x01, 0x02, 0x03, 0xFF}, {0x03, 0x05, 0x06, 0xFF}}));
  // Five bytes a line in a stride of 2.
  const Bytes wider = pcxFile(16, 2, 5, {0x01, 0x02, 0x03, 0x04, 0x05, 0xC5, 0x06});
  EXPECT_EQ(decode(wider, 16, 2), (Rows{{0x01, 0x02}, {0x06, 0x06}}));
}

TEST_F(PcxLoading, NoBytesPerLineLoadsNothingAndEnds) {
  const Bytes file = pcxFile(16, 3, 0, {0x00, 0x00, 0xC8, 0x00, 0x00, 0x00});
  EXPECT_EQ(decode(file, 16, 3), Rows(3, Bytes(2, 0xFF)));
}

TEST_F(PcxLoading, CountOfZeroIsARunOfNothingThatConsumesItsValue) {
  const Bytes file = pcxFile(16, 2, 2, {0xC0, 0x77, 0x11, 0xC0, 0xC5, 0x22, 0x33, 0x44});
  EXPECT_EQ(decode(file, 16, 2), (Rows{{0x11, 0x22}, {0x33, 0x44}}));
}

TEST_F(PcxLoading, DataEndingEarlyLoadTheirBytesAndLeaveTheRestWhite) {
  struct Case {
    const char* what;
    Bytes coded;
    Rows expected;
  };
  const Bytes white(2, 0xFF);
  const Case cases[] = {
      {"no data at all", {}, {white, white, white}},
      {"at the end of a scan line", {0x11, 0x22}, {{0x11, 0x22}, white, white}},
      {"inside a scan line", {0x11, 0x22, 0x33}, {{0x11, 0x22}, {0x33, 0xFF}, white}},
      {"on a count byte", {0x11, 0x22, 0xC5}, {{0x11, 0x22}, white, white}},
      {"inside a run's row", {0xC3, 0x44}, {{0x44, 0x44}, {0x44, 0xFF}, white}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(pcxFile(16, 3, 2, c.coded), 16, 3), c.expected);
  }
}

TEST_F(PcxLoading, DecodingStopsAtTheLastRow) {
  // A run that overflows the last row, then a 256-colour palette: neither
  // may reach the rows or write past them.
  Bytes palette(769, 0x00);
  palette[0] = 0x0C;
  const Bytes file = pcxFile(16, 2, 2, concat({0x11, 0x22, 0x33, 0xC9, 0x44}, palette));
  EXPECT_EQ(decode(file, 16, 2), (Rows{{0x11, 0x22}, {0x33, 0x44}}));

  const Bytes complete = pcxFile(16, 2, 2, concat({0x11, 0x22, 0x33, 0x44}, palette));
  EXPECT_EQ(decode(complete, 16, 2), (Rows{{0x11, 0x22}, {0x33, 0x44}}));
}

TEST_F(PcxLoading, CountByteAtTheEndOfARefillTakesItsValueFromTheNext) {
  // 800 x 12, 100 bytes a line. With a 200-byte buffer the file is read in
  // pieces of 200 bytes, and a count byte sits at the last place of each.
  // Run values have both top bits set, so a value read as a count shows.
  constexpr std::size_t kRefill = 200;
  constexpr std::size_t kDecoded = 1200;
  Bytes coded;
  Bytes decoded;
  for (std::size_t k = 0; decoded.size() < kDecoded; ++k) {
    if ((kPcxHeaderSize + coded.size()) % kRefill != kRefill - 1) {
      const auto literal = static_cast<std::uint8_t>(k * 7 % 0xC0);
      coded.push_back(literal);
      decoded.push_back(literal);
      continue;
    }
    const std::size_t run = std::min<std::size_t>(2 + k % 50, kDecoded - decoded.size());
    const auto value = static_cast<std::uint8_t>(0xC1 + k % 60);
    coded.push_back(static_cast<std::uint8_t>(0xC0 | run));
    coded.push_back(value);
    decoded.insert(decoded.end(), run, value);
  }
  const Bytes file = pcxFile(800, 12, 100, coded);
  ASSERT_GT(file.size(), 4 * kRefill) << "the file must take several refills";

  Rows expected;
  for (std::size_t y = 0; y < 12; ++y)
    expected.emplace_back(decoded.begin() + static_cast<std::ptrdiff_t>(y * 100),
                          decoded.begin() + static_cast<std::ptrdiff_t>(y * 100 + 100));
  EXPECT_EQ(decode(file, 800, 12), expected) << "10000-byte buffer";
  lend(kRefill);
  EXPECT_EQ(decode(file, 800, 12), expected) << "200-byte buffer";
}

TEST_F(PcxLoading, UncompressedScanLinesAreTakenAsTheyStand) {
  struct Case {
    const char* what;
    int width;
    std::uint16_t bytesPerLine;
    Bytes data;
    Rows expected;
  };
  const Bytes white(2, 0xFF);
  const Case cases[] = {
      {"counts are plain bytes",
       16,
       2,
       {0xC3, 0x00, 0xFF, 0xC1, 0xC0, 0x12},
       {{0xC3, 0x00}, {0xFF, 0xC1}, {0xC0, 0x12}}},
      {"bytes past the stride dropped",
       8,
       3,
       {0xC1, 0xC2, 0xC3, 0x01, 0x02, 0x03, 0x04},
       {{0xC1, 0xC2}, {0x01, 0x02}, {0x04, 0xFF}}},
      {"dropped bytes land nowhere, not even in the next row",
       8,
       4,
       {0x01, 0x02, 0x03, 0x04},
       {{0x01, 0x02}, white, white}},
      {"a line shorter than the stride",
       32,
       2,
       {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6},
       {{0xD1, 0xD2, 0xFF, 0xFF}, {0xD3, 0xD4, 0xFF, 0xFF}, {0xD5, 0xD6, 0xFF, 0xFF}}},
      {"a short last line keeps what it has",
       16,
       2,
       {0xC0, 0xC0, 0xC5},
       {{0xC0, 0xC0}, {0xC5, 0xFF}, white}},
      {"trailing bytes ignored", 16, 2, Bytes(800, 0xC9), Rows(3, Bytes(2, 0xC9))},
      {"no bytes per line", 16, 0, Bytes(8, 0x00), Rows(3, white)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(pcxFile(c.width, 3, c.bytesPerLine, c.data, 0),
                     static_cast<std::uint32_t>(c.width), 3),
              c.expected);
  }
  // Other Encoding values, a damaged one too, are run-length coded.
  for (const int encoding : {1, 2, 0xFF}) {
    SCOPED_TRACE(encoding);
    EXPECT_EQ(decode(pcxFile(16, 3, 2, {0xC6, 0x5A}, static_cast<std::uint8_t>(encoding)), 16, 3),
              Rows(3, Bytes(2, 0x5A)));
  }
}

TEST_F(PcxLoading, UncompressedLinesCrossRefillsWhole) {
  // 40 bytes a line through a 200-byte buffer: refills fall inside lines.
  Bytes data;
  for (std::size_t i = 0; i < 40 * 25; ++i) data.push_back(static_cast<std::uint8_t>(i * 13));
  Rows expected;
  for (std::size_t y = 0; y < 25; ++y)
    expected.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(y * 40),
                          data.begin() + static_cast<std::ptrdiff_t>(y * 40 + 40));
  lend(200);
  EXPECT_EQ(decode(pcxFile(320, 25, 40, data, 0), 320, 25), expected);
}

// Stored data of exactly 4 GiB in memory, only its first page ever touched:
// the decoder takes its two lines and stops, rather than taking pieces of the
// data's length cut to 32 bits, which is none at all.
TEST_F(PcxLoading, UncompressedDataOf4GiBInMemoryLoadTheirLines) {
  if constexpr (sizeof(std::size_t) < 8) GTEST_SKIP() << "no 4 GiB span on this host";
  const std::size_t size = kPcxHeaderSize + (std::size_t{1} << 32);
  void* const at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(at, MAP_FAILED) << "no 4 GiB of address space";
  auto* const file = static_cast<std::uint8_t*>(at);
  const Bytes head = pcxFile(16, 2, 2, {0x11, 0x22, 0x33, 0x44}, 0);
  std::copy(head.begin(), head.end(), file);
  MonoBitmap bitmap;
  ASSERT_EQ(create(bitmap, 16, 2), Status::ok);
  EXPECT_EQ(loadPcxFromMemory({file, size}, bitmap), Status::ok);
  EXPECT_EQ(rowsOf(bitmap), (Rows{{0x11, 0x22}, {0x33, 0x44}}));
  destroyBitmap(bitmap);
  munmap(at, size);
}

// The byte source keeps what was not taken at the front of the buffer when it
// refills, reports its end once the file has none left, and a buffer too
// short for a header is refused before anything is read.
TEST_F(PcxLoading, AByteSourceKeepsItsUntakenBytesAcrossARefill) {
  Bytes file(300);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string path = fileWith(file);
  lend(200);
  ByteSource source;
  ASSERT_EQ(source.openFile(path.c_str(), false), Status::ok);
  ASSERT_EQ(source.fill(128), Status::ok);
  ASSERT_EQ(source.unread().size(), 200u) << "a file answers a whole buffer";
  source.take(150);
  ASSERT_EQ(source.fill(120), Status::ok);
  EXPECT_EQ(Bytes(source.unread().begin(), source.unread().end()),
            Bytes(file.begin() + 150, file.end()))
      << "the 50 untaken bytes, then the rest of the file";
  EXPECT_FALSE(source.ended()) << "the end is not yet seen";
  source.take(source.unread().size());
  ASSERT_EQ(source.fill(1), Status::ok);
  EXPECT_TRUE(source.unread().empty());
  EXPECT_TRUE(source.ended());

  lend(kPcxHeaderSize - 1);
  ASSERT_EQ(source.openFile(path.c_str(), false), Status::ok);
  MonoBitmap bitmap;
  ASSERT_EQ(create(bitmap, 16, 2), Status::ok);
  EXPECT_EQ(loadPcxFromSource(source, bitmap, 0, 0), Status::noFileBuffer);
  destroyBitmap(bitmap);
}

// A fill asked for more than the buffer holds fills the buffer, from a file
// at one read or from a pipe over many, and is not the end; once the end is
// reported the source is not read again, though the file has grown since.
TEST_F(PcxLoading, AByteSourceFillsAtMostItsBufferAndReadsNothingAfterItsEnd) {
  Bytes file(1000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 11 + 3);
  const auto part = [&file](std::size_t from, std::size_t to) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const auto unread = [](const ByteSource& source) {
    return Bytes(source.unread().begin(), source.unread().end());
  };
  const std::string path = fileWith(file);
  lend(200);
  for (const bool fromPipe : {false, true}) {
    SCOPED_TRACE(fromPipe ? "a pipe written 30 bytes at a time" : "a file");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
      const testing::WriterProcess writer([&] {
        close(ends[0]);
        if (fromPipe) testing::writeSlowly(ends[1], file, 30);
      });
      close(ends[1]);
      ByteSource source;
      const std::string name = fromPipe ? "/dev/fd/" + std::to_string(ends[0]) : path;
      ASSERT_EQ(source.openFile(name.c_str(), false), Status::ok);
      close(ends[0]);
      ASSERT_EQ(source.fill(5000), Status::ok);
      EXPECT_EQ(unread(source), part(0, 200));
      EXPECT_FALSE(source.ended());
      source.take(50);
      ASSERT_EQ(source.fill(201), Status::ok);
      EXPECT_EQ(unread(source), part(50, 250)) << "the 150 kept, then 50 more";
      EXPECT_FALSE(source.ended());
      source.take(200);
      ASSERT_EQ(source.fill(200), Status::ok);
      EXPECT_EQ(unread(source), part(250, 450));
    }
  }

  ByteSource source;
  ASSERT_EQ(source.openFile(path.c_str(), false), Status::ok);
  while (!source.ended()) {
    source.take(source.unread().size());
    ASSERT_EQ(source.fill(200), Status::ok);
  }
  EXPECT_TRUE(source.unread().empty());
  ASSERT_TRUE(writeFile(path, concat(file, Bytes(100, 0x5A))));
  EXPECT_EQ(source.fill(1), Status::ok);
  EXPECT_TRUE(source.unread().empty()) << "read again after its end";
  EXPECT_TRUE(source.ended());
}

// A source moved to a buffer of its own keeps its untaken bytes, reads on
// from where it stood in whole pieces of the new buffer, and refuses one too
// short for what it holds, changing nothing.
TEST_F(PcxLoading, AByteSourceReadsOnThroughABufferOfItsOwn) {
  Bytes file(1000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::string path = fileWith(file);
  lend(200);
  ByteSource source;
  ASSERT_EQ(source.openFile(path.c_str(), false), Status::ok);
  ASSERT_EQ(source.fill(10), Status::ok);
  source.take(120);
  Bytes tooShort(79);
  EXPECT_FALSE(source.readThrough(tooShort));
  EXPECT_EQ(Bytes(source.unread().begin(), source.unread().end()),
            Bytes(file.begin() + 120, file.begin() + 200));
  Bytes own(500);
  ASSERT_TRUE(source.readThrough(own));
  EXPECT_EQ(source.bufferLength(), own.size());
  EXPECT_EQ(source.unread().data(), own.data());
  ASSERT_EQ(source.fill(81), Status::ok);
  EXPECT_EQ(Bytes(source.unread().begin(), source.unread().end()),
            Bytes(file.begin() + 120, file.begin() + 620))
      << "the 80 untaken bytes, then the rest of a whole buffer";
  source.take(source.unread().size());
  ASSERT_EQ(source.fill(1), Status::ok);
  EXPECT_EQ(Bytes(source.unread().begin(), source.unread().end()),
            Bytes(file.begin() + 620, file.end()));
}

// A pipe hands the loader a few bytes per read, with refills of the lent
// buffer between; the result is the in-memory decoding.
TEST_F(PcxLoading, APipeWrittenAFewBytesAtATimeDecodesAsTheWholeFile) {
  const Bytes file = testing::makePcx({"** **   *** * *  ****", "  *  * *   ***  ", "*"});
  for (const std::size_t chunk : {3u, 50u, 127u}) {
    SCOPED_TRACE(chunk);
    lend(130);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ByteSource source;
    {
      const testing::WriterProcess writer([&] {
        close(ends[0]);
        testing::writeSlowly(ends[1], file, chunk);
      });
      close(ends[1]);
      ASSERT_EQ(source.openFile(("/dev/fd/" + std::to_string(ends[0])).c_str(), false), Status::ok);
      close(ends[0]);
      MonoBitmap fromPipe;
      MonoBitmap fromMemory;
      ASSERT_EQ(create(fromPipe, 21, 3), Status::ok);
      ASSERT_EQ(create(fromMemory, 21, 3), Status::ok);
      ASSERT_EQ(source.fill(kPcxHeaderSize), Status::ok);
      EXPECT_GE(source.unread().size(), kPcxHeaderSize) << "the header is whole first";
      EXPECT_EQ(loadPcxFromSource(source, fromPipe, 0, 0), Status::ok);
      EXPECT_EQ(loadPcxFromMemory(file, fromMemory), Status::ok);
      EXPECT_EQ(rowsOf(fromPipe), rowsOf(fromMemory));
      destroyBitmap(fromPipe);
      destroyBitmap(fromMemory);
    }
  }
}

TEST_F(PcxLoading, RefusesFilesThatAreNotOneBitInOnePlane) {
  struct Case {
    const char* what;
    std::uint8_t manufacturer, bitsPerPixel, planes;
    Status expected;
  };
  const Case cases[] = {
      {"manufacturer 0x0B", 0x0B, 1, 1, Status::notPcx},
      {"manufacturer 0x00", 0x00, 1, 1, Status::notPcx},
      {"1 bit x 2 planes", 0x0A, 1, 2, Status::notMonochrome},
      {"1 bit x 4 planes", 0x0A, 1, 4, Status::notMonochrome},
      {"2 bits x 1 plane", 0x0A, 2, 1, Status::notMonochrome},
      {"8 bits x 1 plane", 0x0A, 8, 1, Status::notMonochrome},
      {"8 bits x 3 planes", 0x0A, 8, 3, Status::notMonochrome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::PcxFields fields = monoFields(16, 2);
    fields.manufacturer = c.manufacturer;
    fields.bitsPerPixel = c.bitsPerPixel;
    fields.planes = c.planes;
    EXPECT_EQ(refusal(concat(pcxHeader(fields), {0x00, 0x00, 0x00, 0x00})), c.expected);
  }
}

TEST_F(PcxLoading, RefusesShortHeadersMissingFilesAndOtherPlacements) {
  const Bytes header = pcxHeader(monoFields(16, 2));
  EXPECT_EQ(refusal({}), Status::truncatedHeader);
  EXPECT_EQ(refusal(Bytes(header.begin(), header.end() - 1)), Status::truncatedHeader);

  MonoBitmap bitmap;
  ASSERT_EQ(create(bitmap, 16, 2), Status::ok);
  EXPECT_EQ(loadPcxIntoBitmap(dir_.file("missing.pcx").c_str(), bitmap, 0, 0),
            Status::cannotOpenFile);
  const std::string path = fileWith(concat(header, {0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(loadPcxIntoBitmap(path.c_str(), bitmap, 1, 0), Status::unsupportedPlacement);
  EXPECT_EQ(loadPcxIntoBitmap(path.c_str(), bitmap, 0, 1), Status::unsupportedPlacement);
  // A directory opens for reading on this host, but cannot be read.
  EXPECT_EQ(loadPcxIntoBitmap(dir_.path().c_str(), bitmap, 0, 0), Status::cannotReadFile);
  EXPECT_EQ(rowsOf(bitmap), Rows(2, Bytes(2, 0xFF)));

  setFileBuffer(nullptr, 0);
  EXPECT_EQ(loadPcxIntoBitmap(path.c_str(), bitmap, 0, 0), Status::noFileBuffer);
  ASSERT_EQ(destroyBitmap(bitmap), Status::ok);

  lend(kLoaderBufferSize);
  EXPECT_EQ(loadPcxIntoBitmap(path.c_str(), bitmap, 0, 0), Status::notLiveBitmap);
  EXPECT_EQ(loadPcxFromMemory(readFile(path), bitmap), Status::notLiveBitmap);
}

// ------------------------------------------------------- the PCX header

Bytes header(std::int16_t xmin, std::int16_t ymin, std::int16_t xmax, std::int16_t ymax,
             std::uint8_t bitsPerPixel = 1, std::uint8_t planes = 1) {
  PcxFields fields;
  fields.xmin = xmin;
  fields.ymin = ymin;
  fields.xmax = xmax;
  fields.ymax = ymax;
  fields.bitsPerPixel = bitsPerPixel;
  fields.planes = planes;
  return pcxHeader(fields);
}

TEST(CheckHeader, ShortFilesAndOtherMakersAreNotPcx) {
  const Bytes good = header(0, 0, 639, 479);
  Bytes otherMaker = good;
  otherMaker[0] = 0x0B;
  // Bad bounds and colour as well: the mark is tested before either.
  Bytes nothingRight = header(5, 0, 0, 0, 8, 1);
  nothingRight[0] = 0x00;
  const struct {
    const char* what;
    Bytes bytes;
    Status expected;
  } cases[] = {
      {"empty", {}, Status::truncatedHeader},
      {"127 bytes", Bytes(good.begin(), good.end() - 1), Status::truncatedHeader},
      {"manufacturer 0x0B", otherMaker, Status::notPcx},
      {"manufacturer 0x00, bad bounds, 8 bits", nothingRight, Status::notPcx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageSize size{7, 7};
    EXPECT_EQ(checkHeader(c.bytes, size), c.expected);
    EXPECT_EQ(size.width, 7) << "size left alone";
  }
}

TEST(CheckHeader, BoundsAreSignedAndMustGiveOneTo65535Pixels) {
  struct Case {
    std::int16_t xmin, ymin, xmax, ymax;
    Status expected;
    std::uint16_t width, height;
  };
  const Case cases[] = {
      {0, 0, 639, 479, Status::ok, 640, 480},
      {0, 0, 0, 0, Status::ok, 1, 1},
      {-5, 3, 29, 22, Status::ok, 35, 20},  // Xmin 65531 on disk
      {0, -2, 122, 37, Status::ok, 123, 40},
      {-32768, 0, 32766, 0, Status::ok, 65535, 1},
      {-32767, -32768, 32767, 32766, Status::ok, 65535, 65535},
      {10, 0, 9, 0, Status::invalidBounds, 0, 0},    // width 0
      {10, 0, 5, 0, Status::invalidBounds, 0, 0},    // Xmax below Xmin
      {0, 10, 0, 9, Status::invalidBounds, 0, 0},    // height 0
      {0, 10, 0, -10, Status::invalidBounds, 0, 0},  // Ymax below Ymin
      {32767, 0, -32768, 0, Status::invalidBounds, 0, 0},
      {-32768, 0, 32767, 0, Status::invalidBounds, 0, 0},  // 65536 wide: 0 in 16 bits
      {0, -32768, 0, 32767, Status::invalidBounds, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xmin) + "," + std::to_string(c.ymin) + ".." +
                 std::to_string(c.xmax) + "," + std::to_string(c.ymax));
    ImageSize size{7, 7};
    EXPECT_EQ(checkHeader(header(c.xmin, c.ymin, c.xmax, c.ymax), size), c.expected);
    if (c.expected != Status::ok) {
      EXPECT_EQ(size.width, 7) << "size left alone";
      continue;
    }
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(CheckHeader, OneBitInOnePlaneIsBlackAndWhiteTheKnownDepthsShadeTheRestColour) {
  struct Case {
    std::uint8_t bitsPerPixel, planes;
    Status expected;
    bool shaded;
  };
  const Case cases[] = {
      {1, 1, Status::ok, false},
      {1, 2, Status::ok, true},
      {1, 3, Status::ok, true},
      {1, 4, Status::ok, true},
      {2, 1, Status::ok, true},
      {4, 1, Status::ok, true},
      {8, 1, Status::ok, true},
      {8, 3, Status::ok, true},
      {8, 4, Status::ok, true},
      {1, 5, Status::notMonochrome, false},
      {2, 2, Status::notMonochrome, false},
      {4, 4, Status::notMonochrome, false},
      {8, 2, Status::notMonochrome, false},
      {16, 1, Status::notMonochrome, false},
      {24, 1, Status::notMonochrome, false},
      {1, 0, Status::notMonochrome, false},
      {0, 1, Status::notMonochrome, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bits x " + std::to_string(c.planes) +
                 " planes");
    ImageSize size;
    EXPECT_EQ(checkHeader(header(0, 0, 36, 10, c.bitsPerPixel, c.planes), size), c.expected);
    if (c.expected == Status::ok) {
      EXPECT_EQ(size.shaded, c.shaded);
    }
  }
  // Bounds come before colour: a colour file with bad bounds is not valid.
  ImageSize size;
  EXPECT_EQ(checkHeader(header(10, 0, 5, 0, 8, 1), size), Status::invalidBounds);
  // Bytes after the header change nothing.
  Bytes withData = header(0, 0, 36, 10);
  withData.resize(900, 0xCC);
  EXPECT_EQ(checkHeader(withData, size), Status::ok);
  EXPECT_EQ(size.width, 37);
  EXPECT_EQ(size.height, 11);
}

}  // namespace
}  // namespace inktyper
