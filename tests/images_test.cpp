// PNG, JPEG and TIFF files of real writers (tests/data/real/images), printed
// by the program and compared with the picture of the same pixels decoded by
// another reader (Pillow, djpeg, netpbm) and written as PAM or PBM; files cut
// short and damaged; a library that cannot be loaded; sizes at the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/requires.h"
#include "tests/support/same_text.h"

namespace inktyper {
namespace {

using testing::Bytes;
using testing::ProcessResult;
using testing::readFile;
using testing::runInktyperBinary;
using testing::runProgram;
using testing::sameText;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

const std::string kImages = INKTYPER_TEST_DATA "/real/images";
const std::string kReference = INKTYPER_TEST_DATA "/real/decode-reference.py";

// A build without a reader's headers has no reader to test.
#define INKTYPER_SKIP_WITHOUT_READERS()                                                      \
  if (!INKTYPER_READS_PNG || !INKTYPER_READS_JPEG || !INKTYPER_READS_TIFF)                   \
  GTEST_SKIP() << "built without the PNG, JPEG and TIFF readers (Debian package "            \
                  "libspng-dev, which make test installs with libjpeg-dev and libtiff-dev; " \
                  "see scripts/install-test-deps)"

#define INKTYPER_SKIP_WITHOUT_DECODERS()                                               \
  INKTYPER_SKIP_WITHOUT_READERS();                                                     \
  INKTYPER_SKIP_IF_MISSING(testing::missingPythonModule("PIL", "python3-pil"));        \
  INKTYPER_SKIP_IF_MISSING(testing::missingCommand({"djpeg"}, "libjpeg-turbo-progs")); \
  INKTYPER_SKIP_IF_MISSING(testing::missingCommand({"pngtopam", "tifftopnm"}, "netpbm"))

std::vector<std::string> fixtures() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kImages))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool isJpeg(const std::string& name) { return name.ends_with(".jpg"); }

// Writes the pixels of `image` as the other reader decodes them to `out`,
// the rows from `rows` on white when it is given; false when it fails.
bool decodeReference(const std::string& image, const std::string& out, int rows = -1) {
  std::string command;
  if (isJpeg(image)) {
    command = "djpeg -pnm '" + image + "' > '" + out + "'";
  } else {
    command = "/usr/bin/python3 '" + kReference + "' '" + image + "' '" + out + "'";
    if (rows >= 0) command += " " + std::to_string(rows);
  }
  return std::system(command.c_str()) == 0;
}

// What the program prints of an image: the picture, the exit status, and
// standard error with the image's name taken out.
struct Printed {
  std::string out;
  std::string err;
  int status = -1;
};

Printed print(const std::vector<std::string>& options, const std::string& path) {
  // The name after the first option: sizes follow it, options may stand anywhere.
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), path);
  const ProcessResult result = runInktyperBinary(arguments);
  std::string err = result.err;
  for (std::size_t at = 0; (at = err.find(path, at)) != std::string::npos;)
    err.replace(at, path.size(), "IMAGE");
  return {result.out, err, result.status};
}

// The format a fixture is, by its suffix, as the progress line names it.
std::string formatOfFixture(const std::string& name) {
  if (name.ends_with(".png")) return "PNG";
  if (name.ends_with(".jpg")) return "JPEG";
  return "TIFF";
}

// Every mode, at the picture's own size and at a small one.
const std::vector<std::vector<std::string>> kModes = {
    {"--sample"},
    {"--mix"},
    {"--braille"},
    {"--mix=dither"},
    {"--sample", "23", "7"},
    {"--mix", "23", "7"},
    {"--braille", "23", "7"},
    {"--mix=dither", "23", "7"},
    {"--mix=40", "-i", "31", "11"},
};

TEST(RealImages, EachPrintsAsAnotherDecodersPixelsInEveryMode) {
  INKTYPER_SKIP_WITHOUT_DECODERS();
  const TempDir directory;
  const std::vector<std::string> names = fixtures();
  ASSERT_GE(names.size(), 50u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string image = kImages + "/" + name;
    const std::string truth = directory.file(name + ".pam");
    ASSERT_TRUE(decodeReference(image, truth));
    for (const std::vector<std::string>& mode : kModes) {
      SCOPED_TRACE(mode.front() + (mode.size() > 1 ? " " + mode.back() : ""));
      const Printed ours = print(mode, image);
      Printed theirs = print(mode, truth);
      EXPECT_PRED_FORMAT2(sameText, ours.out, theirs.out);
      // The progress line names the format each was read as.
      const std::size_t named = theirs.err.find(" image into ");
      ASSERT_NE(named, std::string::npos) << theirs.err;
      const std::size_t start = theirs.err.rfind(' ', named - 1) + 1;
      theirs.err.replace(start, named - start, formatOfFixture(name));
      EXPECT_EQ(ours.err, theirs.err);
      EXPECT_EQ(ours.status, theirs.status);
    }
  }
}

