// PCX header parsing and the decoding of 1-bit scan lines, run-length coded or
// stored as they stand, into a bitmap: from a byte source read through the
// lent buffer, or from memory.
#include "imaging/pcx.h"

#include <algorithm>
#include <cstring>

#include "imaging/imaging.h"

namespace inktyper {
namespace {

std::uint16_t wordAt(std::span<const std::uint8_t, kPcxHeaderSize> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::int16_t signedWordAt(std::span<const std::uint8_t, kPcxHeaderSize> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(wordAt(bytes, offset));
}

// Decodes the image data that follow the header into a sink, one scan line
// after another. Runs are not broken at the end of a scan line: a run that
// passes it goes on at the start of the next. Uncompressed data are the scan
// lines' bytes as they stand. Each scan line is bytesPerLine bytes; the bytes
// past the kept ones are dropped, and a shorter line leaves the rest of the
// sink's room as it was.
class ScanLineDecoder {
 public:
  ScanLineDecoder(ScanLineSink& sink, ScanLineShape shape, std::uint16_t bytesPerLine, bool coded)
      : sink_(sink),
        coded_(coded),
        lines_(shape.lines),
        bytesPerLine_(bytesPerLine),
        kept_(std::min<std::uint32_t>(bytesPerLine, shape.keptBytes)),
        insideLine_(std::min<std::uint32_t>(kept_, bytesPerLine - 1u)),
        // Lines of no bytes complete every line without consuming any data.
        row_(bytesPerLine == 0 ? shape.lines : 0),
        rowStart_(done() ? nullptr : sink.lineStart(0)) {}

  bool done() const { return row_ >= lines_; }

  // Ends the line the data stopped inside, with the bytes it got.
  void finish() {
    if (!done()) sink_.lineEnd(row_, std::min(column_, kept_));
  }

  // Consumes coded bytes until they run out or the last row is complete;
  // a count byte at the very end of `data` waits for its value in the next call.
  void feed(std::span<const std::uint8_t> data) {
    const std::uint8_t* in = data.data();
    const std::uint8_t* const end = in + data.size();
    if (!coded_) {
      while (in != end && !done()) in = copyLine(in, end);
      return;
    }
    if (pendingCount_ && in != end) {
      pendingCount_ = false;
      emit(*in++, pendingRun_);
    }
    while (in != end && !done()) in = feedLine(in, end);
  }

 private:
  static constexpr std::uint8_t kCountMark = 0xC0;
  static constexpr std::uint8_t kCountBits = 0x3F;

  // Decodes the runs that stay inside the current line, then the one that
  // finishes it or reaches past its kept bytes; returns where it stopped.
  const std::uint8_t* feedLine(const std::uint8_t* in, const std::uint8_t* end) {
    // The position lives in locals meanwhile: after a store through a byte
    // pointer the compiler must assume any member changed, and reload it.
    std::uint8_t* const row = rowStart_;
    std::uint32_t column = column_;
    while (in != end) {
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
      if (column + run > insideLine_) {
        column_ = column;
        emit(value, run);
        return in;
      }
      // Most runs land here, wholly in the kept part of a line: set at once,
      // with no line bookkeeping.
      if (run == 1)
        row[column] = value;
      else
        std::memset(row + column, value, run);
      column += run;
    }
    column_ = column;
    return end;
  }

  // Copies stored bytes into the current line, up to its end; returns where
  // it stopped.
  const std::uint8_t* copyLine(const std::uint8_t* in, const std::uint8_t* end) {
    // Bounded in the pointer's width: data of 4 GiB or more must not wrap to a
    // short or empty piece.
    const auto piece = static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(end - in), bytesPerLine_ - column_));
    if (column_ < kept_) std::memcpy(rowStart_ + column_, in, std::min(piece, kept_ - column_));
    column_ += piece;
    if (column_ == bytesPerLine_) nextLine();
    return in + piece;
  }

  // Places a run of `count` copies of `value`, a whole scan line piece at a time.
  void emit(std::uint8_t value, std::uint32_t count) {
    while (count > 0 && !done()) {
      const std::uint32_t piece = std::min(count, bytesPerLine_ - column_);
      if (column_ < kept_) {
        const std::uint32_t stored = std::min(piece, kept_ - column_);
        std::memset(rowStart_ + column_, value, stored);
      }
      column_ += piece;
      count -= piece;
      if (column_ == bytesPerLine_) nextLine();
    }
  }

  void nextLine() {
    sink_.lineEnd(row_, kept_);
    column_ = 0;
    ++row_;
    if (!done()) rowStart_ = sink_.lineStart(row_);
  }

