// The scan-line decoder, which takes coded data in bulk, held to a decoding
// that takes one byte at a time, kept here, over random streams: literal
// spans of every length around count bytes, runs across scan lines and
// refills, count bytes at a refill's last byte, counts of 0, stored lines,
// and data that end anywhere. Every way of finding count bytes the host can
// run is held to the same results.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/cpu.h"
#include "imaging/imaging.h"
#include "imaging/pcx.h"
#include "imaging/runs.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/status_print.h"

namespace inktyper {

namespace {

using inktyper::testing::Bytes;
using inktyper::testing::TempDir;

constexpr std::uint8_t kUntouched = 0x5A;

// What a sink was handed: each line's room as it stood at its end, and how
// many bytes the decoder said it wrote there.
struct Line {
  Bytes room;
  std::uint32_t written = 0;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
  *out << "written " << line.written << " of " << line.room.size();
}

// Hands out rooms of `kept` bytes that start as kUntouched, one line at a
// time and in order.
class RecordingSink final : public ScanLineSink {
 public:
  explicit RecordingSink(std::uint32_t kept) : kept_(kept) {}
  std::uint8_t* lineStart(std::uint32_t line) override {
    EXPECT_EQ(line, lines.size()) << "lines start in order, each once";
    EXPECT_FALSE(open_) << "a line starts only after the one before ended";
    lines.push_back({Bytes(kept_, kUntouched), 0});
    open_ = true;
    return lines.back().room.data();
  }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    EXPECT_TRUE(open_);
    EXPECT_EQ(line + 1, lines.size());
    lines.back().written = written;
    open_ = false;
  }
  std::vector<Line> lines;

 private:
  std::uint32_t kept_;
  bool open_ = false;
};

// Checks what a span sink is promised (every span and run at least one byte,
// none past the kept bytes, a line ended with what it was handed) and passes
// them on to the lines of `sink`.
class CheckedSpans final {
 public:
  CheckedSpans(ScanLineSink& sink, std::uint32_t kept) : lines_(sink), kept_(kept) {}
  void literal(std::uint32_t column, const std::uint8_t* bytes, std::uint32_t count) {
    take(column, count);
    std::memcpy(room() + column, bytes, count);
  }
  void run(std::uint32_t column, std::uint8_t value, std::uint32_t count) {
    take(column, count);
    ++runs;
    std::memset(room() + column, value, count);
  }
  void lineEnd(std::uint32_t line, std::uint32_t written) {
    EXPECT_EQ(written, at_) << "line " << line;
    if (room_ == nullptr) lines_.lineStart(line);
    lines_.lineEnd(line, written);
    room_ = nullptr;
    line_ = line + 1;
    at_ = 0;
  }
  std::size_t runs = 0;

 private:
  void take(std::uint32_t column, std::uint32_t count) {
    ASSERT_GE(count, 1u);
    ASSERT_EQ(column, at_) << "spans come in the order of their bytes";
    ASSERT_LE(at_ + count, kept_) << "a span stays inside its line's kept bytes";
    at_ += count;
  }
  // The line's room, asked for at its first span.
  std::uint8_t* room() {
    if (room_ == nullptr) room_ = lines_.lineStart(line_);
    return room_;
  }
  ScanLineSink& lines_;
  std::uint32_t kept_;
  std::uint8_t* room_ = nullptr;
  std::uint32_t line_ = 0;
  std::uint32_t at_ = 0;
};

// A sink that takes copies of lines, for the span decoder as a template:
// checks each piece's column, expands the pieces into the lines of `sink`
// and each copy into a line of its own, the bytes of the line before.
class CopiedLines final {
 public:
  CopiedLines(RecordingSink& sink, std::uint32_t kept) : sink_(sink), checked_(sink, kept) {}
  void literal(std::uint32_t column, const std::uint8_t* bytes, std::uint32_t count) {
    EXPECT_EQ(column, at_);
    at_ += count;
    checked_.literal(column, bytes, count);
  }
  void run(std::uint32_t column, std::uint8_t value, std::uint32_t count) {
    EXPECT_EQ(column, at_);
    at_ += count;
    checked_.run(column, value, count);
  }
  void copiesFollow(std::uint32_t copies) {
    EXPECT_GE(copies, 1u);
    copies_ = copies;
  }
  void lineEnd(std::uint32_t line, std::uint32_t written) {
    checked_.lineEnd(line, written);
    at_ = 0;
    for (std::uint32_t k = 1; k <= copies_; ++k) {
      const Bytes before = sink_.lines.back().room;
      if (written != 0) checked_.literal(0, before.data(), written);
      checked_.lineEnd(line + k, written);
    }
    copiesTaken += copies_;
    copies_ = 0;
  }
  std::size_t copiesTaken = 0;

