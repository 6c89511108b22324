// The documents against the program: the manual page renders without warnings,
// lists exactly the messages driver/run.cpp writes, and shows a real run; the
// README's recipes make files that the program prints as drawn.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/requires.h"

namespace inktyper::testing {
namespace {

const std::string kSourceDir = INKTYPER_SOURCE_DIR;
const std::string kManPage = INKTYPER_MAN_PAGE;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ShellResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `command` with /bin/sh in `directory`, standard input empty.
ShellResult runShell(const std::string& command, const std::string& directory) {
  const TempDir capture;
  const std::string line = "cd " + shellQuoted(directory) + " && { " + command +
                           "; } </dev/null >" + shellQuoted(capture.file("out")) + " 2>" +
                           shellQuoted(capture.file("err"));
  const int wstatus = std::system(line.c_str());
  ShellResult result;
  if (wstatus != -1 && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = readText(capture.file("out"));
  result.err = readText(capture.file("err"));
  return result;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A message the program writes to standard error, read from the source: the
// format with each conversion (%s, %d, %u) replaced by '%'.
struct ProgramMessage {
  std::string text;
  bool endsWithNewline = false;
};

// Reads the chain of string literals that starts at `at` (adjacent literals join).
bool readLiterals(const std::string& source, std::size_t& at, std::string& value) {
  bool any = false;
  for (;;) {
    while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at]))) ++at;
    if (at >= source.size() || source[at] != '"') return any;
    any = true;
    for (++at; at < source.size() && source[at] != '"'; ++at) {
      if (source[at] != '\\') {
        value += source[at];
        continue;
      }
      const char escaped = source[++at];
      value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    ++at;
  }
}

ProgramMessage asMessage(std::string format) {
  ProgramMessage message;
  message.endsWithNewline = !format.empty() && format.back() == '\n';
  if (message.endsWithNewline) format.pop_back();
  message.text = std::regex_replace(format, std::regex("%[-+ #0-9]*[sdu]"), "%");
  return message;
}

// Every literal format passed to the standard error stream in driver/run.cpp:
// `fprintf(err, "...", ...)` and `fputs("...", err)`, however the lines wrap.
std::vector<ProgramMessage> programMessages() {
  const std::string source = readText(kSourceDir + "/driver/run.cpp");
  std::vector<ProgramMessage> messages;
  const std::regex call(R"(\b(fprintf\(\s*err\s*,|fputs\())");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call);
       it != std::sregex_iterator(); ++it) {
    std::size_t at = static_cast<std::size_t>(it->position() + it->length());
    std::string text;
    if (!readLiterals(source, at, text)) continue;
    const bool isFputs = (*it)[1].str() == "fputs(";
    if (isFputs && !std::regex_search(source.begin() + static_cast<std::ptrdiff_t>(at),
                                      source.end(), std::regex(R"(^,\s*err\s*\))"))) {
      continue;
    }
    messages.push_back(asMessage(text));
  }
  return messages;
}

// The text of a no-fill display as the reader sees it. An italic word stands
// for a value the program fills in and becomes '%'. Only the escapes these
// displays need are known; anything else fails the test rather than slip by.
std::string displayText(const std::string& roff) {
  std::string text = std::regex_replace(roff, std::regex(R"(\\fI[A-Za-z]+\\f[PR])"), "%");
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') ADD_FAILURE() << "bare '-' in a display, write \\- :" << roff;
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    const char escaped = i + 1 < text.size() ? text[++i] : '\0';
    if (escaped == '-') {
      plain += '-';
    } else if (escaped == 'e') {
      plain += '\\';
    } else if (escaped != '&') {
      ADD_FAILURE() << "unexpected escape \\" << escaped << " in a display: " << roff;
    }
  }
  return plain;
}

struct Display {
  std::string text;         // as displayText gives it, lines joined by '\n'
  std::string explanation;  // the roff source up to the next display
};

// The no-fill displays (.EX to .EE) of one section of the manual page.
std::vector<Display> displaysOf(const std::string& section) {
  std::vector<Display> displays;
  bool inSection = false;
  bool inDisplay = false;
  std::string roff;
  for (const std::string& line : splitLines(readText(kManPage))) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH " + section;
      continue;
    }
    if (!inSection) continue;
    if (line == ".EX") {
      inDisplay = true;
      roff.clear();
    } else if (line == ".EE") {
      inDisplay = false;
      if (!roff.empty()) roff.pop_back();
      displays.push_back({displayText(roff), ""});
    } else if (inDisplay) {
      roff += line + "\n";
    } else if (!displays.empty()) {
      displays.back().explanation += line + "\n";
    }
  }
  return displays;
}