// A black-and-white file goes the 1-bit way without any option, as a 1-bit
// PCX does; one of shades is dithered without any option.
TEST(RealImages, BlackAndWhiteFilesPrintWithoutMixingAndShadesAreDithered) {
  INKTYPER_SKIP_WITHOUT_READERS();
  for (const std::string name :
       {"pillow-grey1.png", "pillow-palette-bw.png", "magick-grey1-interlaced.png",
        "tiffcp-bilevel-g4.tif", "magick-bilevel-g4-miniswhite.tif", "tiffcp-bilevel-tiled.tif"}) {
    SCOPED_TRACE(name);
    const ProcessResult result = runInktyperBinary({kImages + "/" + name, "30", "9"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find('*'), std::string::npos);
  }
  for (const std::string name : {"pillow-rgb8.png", "cjpeg-grey.jpg", "magick-grey8.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = kImages + "/" + name;
    const ProcessResult result = runInktyperBinary({path, "30", "9"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find('*'), std::string::npos);
    EXPECT_EQ(result.out, runInktyperBinary({"--mix=dither", path, "30", "9"}).out);
  }
}

// Read from a pipe, every file prints as it does from a file: TIFF is kept
// whole in memory for libtiff's seeks, PNG and JPEG stream.
TEST(RealImages, EachPrintsTheSameFromAPipe) {
  INKTYPER_SKIP_WITHOUT_READERS();
  for (const std::string& name : fixtures()) {
    SCOPED_TRACE(name);
    const std::string image = kImages + "/" + name;
    const Bytes bytes = readFile(image);
    const ProcessResult fromFile = runInktyperBinary({"--mix=dither", image, "30", "9"});
    const ProcessResult fromPipe = testing::runInktyperWithInput(
        {"--mix=dither", "-", "30", "9"},
        testing::fromPipe([&bytes](int fd) { testing::writeSlowly(fd, bytes, 97); }));
    EXPECT_PRED_FORMAT2(sameText, fromPipe.out, fromFile.out);
    EXPECT_EQ(fromPipe.status, fromFile.status);
  }
}

const std::regex kDataEnd(
    "IMAGE: the image data end at row ([0-9]+) of ([0-9]+); the rest is left white\n");

// One file of each kind cut at every few bytes: each run ends with one of
// the messages, and a picture whose data end early keeps the rows they reach
// whole (PNG and TIFF rows are given only once decoded whole).
TEST(RealImages, CutShortKeepTheRowsTheDataReach) {
  INKTYPER_SKIP_WITHOUT_DECODERS();
  const TempDir directory;
  const std::regex refused(
      "IMAGE is not a valid (PNG|JPEG|TIFF) image\n|IMAGE is not a valid \\.PCX image");
  for (const std::string name :
       {"pillow-rgb8.png", "netpbm-grey1.png", "magick-rgb8-interlaced.png", "cjpeg-colour.jpg",
        "cjpeg-progressive.jpg", "tiffcp-bilevel-g4-strips.tif", "tiffcp-rgb8-tiled.tif",
        "tiffcp-bilevel-none.tif"}) {
    const Bytes whole = readFile(kImages + "/" + name);
    const std::size_t step = std::max<std::size_t>(1, whole.size() / 60);
    for (std::size_t length = 1; length < whole.size(); length += step) {
      SCOPED_TRACE(name + " cut at " + std::to_string(length));
      const std::string cut = directory.file("cut-" + name);
      ASSERT_TRUE(writeFile(
          cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))));
      const Printed ours = print({"--mix=dither", "30", "9"}, cut);
      const std::string last =
          ours.err.substr(ours.err.find("...\n") == std::string::npos ? ours.err.find('\n') + 1
                                                                      : ours.err.find("...\n") + 4);
      std::smatch ended;
      if (ours.status == 1) {
        EXPECT_EQ(ours.out, "");
        EXPECT_TRUE(std::regex_match(last, refused)) << last;
        continue;
      }
      ASSERT_EQ(ours.status, 0) << ours.err;
      // A file cut in its first three quarters lacks some of its image data.
      if (length < whole.size() * 3 / 4) {
        EXPECT_FALSE(last.empty());
      }
      if (last.empty()) continue;  // the cut fell past the image data
      ASSERT_TRUE(std::regex_match(last, ended, kDataEnd)) << last;
      if (isJpeg(name)) continue;
      const std::string truth = directory.file("truth.pam");
      ASSERT_TRUE(decodeReference(kImages + "/" + name, truth, std::stoi(ended[1])));
      EXPECT_PRED_FORMAT2(sameText, ours.out, print({"--mix=dither", "30", "9"}, truth).out);
    }
  }
}

// Bytes damaged through each file: whatever the library makes of them, the
// run ends with a status and one of the messages, never a signal.
TEST(RealImages, DamagedBytesEndInAMessage) {
  INKTYPER_SKIP_WITHOUT_READERS();
  const TempDir directory;
  for (const std::string& name : fixtures()) {
    const Bytes whole = readFile(kImages + "/" + name);
    for (std::size_t at = 8; at < whole.size(); at += std::max<std::size_t>(1, whole.size() / 12)) {
      SCOPED_TRACE(name + " damaged at " + std::to_string(at));
      Bytes damaged = whole;
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ 0x5A);
      const std::string path = directory.file("damaged");
      ASSERT_TRUE(writeFile(path, damaged));
      for (const char* mode : {"--sample", "--mix=dither"}) {
        const ProcessResult result = runInktyperBinary({mode, path, "30", "9"});
        ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status;
        if (result.status == 1) {
          EXPECT_EQ(result.out, "");
        }
      }
    }
  }
}