  ScanLineSink& sink_;
  const bool coded_;  // run-length coded, else stored as they stand
  const std::uint32_t lines_;
  const std::uint32_t bytesPerLine_;
  const std::uint32_t kept_;        // bytes of each line that land in the row
  const std::uint32_t insideLine_;  // a run ending at or before this column is
                                    // kept whole and leaves the line unfinished
  std::uint32_t row_;
  std::uint32_t column_ = 0;  // byte position within the current scan line
  std::uint8_t* rowStart_;
  bool pendingCount_ = false;
  std::uint32_t pendingRun_ = 0;
};

// Checks what loading relies on, and leaves the header's fields in `header`.
Status checkForLoading(std::span<const std::uint8_t, kPcxHeaderSize> bytes, PcxHeader& header) {
  header = parsePcxHeader(bytes);
  if (header.manufacturer != kPcxManufacturer) return Status::notPcx;
  // Only more than one plane is refused: no planes at all passes here, though
  // the driver's header test refuses it before any load.
  if (header.planes > 1 || header.bitsPerPixel != 1) return Status::notMonochrome;
  return Status::ok;
}

// Puts each scan line straight into its row of a bitmap; bytes a line leaves
// unwritten keep what the row held.
class BitmapLines final : public ScanLineSink {
 public:
  explicit BitmapLines(MonoBitmap& bitmap) : bitmap_(bitmap) {}
  std::uint8_t* lineStart(std::uint32_t line) override {
    return bitmap_.pixels.get() + std::size_t{line} * bitmap_.stride;
  }
  void lineEnd(std::uint32_t /*line*/, std::uint32_t /*written*/) override {}
  ScanLineShape shape() const { return {bitmap_.height, bitmap_.stride}; }

 private:
  MonoBitmap& bitmap_;
};

ScanLineDecoder decoderFor(ScanLineSink& sink, ScanLineShape shape, const PcxHeader& header) {
  return ScanLineDecoder(sink, shape, header.bytesPerLine, header.encoding != kPcxUncompressed);
}

}  // namespace

PcxHeader parsePcxHeader(std::span<const std::uint8_t, kPcxHeaderSize> bytes) {
  PcxHeader header;
  header.manufacturer = bytes[0];
  header.encoding = bytes[2];
  header.bitsPerPixel = bytes[3];
  header.xmin = signedWordAt(bytes, 4);
  header.ymin = signedWordAt(bytes, 6);
  header.xmax = signedWordAt(bytes, 8);
  header.ymax = signedWordAt(bytes, 10);
  header.planes = bytes[65];
  header.bytesPerLine = wordAt(bytes, 66);
  return header;
}

Status decodePcxLines(std::span<const std::uint8_t> file, ScanLineShape shape, ScanLineSink& sink) {
  if (file.size() < kPcxHeaderSize) return Status::truncatedHeader;
  PcxHeader header;
  if (const Status status = checkForLoading(file.first<kPcxHeaderSize>(), header);
      status != Status::ok)
    return status;
  ScanLineDecoder decoder = decoderFor(sink, shape, header);
  decoder.feed(file.subspan(kPcxHeaderSize));
  decoder.finish();
  return Status::ok;
}

Status decodePcxLines(ByteSource& source, ScanLineShape shape, ScanLineSink& sink) {
  if (source.bufferLength() < kPcxHeaderSize) return Status::noFileBuffer;
  if (const Status status = source.fill(kPcxHeaderSize); status != Status::ok) return status;
  if (source.unread().size() < kPcxHeaderSize) return Status::truncatedHeader;
  PcxHeader header;
  if (const Status status = checkForLoading(source.unread().first<kPcxHeaderSize>(), header);
      status != Status::ok)
    return status;
  source.take(kPcxHeaderSize);

  ScanLineDecoder decoder = decoderFor(sink, shape, header);
  // The end of the data is not an error: lines they never reach are never started.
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

Status loadPcxFromMemory(std::span<const std::uint8_t> file, MonoBitmap& bitmap) {
  if (!bitmap.live) return Status::notLiveBitmap;
  BitmapLines rows(bitmap);
  return decodePcxLines(file, rows.shape(), rows);
}

Status loadPcxFromSource(ByteSource& source, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row) {
  if (!bitmap.live) return Status::notLiveBitmap;
  if (column != 0 || row != 0) return Status::unsupportedPlacement;
  BitmapLines rows(bitmap);
  return decodePcxLines(source, rows.shape(), rows);
}

Status loadPcxIntoBitmap(const char* path, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row) {
  ByteSource source;
  if (const Status status = source.openFile(path, false); status != Status::ok) return status;
  return loadPcxFromSource(source, bitmap, column, row);
}

}  // namespace inktyper