 private:
  RecordingSink& sink_;
  CheckedSpans checked_;
  std::uint32_t at_ = 0;
  std::uint32_t copies_ = 0;
};

// A sink of copies that asks for each line with copies once more: the
// spans handed over again, from the line's first column, make the line's
// bytes again, before its lineEnd; then the line and its copies go on as
// CopiedLines takes them.
class ReplayedLines final {
 public:
  ReplayedLines(RecordingSink& sink, std::uint32_t kept) : copied_(sink, kept) {}
  void literal(std::uint32_t column, const std::uint8_t* bytes, std::uint32_t count) {
    if (!replaying_) copied_.literal(column, bytes, count);
    EXPECT_EQ(column, at_);
    at_ += count;
    (replaying_ ? again_ : first_)
        .insert((replaying_ ? again_ : first_).end(), bytes, bytes + count);
  }
  void run(std::uint32_t column, std::uint8_t value, std::uint32_t count) {
    if (!replaying_) copied_.run(column, value, count);
    EXPECT_EQ(column, at_);
    at_ += count;
    (replaying_ ? again_ : first_).insert((replaying_ ? again_ : first_).end(), count, value);
  }
  bool copiesFollow(std::uint32_t copies) {
    copied_.copiesFollow(copies);
    replaying_ = true;
    at_ = 0;
    return true;
  }
  void lineEnd(std::uint32_t line, std::uint32_t written) {
    if (replaying_) {
      EXPECT_EQ(again_, first_) << "line " << line;
      ++replayed;
    }
    replaying_ = false;
    at_ = 0;
    first_.clear();
    again_.clear();
    copied_.lineEnd(line, written);
  }
  std::size_t replayed = 0;

 private:
  CopiedLines copied_;
  bool replaying_ = false;
  std::uint32_t at_ = 0;
  Bytes first_;
  Bytes again_;
};

// The byte-at-a-time decoding: every decoded byte in order, then cut into
// lines; a count byte without its value ends the data. The line after the
// last whole one is started, and ended with what it got, none at all too.
std::vector<Line> referenceDecode(const Bytes& data, bool coded, std::uint32_t bytesPerLine,
                                  std::uint32_t lines, std::uint32_t keptBytes) {
  const std::uint64_t wanted = std::uint64_t{bytesPerLine} * lines;
  Bytes stream;
  for (std::size_t at = 0; at < data.size() && stream.size() < wanted;) {
    std::uint8_t value = data[at++];
    std::size_t run = 1;
    if (coded && value >= 0xC0) {
      if (at == data.size()) break;
      run = value & 0x3Fu;
      value = data[at++];
    }
    stream.insert(stream.end(), run, value);
  }
  const std::uint32_t kept = std::min(bytesPerLine, keptBytes);
  std::vector<Line> result;
  if (bytesPerLine == 0) return result;
  for (std::uint32_t line = 0; line < lines; ++line) {
    const std::uint64_t from = std::uint64_t{line} * bytesPerLine;
    Line decoded{Bytes(kept, kUntouched), 0};
    const auto have =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kept, stream.size() - from));
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(from), have, decoded.room.begin());
    decoded.written = have;
    result.push_back(decoded);
    if (stream.size() - from < bytesPerLine) break;
  }
  return result;
}

// Coded data of about `tokens` tokens: literal spans of 0-100 bytes, each
// followed by a count byte of any count (0 among them) and any value.
Bytes randomCoded(std::mt19937& random, std::size_t tokens) {
  Bytes coded;
  std::uniform_int_distribution<int> span(0, 100);
  std::uniform_int_distribution<int> literal(0, 0xBF);
  std::uniform_int_distribution<int> anyByte(0, 0xFF);
  std::uniform_int_distribution<int> count(0, 63);
  for (std::size_t k = 0; k < tokens; ++k) {
    // Short spans most of the time, as real pages have, any length often.
    const int length = k % 3 == 0 ? span(random) : span(random) % 4;
    for (int i = 0; i < length; ++i) coded.push_back(static_cast<std::uint8_t>(literal(random)));
    coded.push_back(static_cast<std::uint8_t>(0xC0 | count(random)));
    coded.push_back(static_cast<std::uint8_t>(anyByte(random)));
  }
  return coded;
}

