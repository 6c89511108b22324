// The documents against the program: the manual page renders without warnings,
// lists exactly the messages driver/run.cpp writes and has the sections a user
// looks for; the examples of both documents are real runs; the README's recipes
// make files that the program prints as drawn, and its promise holds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/messages.h"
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
// `fprintf(err, "...", ...)`, `reportName(err, "...", name)` and
// `fputs("...", err)`, however the lines wrap.
std::vector<ProgramMessage> programMessages() {
  const std::string source = readText(kSourceDir + "/driver/run.cpp");
  std::vector<ProgramMessage> messages;
  const std::regex call(R"(\b(fprintf\(\s*err\s*,|reportName\(\s*err\s*,|fputs\())");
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

// The rows of the README's messages table whose message is one of standard
// error's: each `code` span as it stands, each *italic* word a value the
// program fills in ('%'), and " / " a line break. A cell that holds anything
// else (the usage text, "(none)") is not one of them.
std::vector<ProgramMessage> readmeMessages() {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t start = readme.find("## Messages and exit status");
  const std::size_t end = readme.find("\n## ", start == std::string::npos ? 0 : start);
  if (start == std::string::npos || end == std::string::npos) return {};
  const std::regex row(R"(^\| ([^|]+) \| (yes|no) \|)");
  const std::regex piece(R"(`([^`]*)`|\*([A-Za-z]+)\*| / | )");
  std::vector<ProgramMessage> messages;
  for (const std::string& line : splitLines(readme.substr(start, end - start))) {
    std::smatch cells;
    if (!std::regex_search(line, cells, row)) continue;
    const std::string cell = cells[1].str();
    ProgramMessage message{"", cells[2].str() == "yes"};
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), piece);
         it != std::sregex_iterator() && static_cast<std::size_t>(it->position()) == at; ++it) {
      at += static_cast<std::size_t>(it->length());
      message.text += (*it)[1].matched          ? (*it)[1].str()
                      : (*it)[2].matched        ? std::string("%")
                      : (*it)[0].str() == " / " ? std::string("\n")
                                                : std::string(" ");
    }
    if (at == cell.size()) messages.push_back(message);
  }
  return messages;
}

// The README's table and the program agree both ways, newlines included.
TEST(Readme, ListsEveryMessageOfTheProgramAndNoOtherWithItsNewline) {
  const std::vector<ProgramMessage> program = programMessages();
  const std::vector<ProgramMessage> table = readmeMessages();
  ASSERT_FALSE(table.empty());
  for (const ProgramMessage& message : program) {
    SCOPED_TRACE(message.text);
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const ProgramMessage& m) { return m.text == message.text; });
    if (row == table.end()) {
      ADD_FAILURE() << "missing from the README's table";
      continue;
    }
    EXPECT_EQ(row->endsWithNewline, message.endsWithNewline);
  }
  for (const ProgramMessage& row : table) {
    SCOPED_TRACE(row.text);
    EXPECT_TRUE(std::any_of(program.begin(), program.end(),
                            [&](const ProgramMessage& m) { return m.text == row.text; }));
  }
}

// The README's recipes, word for word: one step from a format the program
// does not read. The folder recipe, a script of its own, is read from the README.
const std::string kFromOther = "convert x.gif pnm:- | inktyper - 80 30";

std::vector<std::string> recipes() { return {kFromOther}; }

