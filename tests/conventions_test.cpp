// The command-line habits a Unix user expects: --help, -h and --version as the
// first argument, while every other first argument but the options
// (tests/inputs_test.cpp) still names an image.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"

namespace inktyper::testing {
namespace {

struct FlagCase {
  std::vector<std::string> arguments;
};

TEST(ConventionsHelp, HelpAndHWriteTheUsageTextAndTheOptionsToStdoutAndEndWithZero) {
  const ProcessResult usage = runInktyperBinary({});
  ASSERT_EQ(usage.status, 1);
  ASSERT_EQ(usage.out.rfind("\n         Convert black & white PCX bitmaps", 0), 0u) << usage.out;
  // The options, one a line, then examples a shell takes as they stand.
  const std::string help =
      usage.out +
      "\n"
      "Options:\n"
      "  -i, --invert       print black pixels as blanks and white ones as '*'\n"
      "  -m, --mix[=LEVEL]  count every pixel under each character, not just one;\n"
      "                     LEVEL is line (what --mix alone means), dither (for shades\n"
      "                     and photos) or a percentage from 0 to 100; grey and colour\n"
      "                     images convert only when mixing\n"
      "      --sample       take one pixel for each character, as a run without --mix\n"
      "                     or --braille does\n"
      "  -b, --braille      print 2 x 4 dots a character (UTF-8 braille), each dot\n"
      "                     mixed at line unless --mix=LEVEL or --sample is given\n"
      "  -a, --ascii        print each character as the ASCII glyph nearest the shape\n"
      "                     of its 4 x 8 sub-cells, mixed as --braille's dots are\n"
      "      --             end the options: the image name and sizes follow\n"
      "  -h, --help         print this help and exit\n"
      "      --version      print the version and exit\n"
      "Options may stand anywhere before --, but -h, --help and --version only first.\n"
      "An image name of - reads standard input.\n"
      "\n"
      "Examples:\n"
      "  # scan.pcx, 80 characters across and 30 lines down (right for a 4:3 scan):\n"
      "  inktyper scan.pcx 80 30\n"
      "  # The same scan in braille dots, its height from its shape:\n"
      "  inktyper --braille scan.pcx 80\n"
      "  # In ASCII glyphs that follow its strokes, for places without UTF-8:\n"
      "  inktyper --ascii scan.pcx 80\n"
      "  # A PNG drawing, through netpbm, and a photo, through ImageMagick:\n"
      "  pngtopnm x.png | inktyper --mix - 80 30\n"
      "  convert photo.jpg pgm:- | inktyper --mix=dither - 80 30\n"
      "  # A file that prints as a negative, the right way round:\n"
      "  inktyper --invert scan.pcx 80 30\n";

  // Only the first argument counts; what follows it does not turn help into a run.
  const std::vector<FlagCase> cases = {
      {{"--help"}}, {{"-h"}}, {{"--help", "80"}}, {{"-h", "missing", "80", "25"}}};
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " with " + std::to_string(c.arguments.size()) + " words");
    const ProcessResult result = runInktyperBinary(c.arguments);
    EXPECT_EQ(result.out, help);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// The first line is the name and version alone, as scripts read it; the
// copyright line is LICENSE's, and the licence is named.
TEST(ConventionsVersion, VersionWritesTheBuildsVersionThenTheCopyrightAndEndsWithZero) {
  std::ifstream license(INKTYPER_SOURCE_DIR "/LICENSE");
  std::string copyright;
  while (std::getline(license, copyright) && !copyright.starts_with("Copyright")) {
  }
  ASSERT_FALSE(copyright.empty());
  for (const FlagCase& c : std::vector<FlagCase>{{{"--version"}}, {{"--version", "80"}}}) {
    SCOPED_TRACE(std::to_string(c.arguments.size()) + " words");
    const ProcessResult result = runInktyperBinary(c.arguments);
    EXPECT_TRUE(
        result.out.starts_with("inktyper " INKTYPER_VERSION "\n" + copyright + "\nLicense MIT: "))
        << result.out;
    EXPECT_TRUE(
        std::regex_match(result.out, std::regex("inktyper [0-9]+\\.[0-9]+\\.[0-9]+\n(.+\n)+")))
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST(ConventionsOutput, HelpOrVersionThatCannotBeWrittenEndsWithOne) {
  for (const char* flag : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(flag);
    const ProcessResult result = runInktyperBinary({flag}, "", "/dev/full");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

struct NameCase {
  std::string typed;
  std::string opened;  // the name after completion
};

// Near misses of the flags, and other words that start with a dash: each is a
// file name, completed and opened like any other.
const std::vector<NameCase> kDashNames = {
    {"-x", "-x.pcx"},
    {"--helpme", "--helpme.pcx"},
    {"--version2", "--version2.pcx"},
    {"-H", "-H.pcx"},
    {"--HELP", "--HELP.pcx"},
    {"-help", "-help.pcx"},
    {"-v", "-v.pcx"},
    {"-V", "-V.pcx"},
    {"-I", "-I.pcx"},
    {"-ix", "-ix.pcx"},
    {"--invert=1", "--invert=1.pcx"},
    {"---", "---.pcx"},
    {"--help=1", "--help=1.pcx"},
    {" --help", " --help.pcx"},
    {"-h.pcx", "-h.pcx"},
    {"--version.", "--version."},
};

TEST(ConventionsNames, AnyOtherFirstArgumentIsAnImageNameMissingOrConverted) {
  const TempDir directory;
  const std::string banner = [&] {
    const std::string err = runInktyperBinary({"plain"}, directory.path()).err;
    return err.substr(0, err.find('\n') + 1);
  }();
  ASSERT_EQ(banner.rfind("inktyper ", 0), 0u) << banner;

  const std::vector<std::string> rows = {"** *", " ** "};
  for (const NameCase& c : kDashNames) {
    SCOPED_TRACE("'" + c.typed + "'");
    const ProcessResult missing = runInktyperBinary({c.typed}, directory.path());
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, banner + "Unable to open " + c.opened);
    EXPECT_EQ(missing.status, 1);

    ASSERT_TRUE(writeFile(directory.file(c.opened), makePcx(rows)));
    const ProcessResult converted = runInktyperBinary({c.typed}, directory.path());
    EXPECT_EQ(converted.out, "** *\n **\n");
    EXPECT_EQ(converted.err, banner + "Converting 4x2 PCX image into a 4x2 character image...\n");
    EXPECT_EQ(converted.status, 0);
  }
}

// A flag's word as the size arguments is what it was before: a size that reads as 0.
TEST(ConventionsNames, FlagWordsAfterTheImageNameAreSizeArguments) {
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("pic.pcx"), makePcx({"* *", " * "})));
  const ProcessResult result = runInktyperBinary({"pic", "--help", "--version"}, directory.path());
  const std::string err = result.err.substr(result.err.find('\n') + 1);
  EXPECT_EQ(err,
            "Specified xchars parameter is invalid. Using 3\n"
            "Specified ychars parameter is invalid. Using 2\n"
            "Converting 3x2 PCX image into a 3x2 character image...\n");
  EXPECT_EQ(result.out, "* *\n *\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace inktyper::testing
