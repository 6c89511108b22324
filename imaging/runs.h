// The PCX run-length decoder: one state machine over a file's scan lines,
// with two forms of sink. A line sink (a ScanLineSink) is given each line's
// bytes, decoded a piece of 64 coded bytes at a time by the fastest way the
// host runs; any other sink is given each line's spans and runs as the file
// codes them, its calls made inline, so that a run of paper costs a span
// consumer a few instructions. readSpans hands a span consumer the lines of
// any reader: scaling includes this header for it, and so sees the decoder
// that readSpans inlines; the rest of the kit decodes through it, and makes
// bitmaps' rows of lines with BitmapLines.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "imaging/reader.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace inktyper {

// A byte with both top bits set is a count byte: its low six bits repeat the
// byte after it.
inline constexpr std::uint8_t kCountMark = 0xC0;
inline constexpr std::uint8_t kCountBits = 0x3F;

// How the scan lines of a checked PCX file are laid out.
struct PcxLines {
  std::uint32_t bytesPerLine = 0;  // of every plane of a line together
  bool coded = true;               // run-length coded, else stored as they stand
};

// Where a way of decoding pieces stopped.
struct Decoded {
  const std::uint8_t* in;  // the next coded byte
  std::uint8_t* out;       // the next staged byte
};

// Decodes whole pieces of coded data from `in` into `out`, blind to scan
// lines, while enough coded bytes are left for a piece and `out` is short of
// `stop`; it may store up to kPieceSpare bytes past `stop` and count from up
// to kPieceHead bytes before where it started.
using PieceWay = Decoded (*)(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out,
                             const std::uint8_t* stop);
inline constexpr std::size_t kPieceHead = 128;
inline constexpr std::size_t kPieceSpare = 2112;
// The way of the count search in use, which the host runs; lines of shade
// have a way of their own, so that the 1-bit lines' way stays as it is.
PieceWay pieceWay(bool shade);

namespace runs {

// Coded bytes looked at together for runs of one value: eight runs.
inline constexpr std::size_t kRunBlock = 16;

// Whether the 16 coded bytes at `in` are 8 runs of `value` (each a count
// byte, then the value), and if so the bytes they make; else 0.
inline std::uint32_t runsOfOneValue(const std::uint8_t* in, std::uint8_t value) {
#if defined(__x86_64__)
  // Count bytes at the even places: with their count bits set to ones they
  // read 0xFF, and the odd places read the value.
  const __m128i countBits = _mm_set1_epi16(kCountBits);
  const __m128i expected = _mm_set1_epi16(static_cast<short>(0x00FF | value << 8));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, countBits), expected)) != 0xFFFF)
    return 0;
  const __m128i made = _mm_sad_epu8(_mm_and_si128(bytes, countBits), _mm_setzero_si128());
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(made) +
                                    _mm_cvtsi128_si32(_mm_srli_si128(made, 8)));
#else
  std::uint32_t made = 0;
  bool same = true;
  for (std::size_t i = 0; i < kRunBlock; i += 2) {
    same = same && (in[i] & kCountMark) == kCountMark && in[i + 1] == value;
    made += in[i] & kCountBits;
  }
  return same ? made : 0;
#endif
}

// The staging area of the line form: decoded bytes on their way to the
// lines, with room before for where a way of decoding pieces counts from and
// room after the stop for what the last piece and the wide stores put past it.
struct Stage {
  static constexpr std::size_t kBytes = 4096;
  std::array<std::uint8_t, kPieceHead + kBytes + kPieceSpare> bytes;
};
struct NoStage {};

}  // namespace runs