// An example is "$ inktyper ARGS > FILE", what a terminal then shows, "$ cat
// FILE" and the picture: all of it must be what the program does. It reads the
// drawing where it is installed (`installedExamples`); the test reads the same
// file from the source tree.
void expectARealRun(const std::string& example, const std::string& installedExamples) {
  SCOPED_TRACE(example.substr(0, example.find('\n')));
  const std::vector<std::string> lines = splitLines(example);
  ASSERT_FALSE(lines.empty());
  std::smatch command;
  ASSERT_TRUE(std::regex_match(lines.front(), command,
                               std::regex(R"(\$ (?:build/)?inktyper (.*) > (\S+))")))
      << lines.front();
  // The installed drawing, or the source tree's, as a reader of a fresh clone runs it.
  const std::string installed = installedExamples + "/";
  const std::string inSource = "samples/";
  std::vector<std::string> arguments;
  std::istringstream words(command[1].str());
  for (std::string word; words >> word;) {
    if (word.starts_with(installed))
      word = std::string(INKTYPER_SAMPLES "/") + word.substr(installed.size());
    else if (word.starts_with(inSource))
      word = std::string(INKTYPER_SAMPLES "/") + word.substr(inSource.size());
    arguments.push_back(word);
  }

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

TEST(ManPage, TheExampleIsARealRunOnTheInstalledDrawing) {
  const std::vector<Display> displays = displaysOf("EXAMPLES");
  ASSERT_FALSE(displays.empty());
  expectARealRun(displays.front().text + "\n", INKTYPER_INSTALLED_EXAMPLES);
}

// The README's shown example, the first block of its text, is what a reader
// of a fresh clone runs: the build command of its Install section, then the
// built program on the source tree's drawing, with --braille, the best
// picture of it.
TEST(Readme, TheShownExampleBuildsFromSourceAndRunsOnTheSourcesDrawing) {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t open = readme.find("```\n");
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("\n```", open + 4);
  ASSERT_NE(close, std::string::npos);
  const std::string example = readme.substr(open + 4, close - open - 3);
  const std::string build = example.substr(0, example.find('\n'));
  ASSERT_TRUE(build.starts_with("$ cmake ")) << build;
  const std::size_t install = readme.find("\n## Install\n");
  ASSERT_NE(install, std::string::npos);
  EXPECT_NE(readme.find("```\n" + build.substr(2) + "\n", install), std::string::npos)
      << "the Install section builds otherwise";
  const std::string run = example.substr(build.size() + 1);
  // The bundled drawing, as PCX or as PNG.
  EXPECT_TRUE(std::regex_search(
      run, std::regex(R"(^\$ build/inktyper --braille samples/drawing\.(pcx|png) )")))
      << run;
  expectARealRun(run, INKTYPER_PACKAGED_EXAMPLES);
}

// The bundled PNG that `make demo` prints second is shown as a real run of
// the built program on it, read as it is.
TEST(Readme, TheShownPngExampleRunsOnTheSourcesPng) {
  if (!INKTYPER_READS_PNG)
    GTEST_SKIP() << "built without the PNG reader (Debian package libspng-dev, which make test "
                    "installs; see scripts/install-test-deps)";
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t at = readme.find("```\n$ build/inktyper --braille samples/hills.png ");
  ASSERT_NE(at, std::string::npos);
  const std::size_t close = readme.find("\n```", at + 4);
  ASSERT_NE(close, std::string::npos);
  expectARealRun(readme.substr(at + 4, close - at - 3), INKTYPER_PACKAGED_EXAMPLES);
  const std::string makefile = readText(kSourceDir + "/Makefile");
  EXPECT_NE(makefile.find("$(BUILD)/inktyper --braille samples/hills.png 80\n"), std::string::npos)
      << "make demo prints another picture";
}

// A user's copy of the README shows the same picture from the installed
// drawing, kept in a comment of the source's README.
TEST(Readme, TheUsersCopyShowsTheRunOnTheInstalledDrawing) {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t kept = readme.find("<!-- installed:\n");
  ASSERT_NE(kept, std::string::npos);
  const std::size_t open = readme.find("```\n", kept);
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("\n```", open + 4);
  ASSERT_NE(close, std::string::npos);
  ASSERT_LT(close, readme.find(":installed -->", kept));
  expectARealRun(readme.substr(open + 4, close - open - 3), INKTYPER_PACKAGED_EXAMPLES);
}

// The README's picture of the drawing with --mix is a real run too.
TEST(Readme, TheMixExampleIsARealRunOnTheInstalledDrawing) {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t open = readme.find("```\n$ inktyper --mix ");
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("\n```", open + 4);
  ASSERT_NE(close, std::string::npos);
  expectARealRun(readme.substr(open + 4, close - open - 3), INKTYPER_PACKAGED_EXAMPLES);
}

// And so is its picture with --braille, at 80 characters and no height.
TEST(Readme, TheBrailleExampleIsARealRunOnTheInstalledDrawing) {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t open = readme.find("```\n$ inktyper --braille ");
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("\n```", open + 4);
  ASSERT_NE(close, std::string::npos);
  expectARealRun(readme.substr(open + 4, close - open - 3), INKTYPER_PACKAGED_EXAMPLES);
}

// And its picture with --ascii, beside the '*' one.
TEST(Readme, TheAsciiExampleIsARealRunOnTheInstalledDrawing) {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t open = readme.find("```\n$ inktyper --ascii ");
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("\n```", open + 4);
  ASSERT_NE(close, std::string::npos);
  expectARealRun(readme.substr(open + 4, close - open - 3), INKTYPER_PACKAGED_EXAMPLES);
}

// The lines of one section of the manual page, its heading left out.
std::vector<std::string> sectionOf(const std::string& name) {
  std::vector<std::string> lines;
  bool inSection = false;
  for (const std::string& line : splitLines(readText(kManPage))) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH " + name;
      continue;
    }
    if (inSection) lines.push_back(line);
  }
  return lines;
}

