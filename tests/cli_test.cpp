// The built program run as a process: for each command line, the bytes on
// standard output, the bytes on standard error and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

// Each row followed by a newline, trailing blanks dropped as the picture is.
std::string trimmedLines(const std::vector<std::string>& rows) {
  // A row that is all blanks or empty makes find_last_not_of return npos; it then adds only its
  // newline, so the text has as many lines as there are rows.
  std::string text;
  for (const std::string& row : rows) {
    const std::size_t end = row.find_last_not_of(' ');
    text += (end == std::string::npos ? std::string() : row.substr(0, end + 1)) + "\n";
  }
  return text;
}

// A width x height image whose top scan line and left column are black. Both
// sampling rules take source row 0 and column 0 first, so a picture that keeps
// or reduces its columns prints as a full first line, then "*" on every line
// that does not repeat the top scan line.
std::vector<std::string> frameRows(int width, int height) {
  // Both sizes must be at least 1, because front() on an empty string or vector is undefined. The
  // full top row is put in after the copies are made, so only row 0 is solid: 3 x 2 gives "***"
  // and "*  ".
  std::string edge(static_cast<std::size_t>(width), ' ');
  edge.front() = '*';
  std::vector<std::string> rows(static_cast<std::size_t>(height), edge);
  rows.front() = std::string(edge.size(), '*');
  return rows;
}

// Builds the text expected from a frame image: framePicture(3, 3) is "***\n*\n*\n". At one column
// the full first line and the left edge look the same, so the expected text also holds where 480
// rows are stretched to 65535 lines.
std::string framePicture(std::uint32_t xchars, std::uint32_t ychars) {
  std::string text = std::string(xchars, '*') + "\n";
  for (std::uint32_t row = 1; row < ychars; ++row) text += "*\n";
  return text;
}

// Frame images written once per size and shared by the tests that read them.
const std::string& framePath(int width, int height) {
  // Both statics are built on the first call and last until the process ends, so later tests can
  // still use a path handed out to an earlier one.
  static const TempDir directory;
  // Callers receive a reference into this map. Adding entries to a std::map leaves references to
  // the existing ones valid, which a growing vector would not.
  static std::map<std::pair<int, int>, std::string> paths;
  const auto key = std::make_pair(width, height);
  if (const auto found = paths.find(key); found != paths.end()) return found->second;
  const std::string path =
      directory.file("frame" + std::to_string(width) + "x" + std::to_string(height) + ".pcx");
  // Signed bounds reach beyond 32767 pixels only from a negative origin.
  PcxFields fields = monoFields(width, height);
  // For 60000 rows the bounds become -32768 and 27231, and 27231 + 32768 + 1 is 60000 again. Only
  // the height is moved this way; the widths asked for in these tests go no higher than 5000.
  if (height > 32767) {
    fields.ymin = -32768;
    fields.ymax = static_cast<std::int16_t>(fields.ymin + height - 1);
  }
  // The rows are packed to the line length stored in the header, so the data and the header
  // describe the same layout.
  const Bytes lines = packRows(frameRows(width, height), fields.bytesPerLine);
  // A fatal ASSERT needs a function returning void, so a failed write is recorded here without
  // stopping the caller, and the path is cached all the same.
  EXPECT_TRUE(writeFile(path, concat(pcxHeader(fields), encodeRuns(lines))));
  return paths.emplace(key, path).first->second;
}

// The image name has to be the first argument, ahead of the sizes: "a.pcx" with {"80", "25"}
// becomes {"a.pcx", "80", "25"}. The sizes are taken by value, so the case table they came from is
// not changed.
std::vector<std::string> withImage(const std::string& image, std::vector<std::string> sizes) {
  sizes.insert(sizes.begin(), image);
  return sizes;
}

TEST(CliBanner, IsOneLineThatOpensEveryRunNamingAFileAlike) {
  const std::string& text = banner();
  // This stops the test before size() - 1 could wrap on an empty banner, and rules out a banner
  // that is a lone newline. The next check finds the first newline at the very end, which makes it
  // exactly one line.
  ASSERT_GT(text.size(), 1u);
  EXPECT_EQ(text.find('\n'), text.size() - 1);

  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("empty.pcx"), {}));
  const std::vector<std::vector<std::string>> runs = {
      {"other-missing-name"},
      {"empty"},
      {framePath(16, 8)},
      {framePath(16, 8), "0"},
  };
  // The four runs end differently: a file that is missing, one refused as no PCX, a plain
  // conversion and a conversion with a size warning. Only the start of the error stream is
  // compared, since what follows the banner differs.
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.front());
    const ProcessResult result = runInktyperBinary(arguments, directory.path());
    EXPECT_EQ(result.err.substr(0, text.size()), text);
  }
}

