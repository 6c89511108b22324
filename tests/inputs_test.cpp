// Every way an image reaches the built program: standard input as "-", pipes
// written slowly or not at all, a named pipe, <(...), /dev/stdin, DOS names
// tried in turn, uncompressed files, --invert, and the options wherever they
// stand. Each run's picture is checked against the one worked out from the
// file's bits; a hang fails by timeout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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

// Pictures are kept one row a line.
// clang-format off
const std::vector<std::string> kRows = {
    "**  ****  **",
    "*          *",
    " * ******* *",
};
// clang-format on
constexpr std::uint32_t kWidth = 12;
constexpr std::uint32_t kHeight = 3;

// Each row followed by a newline, trailing blanks dropped as the picture is;
// inverted, black and white change places first.
std::string pictureOf(std::vector<std::string> rows, bool inverted = false) {
  std::string text;
  for (std::string& row : rows) {
    if (inverted) {
      for (char& c : row) c = c == '*' ? ' ' : '*';
    }
    const std::size_t end = row.find_last_not_of(' ');
    text += (end == std::string::npos ? std::string() : row.substr(0, end + 1)) + "\n";
  }
  return text;
}

// Twice as wide and twice as high: 12 x 3 to 24 x 6 repeats every pixel and row.
std::vector<std::string> doubled(const std::vector<std::string>& rows) {
  std::vector<std::string> twice;
  for (const std::string& row : rows) {
    std::string wide;
    for (const char c : row) wide += std::string(2, c);
    twice.push_back(wide);
    twice.push_back(wide);
  }
  return twice;
}

const Bytes& image() {
  static const Bytes bytes = makePcx(kRows);
  return bytes;
}

Bytes colourImage() {
  PcxFields fields = monoFields(8, 2);
  fields.bitsPerPixel = 8;
  return concat(pcxHeader(fields), Bytes(16, 0));
}

// The same picture with its scan lines stored as they stand, every byte from
// 0xC0 up among them, as an uncompressed writer leaves them.
Bytes uncompressedImage() {
  PcxFields fields = monoFields(kWidth, kHeight);
  fields.encoding = 0;
  return concat(pcxHeader(fields), packRows(kRows, fields.bytesPerLine));
}

const std::string kUsageText = [] { return runInktyperBinary({}).out; }();
const std::string kConverted = progress(kWidth, kHeight, kWidth, kHeight);
const std::string kNotMono = " is not a black and white image.\nCannot convert color images.\n";

// Files in the run's directory: a name and its bytes, or a directory.
struct Entry {
  std::string name;
  Bytes bytes;
  bool directory = false;
};

struct InputCase {
  std::string what;
  std::vector<std::string> arguments;
  std::vector<Entry> entries;  // made in a fresh directory, where the program runs
  StandardInput input;
  std::string out;
  std::string err;  // after the banner; the whole of it when `usage`
  int status = 0;
  bool usage = false;  // no run: the usage text, nothing on standard error
};

StandardInput slowPipe(const Bytes& bytes, std::size_t chunk) {
  return fromPipe([bytes, chunk](int fd) { writeSlowly(fd, bytes, chunk); });
}

// Files in the directory, by how the run names them.
std::vector<Entry> imageAt(const std::string& name) { return {{name, image()}}; }