// The sections a Debian user looks for, in the customary order; the copyright
// is LICENSE's, and SEE ALSO names every program a README recipe runs.
TEST(ManPage, HasTheUsualSectionsWithTheLicencesCopyrightAndTheRecipesTools) {
  std::vector<std::string> sections;
  for (const std::string& line : splitLines(readText(kManPage)))
    if (line.rfind(".SH ", 0) == 0) sections.push_back(line.substr(4));
  const std::vector<std::string> expected = {
      "NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
      "DIAGNOSTICS", "EXAMPLES", "SEE ALSO",    "AUTHORS", "COPYRIGHT"};
  auto next = sections.begin();
  for (const std::string& name : expected) {
    next = std::find(next, sections.end(), name);
    EXPECT_NE(next, sections.end()) << name << " missing or out of order";
  }

  std::istringstream license(readText(kSourceDir + "/LICENSE"));
  std::string copyright;
  while (std::getline(license, copyright) && !copyright.starts_with("Copyright")) {
  }
  const std::vector<std::string> copyrightSection = sectionOf("COPYRIGHT");
  ASSERT_FALSE(copyrightSection.empty());
  EXPECT_EQ(copyrightSection.front(), copyright + ".");

  std::string seeAlso;
  for (const std::string& line : sectionOf("SEE ALSO")) seeAlso += line + "\n";
  const std::regex stage(R"((^|[|&;]) *([a-z0-9]+) )");
  for (const std::string& recipe : recipes()) {
    for (auto it = std::sregex_iterator(recipe.begin(), recipe.end(), stage);
         it != std::sregex_iterator(); ++it) {
      const std::string program = (*it)[2].str();
      // netpbm's programs, named for the formats they read.
      if (!std::regex_search(program, std::regex("^(pam|pbm|pgm|pnm|ppm|pcx|png)"))) continue;
      SCOPED_TRACE(program);
      EXPECT_NE(seeAlso.find(".BR \\%" + program + " (1)"), std::string::npos);
    }
  }
}

// In plain text, where italics do not show, a value the program fills in must
// still stand apart from the letters beside it: one capital beside lower case,
// as in "XxY", never "xcharsxychars".
TEST(ManPage, FilledInValuesStandApartFromTheLettersBesideThem) {
  const std::regex placeholder(R"(\\fI([A-Za-z]+)\\f[PR])");
  for (const std::string& line : sectionOf("DIAGNOSTICS")) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
      SCOPED_TRACE(line);
      const std::string word = (*it)[1].str();
      const auto at = static_cast<std::size_t>(it->position());
      const std::size_t after = at + static_cast<std::size_t>(it->length());
      const bool letterBefore = at > 0 && std::isalpha(static_cast<unsigned char>(line[at - 1]));
      const bool letterAfter =
          after < line.size() && std::isalpha(static_cast<unsigned char>(line[after]));
      if (!letterBefore && !letterAfter) continue;
      EXPECT_TRUE(word.size() == 1 && std::isupper(static_cast<unsigned char>(word[0]))) << word;
      EXPECT_TRUE(!letterBefore || std::islower(static_cast<unsigned char>(line[at - 1])));
      EXPECT_TRUE(!letterAfter || std::islower(static_cast<unsigned char>(line[after])));
    }
  }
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

// The option words of `tags`, as "-m, --mix[=LEVEL]" or "`--mix=`*LEVEL*"
// write them: an option's argument is left out.
void addOptionWords(const std::string& tags, std::set<std::string>& options) {
  const std::regex word(R"((^|[^-\w])(--?[a-z]*))");
  for (auto it = std::sregex_iterator(tags.begin(), tags.end(), word); it != std::sregex_iterator();
       ++it)
    options.insert((*it)[2].str());
}