TEST(CliUsage, NoArgumentWritesTheUsageTextToStdoutAndEndsWithOne) {
  const ProcessResult result = runInktyperBinary({});
  EXPECT_EQ(result.out,
            "\n"
            "         Convert black & white PCX bitmaps into ascii characters\n"
            "\n"
            "inktyper " INKTYPER_VERSION
            ": reads PCX and netpbm images; writes the picture to standard output.\n"
            "\n"
            "Syntax:  INKTYPER image{.pcx} {xchars} {ychars}\n"
            "\n"
            "         image.pcx     Name of input .PCX file (from scanner, etc.)\n"
            "         xchars        Number of characters across desired (optional)\n"
            "         ychars        Number of characters down desired   (optional)\n"
            "\n"
            "The output may be redirected with the DOS '>' redirection command\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

// A name as typed and as completed: ".pcx" is added only when the last part has no dot. "PIC." has
// one and stays, while the dot in "dir.v2/pic" belongs to the directory and does not count. One
// test uses the table with the files absent, the next with them present.
struct NameCase {
  std::string typed;
  std::string completed;  // the name the program opens
};

// '/' separates directories just as '\\' does; only the last part is searched for a dot.
const std::vector<NameCase> kNameCases = {
    {"PIC", "PIC.pcx"},
    {"PIC.PCX", "PIC.PCX"},
    {"PIC.", "PIC."},
    {"A.B.C", "A.B.C"},
    {"C:PIC", "C:PIC.pcx"},
    {"dir.v2/pic", "dir.v2/pic.pcx"},
    {"dir.v2\\pic", "dir.v2\\pic.pcx"},
    {"a.b/c\\d", "a.b/c\\d.pcx"},
    {"dir/pic.v2", "dir/pic.v2"},
};

TEST(CliName, AMissingFileIsReportedByItsCompletedNameWithoutANewline) {
  const TempDir empty;
  std::vector<NameCase> cases = kNameCases;
  // The empty name is added to a copy for this test alone. The next test creates a decoy file
  // under the typed name, and no file can be created with an empty one.
  cases.push_back({"", ".pcx"});
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const ProcessResult result = runInktyperBinary({c.typed}, empty.path());
    EXPECT_EQ(result.out, "");
    // The whole error stream is compared, so a newline after the name would fail the case.
    EXPECT_EQ(result.err, banner() + "Unable to open " + c.completed);
    EXPECT_EQ(result.status, 1);
  }
}

TEST(CliName, TheCompletedNameIsTheFileThatIsConverted) {
  const std::vector<std::string> rows = {"**  ", " ** "};
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.typed);
    // A new directory for each case keeps the files of one from being opened by another; "PIC"
    // leaves a decoy called PIC, for instance.
    const TempDir directory;
    const std::filesystem::path opened = directory.file(c.completed);
    // Names with '/' need their directory before the file can be written. On a POSIX system '\\'
    // is an ordinary character, so "dir.v2\\pic.pcx" is a single file name there and needs no
    // directory.
    std::filesystem::create_directories(opened.parent_path());
    ASSERT_TRUE(writeFile(opened.string(), makePcx(rows)));
    // A decoy under the other spelling, which the program must not open.
    const std::string decoy = c.completed == c.typed ? c.typed + ".pcx" : c.typed;
    // For "PIC" the decoy is PIC, for "PIC.PCX" it is PIC.PCX.pcx. It is empty, so opening it
    // would give the refusal for an invalid image in place of the picture. It shares the real
    // file's directory, which therefore exists by now.
    ASSERT_TRUE(writeFile(directory.file(decoy), {}));

    const ProcessResult result = runInktyperBinary({c.typed}, directory.path());
    EXPECT_EQ(result.out, "**\n **\n");
    EXPECT_EQ(result.err, banner() + progress(4, 2, 4, 2));
    EXPECT_EQ(result.status, 0);
  }
}

