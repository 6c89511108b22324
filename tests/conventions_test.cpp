// The command-line habits a Unix user expects: --help, -h and --version as the
// first argument, while every other first argument but the options
// (tests/inputs_test.cpp) still names an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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
      "                     and photos) or a percentage from 0 to 100\n"
      "      --sample       take one pixel for each character, ink where it is dark\n"
      "  -b, --braille      print 2 x 4 dots a character (UTF-8 braille), each dot\n"
      "                     made as a character is\n"
      "  -a, --ascii        print each character as the ASCII glyph nearest the shape\n"
      "                     of its 4 x 8 sub-cells, made as --braille's dots are\n"
      "  -q, --quiet        write neither the banner nor the progress line\n"
      "      --             end the options: the image name and sizes follow\n"
      "  -h, --help         print this help and exit\n"
      "      --version      print the version and exit\n"
      "Options may stand anywhere before --, but -h, --help and --version only first.\n"
      "With neither --mix nor --sample, black-and-white images are sampled (braille\n"
      "dots mixed at line) and grey and colour ones dithered; a grey or colour PCX\n"
      "converts only when mixing (braille dots mixed at line).\n"
      "An image name of - reads standard input.\n"
      "\n"
      "Examples:\n"
      "  # A photo, its shades dithered, 80 across and 30 down (right for 4:3):\n"
      "  inktyper photo.jpg 80 30\n"
      "  # A diagram in braille dots, 100 across, its height from its shape:\n"
      "  inktyper --braille diagram.png 100\n"
      "  # scan.pcx, 80 characters across and 30 lines down:\n"
      "  inktyper scan.pcx 80 30\n"
      "  # The scan in ASCII glyphs that follow its strokes (no UTF-8 needed):\n"
      "  inktyper --ascii scan.pcx 80\n"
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

// Near misses of the flags, and other words that start with one dash: each is
// a file name, completed and opened like any other.
const std::vector<NameCase> kDashNames = {
    {"-x", "-x.pcx"},   {"-H", "-H.pcx"}, {"-help", "-help.pcx"},     {"-v", "-v.pcx"},
    {"-V", "-V.pcx"},   {"-I", "-I.pcx"}, {"-ix", "-ix.pcx"},         {"-Q", "-Q.pcx"},
    {"-qi", "-qi.pcx"}, {"-5", "-5.pcx"}, {" --help", " --help.pcx"}, {"-h.pcx", "-h.pcx"},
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

// A word that starts with "--" before a "--" and is no option is refused
// wherever it stands, before the banner and before the image is looked at:
// one line on standard error, nothing on standard output, status 1. --help
// and --version are options: later than first they stay what they were.
TEST(ConventionsOptions, AWordWithTwoDashesThatIsNoOptionIsRefusedWhereverItStands) {
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("pic.pcx"), makePcx({"* *", " * "})));
  const std::vector<std::string> words = {"--width=100", "--helpme", "--version2", "--HELP",
                                          "--invert=1",  "---",      "--help=1",   "--version.",
                                          "--quiet=1",   "--Mix",    "--5",        "--sample=1",
                                          "--mixdither", "--braile", "--\x1b[31m"};
  const std::vector<std::vector<std::string>> places = {
      {"WORD"},
      {"WORD", "pic"},
      {"pic", "WORD"},
      {"pic", "80", "30", "WORD"},
      {"-i", "WORD", "missing"},
      {"-q", "pic", "WORD"},
      // The first bad word is the one reported.
      {"WORD", "--also-unknown"},
      {"pic", "WORD", "--mix=half"},
  };
  for (const std::string& word : words) {
    for (const auto& place : places) {
      std::vector<std::string> arguments = place;
      std::replace(arguments.begin(), arguments.end(), std::string("WORD"), word);
      SCOPED_TRACE(::testing::PrintToString(arguments));
      const ProcessResult result = runInktyperBinary(arguments, directory.path());
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err,
                "inktyper: unknown option '" + word + "' (inktyper --help lists them)\n");
      EXPECT_EQ(result.status, 1);
    }
  }
  // A bad --mix level that comes first is reported as before.
  const ProcessResult level = runInktyperBinary({"--mix=half", "--width=100"}, directory.path());
  EXPECT_EQ(level.err,
            "Unknown --mix level 'half': use line, dither or a percentage from 0 to 100\n");
  EXPECT_EQ(level.status, 1);
}

