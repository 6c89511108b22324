// PCX files written by other tools, decoded by our loader and printed by the
// program, compared pixel for pixel with a plain PBM that netpbm, or the
// writer's own reader, decoded from the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/sizing.h"
#include "imaging/imaging.h"
#include "imaging/pcx.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/readers.h"
#include "tests/support/status_print.h"

namespace inktyper {

namespace {

using inktyper::testing::Bytes;
using inktyper::testing::readFile;
namespace fs = std::filesystem;

constexpr std::uint16_t kLoaderBufferSize = 10000;

// A plain (P1) PBM: 1 is a black pixel. Empty `black` when it cannot be read.
struct PlainPbm {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<bool> black;  // row by row
};

PlainPbm readPlainPbm(const fs::path& path) {
  const Bytes text = readFile(path.string());
  std::size_t at = 0;
  const auto skipSpaceAndComments = [&] {
    while (at < text.size()) {
      if (text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
      } else if (std::isspace(text[at])) {
        ++at;
      } else {
        return;
      }
    }
  };
  const auto number = [&] {
    skipSpaceAndComments();
    std::uint32_t value = 0;
    while (at < text.size() && std::isdigit(text[at])) value = value * 10 + (text[at++] - '0');
    return value;
  };
  PlainPbm pbm;
  if (text.size() < 2 || text[0] != 'P' || text[1] != '1') return pbm;
  at = 2;
  pbm.width = number();
  pbm.height = number();
  // Plain PBM pixels are single characters and need no space between them.
  std::vector<bool> black;
  while (true) {
    skipSpaceAndComments();
    if (at == text.size() || (text[at] != '0' && text[at] != '1')) break;
    black.push_back(text[at++] == '1');
  }
  if (black.size() == std::size_t{pbm.width} * pbm.height) pbm.black = std::move(black);
  return pbm;
}

// Sorted, so failures read the same from run to run.
std::vector<fs::path> pcxFixtures() {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(INKTYPER_TEST_DATA) / "real", error)) {
    if (entry.path().extension() == ".pcx") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The PBM truth beside a 1-bit fixture; colour fixtures have none.
fs::path truthPath(const fs::path& pcx) {
  fs::path truth = pcx;
  truth.replace_extension(".pbm");
  return truth;
}

struct OneBitFixture {
  fs::path pcx;
  PlainPbm truth;
};

// Every fixture that has a truth, with that truth read; an unreadable one fails.
std::vector<OneBitFixture> oneBitFixtures() {
  std::vector<OneBitFixture> fixtures;
  for (const fs::path& pcx : pcxFixtures()) {
    if (!fs::exists(truthPath(pcx))) continue;
    PlainPbm truth = readPlainPbm(truthPath(pcx));
    if (truth.black.empty()) {
      ADD_FAILURE() << "unreadable truth " << truthPath(pcx).filename();
      continue;
    }
    fixtures.push_back({pcx, std::move(truth)});
  }
  return fixtures;
}

// Lends the loader a buffer of our own and gives the previous one back after.
class RealWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    getFileBuffer(savedBuffer_, savedLength_);
    setFileBuffer(buffer_.data(), kLoaderBufferSize);
  }
  void TearDown() override { setFileBuffer(savedBuffer_, savedLength_); }

 private:
  std::uint8_t* savedBuffer_ = nullptr;
  std::uint16_t savedLength_ = 0;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kLoaderBufferSize);
};

// A writer that stores the ink as set bits: the file prints as drawn only
// with --invert (see make-fixtures.sh).
bool isNegative(const fs::path& pcx) {
  return pcx.filename().string().starts_with("magick-negative-");
}