TEST(ManPage, RendersWithoutWarningsInGroffAndMandoc) {
  INKTYPER_SKIP_IF_MISSING(missingCommand({"groff"}, "groff-base"));
  INKTYPER_SKIP_IF_MISSING(missingCommand({"mandoc"}, "mandoc"));
  const std::string page = shellQuoted(kManPage);
  for (const std::string& command :
       {"groff -man -Tutf8 -ww -z " + page, "mandoc -Tlint -Wall " + page}) {
    SCOPED_TRACE(command);
    const ShellResult result = runShell(command, kSourceDir);
    EXPECT_EQ(result.err + result.out, "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST(ManPage, ListsEveryMessageOfTheProgramVerbatimWithItsNewline) {
  const std::vector<ProgramMessage> messages = programMessages();
  // A guard on the reading of the source: a message that must be found.
  ASSERT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const ProgramMessage& m) { return m.text == "Unable to open %"; }));
  const std::vector<Display> displays = displaysOf("DIAGNOSTICS");
  for (const ProgramMessage& message : messages) {
    SCOPED_TRACE(message.text);
    const auto shown = std::find_if(displays.begin(), displays.end(),
                                    [&](const Display& d) { return d.text == message.text; });
    if (shown == displays.end()) {
      ADD_FAILURE() << "missing from DIAGNOSTICS";
      continue;
    }
    const bool saysNoNewline = shown->explanation.find("without a newline") != std::string::npos;
    EXPECT_EQ(saysNoNewline, !message.endsWithNewline);
  }
}

TEST(ManPage, ListsNoMessageThatTheProgramDoesNotWrite) {
  const std::vector<ProgramMessage> messages = programMessages();
  for (const Display& display : displaysOf("DIAGNOSTICS")) {
    SCOPED_TRACE(display.text);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const ProgramMessage& m) { return m.text == display.text; }));
  }
}

// The example is "$ inktyper ARGS > FILE", what a terminal then shows, "$ cat
// FILE" and the picture: all of it must be what the program does.
TEST(ManPage, TheExampleIsARealRunOnTheBundledDrawing) {
  const std::vector<Display> displays = displaysOf("EXAMPLES");
  ASSERT_FALSE(displays.empty());
  const std::vector<std::string> lines = splitLines(displays.front().text + "\n");
  std::smatch command;
  ASSERT_TRUE(std::regex_match(lines.front(), command, std::regex(R"(\$ inktyper (.*) > (\S+))")))
      << lines.front();
  std::vector<std::string> arguments;
  std::istringstream words(command[1].str());
  for (std::string word; words >> word;) arguments.push_back(word);

  std::string err;
  std::string out;
  bool afterCat = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == "$ cat " + command[2].str()) {
      afterCat = true;
      continue;
    }
    (afterCat ? out : err) += lines[i] + "\n";
  }
  ASSERT_TRUE(afterCat);

  const ProcessResult result = runInktyperBinary(arguments, INKTYPER_SAMPLES);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.status, 0);
}

TEST(ManPage, NamesTheBuildsVersionWhereverItNamesOne) {
  const std::string page = readText(kManPage);
  const std::regex named(R"(inktyper (\d+\.\d+\.\d+))");
  int count = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), named);
       it != std::sregex_iterator(); ++it, ++count)
    EXPECT_EQ((*it)[1].str(), INKTYPER_VERSION);
  EXPECT_GT(count, 0);
  EXPECT_NE(page.find(".TH INKTYPER 1 "), std::string::npos);
}

// The README's one-line recipes for a file the program reads: two from a PNG,
// one that writes a refused or inverted PCX file again as netpbm does.
const std::string kFromPngNetpbm = "pngtopam x.png | pamthreshold | ppmtopcx > x.pcx";
const std::string kFromPngPillow =
    "/usr/bin/python3 -c \"from PIL import Image; "
    "Image.open('x.png').convert('1', dither=Image.Dither.NONE).save('x.pcx')\"";
const std::string kFromPcx = "pcxtoppm old.pcx | ppmtopgm | pamthreshold | ppmtopcx > x.pcx";
// The pipeline that ends in the program, with no file in between.
const std::string kPipeline = "pngtopam x.png | pamthreshold -simple | ppmtopcx | inktyper - 80";

// Dark grey counts as black and light grey as white, on either side of the middle.
const std::string kGreys =
    "P2\n10 4\n255\n"
    "0   0   255 255 40  40  255 255 0   0\n"
    "0   255 255 255 40  200 255 255 255 0\n"
    "255 255 255 255 255 200 255 255 255 255\n"
    "255 0   0   0   0   0   0   0   0   255\n";
const std::string kAsDrawn =
    "**  **  **\n"
    "*   *    *\n"
    "\n"
    " ********\n";

// The netpbm programs the recipes and their fixtures run.
std::string missingNetpbm() {
  return missingCommand(
      {"pnmtopng", "pngtopam", "pamthreshold", "ppmtopcx", "pcxtoppm", "ppmtopgm"}, "netpbm");
}

// Runs a recipe in `directory` with the PATH as it is: the Pillow recipe names
// its interpreter itself.
void runRecipe(const std::string& recipe, const std::string& directory) {
  std::remove((directory + "/x.pcx").c_str());
  const ShellResult made = runShell(recipe, directory);
  ASSERT_EQ(made.status, 0) << made.err;
}