// What --help writes.
const std::string& helpText() {
  static const std::string text = runInktyperBinary({"--help"}).out;
  return text;
}

// --help lists each option on a line of its own, its tags first; the README
// gives them in the first column of its options table and the manual page as
// the tags of OPTIONS. The three lists name the same options.
TEST(Options, HelpTheReadmeAndTheManPageListTheSameOptions) {
  std::set<std::string> help;
  const std::regex tagged(R"(^ {2,6}(-\S.*?)  )");
  for (const std::string& line : splitLines(helpText())) {
    std::smatch tags;
    if (std::regex_search(line, tags, tagged)) addOptionWords(tags[1].str(), help);
  }
  // A guard on the reading of --help: options it must list.
  for (const char* option : {"-i", "--invert", "--", "-h", "--help", "--version"})
    ASSERT_EQ(help.count(option), 1u) << option << " in:\n" << helpText();

  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t start = readme.find("## Command line");
  const std::size_t end = readme.find("\n## ", start == std::string::npos ? 0 : start);
  ASSERT_NE(end, std::string::npos);
  std::set<std::string> table;
  bool inTable = false;
  for (const std::string& line : splitLines(readme.substr(start, end - start))) {
    if (line == "| option | meaning |") {
      inTable = true;
    } else if (!line.starts_with("|")) {
      inTable = false;
    } else if (inTable && !line.starts_with("|---")) {
      addOptionWords(line.substr(2, line.find(" | ") - 2), table);
    }
  }
  EXPECT_EQ(table, help) << "README's options table";

  std::set<std::string> page;
  const std::vector<std::string> options = sectionOf("OPTIONS");
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] != ".TP") continue;
    // The tag as it reads: dashes unescaped, font changes dropped.
    const std::string tag =
        std::regex_replace(std::regex_replace(options[i + 1], std::regex(R"(\\f[BIRP])"), ""),
                           std::regex(R"(\\-)"), "-");
    addOptionWords(tag, page);
  }
  EXPECT_EQ(page, help) << "the manual page's OPTIONS";
}

// Columns a line of terminal text takes: UTF-8 characters, an overstruck one
// ("X\bX" for bold, "_\bX" for underline) counted once.
std::size_t columnsOf(const std::string& line) {
  std::size_t columns = 0;
  for (const char c : line) {
    if (c == '\b') {
      if (columns > 0) --columns;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++columns;
    }
  }
  return columns;
}

// As man-db lays it out at MANWIDTH=80 (groff with a 78-column line: the
// renderings match line for line) and as mandoc does at 80, every line fits
// 80 columns, with the documents under /usr as the package installs them and
// under /usr/local as an install from source does by default.
TEST(ManPage, EveryLineFitsAnEightyColumnTerminal) {
  INKTYPER_SKIP_IF_MISSING(missingCommand({"groff"}, "groff-base"));
  INKTYPER_SKIP_IF_MISSING(missingCommand({"mandoc"}, "mandoc"));
  const std::string examples = "/examples";
  const std::string built = std::string(INKTYPER_INSTALLED_EXAMPLES);
  const std::string builtDocs = built.substr(0, built.size() - examples.size());
  const std::string page = readText(kManPage);
  ASSERT_NE(page.find(builtDocs + examples), std::string::npos);
  for (const std::string& docs :
       {std::string("/usr/share/doc/inktyper"), std::string("/usr/local/share/doc/inktyper")}) {
    const TempDir directory;
    std::string placed = page;
    for (std::size_t at = 0; (at = placed.find(builtDocs, at)) != std::string::npos;
         at += docs.size())
      placed.replace(at, builtDocs.size(), docs);
    std::ofstream(directory.file("inktyper.1")) << placed;
    for (const std::string& command :
         {std::string("groff -man -Tutf8 -P-cbou -rLL=78n -rLT=78n inktyper.1"),
          std::string("mandoc -Tutf8 -Owidth=80 inktyper.1")}) {
      SCOPED_TRACE(command + " with " + docs);
      const ShellResult result = runShell(command, directory.path());
      ASSERT_EQ(result.status, 0) << result.err;
      ASSERT_GT(splitLines(result.out).size(), 100u);
      for (const std::string& line : splitLines(result.out))
        EXPECT_LE(columnsOf(line), 80u) << line;
    }
  }
}