// Coded data as photographs have them, about `bytes` long: literals, each
// one of 0xC0 or more (and now and then one below) coded as a run of one,
// runs of two often and runs of 0-63 now and then, all of any value.
Bytes photoCoded(std::mt19937& random, std::size_t bytes) {
  Bytes coded;
  std::uniform_int_distribution<int> anyByte(0, 0xFF);
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<int> count(0, 63);
  while (coded.size() < bytes) {
    const int token = kind(random);
    const auto value = static_cast<std::uint8_t>(anyByte(random));
    if (token < 12) {
      coded.push_back(0xC2);
    } else if (token < 15) {
      coded.push_back(static_cast<std::uint8_t>(0xC0 | count(random)));
    } else if (value >= 0xC0 || value % 16 == 0) {
      coded.push_back(0xC1);
    }
    coded.push_back(value);
  }
  return coded;
}

struct Shape {
  std::uint16_t bytesPerLine;
  std::uint32_t lines;
  std::uint32_t keptBytes;
};

Bytes fileOf(const Shape& shape, const Bytes& data, bool coded) {
  testing::PcxFields fields = testing::monoFields(8 * shape.bytesPerLine, 1);
  fields.bytesPerLine = shape.bytesPerLine;
  fields.encoding = coded ? 1 : 0;
  return testing::concat(testing::pcxHeader(fields), data);
}

// The ways of finding count bytes this host runs.
std::vector<CountSearch> runnableWays() {
  std::vector<CountSearch> ways;
  for (const CountSearch way : {CountSearch::words, CountSearch::avx2, CountSearch::avx512})
    if (pickCountSearch(way)) ways.push_back(way);
  pickCountSearch(CountSearch::fastest);
  return ways;
}

std::string nameOf(CountSearch way) {
  switch (way) {
    case CountSearch::fastest:
      return "fastest";
    case CountSearch::words:
      return "words";
    case CountSearch::avx2:
      return "avx2";
    case CountSearch::avx512:
      return "avx512";
  }
  return "?";
}

class BulkDecoder : public ::testing::Test {
 protected:
  void SetUp() override { getFileBuffer(savedBuffer_, savedLength_); }
  void TearDown() override {
    setFileBuffer(savedBuffer_, savedLength_);
    pickCountSearch(CountSearch::fastest);
  }