// With the libraries hidden, each format names the library it needs and the
// package that has it; nothing reaches standard output.
TEST(LibraryMissing, EachFormatNamesItsLibraryAndPackage) {
  const std::string hide = INKTYPER_HIDE_LIBRARIES;
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"pillow-rgb8.png", " is a PNG image; reading it needs libspng\n(Debian package libspng0)\n"},
      {"cjpeg-colour.jpg",
       " is a JPEG image; reading it needs libjpeg-turbo\n(Debian package libjpeg62-turbo)\n"},
      {"tiffcp-bilevel-g4.tif",
       " is a TIFF image; reading it needs libtiff\n(Debian package libtiff6)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kImages + "/" + c.name;
    const ProcessResult result =
        runProgram("/usr/bin/env",
                   {"env", "LD_PRELOAD=" + hide, "ASAN_OPTIONS=verify_asan_link_order=0",
                    INKTYPER_BINARY, "--mix=dither", path, "30", "9"},
                   {});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, testing::banner() + path + c.says);
    EXPECT_EQ(result.status, 1);
  }
}

// The program declares the three libraries it opens in an ELF .note.dlopen
// note (that it links the C library alone, the package test holds).
TEST(LibraryNote, NamesEachLibraryAndNothingMoreIsLinked) {
  INKTYPER_SKIP_WITHOUT_READERS();
  INKTYPER_SKIP_IF_MISSING(testing::missingCommand({"readelf", "objcopy"}, "binutils"));
  const TempDir directory;
  const std::string note = directory.file("note");
  const ProcessResult copied = runProgram(
      "/usr/bin/objcopy",
      {"objcopy", "-O", "binary", "--only-section=.note.dlopen", INKTYPER_BINARY, note}, {});
  ASSERT_EQ(copied.status, 0) << copied.err;
  const Bytes bytes = readFile(note);
  ASSERT_GT(bytes.size(), 16u);
  const auto word = [&bytes](std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
  };
  EXPECT_EQ(word(0), 4u);  // "FDO" and its NUL
  EXPECT_EQ(word(8), 0x407c0c0au);
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), std::string("FDO", 4));
  const std::string json(bytes.begin() + 16, bytes.begin() + 16 + word(4) - 1);
  for (const char* soname : {"libspng.so.0", "libjpeg.so.62", "libtiff.so.6"}) {
    EXPECT_NE(json.find(std::string(R"("soname":[")") + soname + "\"]"), std::string::npos) << json;
  }
  EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 3) << json;
  EXPECT_EQ(std::count(json.begin(), json.end(), '}'), 3) << json;
  EXPECT_NE(json.find(R"("priority":"recommended")"), std::string::npos) << json;
}

// The CRC-32 of PNG chunks, for headers made here.
std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBigEndian(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG signature and IHDR of an 8-bit grey image of that size, then the
// start of an IDAT whose data end after the compression's first two bytes.
Bytes pngHeader(std::uint32_t width, std::uint32_t height, std::uint8_t interlace = 0) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  Bytes chunk = {'I', 'H', 'D', 'R'};
  putBigEndian(chunk, width);
  putBigEndian(chunk, height);
  chunk.insert(chunk.end(), {8, 0, 0, 0, interlace});
  png.insert(png.end(), chunk.begin(), chunk.end());
  putBigEndian(png, crc32(chunk));
  png.insert(png.end(), {0, 0, 0x10, 0, 'I', 'D', 'A', 'T', 0x78, 0x9C});
  return png;
}