// The runs of the program that `text` shows, each as its arguments: every
// place the program is called, at the start of a line or after a blank, a
// pipe or "$(", its words up to a redirection, a pipe or the end. When some
// lines are prompted with "$ ", only those and the lines that continue them
// are commands; the rest is what the commands wrote. Comments are left out.
std::vector<std::vector<std::string>> programRuns(const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  const bool prompted = std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.starts_with("$ "); });
  std::vector<std::vector<std::string>> runs;
  bool continued = false;
  for (std::string line : lines) {
    const bool command = !prompted || line.starts_with("$ ") || continued;
    continued = command && line.ends_with("|");
    if (!command) continue;
    line = std::regex_replace(line, std::regex(R"((^|\s)#.*)"), "");
    line = std::regex_replace(line, std::regex(R"(<\([^)]*\))"), "IMAGE");
    const std::regex call(R"((?:^|[\s|(])inktyper((?:\s+[^\s|<>;&)]+(?=\s|$))*))");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), call);
         it != std::sregex_iterator(); ++it) {
      std::istringstream words((*it)[1].str());
      std::vector<std::string> run;
      for (std::string word; words >> word;) run.push_back(word);
      runs.push_back(run);
    }
  }
  return runs;
}

// A picture made with xchars alone is twice as tall as it looks right on a
// terminal, so every example that prints one gives both sizes: the README's
// code blocks, the manual page's examples and those of --help. A braille
// picture's dots and an ASCII picture's sub-cells are square, so it has the
// right shape by itself.
TEST(Examples, EveryRunThatPrintsAPictureGivesBothSizes) {
  std::vector<std::pair<std::string, std::string>> sources;
  const std::string readme = readText(kSourceDir + "/README.md");
  for (std::size_t open = readme.find("```\n"); open != std::string::npos;) {
    const std::size_t close = readme.find("\n```", open + 4);
    if (close == std::string::npos) break;
    sources.emplace_back("README", readme.substr(open + 4, close - open - 4));
    open = readme.find("```\n", close + 4);
  }
  for (const Display& display : displaysOf("EXAMPLES")) sources.emplace_back("man", display.text);
  const std::string& help = helpText();
  ASSERT_NE(help.find("\nExamples:\n"), std::string::npos);
  sources.emplace_back("--help", help.substr(help.find("\nExamples:\n")));

  const std::regex size("[0-9]+");
  int examined = 0;
  for (const auto& [where, text] : sources) {
    for (const std::vector<std::string>& run : programRuns(text)) {
      std::string shown = "inktyper";
      for (const std::string& word : run) shown += " " + word;
      // No image (the usage text), --help, --version, a synopsis, braille or ASCII.
      if (run.empty() || run.front() == "--help" || run.front() == "-h" ||
          run.front() == "--version" || shown.find_first_of("[{") != std::string::npos ||
          std::ranges::count(run, "--braille") + std::ranges::count(run, "-b") +
                  std::ranges::count(run, "--ascii") + std::ranges::count(run, "-a") >
              0)
        continue;
      SCOPED_TRACE(where + ": " + shown);
      ++examined;
      EXPECT_TRUE(run.size() >= 3 && std::regex_match(run[run.size() - 2], size) &&
                  std::regex_match(run.back(), size));
    }
  }
  EXPECT_GT(examined, 10);
}

// Dark grey counts as black and light grey as white, on either side of the
// middle; a page of one colour prints as that colour.
struct Page {
  std::string label;
  std::string pgm;
  std::string asDrawn;  // what the program prints from the recipe's file
};
// An 8 x 3 page of one grey level.
std::string flatPage(int grey) {
  std::string pgm = "P2\n8 3\n255\n";
  for (int i = 0; i < 8 * 3; ++i) pgm += std::to_string(grey) + " ";
  return pgm + "\n";
}
const std::vector<Page> kPages = {
    {"greys",
     "P2\n10 4\n255\n"
     "0   0   255 255 40  40  255 255 0   0\n"
     "0   255 255 255 40  200 255 255 255 0\n"
     "255 255 255 255 255 200 255 255 255 255\n"
     "255 0   0   0   0   0   0   0   0   255\n",
     "**  **  **\n"
     "*   *    *\n"
     "\n"
     " ********\n"},
    {"white page", flatPage(255), "\n\n\n"},
    {"black page", flatPage(0), "********\n********\n********\n"},
};