std::vector<InputCase> inputCases() {
  const std::string picture = pictureOf(kRows);
  const std::string negative = pictureOf(kRows, true);
  const Entry broken{"SCAN.PCX", Bytes(10, 0x0A)};
  const Entry decoy{"scan.PCX", Bytes{}};
  std::vector<InputCase> cases = {
      // Standard input.
      {"- reads a file on standard input", {"-"}, {}, {}, picture, kConverted},
      {"- reads a pipe written a few bytes at a time",
       {"-", "24"},
       {},
       slowPipe(image(), 3),
       pictureOf(doubled(kRows)),
       progress(kWidth, kHeight, 24, 6)},
      {"- on an empty pipe is not a PCX image",
       {"-"},
       {},
       slowPipe({}, 0),
       "",
       "standard input is not a valid .PCX image",
       1},
      {"- on a colour file",
       {"-"},
       {},
       slowPipe(colourImage(), 0),
       "",
       "standard input" + kNotMono,
       1},
      {"- with descriptor 0 closed",
       {"-"},
       {},
       closedInput(),
       "",
       "Unable to open standard input",
       1},
      {"/dev/stdin is opened as typed", {"/dev/stdin"}, {}, {}, picture, kConverted},
      {"-- before - still reads standard input", {"--", "-"}, {}, {}, picture, kConverted},
      {"./- is a file name", {"./-"}, imageAt("-.pcx"), slowPipe({}, 0), picture, kConverted},
      {"./- missing", {"./-"}, {}, {}, "", "Unable to open ./-.pcx", 1},
      // Names tried in turn.
      {"SCAN opens SCAN.PCX", {"SCAN"}, imageAt("SCAN.PCX"), {}, picture, kConverted},
      {"later messages name the file that opened",
       {"SCAN"},
       {broken},
       {},
       "",
       "SCAN.PCX is not a valid .PCX image",
       1},
      {"scan.pcx wins over scan.PCX",
       {"scan"},
       {{"scan.pcx", image()}, decoy},
       {},
       picture,
       kConverted},
      {"scan.PCX wins over scan",
       {"scan"},
       {{"scan.PCX", image()}, {"scan", Bytes{}}},
       {},
       picture,
       kConverted},
      {"scan as typed, with no extension", {"scan"}, imageAt("scan"), {}, picture, kConverted},
      {"directories are passed over",
       {"scan"},
       {{"scan.PCX", {}, true}, {"scan", image()}},
       {},
       picture,
       kConverted},
      {"a directory as typed is not opened",
       {"scan"},
       {{"scan", {}, true}},
       {},
       "",
       "Unable to open scan.pcx",
       1},
      {"none opens: the first name is reported",
       {"scan"},
       {},
       {},
       "",
       "Unable to open scan.pcx",
       1},
      {"a dot in the name: only as typed",
       {"scan.pcx"},
       imageAt("scan.PCX"),
       {},
       "",
       "Unable to open scan.pcx",
       1},
      // Uncompressed scan lines.
      {"Encoding 0 holds the scan lines as they stand",
       {"raw"},
       {{"raw.pcx", uncompressedImage()}},
       {},
       picture,
       kConverted},
      // --invert.
      {"--invert", {"--invert", "scan"}, imageAt("scan.pcx"), {}, negative, kConverted},
      {"-i with sizes",
       {"-i", "scan", "24", "6"},
       imageAt("scan.pcx"),
       {},
       pictureOf(doubled(kRows), true),
       progress(kWidth, kHeight, 24, 6)},
      {"-i repeated, then -", {"-i", "--invert", "-i", "-"}, {}, {}, negative, kConverted},
      {"-- before a name that starts with -",
       {"-i", "--", "-x"},
       imageAt("-x.pcx"),
       {},
       negative,
       kConverted},
      {"-- then an option's word is a name",
       {"--", "--invert"},
       {},
       {},
       "",
       "Unable to open --invert.pcx",
       1},
      {"--help after an option is a name",
       {"-i", "--help"},
       {},
       {},
       "",
       "Unable to open --help.pcx",
       1},
      {"-x is still a name", {"-x"}, {}, {}, "", "Unable to open -x.pcx", 1},
  };
  for (const std::vector<std::string>& alone :
       {std::vector<std::string>{"--invert"}, {"-i"}, {"--"}, {"-i", "--"}, {"-i", "-i"}}) {
    InputCase c;
    c.what = "options and no name";
    c.arguments = alone;
    c.usage = true;
    c.status = 1;
    cases.push_back(c);
  }
  return cases;
}