  // Decodes `file` from memory, and from a file through buffers of each
  // length in `refills`, by every way; each must give `expected`.
  void expectEveryWay(const Bytes& file, const Shape& shape, const std::vector<Line>& expected,
                      const std::vector<std::uint16_t>& refills) {
    const std::string path = dir_.file("stream.pcx");
    ASSERT_TRUE(testing::writeFile(path, file));
    const ScanLineShape sinkShape{shape.lines, shape.keptBytes};
    for (const CountSearch way : ways_) {
      SCOPED_TRACE("way " + nameOf(way));
      ASSERT_TRUE(pickCountSearch(way));
      RecordingSink inMemory(std::min<std::uint32_t>(shape.bytesPerLine, shape.keptBytes));
      ASSERT_EQ(decodePcxLines(std::span<const std::uint8_t>(file), sinkShape, inMemory),
                Status::ok);
      ASSERT_EQ(inMemory.lines, expected) << "from memory";
      // Lines for the shade readers, which have a way of their own.
      RecordingSink shadeInMemory(std::min<std::uint32_t>(shape.bytesPerLine, shape.keptBytes));
      ASSERT_EQ(decodePcxLines(std::span<const std::uint8_t>(file), sinkShape, shadeInMemory,
                               PcxDepths::every),
                Status::ok);
      ASSERT_EQ(shadeInMemory.lines, expected) << "shade lines from memory";
      for (const std::uint16_t refill : refills) {
        SCOPED_TRACE("buffer of " + std::to_string(refill));
        std::vector<std::uint8_t> buffer(refill);
        setFileBuffer(buffer.data(), refill);
        for (const PcxDepths depths : {PcxDepths::oneBit, PcxDepths::every}) {
          ByteSource source;
          ASSERT_EQ(source.openFile(path.c_str(), true), Status::ok);
          RecordingSink fromFile(std::min<std::uint32_t>(shape.bytesPerLine, shape.keptBytes));
          ASSERT_EQ(decodePcxLines(source, sinkShape, fromFile, depths), Status::ok);
          ASSERT_EQ(fromFile.lines, expected) << (depths == PcxDepths::every ? "shade lines" : "");
        }
      }
    }
    // Spans and runs, expanded into the same lines.
    const std::uint32_t kept = std::min<std::uint32_t>(shape.bytesPerLine, shape.keptBytes);
    RecordingSink inMemory(kept);
    CheckedSpans spans(inMemory, kept);
    ASSERT_EQ(decodeSpansOf(std::span<const std::uint8_t>(file), sinkShape, spans), Status::ok);
    ASSERT_EQ(inMemory.lines, expected) << "spans from memory";
    for (const std::uint16_t refill : refills) {
      SCOPED_TRACE("spans through a buffer of " + std::to_string(refill));
      std::vector<std::uint8_t> buffer(refill);
      setFileBuffer(buffer.data(), refill);
      ByteSource source;
      ASSERT_EQ(source.openFile(path.c_str(), true), Status::ok);
      RecordingSink fromFile(kept);
      CheckedSpans fileSpans(fromFile, kept);
      ASSERT_EQ(decodeSpansOf(source, sinkShape, fileSpans), Status::ok);
      ASSERT_EQ(fromFile.lines, expected);
    }
    // Spans and runs to a sink that takes copies of lines.
    RecordingSink copiedInMemory(kept);
    CopiedLines copies(copiedInMemory, kept);
    ASSERT_EQ(decodeSpansOf(std::span<const std::uint8_t>(file), sinkShape, copies), Status::ok);
    ASSERT_EQ(copiedInMemory.lines, expected) << "copies from memory";
    copiesTaken_ = copies.copiesTaken;
    for (const std::uint16_t refill : refills) {
      SCOPED_TRACE("copies through a buffer of " + std::to_string(refill));
      std::vector<std::uint8_t> buffer(refill);
      setFileBuffer(buffer.data(), refill);
      ByteSource source;
      ASSERT_EQ(source.openFile(path.c_str(), true), Status::ok);
      RecordingSink fromFile(kept);
      CopiedLines fileCopies(fromFile, kept);
      ASSERT_EQ(decodeSpansOf(source, sinkShape, fileCopies), Status::ok);
      ASSERT_EQ(fromFile.lines, expected);
    }
    // Spans and runs to a sink that asks for each line with copies again.
    RecordingSink replayedInMemory(kept);
    ReplayedLines replays(replayedInMemory, kept);
    ASSERT_EQ(decodeSpansOf(std::span<const std::uint8_t>(file), sinkShape, replays), Status::ok);
    ASSERT_EQ(replayedInMemory.lines, expected) << "lines replayed from memory";
    EXPECT_EQ(replays.replayed == 0, copiesTaken_ == 0);
  }

  std::vector<CountSearch> ways_ = runnableWays();
  TempDir dir_;
  std::size_t copiesTaken_ = 0;  // by the last decoding from memory to a sink of copies

 private:
  std::uint8_t* savedBuffer_ = nullptr;
  std::uint16_t savedLength_ = 0;
};

TEST_F(BulkDecoder, WaysThisHostRunsIncludeTheWordAtATimeOne) {
  ASSERT_FALSE(ways_.empty());
  EXPECT_EQ(ways_.front(), CountSearch::words);
  EXPECT_TRUE(pickCountSearch(CountSearch::fastest));
}