TEST(CliName, ANameTooLongForThePathBufferIsReportedAsTyped) {
  const TempDir empty;
  // The path buffer holds 4095 characters and a NUL.
  const struct {
    std::string typed;
    std::string reported;
  } cases[] = {
      {std::string(5000, 'a'), std::string(5000, 'a')},
      {std::string(4092, 'a'), std::string(4092, 'a')},
      {std::string(4091, 'a'), std::string(4091, 'a') + ".pcx"},
  };
  for (const auto& c : cases) {
    // The trace gives the length, as the name itself would fill the failure message with thousands
    // of letters.
    SCOPED_TRACE(c.typed.size());
    const ProcessResult result = runInktyperBinary({c.typed}, empty.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, banner() + "Unable to open " + c.reported);
    EXPECT_EQ(result.status, 1);
  }
}

TEST(CliRefusal, FilesThatAreNotTwoColourPcxAreRefusedWithTheirMessage) {
  // Starts from a valid 8 x 2 monochrome header, lets the case alter it and adds four data bytes.
  // A refusal can then come only from the altered fields.
  const auto header = [](auto change) {
    PcxFields fields = monoFields(8, 2);
    change(fields);
    return concat(pcxHeader(fields), Bytes(4, 0xFF));
  };
  // The two numbers are copied into the inner lambda, while the header helper is captured by
  // reference and outlives its use in the table.
  const auto colour = [&header](std::uint8_t bits, std::uint8_t planes) {
    return header([=](PcxFields& f) {
      f.bitsPerPixel = bits;
      f.planes = planes;
    });
  };
  // The unaltered file, kept to be cut at 127 bytes, one short of the 128-byte PCX header.
  const Bytes whole = header([](PcxFields&) {});
  const std::string notPcx = " is not a valid .PCX image";
  const std::string notMono = " is not a black and white image.\nCannot convert color images.\n";
  // The bounds are inclusive, so -32768 to 32767 spans 65536 pixels, one more than 16 bits can
  // count. An xmax of -1 with an xmin of 0 would be a width of 0.
  const struct {
    const char* name;
    Bytes file;
    std::string message;  // after the completed name
  } cases[] = {
      {"empty", {}, notPcx},
      {"short", Bytes(whole.begin(), whole.begin() + 127), notPcx},
      {"maker0B", header([](PcxFields& f) { f.manufacturer = 0x0B; }), notPcx},
      {"maker00", header([](PcxFields& f) { f.manufacturer = 0x00; }), notPcx},
      {"planes4", colour(1, 4), notMono},
      {"bits2", colour(2, 1), notMono},
      {"bits8", colour(8, 1), notMono},
      {"bits8planes3", colour(8, 3), notMono},
      {"planes0", colour(1, 0), notMono},
      // One line a case, to show the bounds each sets.
      // clang-format off
      {"xmaxBelowXmin", header([](PcxFields& f) { f.xmin = 5; f.xmax = 2; }), notPcx},
      {"ymaxBelowYmin", header([](PcxFields& f) { f.ymin = 0; f.ymax = -1; }), notPcx},
      {"negativeXmax", header([](PcxFields& f) { f.xmin = 0; f.xmax = -1; }), notPcx},
      {"width65536", header([](PcxFields& f) { f.xmin = -32768; f.xmax = 32767; }), notPcx},
      {"height65536", header([](PcxFields& f) { f.ymin = -32768; f.ymax = 32767; }), notPcx},
      // The bounds are tested before the colour.
      {"colourInverted", header([](PcxFields& f) { f.bitsPerPixel = 8; f.xmin = 9; f.xmax = 0; }),
       notPcx},
      // clang-format on
  };
  const TempDir directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(directory.file(std::string(c.name) + ".pcx"), c.file));
    const ProcessResult result = runInktyperBinary({c.name}, directory.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, banner() + c.name + ".pcx" + c.message);
    EXPECT_EQ(result.status, 1);
  }
}

