// Descriptors as a caller leaves them: standard input and output left
// non-blocking, standard error a terminal, and a signal handler installed
// without SA_RESTART, so that blocking calls end early with EINTR. The
// program waits rather than fails, keeps the caller's flags, and shows a name
// on a terminal so that it cannot drive it; a read that fails part way ends
// the run with its message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "imaging/imaging.h"
#include "tests/support/messages.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

void pauseFor(long milliseconds) {
  const timespec pause{milliseconds / 1000, milliseconds % 1000 * 1'000'000};
  nanosleep(&pause, nullptr);
}

// Rows of stripes that lean, so that each row differs from its neighbours.
std::vector<std::string> stripes(std::size_t width, std::size_t height) {
  std::vector<std::string> rows(height, std::string(width, ' '));
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if ((x + y) % 7 < 3 || x % 13 == y % 13) rows[y][x] = '*';
    }
  }
  return rows;
}

// The picture of `rows` at their own size: each row trimmed of trailing blanks.
std::string pictureOf(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) {
    const std::size_t end = row.find_last_not_of(' ');
    if (end != std::string::npos) text.append(row, 0, end + 1);
    text += '\n';
  }
  return text;
}

std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

bool isNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

bool setNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// A file in `directory` for a child's output, closed on exec but for the dup.
int outputFile(const TempDir& directory, const char* name) {
  return open(directory.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// ------------------------------------------------- non-blocking descriptors

// Some shells' job control and a parent's event loop leave descriptor 0 with
// O_NONBLOCK set: the data that come late, here after 100 ms and then in
// pieces, the header among them, are waited for.
TEST(NonBlockingDescriptors, StandardInputWhoseDataComeLateIsWaitedFor) {
  const std::vector<std::string> rows = stripes(300, 120);
  const Bytes image = makePcx(rows);
  ASSERT_GT(image.size(), 2000u) << "the data must come in many pieces";
  const TempDir directory;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_TRUE(setNonBlocking(ends[0], true));
  const int out = outputFile(directory, "out");
  const int err = outputFile(directory, "err");
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  const pid_t child = startInktyper({"-"}, ends[0], out, err);
  ASSERT_GT(child, 0);
  close(out);
  close(err);
  {
    const WriterProcess writer([&] {
      pauseFor(100);
      writeSlowly(ends[1], Bytes(image.begin(), image.begin() + 100), 30);
      pauseFor(100);
      writeSlowly(ends[1], Bytes(image.begin() + 100, image.end()), 64);
    });
    close(ends[1]);
  }
  EXPECT_EQ(exitStatusOf(child), 0);
  EXPECT_EQ(textOf(readFile(directory.file("out"))), pictureOf(rows));
  EXPECT_EQ(textOf(readFile(directory.file("err"))), banner() + progress(300, 120, 300, 120));
  EXPECT_TRUE(isNonBlocking(ends[0])) << "the caller's flags are left as they were";
  close(ends[0]);
}

// Waits for `child` to end for at most `seconds`: its exit status, -1 when
// it did not exit normally, kHung when it had to be killed.
constexpr int kHung = -2;
int exitStatusWithin(pid_t child, long seconds) {
  for (long waited = 0; waited < seconds * 100; ++waited) {
    int wstatus = 0;
    if (waitpid(child, &wstatus, WNOHANG) == child)
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    pauseFor(10);
  }
  kill(child, SIGKILL);
  exitStatusOf(child);
  return kHung;
}

// Random pixels, which coding barely shortens.
std::vector<std::string> noise(std::size_t width, std::size_t height) {
  std::mt19937 random(static_cast<std::uint32_t>(width * height));
  std::vector<std::string> rows(height, std::string(width, ' '));
  for (std::string& row : rows) {
    for (char& c : row) c = random() % 2 == 0 ? '*' : ' ';
  }
  return rows;
}

// More than a pipe holds, fed slowly: the writer waits for room while the
// program waits for data, again and again, so a wait that listens for the
// wrong event hangs the run; here it is killed after 20 s.
TEST(NonBlockingDescriptors, StandardInputLargerThanAPipeHoldsIsWaitedForThroughout) {
  const std::vector<std::string> rows = noise(2000, 1000);
  const Bytes image = makePcx(rows);
  ASSERT_GT(image.size(), 240'000u) << "more than a pipe holds";
  const TempDir directory;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_TRUE(setNonBlocking(ends[0], true));
  const int out = outputFile(directory, "out");
  const int err = outputFile(directory, "err");
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  const pid_t child = startInktyper({"-", "2000", "1000"}, ends[0], out, err);
  ASSERT_GT(child, 0);
  close(out);
  close(err);
  int status = -1;
  {
    const WriterProcess writer([&] {
      close(ends[0]);  // so that the writes end once the program is gone
      writeSlowly(ends[1], image, 4096);
    });
    close(ends[1]);
    status = exitStatusWithin(child, 20);
    // A writer still waiting for room ends once no reader is left.
    close(ends[0]);
  }
  ASSERT_NE(status, kHung) << "the run hung waiting for its data";
  EXPECT_EQ(status, 0);
  EXPECT_PRED_FORMAT2(sameText, textOf(readFile(directory.file("out"))), pictureOf(rows));
  EXPECT_EQ(textOf(readFile(directory.file("err"))), banner() + progress(2000, 1000, 2000, 1000));
}

// A picture of 8 MB to a non-blocking pipe read slowly: each time the pipe is
// full the program waits for room, and the whole picture arrives.
TEST(NonBlockingDescriptors, StandardOutputThatFillsUpIsWaitedOn) {
  const std::vector<std::string> rows = stripes(4000, 2000);
  const std::string picture = pictureOf(rows);
  const TempDir directory;
  ASSERT_TRUE(writeFile(directory.file("big.pcx"), makePcx(rows)));
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int err = outputFile(directory, "err");
  ASSERT_GE(in, 0);
  ASSERT_GE(err, 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_TRUE(setNonBlocking(ends[1], true));
  const pid_t child = startInktyper({directory.file("big.pcx"), "4000", "2000"}, in, ends[1], err);
  ASSERT_GT(child, 0);
  close(in);
  close(err);

  // The write end stays open here, to see its flags afterwards, so the end of
  // the picture is the program's exit; after it, what is left in the pipe is
  // drained without waiting.
  pauseFor(100);
  std::string out;
  std::vector<char> piece(16384);
  int status = -1;
  for (bool exited = false;;) {
    pollfd ready{.fd = ends[0], .events = POLLIN, .revents = 0};
    if (!exited && poll(&ready, 1, 100) <= 0) {
      int wstatus = 0;
      exited = waitpid(child, &wstatus, WNOHANG) == child;
      if (exited) {
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        ASSERT_TRUE(setNonBlocking(ends[0], true));
      }
      continue;
    }
    const ssize_t got = read(ends[0], piece.data(), piece.size());
    if (got <= 0) {
      ASSERT_TRUE(exited) << "a read failed while the program ran";
      break;
    }
    out.append(piece.data(), static_cast<std::size_t>(got));
    if (!exited) pauseFor(1);
  }
  EXPECT_EQ(status, 0);
  EXPECT_PRED_FORMAT2(sameText, out, picture);
  EXPECT_EQ(textOf(readFile(directory.file("err"))), banner() + progress(4000, 2000, 4000, 2000));
  EXPECT_TRUE(isNonBlocking(ends[1])) << "the caller's flags are left as they were";
  close(ends[0]);
  close(ends[1]);
}

// ------------------------------------------------------------- failing reads

// A pseudo-terminal's master side, once its other side is closed, hands over
// what was written there and then fails every read with EIO: a read that
// fails part way through the image's data. Both conversions end with the
// load message, after the progress line, and leave standard output empty.
TEST(FailingReads, AReadThatFailsPartWayEndsWithTheLoadMessageAndNoPicture) {
  const Bytes image = makePcx(stripes(16, 8));
  const Bytes cut(image.begin(), image.begin() + 128 + 5);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--mix"}, {"--mix=50", "-i"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    // Raw, so that every byte arrives as written.
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    ASSERT_EQ(write(slave, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
    close(slave);

    const TempDir directory;
    const int out = outputFile(directory, "out");
    const int err = outputFile(directory, "err");
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-", "16", "8"});
    const pid_t child = startInktyper(arguments, master, out, err);
    ASSERT_GT(child, 0);
    close(out);
    close(err);
    EXPECT_EQ(exitStatusOf(child), 1);
    close(master);
    EXPECT_EQ(textOf(readFile(directory.file("out"))), "");
    EXPECT_EQ(textOf(readFile(directory.file("err"))),
              banner() + progress(16, 8, 16, 8) + "Could not read image into internal buffer");
  }
}

// ------------------------------------------------------- names on a terminal

// A name holding an escape sequence, a tab, DEL, a newline and a byte above
// 0x7F; and one too long to complete, shown as typed, whose escapes fall on
// either side of where a copy of it would be cut.
const std::string kHostileName = "a\x1b]0;owned\x07\t\x7f\n\xe9z";
const std::string kShownName = "a?]0;owned????\xe9z";
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}
const std::string kLongName = repeated("\x1b[1m" + std::string(96, 'n') + "\x1b[0m", 50);
const std::string kShownLongName = repeated("?[1m" + std::string(96, 'n') + "?[0m", 50);
// A file in nested folders whose path is longer than a terminal's copy of a
// name holds (1023 bytes): the message goes on once, after the whole name.
const std::string kNestedName = repeated(std::string(200, 'f') + "\x1b/", 6) + "x";
const std::string kShownNestedName = repeated(std::string(200, 'f') + "?/", 6) + "x";

struct NameCase {
  const char* what;
  std::string name;            // as typed, in a fresh directory
  std::string shown;           // as a terminal shows it
  std::string extension;       // what completion adds
  std::optional<Bytes> bytes;  // the file's content; none: no file there
  std::string before;          // the message around the name
  std::string after;
};

std::vector<NameCase> nameCases() {
  PcxFields colour = monoFields(8, 2);
  colour.bitsPerPixel = 8;
  const std::string notMono = " is not a black and white image.\nCannot convert color images.\n";
  // The bytes of a name in three pieces short enough to complete: those
  // below 0x20 and 0x7F shown as '?', the blank and those from 0x80 as typed.
  const auto bytesFrom = [](int first, int last) {
    std::string typed;
    std::string shown;
    for (int byte = first; byte <= last; ++byte) {
      typed += static_cast<char>(byte);
      shown += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    return std::pair{typed, shown};
  };
  const auto [controls, controlsShown] = bytesFrom(0x01, 0x20);
  const auto [high, highShown] = bytesFrom(0x80, 0xBF);
  const auto [higher, higherShown] = bytesFrom(0xC0, 0xFF);
  return {
      {"no file at the name", kHostileName, kShownName, ".pcx", {}, "Unable to open ", ""},
      {"bytes up to the blank and 0x7F",
       controls + "\x7f",
       controlsShown + "?",
       ".pcx",
       {},
       "Unable to open ",
       ""},
      {"bytes 0x80 to 0xBF", high, highShown, ".pcx", {}, "Unable to open ", ""},
      {"bytes 0xC0 to 0xFF", higher, higherShown, ".pcx", {}, "Unable to open ", ""},
      {"a name too long to complete", kLongName, kShownLongName, "", {}, "Unable to open ", ""},
      {"a file that is not PCX", kHostileName, kShownName, ".pcx", Bytes(10, 0x0A), "",
       " is not a valid .PCX image"},
      {"a colour file", kHostileName, kShownName, ".pcx", concat(pcxHeader(colour), Bytes(16, 0)),
       "", notMono},
      {"a file that is not PCX in nested folders", kNestedName, kShownNestedName, ".pcx",
       Bytes(10, 0x0A), "", " is not a valid .PCX image"},
      {"a colour file in nested folders", kNestedName, kShownNestedName, ".pcx",
       concat(pcxHeader(colour), Bytes(16, 0)), "", notMono},
  };
}

// Scripts that read the messages keep the exact name.
TEST(NamesInMessages, AreWrittenAsGivenWhenStandardErrorIsNoTerminal) {
  for (const NameCase& c : nameCases()) {
    SCOPED_TRACE(c.what);
    const TempDir directory;
    if (c.bytes) {
      const std::filesystem::path file = directory.file(c.name + c.extension);
      std::filesystem::create_directories(file.parent_path());
      ASSERT_TRUE(writeFile(file.string(), *c.bytes));
    }
    const ProcessResult result = runInktyperBinary({c.name}, directory.path());
    EXPECT_EQ(result.err, banner() + c.before + c.name + c.extension + c.after);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
}

// What a run with `arguments` in `directory` writes to a terminal as its
// standard error, byte for byte (output processing is off, so that a newline
// arrives as it was written), and its exit status; its standard output must
// stay empty.
std::string onATerminal(const std::vector<std::string>& arguments, const TempDir& directory,
                        int& status) {
  status = -1;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(terminal, 0);
  termios mode{};
  EXPECT_EQ(tcgetattr(terminal, &mode), 0);
  mode.c_oflag = 0;
  EXPECT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = outputFile(directory, "out");
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  const pid_t child = startInktyper(arguments, in, out, terminal);
  EXPECT_GT(child, 0);
  close(in);
  close(out);
  close(terminal);
  // Read as it comes; once the program's end of the terminal, the last one,
  // is closed, the reads fail.
  std::string shown;
  char piece[4096];
  for (ssize_t got = 0; (got = read(master, piece, sizeof piece)) > 0;)
    shown.append(piece, static_cast<std::size_t>(got));
  close(master);
  status = exitStatusOf(child);
  EXPECT_EQ(textOf(readFile(directory.file("out"))), "");
  return shown;
}

TEST(NamesInMessages, ShowEachControlByteAsAQuestionMarkOnATerminal) {
  ASSERT_FALSE(banner().empty());
  for (const NameCase& c : nameCases()) {
    SCOPED_TRACE(c.what);
    const TempDir directory;
    if (c.bytes) {
      const std::filesystem::path file = directory.file(c.name + c.extension);
      std::filesystem::create_directories(file.parent_path());
      ASSERT_TRUE(writeFile(file.string(), *c.bytes));
    }
    int status = -1;
    const std::string shown = onATerminal({directory.file(c.name)}, directory, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(shown, banner() + c.before + directory.file(c.shown) + c.extension + c.after);
  }
}

// An unknown option and an unknown --mix level are shown as a name is: as
// typed elsewhere, each control byte a '?' on a terminal.
TEST(NamesInMessages, UnknownOptionsAndLevelsShowTheirControlBytesAsANameDoes) {
  const struct {
    std::string typed, before, after;
  } cases[] = {
      {"--", "inktyper: unknown option '--", "' (inktyper --help lists them)\n"},
      {"--mix=", "Unknown --mix level '", "': use line, dither or a percentage from 0 to 100\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const TempDir directory;
    const ProcessResult plain = runInktyperBinary({c.typed + kHostileName}, directory.path());
    EXPECT_EQ(plain.err, c.before + kHostileName + c.after);
    EXPECT_EQ(plain.status, 1);
    int status = -1;
    EXPECT_EQ(onATerminal({c.typed + kHostileName}, directory, status),
              c.before + kShownName + c.after);
    EXPECT_EQ(status, 1);
  }
}

// ------------------------------------------------------ calls cut by signals

volatile std::sig_atomic_t caughtSignals = 0;

// SIGALRM every 5 ms for the object's life, caught by a handler installed
// without SA_RESTART: a blocking call the signal lands in fails with EINTR.
class Interruptions {
 public:
  Interruptions() {
    struct sigaction action {};
    action.sa_handler = [](int) { caughtSignals = caughtSignals + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &saved_);
    caughtSignals = 0;
    const itimerval every{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interruptions() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;

  static int caught() { return caughtSignals; }

 private:
  struct sigaction saved_ {};
};

// Lends the file buffer for a test and gives the previous one back after.
class LentFileBuffer {
 public:
  explicit LentFileBuffer(std::uint16_t length) : bytes_(length) {
    getFileBuffer(saved_, savedLength_);
    setFileBuffer(bytes_.data(), length);
  }
  ~LentFileBuffer() { setFileBuffer(saved_, savedLength_); }
  LentFileBuffer(const LentFileBuffer&) = delete;
  LentFileBuffer& operator=(const LentFileBuffer&) = delete;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint8_t* saved_ = nullptr;
  std::uint16_t savedLength_ = 0;
};

// A named pipe opens only once its writer opens it, and its data come 200 ms
// later still: signals land in the open and in the read, which are made again.
TEST(InterruptedCalls, AnOpenAndAReadCutShortAreMadeAgain) {
  const Bytes image = makePcx(stripes(40, 30));
  const TempDir directory;
  const std::string fifo = directory.file("late.pcx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const LentFileBuffer buffer(10000);
  // A reader of our own, which never reads, so that the writer's open goes on
  // even when the source's open fails; the source's open still waits for it.
  struct Descriptor {
    int fd;
    ~Descriptor() { close(fd); }
  } const idleReader{open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  ASSERT_GE(idleReader.fd, 0);
  const WriterProcess writer([&] {
    pauseFor(200);
    const int fd = open(fifo.c_str(), O_WRONLY);
    pauseFor(200);
    writeSlowly(fd, image, 0);
    close(fd);
  });
  ByteSource source;
  Status opened = Status::ok;
  Status filled = Status::ok;
  int duringOpen = 0;
  int duringRead = 0;
  {
    const Interruptions signals;
    opened = source.openFile(fifo.c_str(), false);
    duringOpen = Interruptions::caught();
    if (opened == Status::ok) filled = source.fill(image.size() + 1);
    duringRead = Interruptions::caught() - duringOpen;
  }
  ASSERT_EQ(opened, Status::ok);
  ASSERT_EQ(filled, Status::ok);
  EXPECT_GT(duringOpen, 0) << "no signal landed in the open";
  EXPECT_GT(duringRead, 0) << "no signal landed in the read";
  EXPECT_TRUE(source.ended());
  EXPECT_EQ(Bytes(source.unread().begin(), source.unread().end()), image);
}

// Descriptor 0 is `fd` for the object's life; the one before is put back.
class OnStandardInput {
 public:
  explicit OnStandardInput(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~OnStandardInput() {
    if (saved_ < 0) {
      close(STDIN_FILENO);
      return;
    }
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  OnStandardInput(const OnStandardInput&) = delete;
  OnStandardInput& operator=(const OnStandardInput&) = delete;

 private:
  int saved_;
};

// Standard input left non-blocking, its data 200 ms late: signals land in
// the wait for them, which goes on waiting.
TEST(InterruptedCalls, AWaitForDataCutShortGoesOnWaiting) {
  const Bytes image = makePcx(stripes(40, 30));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_TRUE(setNonBlocking(ends[0], true));
  const LentFileBuffer buffer(10000);
  const OnStandardInput input(ends[0]);
  close(ends[0]);
  Status opened = Status::ok;
  Status filled = Status::ok;
  int caught = 0;
  ByteSource source;
  {
    const WriterProcess writer([&] {
      pauseFor(200);
      writeSlowly(ends[1], image, 0);
    });
    close(ends[1]);
    const Interruptions signals;
    opened = source.openStandardInput();
    if (opened == Status::ok) filled = source.fill(image.size() + 1);
    caught = Interruptions::caught();
  }
  ASSERT_EQ(opened, Status::ok);
  ASSERT_EQ(filled, Status::ok);
  EXPECT_GT(caught, 0) << "no signal landed in the wait";
  EXPECT_TRUE(source.ended());
  EXPECT_EQ(Bytes(source.unread().begin(), source.unread().end()), image);
}

// The picture's writes to a full pipe, whose reader starts 200 ms late: a
// signal lands while nothing has been taken, and in writes taken in part,
// or, when the pipe is left non-blocking, in the waits for room.
TEST(InterruptedCalls, WritesOfThePictureCutShortAreMadeAgain) {
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    const std::vector<std::string> rows = stripes(1000, 400);
    const TempDir directory;
    ASSERT_TRUE(writeFile(directory.file("wide.pcx"), makePcx(rows)));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // Full before the run, so that the first write waits.
    ASSERT_TRUE(setNonBlocking(ends[1], true));
    std::size_t before = 0;
    const std::vector<char> filler(4096, 'f');
    for (ssize_t wrote = 0; (wrote = write(ends[1], filler.data(), filler.size())) > 0;)
      before += static_cast<std::size_t>(wrote);
    // Left non-blocking, the pipe is waited on for room.
    ASSERT_TRUE(setNonBlocking(ends[1], nonBlocking));
    ASSERT_GT(before, 0u);

    std::FILE* const out = fdopen(ends[1], "w");
    std::FILE* const err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    const auto buffers = std::make_unique<RunBuffers>();
    const std::string image = directory.file("wide.pcx");
    const char* const argv[] = {"inktyper", image.c_str()};
    const std::string received = directory.file("received");
    int status = -1;
    int caught = 0;
    {
      const WriterProcess reader([&] {
        close(ends[1]);
        pauseFor(200);
        Bytes bytes;
        std::vector<std::uint8_t> piece(65536);
        for (ssize_t got = 0; (got = read(ends[0], piece.data(), piece.size())) > 0;)
          bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
        writeFile(received, bytes);
      });
      close(ends[0]);
      // The run lends the kit its own file buffer; the one before is given back.
      std::uint8_t* lent = nullptr;
      std::uint16_t lentLength = 0;
      getFileBuffer(lent, lentLength);
      {
        const Interruptions signals;
        status = runInktyper(2, argv, *buffers, out, err);
        caught = Interruptions::caught();
      }
      setFileBuffer(lent, lentLength);
      std::fclose(out);  // the reader's end of the picture
      std::fclose(err);
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(caught, 0) << "no signal landed in a write";
    const std::string text = textOf(readFile(received));
    ASSERT_GE(text.size(), before);
    EXPECT_EQ(text.substr(0, before), std::string(before, 'f'));
    EXPECT_PRED_FORMAT2(sameText, std::string_view(text).substr(before), pictureOf(rows));
  }
}

}  // namespace
}  // namespace inktyper::testing