// Random streams at many shapes, through every refill length from 128 to 200
// bytes (a count byte lands on a refill's last byte in many of them) and
// 10000, ending after the last line, at a random place, and right after a
// count byte.
TEST_F(BulkDecoder, RandomStreamsDecodeAsByteAtATime) {
  std::mt19937 random(20261224);
  std::vector<std::uint16_t> refills;
  for (std::uint16_t length = 128; length <= 200; ++length) refills.push_back(length);
  refills.push_back(10000);
  const Shape shapes[] = {
      {1, 3000, 1},   {2, 900, 2},    {7, 400, 7},    {64, 120, 64},   {65, 100, 40},
      {310, 40, 310}, {310, 40, 400}, {500, 12, 499}, {4000, 3, 4000}, {100, 50, 0},
  };
  for (const Shape& shape : shapes) {
    for (int trial = 0; trial < 3; ++trial) {
      Bytes coded = randomCoded(random, 1200);
      switch (trial) {
        case 1:  // ends at a random place, inside a span or a token
          coded.resize(std::uniform_int_distribution<std::size_t>(0, coded.size())(random));
          break;
        case 2: {  // ends right after a count byte
          std::size_t at = std::uniform_int_distribution<std::size_t>(0, coded.size() / 2)(random);
          while (coded[at] < 0xC0) ++at;
          coded.resize(at + 1);
          break;
        }
        default:
          break;
      }
      SCOPED_TRACE("line of " + std::to_string(shape.bytesPerLine) + ", " +
                   std::to_string(coded.size()) + " coded bytes, trial " + std::to_string(trial));
      const auto expected =
          referenceDecode(coded, true, shape.bytesPerLine, shape.lines, shape.keptBytes);
      if (trial == 0) {
        ASSERT_EQ(expected.size(), shape.lines) << "the data reach the last line";
      }
      expectEveryWay(fileOf(shape, coded, true), shape, expected,
                     trial == 0 ? refills : std::vector<std::uint16_t>{128, 10000});
    }
  }
}

// Photographs' data, runs of one and two among literals, at shapes of three
// and four planes' lines, runs crossing lines: whole, ending at a random
// place, right after a count byte, and stored as they stand.
TEST_F(BulkDecoder, RunsOfOneAmongLiteralsDecodeAsByteAtATime) {
  std::mt19937 random(20270102);
  const Shape shapes[] = {{3 * 501, 12, 3 * 501}, {4 * 97, 40, 4 * 97}, {3 * 64, 60, 3 * 64}};
  for (const Shape& shape : shapes) {
    for (int trial = 0; trial < 4; ++trial) {
      Bytes coded = photoCoded(random, std::size_t{shape.bytesPerLine} * shape.lines);
      if (trial == 1)
        coded.resize(std::uniform_int_distribution<std::size_t>(0, coded.size())(random));
      if (trial == 2) {
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, coded.size() / 2)(random);
        while (coded[at] < 0xC0) ++at;
        coded.resize(at + 1);
      }
      const bool stored = trial == 3;
      SCOPED_TRACE("line of " + std::to_string(shape.bytesPerLine) + ", trial " +
                   std::to_string(trial));
      expectEveryWay(
          fileOf(shape, coded, !stored), shape,
          referenceDecode(coded, !stored, shape.bytesPerLine, shape.lines, shape.keptBytes),
          {128, 191, 10000});
    }
  }
}

// Count bytes placed at every offset of the 64-byte pieces and at each
// refill's last byte, with runs that cross lines, values with the top bits set
// and counts of 0 and 1; and runs of one and two alone, as photographs have
// them.
TEST_F(BulkDecoder, CountBytesAtEveryPlaceOfAPieceAndARefill) {
  for (const bool shortRuns : {false, true}) {
    for (std::size_t gap = 0; gap <= 70; ++gap) {
      Bytes coded;
      for (std::size_t k = 0; coded.size() < 6000; ++k) {
        for (std::size_t i = 0; i < gap; ++i)
          coded.push_back(static_cast<std::uint8_t>((k + i) % 0xC0));
        coded.push_back(static_cast<std::uint8_t>(0xC0 | (shortRuns ? 1 + k % 2 : k * 13 % 64)));
        coded.push_back(static_cast<std::uint8_t>(0xC0 + k % 64));
      }
      const Shape shape{37, 400, 37};
      SCOPED_TRACE((shortRuns ? "runs of one and two after spans of " : "spans of ") +
                   std::to_string(gap));
      expectEveryWay(fileOf(shape, coded, true), shape,
                     referenceDecode(coded, true, shape.bytesPerLine, shape.lines, shape.keptBytes),
                     {static_cast<std::uint16_t>(128 + gap), 10000});
    }
  }
}