// Decodes the image data that follow a PCX header into `Sink`, one scan line
// after another. Runs are not broken at the end of a scan line: a run that
// passes it goes on at the start of the next. Stored data are the scan lines'
// bytes as they stand. Each scan line is bytesPerLine bytes; the bytes past
// the kept ones are dropped. A line with no bytes completes without data; a
// count byte at the end of one feed waits for its value in the next.
//
// A line sink gets each line's room from lineStart and its end from lineEnd;
// a shorter line leaves the rest of the room as it was. Coded data go to it
// through a staging area by pieces, the last bytes of a feed one token at a
// time, so the sink sees no byte it was not given.
//
// Any other sink takes each piece with the column (byte of its line) it
// starts at: run(column, value, count), literal(column, bytes, count) and
// lineEnd(line, written). Literal bytes are handed over where they lie in the
// data, one token at a time when coded and a line at a time when stored; each
// run as its value and length, split at line ends. A run of 63 followed by
// runs of its value within its line, sixteen coded bytes of them at a time,
// is handed over as one, as paper is coded. A span sink that also takes
// copiesFollow(copies) is told, just before the lineEnd of a coded line, that
// the `copies` lines after it are coded byte for byte as it is; they are
// passed over, and that lineEnd stands for them too. Scanners and
// enlargements repeat lines, and paper is a line coded as the one before it:
// such a line costs a comparison of its coded bytes. A sink whose
// copiesFollow returns true there is handed the line's spans and runs once
// more, from its first column, before that lineEnd.
template <class Sink>
class RunLengthDecoder {
  static constexpr bool kLines = std::is_base_of_v<ScanLineSink, Sink>;

 public:
  RunLengthDecoder(Sink& sink, ScanLineShape shape, PcxLines layout, bool shade = false)
      : sink_(sink),
        coded_(layout.coded),
        lines_(shape.lines),
        bytesPerLine_(layout.bytesPerLine),
        kept_(std::min<std::uint32_t>(layout.bytesPerLine, shape.keptBytes)),
        row_(layout.bytesPerLine == 0 ? shape.lines : 0) {
    if constexpr (kLines) {
      if (coded_) pieces_ = pieceWay(shade);
      if (!done()) room_ = sink_.lineStart(0);
    } else {
      static_cast<void>(shade);
    }
  }

  bool done() const { return row_ >= lines_; }

  // Ends the line the data stopped inside, with the bytes it got.
  void finish() {
    if (!done()) sink_.lineEnd(row_, std::min(column_, kept_));
  }

  // Lines the data reached, the last perhaps in part, once finished.
  std::uint32_t linesReached() const {
    if (done()) return lines_;
    return row_ + (column_ != 0 ? 1u : 0u);
  }

  void feed(std::span<const std::uint8_t> data) {
    const std::uint8_t* in = data.data();
    const std::uint8_t* const end = in + data.size();
    if (!coded_) {
      while (in != end && !done()) in = storedBytes(in, end);
      return;
    }
    if constexpr (kLines) {
      feedPieces(in, end);
    } else {
      feedTokens(in, end, data.size());
    }
  }

 private:
  static constexpr bool kTakesCopies = requires(Sink & sink) {
    sink.copiesFollow(std::uint32_t{});
  };
  static constexpr bool kReplaysLines = requires(Sink & sink) {
    { sink.copiesFollow(std::uint32_t{}) } -> std::same_as<bool>;
  };

  // ------------------------------------------------------------ line form

  // Consumes coded bytes until they run out or the last row is complete.
  void feedPieces(const std::uint8_t* in, const std::uint8_t* end) {
    while (in != end && !done()) {
      std::uint8_t* out = stageStart();
      // No more is staged than the lines still want, so that a feed which
      // completes the image decodes little past it.
      const std::uint64_t wanted = std::uint64_t{lines_ - row_} * bytesPerLine_ - column_;
      std::uint8_t* const stop = out + std::min<std::uint64_t>(runs::Stage::kBytes, wanted);
      if (pendingCount_) {
        pendingCount_ = false;
        std::memset(out, *in++, pendingRun_);
        out += pendingRun_;
      }
      const Decoded pieces = pieces_(in, end, out, stop);
      out = pieces.out;
      in = decodeTail(pieces.in, end, out, stop);
      place(static_cast<std::size_t>(out - stageStart()));
    }
  }

  std::uint8_t* stageStart() { return stage_.bytes.data() + kPieceHead; }

  // Decodes the last coded bytes of a feed, fewer than a piece reads, one
  // token at a time and exactly; a count byte at the very end waits.
  const std::uint8_t* decodeTail(const std::uint8_t* in, const std::uint8_t* end,
                                 std::uint8_t*& out, const std::uint8_t* stop) {
    while (in != end && out < stop) {
      std::uint8_t value = *in++;
      std::uint32_t run = 1;
      if ((value & kCountMark) == kCountMark) {
        run = value & kCountBits;
        if (in == end) {
          pendingCount_ = true;
          pendingRun_ = run;
          break;
        }
        value = *in++;
      }
      std::memset(out, value, run);
      out += run;
    }
    return in;
  }