// Where the refusal does not reach: --help and --version first, whatever
// follows; after "--", where every word is a name or a size.
TEST(ConventionsOptions, HelpFirstAndWordsAfterTheDoubleDashAreNotRefused) {
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("--width=100.pcx"), makePcx({"* *", " * "})));
  const ProcessResult help = runInktyperBinary({"--help", "--width=100"}, directory.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("Options:"), std::string::npos);
  const ProcessResult version = runInktyperBinary({"--version", "--width=100"}, directory.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");

  const ProcessResult named = runInktyperBinary({"--", "--width=100"}, directory.path());
  EXPECT_EQ(named.out, "* *\n *\n");
  EXPECT_EQ(named.status, 0);
  const ProcessResult sized =
      runInktyperBinary({"-i", "--", "--width=100", "--3"}, directory.path());
  EXPECT_EQ(sized.out, " *\n* *\n");
  EXPECT_TRUE(
      sized.err.ends_with("Specified xchars parameter is invalid. Using 3\n"
                          "Converting 3x2 PCX image into a 3x2 character image...\n"))
      << sized.err;
  EXPECT_EQ(sized.status, 0);
}

// -q and --quiet, anywhere before "--", leave out the banner and the progress
// line and nothing else: the picture, the warnings, the errors and the status
// are those of the run without them.
TEST(ConventionsOptions, QuietLeavesOutTheBannerAndTheProgressLineAlone) {
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("pic.pcx"), makePcx({"** *", " ** "})));
  ASSERT_TRUE(writeFile(directory.file("grey.pgm"),
                        Bytes{'P', '2', ' ', '2', ' ', '1', ' ', '9', ' ', '0', ' ', '9', '\n'}));
  ASSERT_TRUE(writeFile(directory.file("broken.pcx"), Bytes(10, 0)));
  const std::vector<std::vector<std::string>> runs = {
      {"pic"},
      {"pic", "2", "1"},
      {"pic", "0", "x"},
      {"--braille", "pic"},
      {"--mix", "-i", "pic", "3"},
      {"grey"},
      {"grey.pgm"},
      {"broken"},
      {"missing"},
      {"pic", "1", "65535", "65535"},
      {"pic", "4000", "65535"},
  };
  const auto withoutNoise = [](std::string err) {
    // The banner, then the progress line where the run got that far.
    err.erase(0, err.find('\n') + 1);
    const std::size_t progress = err.find("Converting ");
    if (progress != std::string::npos) err.erase(progress, err.find('\n', progress) + 1 - progress);
    return err;
  };
  for (const auto& run : runs) {
    const ProcessResult plain = runInktyperBinary(run, directory.path());
    for (const char* quiet : {"-q", "--quiet"}) {
      for (const std::size_t at : {std::size_t{0}, run.size()}) {
        std::vector<std::string> arguments = run;
        arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at), quiet);
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const ProcessResult result = runInktyperBinary(arguments, directory.path());
        EXPECT_EQ(result.out, plain.out);
        EXPECT_EQ(result.err, withoutNoise(plain.err));
        EXPECT_EQ(result.status, plain.status);
      }
    }
  }
  // After "--" it is a name like any other.
  const ProcessResult named = runInktyperBinary({"--", "-q"}, directory.path());
  EXPECT_TRUE(named.err.ends_with("Unable to open -q.pcx")) << named.err;
  EXPECT_EQ(named.status, 1);
}

}  // namespace
}  // namespace inktyper::testing