// A little-endian TIFF of one directory: a bilevel image of that size, one
// strip of one byte, which lies past the file's end.
Bytes tiffHeader(std::uint32_t width, std::uint32_t height) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
  const std::pair<std::uint32_t, std::uint32_t> tags[] = {{256, width},  {257, height}, {258, 1},
                                                          {259, 1},      {262, 1},      {273, 4096},
                                                          {278, height}, {279, 1}};
  for (const auto& [tag, value] : tags) {
    const std::array<std::uint32_t, 3> fields = {tag | 4u << 16, 1, value};
    for (const std::uint32_t field : fields)
      for (int shift = 0; shift < 32; shift += 8)
        tiff.push_back(static_cast<std::uint8_t>(field >> shift));
  }
  tiff.insert(tiff.end(), {0, 0, 0, 0});
  return tiff;
}

TEST(ImageBounds, SizesOfZeroAreRefusedAndAbove65535SaySo) {
  INKTYPER_SKIP_WITHOUT_READERS();
  const TempDir directory;
  const std::string tooLarge = " is too large: images of at most 65535 x 65535 pixels are read\n";
  const struct {
    const char* name;
    Bytes bytes;
    std::string says;
  } cases[] = {
      {"wide.png", pngHeader(65536, 1), tooLarge},
      {"tall.png", pngHeader(1, 65536), tooLarge},
      {"empty.png", pngHeader(0, 1), " is not a valid PNG image\n"},
      {"wide.tif", tiffHeader(65536, 1), tooLarge},
      {"tall.tif", tiffHeader(1, 65536), tooLarge},
      {"empty.tif", tiffHeader(0, 5), " is not a valid TIFF image\n"},
      {"empty.jpg",
       {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 5, 1, 1, 0x11, 0, 0xFF, 0xD9},
       " is not a valid JPEG image\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory.file(c.name);
    ASSERT_TRUE(writeFile(path, c.bytes));
    const ProcessResult result = runInktyperBinary({"--mix=dither", path, "30", "9"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, testing::banner() + path + c.says);
    EXPECT_EQ(result.status, 1);
  }
}

// An image the format makes us hold whole is refused above 1 GiB with the
// memory message: an interlaced PNG of 65535 x 65535, and a progressive
// JPEG of 60000 x 60000 (libjpeg takes no side above 65500).
TEST(ImageBounds, AnImageHeldWholeIsRefusedAboveItsBound) {
  INKTYPER_SKIP_WITHOUT_READERS();
  const TempDir directory;
  const Bytes progressive = {0xFF, 0xD8, 0xFF, 0xC2, 0, 17,   8, 0xEA, 0x60, 0xEA, 0x60,
                             3,    1,    0x11, 0,    2, 0x11, 0, 3,    0x11, 0,    0xFF,
                             0xDA, 0,    8,    1,    1, 0,    0, 0,    0};
  for (const auto& [name, bytes] : {std::pair{"interlaced.png", pngHeader(65535, 65535, 1)},
                                    std::pair{"progressive.jpg", progressive}}) {
    SCOPED_TRACE(name);
    const std::string path = directory.file(name);
    ASSERT_TRUE(writeFile(path, bytes));
    const ProcessResult result = runInktyperBinary({"--mix=dither", path, "30", "9"});
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Not enough memory to create internal buffer."), std::string::npos)
        << result.err;
    EXPECT_EQ(result.status, 1);
  }
}

// The largest PNG and TIFF read, 65535 x 1 and 1 x 65535, with no image data:
// taken, and every row left white with the line that says so.
TEST(ImageBounds, The65535PixelHeadersAreTaken) {
  INKTYPER_SKIP_WITHOUT_READERS();
  const TempDir directory;
  for (const auto& [name, bytes, rows] : {std::tuple{"wide.png", pngHeader(65535, 1), 1},
                                          std::tuple{"tall.png", pngHeader(1, 65535), 65535},
                                          std::tuple{"wide.tif", tiffHeader(65535, 1), 1}}) {
    SCOPED_TRACE(name);
    const std::string path = directory.file(name);
    ASSERT_TRUE(writeFile(path, bytes));
    const ProcessResult result = runInktyperBinary({"--mix=dither", path, "30", "9"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(path + ": the image data end at row 0 of " + std::to_string(rows)),
              std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace inktyper