TEST(ImageSources, EachWayOfNamingOrFeedingAnImagePrintsItsPictureOrItsMessage) {
  const TempDir images;
  const std::string onStdin = images.file("on-stdin.pcx");
  ASSERT_TRUE(writeFile(onStdin, image()));
  for (InputCase c : inputCases()) {
    SCOPED_TRACE(c.what + ": " + ::testing::PrintToString(c.arguments));
    const TempDir directory;
    for (const Entry& entry : c.entries) {
      if (entry.directory) {
        ASSERT_EQ(mkdir(directory.file(entry.name).c_str(), 0700), 0);
        continue;
      }
      ASSERT_TRUE(writeFile(directory.file(entry.name), entry.bytes));
    }
    if (c.input.kind == StandardInput::Kind::nullDevice) c.input = fromFile(onStdin);
    const ProcessResult result = runInktyperWithInput(c.arguments, c.input, directory.path());
    if (c.usage) {
      EXPECT_EQ(result.out, kUsageText);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 1);
      continue;
    }
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, banner() + c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

// A command line and all that the run writes, standard error whole.
struct OptionCase {
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status = 0;
};

// Every word spelled as an option counts wherever it stands before a "--";
// the other words keep their order as the image name, xchars and ychars, and
// after a "--" every word is one of them. At 1:1 and when enlarging, --mix
// prints what the default does, so these runs show only where it is read.
TEST(Options, CountWhereverTheyStandBeforeTheDoubleDash) {
  const std::string b = banner();
  const std::string picture = pictureOf(kRows);
  const std::string negative = pictureOf(kRows, true);
  const std::string wide = pictureOf(doubled(kRows));
  const std::string wideNegative = pictureOf(doubled(kRows), true);
  const std::string doubledSize = progress(kWidth, kHeight, 2 * kWidth, 2 * kHeight);
  const std::string badXchars = "Specified xchars parameter is invalid. Using 12\n";
  const std::string badYchars = "Specified ychars parameter is invalid. Using 3\n";
  const std::vector<OptionCase> cases = {
      // Before, between and after the image name and the sizes.
      {{"-i", "scan", "24", "6"}, wideNegative, b + doubledSize},
      {{"scan", "--invert", "24", "6"}, wideNegative, b + doubledSize},
      {{"scan", "24", "-i", "6"}, wideNegative, b + doubledSize},
      {{"scan", "24", "6", "--invert"}, wideNegative, b + doubledSize},
      {{"scan", "24", "6", "ignored", "-i"}, wideNegative, b + doubledSize},
      {{"scan", "-i"}, negative, b + kConverted},
      // Repeated, with the height in proportion to 24 across.
      {{"-i", "scan", "--invert", "24", "-i"}, wideNegative, b + doubledSize},
      // After "--": a name, or a size.
      {{"--", "--invert", "24"}, wide, b + doubledSize},
      {{"-i", "--", "-x", "24", "6"}, wideNegative, b + doubledSize},
      {{"scan", "--", "-i"}, picture, b + badXchars + kConverted},
      {{"scan", "12", "--", "-i"}, picture, b + badYchars + kConverted},
      {{"-i", "--", "scan", "--"}, negative, b + badXchars + kConverted},
      // Words that merely start with a dash stay names and sizes.
      {{"scan", "-5"}, picture, b + badXchars + kConverted},
      {{"-5", "-i"}, negative, b + kConverted},
      {{"-x", "24", "-i"}, wideNegative, b + doubledSize},
      // --help and --version count only first: later they are a name or a size.
      {{"-i", "--help", "24"}, wideNegative, b + doubledSize},
      {{"scan", "--version"}, picture, b + badXchars + kConverted},
      // --mix and --sample, the last of them counting.
      {{"scan", "--sample", "24", "6"}, wide, b + doubledSize},
      {{"--mix", "scan", "--sample", "24"}, wide, b + doubledSize},
      {{"scan", "24", "6", "-m"}, wide, b + doubledSize},
      {{"scan", "--mix=line", "-i"}, negative, b + kConverted},
      {{"--sample", "scan", "12", "3", "--mix=50%"}, picture, b + kConverted},
      {{"--", "scan", "--mix"}, picture, b + badXchars + kConverted},
      {{"scan", "24", "--mix=half"},
       "",
       "Unknown --mix level 'half': use line, dither or a percentage from 0 to 100\n",
       1},
      // Options and no name.
      {{"--mix", "-i", "--sample"}, kUsageText, "", 1},
  };
  const TempDir directory;
  for (const char* name : {"scan.pcx", "-x.pcx", "-5.pcx", "--help.pcx", "--invert.pcx"})
    ASSERT_TRUE(writeFile(directory.file(name), image()));
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = runInktyperBinary(c.arguments, directory.path());
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(ImageSources, ANamedPipeWrittenOnceIsReadOnce) {
  const TempDir directory;
  const std::string fifo = directory.file("p.pcx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer waits for the program to open the pipe, writes it once and goes.
  const WriterProcess writer([&fifo] {
    std::ofstream out(fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image().data()),
              static_cast<std::streamsize>(image().size()));
  });
  const ProcessResult result = runInktyperBinary({"p"}, directory.path());
  EXPECT_EQ(result.out, pictureOf(kRows));
  EXPECT_EQ(result.err, banner() + kConverted);
  EXPECT_EQ(result.status, 0);
}

TEST(ImageSources, AProcessSubstitutionIsReadThroughItsDevFdName) {
  const TempDir directory;
  const std::string path = directory.file("scan.pcx");
  ASSERT_TRUE(writeFile(path, image()));
  const ProcessResult result = runProgram(
      "/bin/bash", {"bash", "-c", "exec \"$0\" <(cat \"$1\") 24 6", inktyperBinary(), path},
      fromFile("/dev/null"));
  EXPECT_EQ(result.out, pictureOf(doubled(kRows)));
  EXPECT_EQ(result.err, banner() + progress(kWidth, kHeight, 24, 6));
  EXPECT_EQ(result.status, 0);
}

// A terminal reports its end once, for one read; the next read would wait for
// more typing. Each run must end after that one report.
TEST(ImageSources, ATerminalThatReportsItsEndIsNotWaitedOnAgain) {
  constexpr char kEnd = 0x04;
  const Bytes header = pcxHeader(monoFields(8, 4));
  ASSERT_EQ(std::count(header.begin(), header.end(), kEnd), 0) << "the header would end a line";
  const struct {
    const char* what;
    Bytes typed;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"the data end early", concat(header, {0x00, 0x00}), "********\n\n\n\n", progress(8, 4, 8, 4),
       0},
      {"the header ends early", Bytes(header.begin(), header.begin() + 50), "",
       "standard input is not a valid .PCX image", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Lines as typed, every byte as it stands but the end-of-input key.
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    mode.c_iflag = 0;
    mode.c_oflag = 0;
    mode.c_lflag = ICANON;
    for (const int key : {VINTR, VQUIT, VERASE, VKILL, VEOL, VEOL2, VSTART, VSTOP, VSUSP, VREPRINT,
                          VWERASE, VLNEXT, VDISCARD})
      mode.c_cc[key] = _POSIX_VDISABLE;
    mode.c_cc[VEOF] = kEnd;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    // The first end-of-input key hands over the unfinished line, the second
    // reports the end.
    Bytes typing = concat(c.typed, {kEnd, kEnd});
    ASSERT_EQ(write(master, typing.data(), typing.size()), static_cast<ssize_t>(typing.size()));

    const ProcessResult result = runInktyperWithInput({"-"}, fromFile(terminal));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, banner() + c.err);
    EXPECT_EQ(result.status, c.status);
    close(slave);
    close(master);
  }
}

// Peak resident set in KiB of the program run under /usr/bin/time, which is
// small, so that the figure is the program's own.
long peakKilobytes(const std::vector<std::string>& arguments, const StandardInput& input,
                   ProcessResult& result) {
  const TempDir capture;
  const std::string report = capture.file("time");
  std::vector<std::string> argv = {"time", "-f", "%M", "-o", report, inktyperBinary()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  result = runProgram("/usr/bin/time", argv, input);
  std::ifstream in(report);
  long kilobytes = -1;
  in >> kilobytes;
  return kilobytes;
}

TEST(ImageSources, AnEndlessStreamOfEmptyRunsIsReadToItsEndInFixedMemory) {
  INKTYPER_SKIP_IF_MISSING(missingCommand({"time"}, "time"));
  // A valid 8 x 2 header, then 100 MB of runs of nothing: only the end of the
  // stream ends the run, with the rows white.
  constexpr std::size_t kStreamBytes = 100u << 20;
  const Bytes header = pcxHeader(monoFields(8, 2));
  const StandardInput stream = fromPipe([header](int fd) {
    writeSlowly(fd, header, 0);
    Bytes empties(1u << 16);
    for (std::size_t i = 0; i < empties.size(); i += 2) {
      empties[i] = 0xC0;
      empties[i + 1] = 0x00;
    }
    for (std::size_t done = 0; done < kStreamBytes; done += empties.size())
      writeSlowly(fd, empties, 0);
  });
  ProcessResult streamed;
  const long streamPeak = peakKilobytes({"-"}, stream, streamed);
  EXPECT_EQ(streamed.out, "\n\n");
  EXPECT_EQ(streamed.err, banner() + progress(8, 2, 8, 2));
  EXPECT_EQ(streamed.status, 0);

  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("dot.pcx"), makePcx({"*"})));
  ProcessResult dot;
  const long dotPeak = peakKilobytes({directory.file("dot.pcx")}, {}, dot);
  ASSERT_EQ(dot.status, 0) << dot.err;
  ASSERT_GT(dotPeak, 0);
  // The two bitmaps of 8 x 2 and 1 x 1 differ by bytes; allow a page table's worth.
  EXPECT_LE(streamPeak, dotPeak + 512) << "a 1 x 1 image peaks at " << dotPeak << " KiB";
}

}  // namespace
}  // namespace inktyper::testing