// Counts the pixels of `bitmap` that differ from `truth`; a set bit is white,
// or black in a negative.
std::size_t wrongPixels(const MonoBitmap& bitmap, const PlainPbm& truth, bool negative) {
  std::size_t wrong = 0;
  Bytes row(bitmap.stride);
  for (std::uint32_t y = 0; y < truth.height; ++y) {
    EXPECT_EQ(getBitmapRow(bitmap, y, row), Status::ok);
    for (std::uint32_t x = 0; x < truth.width; ++x) {
      const bool white = (((row[x / 8] >> (7 - x % 8)) & 1) != 0) != negative;
      if (white != truth.black[std::size_t{y} * truth.width + x]) continue;
      if (++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " is wrong";
    }
  }
  return wrong;
}

TEST_F(RealWriters, OneBitFilesDecodeAsTheirTruthShows) {
  std::size_t compared = 0;
  for (const auto& [pcx, truth] : oneBitFixtures()) {
    SCOPED_TRACE(pcx.filename().string());

    const Bytes file = readFile(pcx.string());
    ImageSize size;
    ASSERT_EQ(checkHeader(std::span(file).first(std::min(file.size(), kPcxHeaderSize)), size),
              Status::ok);
    ASSERT_EQ(size.width, truth.width);
    ASSERT_EQ(size.height, truth.height);

    MonoBitmap fromFile;
    MonoBitmap fromMemory;
    ASSERT_EQ(createBitmap(kMainMemory, fromFile, kMonochrome, size.width, size.height),
              Status::ok);
    ASSERT_EQ(createBitmap(kMainMemory, fromMemory, kMonochrome, size.width, size.height),
              Status::ok);
    EXPECT_EQ(loadPcxIntoBitmap(pcx.c_str(), fromFile, 0, 0), Status::ok);
    EXPECT_EQ(loadPcxFromMemory(file, fromMemory), Status::ok);
    EXPECT_EQ(wrongPixels(fromFile, truth, isNegative(pcx)), 0u) << "through the file buffer";
    EXPECT_EQ(wrongPixels(fromMemory, truth, isNegative(pcx)), 0u) << "from memory";
    EXPECT_EQ(destroyBitmap(fromFile), Status::ok);
    EXPECT_EQ(destroyBitmap(fromMemory), Status::ok);
    ++compared;
  }
  EXPECT_GT(compared, 0u) << "no PCX file with a PBM truth in " INKTYPER_TEST_DATA "/real";
}

// The program prints each file, uncompressed ones and negatives with --invert
// included, as its truth shows it: '*' for every black pixel, lines trimmed.
TEST(RealWritersPrinted, EveryOneBitFilePrintsAsItsTruth) {
  std::size_t printed = 0;
  for (const auto& [pcx, truth] : oneBitFixtures()) {
    SCOPED_TRACE(pcx.filename().string());
    std::string picture;
    for (std::uint32_t y = 0; y < truth.height; ++y) {
      std::string line;
      for (std::uint32_t x = 0; x < truth.width; ++x)
        line += truth.black[std::size_t{y} * truth.width + x] ? '*' : ' ';
      picture += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    std::vector<std::string> arguments = {pcx.string()};
    if (isNegative(pcx)) arguments.insert(arguments.begin(), "--invert");
    const testing::ProcessResult result = testing::runInktyperBinary(arguments);
    EXPECT_EQ(result.out, picture);
    EXPECT_EQ(result.status, 0) << result.err;
    ++printed;
  }
  EXPECT_GT(printed, 0u);
}

// A fixture without a PBM truth is a colour file: the header test passes it
// as shaded, and the 1-bit loader turns it away.
TEST_F(RealWriters, ColourFilesAreShadedAndRefusedByTheOneBitLoader) {
  std::size_t refused = 0;
  for (const fs::path& pcx : pcxFixtures()) {
    if (fs::exists(truthPath(pcx))) continue;
    SCOPED_TRACE(pcx.filename().string());
    const Bytes file = readFile(pcx.string());
    ImageSize size;
    EXPECT_EQ(checkHeader(std::span(file).first(std::min(file.size(), kPcxHeaderSize)), size),
              Status::ok);
    EXPECT_TRUE(size.shaded);

    MonoBitmap bitmap;
    ASSERT_EQ(createBitmap(kMainMemory, bitmap, kMonochrome, 64, 64), Status::ok);
    EXPECT_EQ(loadPcxIntoBitmap(pcx.c_str(), bitmap, 0, 0), Status::notMonochrome);
    EXPECT_EQ(destroyBitmap(bitmap), Status::ok);
    ++refused;
  }
  EXPECT_GT(refused, 0u) << "no colour PCX file in " INKTYPER_TEST_DATA "/real";
}

}  // namespace
}  // namespace inktyper