// Room for a file whose last byte lies just before a page that cannot be
// read: a read past the file's end faults, in every build.
class BytesBeforeAHole {
 public:
  explicit BytesBeforeAHole(std::size_t most)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        room_((most + page_ - 1) / page_ * page_),
        mapping_(mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0)) {
    if (mapping_ != MAP_FAILED &&
        mprotect(static_cast<std::uint8_t*>(mapping_) + room_, page_, PROT_NONE) != 0) {
      munmap(mapping_, room_ + page_);
      mapping_ = MAP_FAILED;
    }
  }
  ~BytesBeforeAHole() {
    if (mapping_ != MAP_FAILED) munmap(mapping_, room_ + page_);
  }
  BytesBeforeAHole(const BytesBeforeAHole&) = delete;
  BytesBeforeAHole& operator=(const BytesBeforeAHole&) = delete;

  bool ready() const { return mapping_ != MAP_FAILED; }
  // `bytes` copied so that they end at the hole.
  std::span<const std::uint8_t> place(const Bytes& bytes) {
    std::uint8_t* const at = static_cast<std::uint8_t*>(mapping_) + room_ - bytes.size();
    std::copy(bytes.begin(), bytes.end(), at);
    return {at, bytes.size()};
  }

 private:
  std::size_t page_;
  std::size_t room_;
  void* mapping_;
};