  // Hands the first `staged` bytes of the staging area to the lines, from
  // where the current line stands; what is left once the last line is done
  // is dropped.
  void place(std::size_t staged) {
    const std::uint8_t* from = stageStart();
    while (staged > 0 && !done()) {
      const auto piece =
          static_cast<std::uint32_t>(std::min<std::size_t>(staged, bytesPerLine_ - column_));
      if (column_ < kept_) std::memcpy(room_ + column_, from, std::min(piece, kept_ - column_));
      column_ += piece;
      from += piece;
      staged -= piece;
      if (column_ == bytesPerLine_) nextLine();
    }
  }

  // ------------------------------------------------------------ span form

  void feedTokens(const std::uint8_t* in, const std::uint8_t* const end, std::size_t size) {
    // A line's coded bytes are compared only within one feed.
    lineStart_ = column_ == 0 && !pendingCount_ ? in : nullptr;
    if (in != end && pendingCount_ && !done()) {
      pendingCount_ = false;
      addRun(*in++, pendingRun_);
    }
    if (done()) return;
    // The column in a local while nothing but the sink's inside calls runs,
    // which cannot reach it.
    std::uint32_t column = column_;
    const std::uint32_t kept = kept_;
    // Two bytes at least in the loop: a count byte's value is always there.
    const std::uint8_t* const lastByte = size >= 2 ? end - 1 : in;
    while (in < lastByte) {
      const std::uint8_t token = *in;
      if ((token & kCountMark) != kCountMark) {
        ++in;
        if (column + 1 < kept) {
          sink_.literal(column, in - 1, 1);
          ++column;
          continue;
        }
        if constexpr (kTakesCopies) {
          if (column + 1 == bytesPerLine_) {
            if (column < kept) sink_.literal(column, in - 1, 1);
            in = endLineOnToken(in, end);
            if (done()) return;
            column = 0;
            continue;
          }
        }
        column_ = column;
        addLiteral(in - 1);
        if (done()) return;
        column = column_;
        continue;
      }
      const std::uint8_t value = in[1];
      // A byte with both top bits set, coded as a run of one: handed over
      // without the checks a longer run needs.
      if (token == (kCountMark | 1) && column + 1 < kept) {
        in += 2;
        sink_.run(column, value, 1);
        ++column;
        continue;
      }
      std::uint32_t count = token & kCountBits;
      in += 2;
      // Paper is runs of 63 after runs of 63 of one value: taken sixteen
      // coded bytes at a time, as far as the line goes.
      if (count == kCountBits) {
        while (end - in >= static_cast<std::ptrdiff_t>(runs::kRunBlock)) {
          const std::uint32_t more = runs::runsOfOneValue(in, value);
          if (more == 0 || column + count + more > bytesPerLine_) break;
          in += runs::kRunBlock;
          count += more;
        }
      }
      if (column + count < kept) {
        if (count != 0) sink_.run(column, value, count);
        column += count;
        continue;
      }
      if constexpr (kTakesCopies) {
        if (column + count == bytesPerLine_) {
          if (column < kept && count != 0) sink_.run(column, value, std::min(count, kept - column));
          in = endLineOnToken(in, end);
          if (done()) return;
          column = 0;
          continue;
        }
      }
      column_ = column;
      addRun(value, count);
      if (done()) return;
      column = column_;
    }
    column_ = column;
    if (in == end) return;
    // The last byte: a literal, or a count byte whose value comes next.
    if ((*in & kCountMark) != kCountMark) {
      addLiteral(in);
      return;
    }
    pendingCount_ = true;
    pendingRun_ = *in & kCountBits;
  }