TEST(CliSizing, ArgumentsSizeThePictureAsTheProgressLineAndOutputShow) {
  // An invalid xchars falls back to the image's width and an invalid ychars to its height. The
  // second is not fitted to the width asked for: "80" alone gives 60 lines, but "80" with "0"
  // gives 480.
  const std::string xWarning = "Specified xchars parameter is invalid. Using 640\n";
  const std::string yWarning = "Specified ychars parameter is invalid. Using 480\n";
  // With ychars left out, the lines follow the image's proportions: 80 across gives 480 * 80 / 640
  // = 60, and 1 across still gives one line. At 84 and 168 the expected 62 and 125 are one below
  // the exact 63 and 126, so a change in the arithmetic shows here. The width stops at 4000, yet
  // the lines are still worked out from the number typed: 5000 gives 3750, not 3000.
  const struct {
    int width = 640;
    int height = 480;
    std::vector<std::string> sizes;
    std::string warnings{};
    std::uint32_t xchars;
    std::uint64_t ychars;
    bool tooLarge = false;  // the picture cannot be made
  } cases[] = {
      {.sizes = {}, .xchars = 640, .ychars = 480},
      {.sizes = {"80"}, .xchars = 80, .ychars = 60},
      {.sizes = {"84"}, .xchars = 84, .ychars = 62},
      {.sizes = {"164"}, .xchars = 164, .ychars = 123},
      {.sizes = {"168"}, .xchars = 168, .ychars = 125},
      {.sizes = {" \t+80"}, .xchars = 80, .ychars = 60},
      {.sizes = {"12abc"}, .xchars = 12, .ychars = 9},
      {.sizes = {"1"}, .xchars = 1, .ychars = 1},
      {.sizes = {"0"}, .warnings = xWarning, .xchars = 640, .ychars = 480},
      {.sizes = {"abc"}, .warnings = xWarning, .xchars = 640, .ychars = 480},
      {.sizes = {"-80"}, .warnings = xWarning, .xchars = 640, .ychars = 480},
      {.sizes = {"65536"}, .warnings = xWarning, .xchars = 640, .ychars = 480},
      {.sizes = {"99999999999999999999"}, .warnings = xWarning, .xchars = 640, .ychars = 480},
      {.sizes = {"0", "25"}, .warnings = xWarning, .xchars = 640, .ychars = 25},
      {.sizes = {"80", "0"}, .warnings = yWarning, .xchars = 80, .ychars = 480},
      {.sizes = {"80", "-3"}, .warnings = yWarning, .xchars = 80, .ychars = 480},
      {.sizes = {"80", "65536"}, .warnings = yWarning, .xchars = 80, .ychars = 480},
      {.sizes = {"0", "x"}, .warnings = xWarning + yWarning, .xchars = 640, .ychars = 480},
      {.sizes = {"80", "25", "extra"}, .xchars = 80, .ychars = 25},
      {.sizes = {"1", "65535"}, .xchars = 1, .ychars = 65535},
      {.sizes = {"5000"}, .xchars = 4000, .ychars = 3750, .tooLarge = true},
      {.sizes = {"65535"}, .xchars = 4000, .ychars = 49151, .tooLarge = true},
      {.sizes = {"640", "65535"}, .xchars = 640, .ychars = 65535, .tooLarge = true},
      {.width = 5000, .height = 100, .sizes = {}, .xchars = 4000, .ychars = 100},
      {.width = 2, .height = 60000, .sizes = {}, .xchars = 2, .ychars = 60000},
      {.width = 2,
       .height = 60000,
       .sizes = {"65535"},
       .xchars = 4000,
       .ychars = 1966050000,
       .tooLarge = true},
      // 65538 lines must not wrap round to a makeable 2.
      {.width = 1, .height = 32769, .sizes = {"2"}, .xchars = 2, .ychars = 65538, .tooLarge = true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> arguments = withImage(framePath(c.width, c.height), c.sizes);
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + " on " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const ProcessResult result = runInktyperBinary(arguments);
    // The order is part of the check: banner, warnings with xchars first, progress line, then the
    // memory message. The progress line is expected even when the picture cannot be made.
    const std::string expectedErr =
        banner() + c.warnings +
        progress(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                 c.xchars, c.ychars) +
        (c.tooLarge ? kNoMemory : "");
    EXPECT_EQ(result.err, expectedErr);
    if (c.tooLarge) {
      EXPECT_PRED_FORMAT2(sameText, result.out, "");
      EXPECT_EQ(result.status, 1);
      continue;
    }
    // Narrowing to 32 bits loses nothing, as the cases that reach this point have at most 65535
    // lines.
    EXPECT_PRED_FORMAT2(sameText, result.out,
                        framePicture(c.xchars, static_cast<std::uint32_t>(c.ychars)));
    EXPECT_EQ(result.status, 0);
  }
}

TEST(CliConversion, APictureIsPrintedRowByRowWithTrailingBlanksDropped) {
  // Pictures are kept one row a line.
  // clang-format off
  const std::vector<std::string> drawn = {
      "****************",
      "*              *",
      "*  **    **    *",
      "                ",
      "   *  *  *      ",
      "*******         ",
      "       *********",
      " * * * * * * * *",
  };
  // 10 x 7 scaled to 4 x 3 takes rows 0, 2, 4 and columns 0, 3, 5, 8. The rows
  // it must skip are all black; in the rows it takes only those columns are.
  const std::vector<std::string> sampled = {
      "*  * *  * ",
      "**********",
      "*         ",
      "**********",
      "     *    ",
      "**********",
      "**********",
  };
  // clang-format on
  const struct {
    // In the reduced case, source row 0 has stars at columns 0, 3, 5 and 8 and prints "****"; row
    // 2 has one at column 0 and prints "*"; row 4 has one at column 5, the third taken, and prints
    // two blanks and a star.
    const char* what;
    std::vector<std::string> rows;
    std::vector<std::string> sizes;
    std::string picture;
    // This member shares its name with the progress function. The initialisers below lie outside
    // the struct's scope, so there the name still means the function.
    std::string progress;
  } cases[] = {
      {"own size", drawn, {}, trimmedLines(drawn), progress(16, 8, 16, 8)},
      {"own size asked", drawn, {"16", "8"}, trimmedLines(drawn), progress(16, 8, 16, 8)},
      {"reduced", sampled, {"4", "3"}, "****\n*\n  *\n", progress(10, 7, 4, 3)},
      // Two columns to nine: the first pixel five times, the second four.
      {"enlarged", {"* "}, {"9", "3"}, "*****\n*****\n*****\n", progress(2, 1, 9, 3)},
  };
  const TempDir directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = directory.file("picture.pcx");
    ASSERT_TRUE(writeFile(path, makePcx(c.rows)));
    const ProcessResult result = runInktyperBinary(withImage(path, c.sizes));
    EXPECT_EQ(result.out, c.picture);
    EXPECT_EQ(result.err, banner() + c.progress);
    EXPECT_EQ(result.status, 0);
  }
}