// The bulk ways read ahead of the byte they decode, 128 bytes for the AVX2
// way: coded data that end at every place of the last two pieces, with
// pieces of 64 bytes (literals alone) and of 65 (count bytes among them),
// decoded from memory that ends there. A way that reads one byte too many
// faults; each child decodes one way and exits 0 when every result matched.
TEST_F(BulkDecoder, ReadsNothingPastTheEndOfItsData) {
  std::mt19937 random(20270101);
  Bytes literals(600);  // pieces of 64 bytes
  for (std::size_t i = 0; i < literals.size(); ++i)
    literals[i] = static_cast<std::uint8_t>(i * 7 % 0xC0);
  // Count bytes after spans of every length up to 40 literals, so that a
  // piece's last token ends at every place of it.
  std::vector<Bytes> streams{literals};
  for (std::size_t gap = 0; gap <= 40; ++gap) {
    Bytes coded;
    for (std::size_t k = 0; coded.size() < 600; ++k) {
      for (std::size_t i = 0; i < gap; ++i)
        coded.push_back(static_cast<std::uint8_t>((k + i) % 0xC0));
      coded.push_back(static_cast<std::uint8_t>(0xC0 | (k * 13 % 64)));
      coded.push_back(static_cast<std::uint8_t>(0xC0 + k % 64));
    }
    streams.push_back(coded);
  }
  streams.push_back(randomCoded(random, 200));
  streams.push_back(photoCoded(random, 600));
  const Shape shape{4000, 1000, 4000};
  const ScanLineShape sinkShape{shape.lines, shape.keptBytes};
  BytesBeforeAHole memory(kPcxHeaderSize + 600);
  ASSERT_TRUE(memory.ready());
  for (const CountSearch way : ways_) {
    SCOPED_TRACE("way " + nameOf(way));
    EXPECT_EXIT(
        {
          if (!pickCountSearch(way)) std::_Exit(3);
          for (const Bytes& data : streams) {
            for (std::size_t length = 300; length <= 300 + 130; ++length) {
              const Bytes coded(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
              const std::span<const std::uint8_t> file = memory.place(fileOf(shape, coded, true));
              const auto expected =
                  referenceDecode(coded, true, shape.bytesPerLine, shape.lines, shape.keptBytes);
              for (const PcxDepths depths : {PcxDepths::oneBit, PcxDepths::every}) {
                RecordingSink sink(shape.keptBytes);
                if (decodePcxLines(file, sinkShape, sink, depths) != Status::ok ||
                    sink.lines != expected) {
                  std::fprintf(stderr, "%zu coded bytes decode wrongly\n", length);
                  std::_Exit(2);
                }
              }
            }
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Paper as encoders write it: long stretches of runs of one value, taken in
// bulk, broken by literals, runs of other values and counts of 0, at every
// phase against lines and refills; each stretch of one value comes as one
// run a line.
TEST_F(BulkDecoder, StretchesOfRunsOfOneValueDecodeAsByteAtATime) {
  std::mt19937 random(1200);
  std::uniform_int_distribution<int> count(0, 63);
  for (const std::uint8_t paper : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0xC3}}) {
    Bytes coded;
    for (std::size_t stretch = 0; coded.size() < 20000; ++stretch) {
      const std::size_t runs = stretch % 7 == 0 ? 200 : stretch % 40;
      for (std::size_t k = 0; k < runs; ++k) {
        coded.push_back(static_cast<std::uint8_t>(0xC0 | count(random)));
        coded.push_back(paper);
      }
      if (stretch % 3 == 0) coded.push_back(static_cast<std::uint8_t>(stretch % 0xC0));
      coded.push_back(static_cast<std::uint8_t>(0xC0 | (stretch % 64)));
      coded.push_back(static_cast<std::uint8_t>(stretch % 5 == 0 ? 0x5A : paper ^ 0x81));
    }
    for (const Shape shape : {Shape{1240, 100, 1240}, Shape{311, 300, 300}, Shape{9, 3000, 9}}) {
      SCOPED_TRACE("paper " + std::to_string(paper) + ", line of " +
                   std::to_string(shape.bytesPerLine));
      expectEveryWay(fileOf(shape, coded, true), shape,
                     referenceDecode(coded, true, shape.bytesPerLine, shape.lines, shape.keptBytes),
                     {128, 129, 10000});
    }
  }
}

// Lines coded each on its own and repeated, as enlarged and scanned pages
// are: a copy ends on the last line, at any place of a refill, before more
// copies than lines remain, and after a line whose run went on from the line
// before; kept bytes short of a line too.
TEST_F(BulkDecoder, LinesCodedAsTheLineBeforeAreCopies) {
  std::mt19937 random(24);
  std::uniform_int_distribution<int> anyByte(0, 0xFF);
  std::uniform_int_distribution<int> repeats(1, 6);
  for (const Shape shape : {Shape{40, 300, 40}, Shape{130, 120, 100}, Shape{3, 900, 3}}) {
    Bytes coded;
    for (std::size_t line = 0; line < 2 * shape.lines; ++line) {
      // A line of paper with a mark or two, coded within itself; before every
      // fifth, two lines of paper whose first run goes on into the second.
      Bytes pixels(shape.bytesPerLine, 0xFF);
      pixels[static_cast<std::size_t>(anyByte(random)) % pixels.size()] =
          static_cast<std::uint8_t>(anyByte(random));
      if (line % 3 == 0) pixels.back() = static_cast<std::uint8_t>(anyByte(random));
      Bytes one;
      for (std::size_t at = 0; at < pixels.size();) {
        std::size_t run = 1;
        while (at + run < pixels.size() && pixels[at + run] == pixels[at] && run < 63) ++run;
        if (run > 1 || pixels[at] >= 0xC0) one.push_back(static_cast<std::uint8_t>(0xC0 | run));
        one.push_back(pixels[at]);
        at += run;
      }
      if (line % 5 == 4) {
        for (std::uint32_t left = 2 * shape.bytesPerLine; left > 0;) {
          const std::uint32_t run = std::min<std::uint32_t>(left, 63);
          coded.push_back(static_cast<std::uint8_t>(0xC0 | run));
          coded.push_back(0xFF);
          left -= run;
        }
      }
      for (int k = repeats(random); k > 0; --k) coded.insert(coded.end(), one.begin(), one.end());
    }
    SCOPED_TRACE("line of " + std::to_string(shape.bytesPerLine));
    expectEveryWay(fileOf(shape, coded, true), shape,
                   referenceDecode(coded, true, shape.bytesPerLine, shape.lines, shape.keptBytes),
                   {128, 129, 150, 191, 10000});
    EXPECT_GT(copiesTaken_, shape.lines / 4) << "lines are passed over as copies";
  }
}

// Stored lines, Encoding 0: bytes from 0xC0 up stand for themselves.
TEST_F(BulkDecoder, StoredLinesAreTakenAsTheyStand) {
  std::mt19937 random(7);
  Bytes data(5000);
  for (std::uint8_t& byte : data)
    byte = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
  for (const Shape shape : {Shape{13, 300, 13}, Shape{13, 300, 8}, Shape{100, 80, 100}}) {
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{999}, data.size()}) {
      const Bytes stored(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
      SCOPED_TRACE(std::to_string(length) + " stored bytes");
      expectEveryWay(
          fileOf(shape, stored, false), shape,
          referenceDecode(stored, false, shape.bytesPerLine, shape.lines, shape.keptBytes),
          {128, 199, 10000});
    }
  }
}

}  // namespace

}  // namespace inktyper
