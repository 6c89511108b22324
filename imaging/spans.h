// The decoding of a 1-bit PCX image's scan lines as spans and runs, for a
// sink known at compile time: a consumer whose sink is a final class has its
// calls made inline, so that a run of paper costs it a few instructions.
// decodePcxSpans (imaging.h) is the same for any ScanSpanSink.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "imaging/imaging.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace inktyper {

// How the scan lines of a checked PCX file are laid out.
struct PcxLines {
  std::uint16_t bytesPerLine = 0;
  bool coded = true;  // run-length coded, else stored as they stand
};

// Reads the header that starts the unread bytes of `source`, checks the PCX
// mark and that the file has one bit per pixel and at most one plane, and
// takes it; as decodePcxLines fails, it fails.
Status takePcxLinesHeader(ByteSource& source, PcxLines& lines);
// The same for a whole file in memory; `data` is left holding the image data.
Status pcxLinesHeader(std::span<const std::uint8_t> file, PcxLines& lines,
                      std::span<const std::uint8_t>& data);

namespace spans {

inline constexpr std::uint8_t kCountMark = 0xC0;
inline constexpr std::uint8_t kCountBits = 0x3F;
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

}  // namespace spans

// Decodes the image data into a `Sink`, which takes each piece with the
// column (byte of its line) it starts at: run(column, value, count),
// literal(column, bytes, count) and lineEnd(line, written). Literal bytes
// are handed over where they lie in the data, one token at a time when coded
// and a line at a time when stored; each run as its value and length, split
// at line ends; the bytes past the kept ones are dropped. A run of 63 followed
// by runs of its value within its line, sixteen coded bytes of them at a
// time, is handed over as one, as paper is coded. Runs go on across line
// ends; a line with no bytes completes without data; a count byte at the end
// of one feed waits for its value in the next.
//
// A sink that also takes copiesFollow(copies) is told, just before the
// lineEnd of a coded line, that the `copies` lines after it are coded byte
// for byte as it is; they are passed over, and that lineEnd stands for them
// too. Scanners and enlargements repeat lines, and paper is a line coded as
// the one before it: such a line costs a comparison of its coded bytes. A
// sink whose copiesFollow returns true there is handed the line's spans and
// runs once more, from its first column, before that lineEnd.
template <class Sink>
class SpanDecoder {
 public:
  SpanDecoder(Sink& sink, ScanLineShape shape, PcxLines layout)
      : sink_(sink),
        coded_(layout.coded),
        lines_(shape.lines),
        bytesPerLine_(layout.bytesPerLine),
        kept_(std::min<std::uint32_t>(layout.bytesPerLine, shape.keptBytes)),
        row_(layout.bytesPerLine == 0 ? shape.lines : 0) {}

  bool done() const { return row_ >= lines_; }

  // Ends the line the data stopped inside, with the bytes it got.
  void finish() {
    if (!done()) sink_.lineEnd(row_, std::min(column_, kept_));
  }

  void feed(std::span<const std::uint8_t> data) {
    using spans::kCountBits;
    using spans::kCountMark;
    const std::uint8_t* in = data.data();
    const std::uint8_t* const end = in + data.size();
    if (!coded_) {
      while (in != end && !done()) in = storedBytes(in, end);
      return;
    }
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
    const std::uint8_t* const lastByte = data.size() >= 2 ? end - 1 : in;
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
        while (end - in >= static_cast<std::ptrdiff_t>(spans::kRunBlock)) {
          const std::uint32_t more = spans::runsOfOneValue(in, value);
          if (more == 0 || column + count + more > bytesPerLine_) break;
          in += spans::kRunBlock;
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

 private:
  static constexpr bool kTakesCopies = requires(Sink & sink) {
    sink.copiesFollow(std::uint32_t{});
  };
  static constexpr bool kReplaysLines = requires(Sink & sink) {
    { sink.copiesFollow(std::uint32_t{}) } -> std::same_as<bool>;
  };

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
    using spans::kCountBits;
    using spans::kCountMark;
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

  // Hands over stored bytes from `in` up to the end of the data or of the line.
  const std::uint8_t* storedBytes(const std::uint8_t* in, const std::uint8_t* end) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(end - in), bytesPerLine_ - column_));
    if (column_ < kept_) sink_.literal(column_, in, std::min(count, kept_ - column_));
    column_ += count;
    if (column_ == bytesPerLine_) nextLine();
    return in + count;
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

  void nextLine() {
    sink_.lineEnd(row_, kept_);
    column_ = 0;
    ++row_;
    // The next line begins inside a token.
    lineStart_ = nullptr;
  }

  Sink& sink_;
  const bool coded_;
  const std::uint32_t lines_;
  const std::uint32_t bytesPerLine_;
  const std::uint32_t kept_;
  std::uint32_t row_;
  std::uint32_t column_ = 0;  // byte position within the current scan line
  bool pendingCount_ = false;
  std::uint32_t pendingRun_ = 0;
  const std::uint8_t* lineStart_ = nullptr;  // where the current line's coded bytes begin, if
                                             // on a token in the current feed
};

// A ScanSpanSink taken by SpanDecoder: the columns are dropped.
class SpansByCall {
 public:
  explicit SpansByCall(ScanSpanSink& sink) : sink_(sink) {}
  void literal(std::uint32_t /*column*/, const std::uint8_t* bytes, std::uint32_t count) {
    sink_.literal(bytes, count);
  }
  void run(std::uint32_t /*column*/, std::uint8_t value, std::uint32_t count) {
    sink_.run(value, count);
  }
  void lineEnd(std::uint32_t line, std::uint32_t written) { sink_.lineEnd(line, written); }

 private:
  ScanSpanSink& sink_;
};

// decodePcxSpans for a sink of a known class.
template <class Sink>
Status decodeSpansOf(std::span<const std::uint8_t> file, ScanLineShape shape, Sink& sink) {
  PcxLines layout;
  std::span<const std::uint8_t> data;
  if (const Status status = pcxLinesHeader(file, layout, data); status != Status::ok) return status;
  SpanDecoder<Sink> decoder(sink, shape, layout);
  decoder.feed(data);
  decoder.finish();
  return Status::ok;
}

// Feeds a scan-line decoder what `source` holds, refilling until the decoder
// has every line it wants or the source ends. The end of the data is not an
// error: lines it never reaches are never started.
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

template <class Sink>
Status decodeSpansOf(ByteSource& source, ScanLineShape shape, Sink& sink) {
  PcxLines layout;
  if (const Status status = takePcxLinesHeader(source, layout); status != Status::ok) return status;
  SpanDecoder<Sink> decoder(sink, shape, layout);
  return feedFromSource(source, decoder);
}

}  // namespace inktyper