TEST(CliConversion, ANegativeOriginGivesTheWidthBetweenTheBounds) {
  // The bounds are moved but still span 29 + 5 + 1 = 35 columns and 1 + 1 + 1 = 3 rows, so the
  // line length set for 35 x 3 stays right.
  PcxFields fields = monoFields(35, 3);
  fields.xmin = -5;
  fields.xmax = 29;
  fields.ymin = -1;
  fields.ymax = 1;
  std::vector<std::string> rows = {std::string(35, '*'), std::string(35, ' '), " *"};
  // Black pixels at both ends of the middle row, with blanks between, would expose a width that is
  // off by one or a shift caused by the negative xmin.
  rows[1].front() = rows[1].back() = '*';
  const TempDir directory;
  const std::string path = directory.file("shifted.pcx");
  ASSERT_TRUE(
      writeFile(path, concat(pcxHeader(fields), encodeRuns(packRows(rows, fields.bytesPerLine)))));
  const ProcessResult result = runInktyperBinary({path});
  EXPECT_EQ(result.out, trimmedLines(rows));
  EXPECT_EQ(result.err, banner() + progress(35, 3, 35, 3));
  EXPECT_EQ(result.status, 0);
}

// A 2321 x 3591 image at its own size takes two bitmaps of exactly 1 MiB,
// which cannot share a huge page; at 2023 x 4128 its two bitmaps fill one to
// its last byte. The top and bottom scan lines and the left column are black,
// so the last bytes of both bitmaps are in the picture: every line that takes
// the top or bottom scan line is full, every other one a single '*'.
TEST(CliConversion, BitmapsThatFillAHugePagePrintWhole) {
  constexpr std::uint32_t kWidth = 2321;
  constexpr std::uint32_t kHeight = 3591;
  std::vector<std::string> rows = frameRows(kWidth, kHeight);
  rows.back() = rows.front();
  const PcxFields fields = monoFields(kWidth, kHeight);
  const TempDir directory;
  const std::string path = directory.file("mebibyte.pcx");
  ASSERT_TRUE(
      writeFile(path, concat(pcxHeader(fields), encodeRuns(packRows(rows, fields.bytesPerLine)))));
  const struct {
    std::vector<std::string> sizes;
    std::uint32_t xchars, ychars;
  } cases[] = {{{}, kWidth, kHeight}, {{"2023", "4128"}, 2023, 4128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes));
    std::string picture;
    for (std::uint64_t i = 0; i < c.ychars; ++i) {
      // The row rule: floor(i * Hs / Ht) reducing, ceil((i + 1) * Hs / Ht) - 1 enlarging.
      const std::uint64_t taken = c.ychars <= kHeight
                                      ? i * kHeight / c.ychars
                                      : ((i + 1) * kHeight + c.ychars - 1) / c.ychars - 1;
      picture += taken == 0 || taken == kHeight - 1 ? std::string(c.xchars, '*') + "\n" : "*\n";
    }
    const ProcessResult result = runInktyperBinary(withImage(path, c.sizes));
    EXPECT_PRED_FORMAT2(sameText, result.out, picture);
    EXPECT_EQ(result.err, banner() + progress(kWidth, kHeight, c.xchars, c.ychars));
    EXPECT_EQ(result.status, 0);
  }
}