// The netpbm programs the recipes and their fixtures run.
std::string missingNetpbm() { return missingCommand({"ppmtopcx"}, "netpbm"); }

// Runs a recipe in `directory` with the built program first on the PATH.
ShellResult runRecipe(const std::string& recipe, const std::string& directory) {
  const std::string program = inktyperBinary();
  return runShell(
      "PATH=" + shellQuoted(program.substr(0, program.rfind('/'))) + ":$PATH; " + recipe,
      directory);
}

TEST(ReadmeRecipes, AreShownInTheReadmeAndTheManPageWordForWord) {
  const std::string text = readText(kSourceDir + "/README.md");
  std::string examples;
  for (const std::string& line : sectionOf("EXAMPLES")) examples += line + "\n";
  examples = std::regex_replace(examples, std::regex(R"(\\-)"), "-");
  for (const std::string& recipe : recipes()) {
    SCOPED_TRACE(recipe);
    EXPECT_NE(text.find(recipe), std::string::npos);
    EXPECT_NE(examples.find(recipe), std::string::npos);
  }
}

// One step from another format prints what the program prints of the same
// pixels read directly: with no option, a grey page and a shaded one dithered.
TEST(ReadmeRecipes, OneStepFromAnotherFormatPrintsWhatTheImageItselfPrints) {
  INKTYPER_SKIP_IF_MISSING(missingCommand({"convert"}, "imagemagick"));
  // 64 levels, which a GIF's palette holds as they are.
  std::string shaded = "P2\n64 48\n255\n";
  for (int i = 0; i < 64 * 48; ++i) shaded += std::to_string((i % 64 + i / 64) % 64 * 4) + " ";
  std::vector<std::pair<std::string, std::string>> pages = {{"shaded", shaded}};
  for (const Page& page : kPages) pages.emplace_back(page.label, page.pgm);
  for (const auto& [label, pgm] : pages) {
    SCOPED_TRACE(label);
    const TempDir directory;
    std::ofstream(directory.file("x.pgm")) << pgm;
    ASSERT_EQ(runShell("convert x.pgm x.gif", directory.path()).status, 0);
    const ProcessResult direct = runInktyperBinary({"x.pgm", "80", "30"}, directory.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const ShellResult piped = runRecipe(kFromOther, directory.path());
    EXPECT_EQ(piped.out, direct.out);
    EXPECT_EQ(piped.status, 0);
  }
}

// A file that stores the ink as set bits prints as drawn with --invert, as the
// README shows it.
TEST(ReadmeRecipes, InvertPrintsANegativeAsDrawn) {
  const std::vector<std::string> drawn = {"**  **  **", "*   *    *", "          ", " ******** "};
  std::vector<std::string> stored = drawn;
  for (std::string& row : stored) {
    for (char& c : row) c = c == '*' ? ' ' : '*';
  }
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("scan.pcx"), makePcx(stored)));
  const ProcessResult result = runInktyperBinary({"--invert", "scan"}, directory.path());
  EXPECT_EQ(result.out, kPages.front().asDrawn);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(readText(kSourceDir + "/README.md").find("inktyper --invert scan 80"),
            std::string::npos);
}

// An 8-bit PCX, as netpbm writes a grey image, is refused as colour by the
// default and printed as drawn when mixed, with no file written again.
TEST(ReadmeRecipes, AnEightBitPcxPrintsAsDrawnWhenMixed) {
  INKTYPER_SKIP_IF_MISSING(missingNetpbm());
  const Page& greys = kPages.front();
  const TempDir directory;
  std::ofstream(directory.file("x.pgm")) << greys.pgm;
  ASSERT_EQ(runShell("ppmtopcx -8bit x.pgm > old.pcx", directory.path()).status, 0);
  const ProcessResult refused = runInktyperBinary({"old"}, directory.path());
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.ends_with(
      "old.pcx is not a black and white image.\nCannot convert color images.\n"))
      << refused.err;
  EXPECT_EQ(refused.status, 1);
  const ProcessResult mixed = runInktyperBinary({"--mix", "old"}, directory.path());
  EXPECT_EQ(mixed.out, greys.asDrawn);
  EXPECT_EQ(mixed.status, 0) << mixed.err;
}