  // Ends the line whose last token ends at `in`; where the line began on a
  // token in this feed, the lines after it coded as it is are counted as its
  // copies and passed over. Returns where the next line's coded bytes begin.
  // Out of line, once a line: the token loop then keeps its pointers and
  // column in registers.
  [[gnu::noinline]] const std::uint8_t* endLineOnToken(const std::uint8_t* in,
                                                       const std::uint8_t* end) {
    std::uint32_t copies = 0;
    const std::uint8_t* const ownEnd = in;  // of the line's own coded bytes
    if (lineStart_ != nullptr) {
      const auto length = static_cast<std::size_t>(in - lineStart_);
      while (row_ + 1 + copies < lines_ && static_cast<std::size_t>(end - in) >= length &&
             std::memcmp(in, lineStart_, length) == 0) {
        in += length;
        ++copies;
      }
    }
    if constexpr (kReplaysLines) {
      if (copies != 0 && sink_.copiesFollow(copies)) replayLine(lineStart_, ownEnd);
    } else {
      if (copies != 0) sink_.copiesFollow(copies);
    }
    column_ = 0;
    sink_.lineEnd(row_, kept_);
    row_ += 1 + copies;
    lineStart_ = in;
    return in;
  }

  // Hands over the line coded in [in, end) again, a token at a time: it
  // began and ended on a token in this feed.
  [[gnu::noinline]] void replayLine(const std::uint8_t* in, const std::uint8_t* end) {
    std::uint32_t column = 0;
    while (in != end) {
      if ((*in & kCountMark) != kCountMark) {
        if (column < kept_) sink_.literal(column, in, 1);
        ++in;
        ++column;
        continue;
      }
      const std::uint32_t count = *in & kCountBits;
      if (column < kept_ && count != 0) sink_.run(column, in[1], std::min(count, kept_ - column));
      in += 2;
      column += count;
    }
  }

  void addLiteral(const std::uint8_t* byte) {
    if (column_ < kept_) sink_.literal(column_, byte, 1);
    if (++column_ == bytesPerLine_) nextLine();
  }

  // Hands over a run from the current column, a part to each line it reaches.
  void addRun(std::uint8_t value, std::uint32_t count) {
    while (count >= bytesPerLine_ - column_) {
      const std::uint32_t part = bytesPerLine_ - column_;
      if (column_ < kept_ && part != 0) sink_.run(column_, value, std::min(part, kept_ - column_));
      count -= part;
      nextLine();
      if (done()) return;
    }
    if (count == 0) return;
    if (column_ < kept_) sink_.run(column_, value, std::min(count, kept_ - column_));
    column_ += count;
  }

  // ------------------------------------------------------------ both forms

  // Takes stored bytes from `in` up to the end of the data or of the line;
  // returns where it stopped.
  const std::uint8_t* storedBytes(const std::uint8_t* in, const std::uint8_t* end) {
    // Bounded in the pointer's width: data of 4 GiB or more must not wrap to a
    // short or empty piece.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(end - in), bytesPerLine_ - column_));
    if (column_ < kept_) {
      const std::uint32_t taken = std::min(count, kept_ - column_);
      if constexpr (kLines) {
        std::memcpy(room_ + column_, in, taken);
      } else {
        sink_.literal(column_, in, taken);
      }
    }
    column_ += count;
    if (column_ == bytesPerLine_) nextLine();
    return in + count;
  }

  void nextLine() {
    sink_.lineEnd(row_, kept_);
    column_ = 0;
    ++row_;
    if constexpr (kLines) {
      if (!done()) room_ = sink_.lineStart(row_);
    } else {
      // The next line begins inside a token.
      lineStart_ = nullptr;
    }
  }

  Sink& sink_;
  const bool coded_;
  const std::uint32_t lines_;
  const std::uint32_t bytesPerLine_;
  const std::uint32_t kept_;  // bytes of each line that reach the sink
  std::uint32_t row_;
  std::uint32_t column_ = 0;  // byte position within the current scan line
  bool pendingCount_ = false;
  std::uint32_t pendingRun_ = 0;
  // The span form: where the current line's coded bytes begin, if on a token
  // in the current feed.
  const std::uint8_t* lineStart_ = nullptr;
  // The line form: the current line's room, and the way pieces are decoded.
  std::uint8_t* room_ = nullptr;
  PieceWay pieces_ = nullptr;
  [[no_unique_address]] std::conditional_t<kLines, runs::Stage, runs::NoStage> stage_;
};

// Feeds a run-length decoder what `source` holds, refilling until the
// decoder has every line it wants or the source ends. The end of the data is
// not an error: lines it never reaches are never started.
template <class Decoder>
Status feedFromSource(ByteSource& source, Decoder& decoder) {
  while (true) {
    decoder.feed(source.unread());
    source.take(source.unread().size());
    if (decoder.done()) return Status::ok;
    if (source.ended()) {
      decoder.finish();
      return Status::ok;
    }
    if (const Status status = source.fill(1); status != Status::ok) return status;
  }
}