TEST(CliConversion, AFileWhoseDataEndEarlyConvertsWithTheMissingRowsBlank) {
  const std::vector<std::string> rows = {"********", "*  *  * "};
  // The header promises four rows while the data hold two. The missing two are expected as empty
  // lines, with no message and a status of 0.
  const PcxFields fields = monoFields(8, 4);
  const TempDir directory;
  const std::string path = directory.file("cut.pcx");
  ASSERT_TRUE(
      writeFile(path, concat(pcxHeader(fields), encodeRuns(packRows(rows, fields.bytesPerLine)))));
  const ProcessResult result = runInktyperBinary({path});
  EXPECT_EQ(result.out, "********\n*  *  *\n\n\n");
  EXPECT_EQ(result.err, banner() + progress(8, 4, 8, 4));
  EXPECT_EQ(result.status, 0);
}

TEST(CliConversion, TheBundledSampleAt80AcrossIsSixtyTrimmedLinesOfStarsAndBlanks) {
  const ProcessResult result = runInktyperBinary({INKTYPER_SAMPLES "/drawing.pcx", "80"});
  EXPECT_EQ(result.err, banner() + progress(640, 480, 80, 60));
  EXPECT_EQ(result.status, 0);
  // Calling back() on an empty string is undefined, so an empty result has to end the test here.
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < result.out.size();) {
    const std::size_t end = result.out.find('\n', start);
    lines.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(lines.size(), 60u);
  std::size_t stars = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 80u);
    EXPECT_EQ(line.find_first_not_of("* "), std::string::npos);
    // A trimmed line is either empty or ends in a star; back() may be called only on the second
    // kind.
    if (!line.empty()) {
      EXPECT_EQ(line.back(), '*');
    }
    stars += static_cast<std::size_t>(std::count(line.begin(), line.end(), '*'));
  }
  // A drawing, not a blank page nor a black one.
  EXPECT_GT(stars, 80u);
  // The upper bound is half of the 80 x 60 cells, 2400 stars.
  EXPECT_LT(stars, 80u * 60u / 2);
}

TEST(CliOutput, APictureThatCannotBeWrittenEndsWithAMessageAndOne) {
  // A small picture fails when the stream is flushed, a large one while it is written.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string progress;
  } cases[] = {
      {"small", {framePath(640, 480), "80"}, progress(640, 480, 80, 60)},
      {"large", {framePath(640, 480), "1", "65535"}, progress(640, 480, 1, 65535)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult result = runInktyperBinary(c.arguments, "", "/dev/full");
    EXPECT_EQ(result.err,
              banner() + c.progress + "Could not write the picture to standard output\n");
    EXPECT_EQ(result.status, 1);
  }
}

TEST(CliOutput, UsageTextThatCannotBeWrittenStillEndsWithOneAndNoMessage) {
  const ProcessResult result = runInktyperBinary({}, "", "/dev/full");
  // A failed picture brings a message, but failed usage text does not, and the status is the same
  // 1 as when the text is written.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace inktyper::testing