// The README's code block that starts with `first`, without its fences.
std::string readmeBlock(const std::string& first) {
  const std::string readme = readText(kSourceDir + "/README.md");
  const std::size_t open = readme.find("```\n" + first);
  if (open == std::string::npos) return "";
  const std::size_t close = readme.find("\n```", open);
  return close == std::string::npos ? "" : readme.substr(open + 4, close - open - 4);
}

// The folder recipe as the README gives it, with the program on the PATH: a
// picture beside each image however it is named or nested, as one run would
// print it; for a file that fails, no picture, not even an empty or partial
// one, a line with the program's message, and a status other than 0.
TEST(ReadmeRecipes, ConvertAFolderOfScansOnEveryCore) {
  const std::string recipe = readmeBlock("find scans ");
  ASSERT_NE(recipe, "");
  const TempDir directory;
  ASSERT_EQ(runShell("mkdir -p 'scans/old rolls'", directory.path()).status, 0);
  const std::vector<std::string> images = {"scans/a.pcx", "scans/old rolls/b c.PCX",
                                           "scans/old rolls/d.pcx"};
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::vector<std::string> rows(4, std::string(i + 3, ' '));
    rows[i].assign(i + 3, '*');
    ASSERT_TRUE(writeFile(directory.file(images[i]), makePcx(rows)));
  }
  ASSERT_TRUE(writeFile(directory.file("scans/broken.pcx"), Bytes(10, 0)));
  PcxFields colour = monoFields(8, 2);
  colour.bitsPerPixel = 8;
  ASSERT_TRUE(writeFile(directory.file("scans/old rolls/colour.pcx"),
                        concat(pcxHeader(colour), Bytes(16))));

  const std::string program = inktyperBinary();
  const std::string bin = program.substr(0, program.rfind('/'));
  const ShellResult run =
      runShell("PATH=" + shellQuoted(bin) + ":$PATH; " + recipe, directory.path());
  // The files are converted side by side, so their lines come in any order.
  std::vector<std::string> failures = splitLines(run.err);
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "failed: scans/broken.pcx: scans/broken.pcx is not a valid .PCX image",
                          "failed: scans/old rolls/colour.pcx: scans/old rolls/colour.pcx is not a "
                          "black and white image. Cannot convert color images.",
                      }));
  EXPECT_NE(run.status, 0);

  std::vector<std::string> expected = {"scans/broken.pcx", "scans/old rolls/colour.pcx"};
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    const std::string picture = image.substr(0, image.rfind('.')) + ".txt";
    EXPECT_EQ(readText(directory.file(picture)),
              runInktyperBinary({image, "80", "30"}, directory.path()).out);
    expected.insert(expected.end(), {image, picture});
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.file("scans")))
    if (!entry.is_directory())
      files.push_back(entry.path().lexically_relative(directory.path()).string());
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

// The README's promise at the two ends a filter has: a reader that goes away
// ends the run by SIGPIPE, and a write that fails part way keeps what was
// written and ends with the message and 1. The picture, 1 across and 65535
// down, is 131070 bytes: the reader takes the first 1000 and leaves, and the
// rest cannot fit the pipe.
TEST(ReadmePromise, AReaderThatGoesAwayOrAWriteThatFailsPartWayEndsTheRunAsPromised) {
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("pic.pcx"), makePcx({"*"})));
  const std::string run = shellQuoted(inktyperBinary()) + " pic 1 65535";
  std::string firstBytes;
  while (firstBytes.size() < 1000) firstBytes += "*\n";

  const ShellResult gone = runShell(
      "{ " + run + " 2>/dev/null; echo $? >status; } | head -c 1000; cat status", directory.path());
  EXPECT_EQ(gone.out, firstBytes + std::to_string(128 + SIGPIPE) + "\n");

  // With SIGPIPE ignored, as a caller may leave it, the write fails instead.
  const ShellResult failed = runShell(
      "{ trap '' PIPE; " + run + " 2>err; echo $? >status; } | head -c 1000; cat status err",
      directory.path());
  EXPECT_EQ(failed.out, firstBytes + "1\n" + banner() + progress(1, 1, 1, 65535) +
                            "Could not write the picture to standard output\n");
}

}  // namespace
}  // namespace inktyper::testing