TEST(ReadmeRecipes, AreShownInTheReadmeWordForWord) {
  const std::string text = readText(kSourceDir + "/README.md");
  for (const std::string& recipe : {kFromPngNetpbm, kFromPngPillow, kFromPcx, kPipeline}) {
    SCOPED_TRACE(recipe);
    EXPECT_NE(text.find(recipe), std::string::npos);
  }
}

TEST(ReadmeRecipes, MakeFilesFromAPngThatPrintAsDrawn) {
  INKTYPER_SKIP_IF_MISSING(missingNetpbm());
  INKTYPER_SKIP_IF_MISSING(missingPythonModule("PIL", "python3-pil"));
  const TempDir directory;
  std::ofstream(directory.file("x.pgm")) << kGreys;
  const ShellResult png = runShell("pnmtopng x.pgm > x.png", directory.path());
  ASSERT_EQ(png.status, 0) << png.err;

  for (const std::string& recipe : {kFromPngNetpbm, kFromPngPillow}) {
    SCOPED_TRACE(recipe);
    runRecipe(recipe, directory.path());
    const ProcessResult result = runInktyperBinary({"x"}, directory.path());
    EXPECT_EQ(result.out, kAsDrawn);
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

TEST(ReadmeRecipes, ThePipelinePrintsWhatTheFileWouldPrint) {
  INKTYPER_SKIP_IF_MISSING(missingNetpbm());
  const TempDir directory;
  std::ofstream(directory.file("x.pgm")) << kGreys;
  ASSERT_EQ(runShell("pnmtopng x.pgm > x.png", directory.path()).status, 0);
  runRecipe(kFromPngNetpbm, directory.path());
  const ProcessResult fromFile = runInktyperBinary({"x", "80"}, directory.path());
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;

  std::string pipeline = kPipeline;
  pipeline.replace(pipeline.find("inktyper"), 8, shellQuoted(inktyperBinary()));
  const ShellResult piped = runShell(pipeline, directory.path());
  EXPECT_EQ(piped.out, fromFile.out);
  // netpbm's own notes go to standard error too, between the banner and the progress line.
  EXPECT_TRUE(piped.err.ends_with(fromFile.err.substr(banner().size()))) << piped.err;
  EXPECT_EQ(piped.status, 0);
}

// The drawing as a writer that stores the ink as set bits leaves it: palette
// entry 0 white, entry 1 black, so a viewer shows it as drawn.
Bytes negativeFile() {
  const std::vector<std::string> negative = {"  **  **  ", " *** **** ", "**********",
                                             "*        *"};
  Bytes inverted = makePcx(negative);
  for (std::size_t i = 16; i < 19; ++i) inverted[i] = 0xFF;
  for (std::size_t i = 19; i < 22; ++i) inverted[i] = 0x00;
  return inverted;
}

TEST(ReadmeRecipes, InvertPrintsANegativeAsDrawn) {
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("scan.pcx"), negativeFile()));
  const ProcessResult result = runInktyperBinary({"--invert", "scan"}, directory.path());
  EXPECT_EQ(result.out, kAsDrawn);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(readText(kSourceDir + "/README.md").find("inktyper --invert scan 80"),
            std::string::npos);
}

// An 8-bit file is refused as colour, and a file whose palette maps 0 to white
// prints as a negative; written again through netpbm, both print as drawn.
TEST(ReadmeRecipes, WritingAPcxAgainRepairsEightBitAndInvertedFiles) {
  INKTYPER_SKIP_IF_MISSING(missingNetpbm());
  const TempDir directory;
  std::ofstream(directory.file("x.pgm")) << kGreys;
  const Bytes inverted = negativeFile();

  struct OldFile {
    std::string label;
    std::string make;  // a shell command writing old.pcx, or empty
    Bytes bytes;       // else these bytes
    std::string out;   // what the program prints from old.pcx
    std::string err;   // the end of its standard error
    int status;
  };
  const std::vector<OldFile> files = {
      {"eight bits",
       "pamthreshold x.pgm | ppmtopcx -8bit > old.pcx",
       {},
       "",
       "old.pcx is not a black and white image.\nCannot convert color images.\n",
       1},
      {"palette 0 white", "", inverted, "  **  **\n *** ****\n**********\n*        *\n",
       "character image...\n", 0},
  };
  for (const OldFile& file : files) {
    SCOPED_TRACE(file.label);
    if (file.make.empty()) {
      ASSERT_TRUE(writeFile(directory.file("old.pcx"), file.bytes));
    } else {
      ASSERT_EQ(runShell(file.make, directory.path()).status, 0);
    }
    const ProcessResult before = runInktyperBinary({"old"}, directory.path());
    EXPECT_EQ(before.out, file.out);
    EXPECT_TRUE(before.err.ends_with(file.err)) << before.err;
    EXPECT_EQ(before.status, file.status);

    runRecipe(kFromPcx, directory.path());
    const ProcessResult after = runInktyperBinary({"x"}, directory.path());
    EXPECT_EQ(after.out, kAsDrawn);
    EXPECT_EQ(after.status, 0) << after.err;
  }
}

}  // namespace
}  // namespace inktyper::testing
