// The one place a reader is chosen, by the file's first bytes; the 1-bit
// lines and darkness of a reader that gives only rows; and the loading of a
// black-and-white image into a bitmap.
#include "imaging/reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "imaging/netpbm.h"
#include "imaging/pcx.h"
#include "imaging/readers.h"
#include "imaging/runs.h"

// The readers' table of calls names the C++ runtime's handler for a call
// through a pure slot, though every reader made is a whole one and no such call
// is ever made. Handled here, as the runtime would handle it, the program needs
// nothing of the runtime loaded, whichever compiler built it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" [[noreturn]] void __cxa_pure_virtual() { std::abort(); }

namespace inktyper {

Status openReader(ByteSource& source, ReaderSlot& reader) {
  const char* format = nullptr;
  return openReader(source, reader, format);
}

Status openReader(ByteSource& source, ReaderSlot& reader, const char*& format) {
  format = "PCX";
  // The first bytes as a PCX header's worth, the longest a reader looks at
  // before it knows its format; a buffer too short for them is refused
  // before anything is read.
  if (source.bufferLength() < kPcxHeaderSize) return Status::noFileBuffer;
  if (const Status status = source.fill(kPcxHeaderSize); status != Status::ok) return status;
  const std::span<const std::uint8_t> first = source.unread();
  const auto starts = [first](std::initializer_list<std::uint8_t> mark) {
    return first.size() >= mark.size() && std::equal(mark.begin(), mark.end(), first.begin());
  };
  if (looksLikeNetpbm(first)) {
    constexpr const char* kNames[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
    format = kNames[first[1] - '1'];
    return openNetpbmReader(source, reader);
  }
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
    format = "PNG";
    return openPngReader(source, reader);
  }
  if (starts({0xFF, 0xD8, 0xFF})) {
    format = "JPEG";
    return openJpegReader(source, reader);
  }
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) {
    format = "TIFF";
    return openTiffReader(source, reader);
  }
  return openPcxReader(source, reader);
}

bool readerBuiltIn(const char* format) {
  const std::string_view name = format;
  if (name == "PNG") return INKTYPER_READS_PNG != 0;
  if (name == "JPEG") return INKTYPER_READS_JPEG != 0;
  if (name == "TIFF") return INKTYPER_READS_TIFF != 0;
  return true;
}

ImageReader& ReaderSlot::get() const { return *reader_; }
const ImageInfo& ReaderSlot::info() const { return reader_->info(); }
Status ReaderSlot::readLines(ScanLineShape shape, ScanLineSink& sink) const {
  return reader_->readLines(shape, sink);
}
Status ReaderSlot::readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) const {
  return reader_->readDarkness(buffers, sink);
}
std::uint32_t ReaderSlot::rowsReached() const { return reader_->rowsReached(); }

Status ImageReader::readBitmap(MonoBitmap& bitmap) {
  BitmapLines rows(bitmap);
  return rows.completed(readLines(rows.shape(), rows));
}

Status loadBitmap(ImageReader& reader, MonoBitmap& bitmap) {
  if (!bitmap.live) return Status::notLiveBitmap;
  return reader.readBitmap(bitmap);
}

Status RowReader::readLines(ScanLineShape shape, ScanLineSink& sink) {
  if (!info().blackAndWhite) return Status::notMonochrome;
  const std::uint32_t rowBytes = (std::uint32_t{info().width} + 7) / 8;
  if (shape.keptBytes < rowBytes) return Status::rowBufferTooSmall;
  const std::uint32_t lines = std::min<std::uint32_t>(shape.lines, info().height);
  std::uint32_t line = 0;
  for (; line < lines; ++line) {
    std::uint8_t* const room = sink.lineStart(line);
    bool reached = false;
    const Status status = nextRow(RowForm::bits, {room, rowBytes}, reached);
    if (status != Status::ok) return status;
    if (!reached) {
      // Started and not reached: ended with nothing, as a decoder ends a line it never got.
      sink.lineEnd(line, 0);
      break;
    }
    sink.lineEnd(line, rowBytes);
    setRowsReached(line + 1);
  }
  return Status::ok;
}

Status RowReader::readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) {
  const std::uint32_t width = info().width;
  if (buffers.darkness.size() < width) return Status::rowBufferTooSmall;
  for (std::uint32_t line = 0; line < info().height; ++line) {
    bool reached = false;
    const Status status = nextRow(RowForm::darkness, buffers.darkness.first(width), reached);
    if (status != Status::ok || !reached) return status;
    sink.darknessLine(line, buffers.darkness.first(width));
    setRowsReached(line + 1);
  }
  return Status::ok;
}

}  // namespace inktyper