// Puts each line straight into its row of a bitmap, and makes white the
// bytes the data leave: the rest of a row after a line shorter than the
// stride or after the data end inside it, and then the rows never reached.
class BitmapLines final : public ScanLineSink {
 public:
  explicit BitmapLines(MonoBitmap& bitmap) : bitmap_(bitmap) {}
  std::uint8_t* lineStart(std::uint32_t line) override { return rowAt(line); }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    if (written < bitmap_.stride)
      std::memset(rowAt(line) + written, 0xFF, bitmap_.stride - written);
    ended_ = line + 1;
  }
  ScanLineShape shape() const { return {bitmap_.height, bitmap_.stride}; }

  // After a reading that succeeded, whitens the rows it never reached.
  Status completed(Status reading) {
    if (reading == Status::ok && ended_ < bitmap_.height)
      std::memset(rowAt(ended_), 0xFF, std::size_t{bitmap_.height - ended_} * bitmap_.stride);
    return reading;
  }

 private:
  std::uint8_t* rowAt(std::uint32_t line) const {
    return bitmap_.pixels.get() + std::size_t{line} * bitmap_.stride;
  }

  MonoBitmap& bitmap_;
  std::uint32_t ended_ = 0;  // lines ended so far, from the top
};

// Hands the whole lines of a reader that makes lines to a span sink, each as
// one literal span. With a spare line to read into, a line that reads as the
// one before it is held back as that line's copy, as the decoder passes over
// lines coded alike.
template <class Sink>
class LinesAsSpans final : public ScanLineSink {
 public:
  LinesAsSpans(Sink& sink, std::uint8_t* line, std::uint8_t* spare)
      : sink_(sink), held_(line), next_(spare != nullptr ? spare : line) {}
  std::uint8_t* lineStart(std::uint32_t /*line*/) override { return next_; }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    if (next_ == held_) {
      hand(held_, line, written, 0);
      return;
    }
    if (holding_ && written == heldWritten_ && std::memcmp(next_, held_, written) == 0) {
      ++copies_;
      return;
    }
    flush();
    std::swap(held_, next_);
    holding_ = true;
    heldLine_ = line;
    heldWritten_ = written;
  }
  // Hands over the line held back, with its copies.
  void flush() {
    if (!holding_) return;
    hand(held_, heldLine_, heldWritten_, copies_);
    holding_ = false;
    copies_ = 0;
  }

 private:
  void hand(const std::uint8_t* bytes, std::uint32_t line, std::uint32_t written,
            std::uint32_t copies) {
    sink_.literal(0, bytes, written);
    if (copies != 0 && sink_.copiesFollow(copies)) sink_.literal(0, bytes, written);
    sink_.lineEnd(line, written);
  }

  Sink& sink_;
  std::uint8_t* held_;  // the line held back, or the one line read into without a spare
  std::uint8_t* next_;  // where the next line is read
  bool holding_ = false;
  std::uint32_t heldLine_ = 0;
  std::uint32_t heldWritten_ = 0;
  std::uint32_t copies_ = 0;  // lines read as the held one since it
};

// Reads a black-and-white image into a span sink (the decoder's contract
// above, copiesFollow returning bool): coded lines decoded inline into it,
// any other reader's lines handed over whole through `line`, with `spare`
// (empty for none) to hold a line back as LinesAsSpans does; both hold the
// shape's kept bytes.
template <class Sink>
Status readSpans(ImageReader& reader, ScanLineShape shape, Sink& sink, std::span<std::uint8_t> line,
                 std::span<std::uint8_t> spare) {
  CodedLines coded;
  if (reader.codedLines(coded)) {
    RunLengthDecoder<Sink> decoder(sink, shape, {coded.bytesPerLine, coded.coded});
    const Status status = feedFromSource(*coded.source, decoder);
    reader.setRowsReached(decoder.linesReached());
    return status;
  }
  LinesAsSpans<Sink> lines(sink, line.data(), spare.empty() ? nullptr : spare.data());
  const Status status = reader.readLines(shape, lines);
  if (status == Status::ok) lines.flush();
  return status;
}

}  // namespace inktyper
