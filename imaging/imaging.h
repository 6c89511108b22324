// The imaging kit: monochrome bitmaps in memory, their row access, and the
// loading of 1-bit PCX files into them through a lent file buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "imaging/status.h"

namespace inktyper {

// Storage kind that keeps a bitmap's pixels in main memory.
inline constexpr std::uint16_t kMainMemory = 0;
// Display type of two colours: one plane of one bit per pixel.
inline constexpr std::uint16_t kMonochrome = 1;

// Bitmap storage, counted as (width / 8 + 2) x height bytes, must stay below this.
inline constexpr std::uint32_t kBitmapStorageLimit = 1u << 20;

// Gives a bitmap's storage back to the system; knows how much it was handed,
// and whether it shares a huge page with other bitmaps.
struct PixelRelease {
  std::size_t bytes = 0;
  bool inSharedPage = false;
  void operator()(std::uint8_t* pixels) const;
};
using PixelStorage = std::unique_ptr<std::uint8_t[], PixelRelease>;

// A raster of one bit per pixel, rows from the top. Pixel x of a row is in
// byte x / 8 at bit 7 - x % 8. A set bit is a white pixel, a clear bit black.
struct MonoBitmap {
  std::uint16_t width = 0;   // pixels
  std::uint16_t height = 0;  // rows
  std::uint16_t stride = 0;  // bytes per row, even; the bits after the last pixel
                             // and the pad byte are not part of the picture
  PixelStorage pixels;       // stride x height bytes
  bool live = false;
};

// Bytes in one row of a bitmap this wide: whole bytes, rounded up to even.
constexpr std::uint16_t strideFor(std::uint16_t width) {
  const std::uint32_t bytes = (std::uint32_t{width} + 7) / 8;
  return static_cast<std::uint16_t>(bytes + (bytes & 1));
}

// Lends the buffer that PCX loading reads files through and that the scaler
// later borrows as scratch rows. The buffer must outlive every use.
Status setFileBuffer(std::uint8_t* buffer, std::uint16_t length);
// Reports the buffer last lent (null and 0 before any). Never fails.
Status getFileBuffer(std::uint8_t*& buffer, std::uint16_t& length);

// What a new bitmap's storage holds.
enum class NewPixels : std::uint8_t {
  white,  // every pixel white, the pad bytes too
  black,  // every bit clear, as storage comes from the system: no pass over
          // it, for a bitmap whose every row is written before it is read
};

// Creates a width x height bitmap in `bitmap`, its pixels as `newPixels`
// says. Fails when the storage would reach kBitmapStorageLimit or cannot be had.
Status createBitmap(std::uint16_t storageKind, MonoBitmap& bitmap, std::uint16_t displayType,
                    std::uint16_t width, std::uint16_t height,
                    NewPixels newPixels = NewPixels::white);
// Releases a live bitmap; a second release fails with notLiveBitmap.
Status destroyBitmap(MonoBitmap& bitmap);

// Copy one row's whole stride, pad byte included, out of or into `buffer`,
// which must hold at least `bitmap.stride` bytes.
Status getBitmapRow(const MonoBitmap& bitmap, std::uint32_t row, std::span<std::uint8_t> buffer);
Status putBitmapRow(MonoBitmap& bitmap, std::uint32_t row, std::span<const std::uint8_t> buffer);

// An image file read once, front to back, through the lent buffer: opened by
// name or taken from standard input, refilled by read(2) as the reader goes.
// A source that reported its end, or failed, is never read again, so a pipe or
// a terminal is not waited on twice. Closes what it opened when it goes.
class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Opens `path` for reading and binds the buffer lent now. cannotOpenFile
  // when it does not open; isDirectory when it is a directory and
  // `refuseDirectory` is set (a directory is otherwise opened, and fails on
  // its first read). A source already open is closed first.
  Status openFile(const char* path, bool refuseDirectory);
  // Reads standard input, which stays open afterwards; cannotOpenFile when
  // descriptor 0 is closed.
  Status openStandardInput();
  // Reads on through `buffer` in place of the lent buffer, the unread bytes
  // moved into it first; false, with nothing changed, when they do not fit.
  // Consumers that take the whole stream read it in fewer, larger pieces so.
  bool readThrough(std::span<std::uint8_t> buffer);

  // Reads until `count` unread bytes are buffered (at most the buffer's
  // length) or the source ends; fewer are buffered only at its end, after
  // which nothing more is read. A non-blocking descriptor is waited on, its
  // flags left alone; a read cut short by a signal is made again.
  // noFileBuffer when no buffer was lent, cannotReadFile when a read fails.
  Status fill(std::size_t count);
  // The bytes read and not yet taken, in the lent buffer.
  std::span<const std::uint8_t> unread() const { return {buffer_ + begin_, end_ - begin_}; }
  // Moves up to `out.size()` bytes into `out`: the unread ones first, then
  // straight from the descriptor, past the lent buffer, until `out` is full
  // or the source ends; `got` says how many. Errors as fill's.
  Status read(std::span<std::uint8_t> out, std::size_t& got);
  // Takes `count` of the unread bytes (at most all of them).
  void take(std::size_t count) { begin_ += count < end_ - begin_ ? count : end_ - begin_; }
  bool ended() const { return ended_; }
  std::size_t bufferLength() const { return length_; }

  // The size of what was opened when it is a regular file; false otherwise.
  bool regularFileSize(std::uint64_t& size) const;
  // The file offset of the first unread byte of a regular file.
  std::uint64_t unreadOffset() const;
  // Reads up to `out.size()` bytes at `offset` of a regular file without
  // moving the stream on; `got` says how many came. cannotReadFile on failure.
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) const;
  // The stream of a regular file ends at `offset`: buffered bytes past it
  // are dropped and nothing after it is read.
  void endAt(std::uint64_t offset);
  // Closes what was opened here; standard input stays open. Nothing more is read.
  void close();

 private:
  void bind(int fd, bool owned);

  int fd_ = -1;
  bool owned_ = false;  // opened here, so closed here; standard input is not
  bool ended_ = false;
  std::uint8_t* buffer_ = nullptr;  // the lent buffer, `length_` bytes
  std::size_t length_ = 0;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t allowed_ = ~std::uint64_t{0};  // bytes the descriptor may still give
};

// Takes a PCX image's scan lines as they are decoded, from the top: the
// decoder asks where each line's kept bytes go, writes them there, and then
// says how many it wrote.
class ScanLineSink {
 public:
  // Room for the kept bytes of scan line `line` (0 is the top line).
  virtual std::uint8_t* lineStart(std::uint32_t line) = 0;
  // Scan line `line` is done: `written` of its kept bytes hold decoded data,
  // fewer than were kept only when the data end inside the line. The bytes
  // after them are as the sink left them.
  virtual void lineEnd(std::uint32_t line, std::uint32_t written) = 0;

 protected:
  ScanLineSink() = default;
  ScanLineSink(const ScanLineSink&) = default;
  ScanLineSink& operator=(const ScanLineSink&) = default;
  ~ScanLineSink() = default;
};

// The shape of the scan lines a sink takes.
struct ScanLineShape {
  std::uint32_t lines = 0;      // scan lines wanted, from the top
  std::uint32_t keptBytes = 0;  // bytes of each line that reach the sink; the
                                // rest of a longer line is dropped
};

// Takes a PCX image's scan lines as the file holds them, from the top: each
// line as literal spans (bytes as they stand) and runs (one value repeated),
// in order, covering the line's kept bytes from its first, then its end.
// Only what the data reach is handed over; a line is never split into more
// spans than its tokens make, and neighbouring runs of one value may come as
// one. Spans and runs never cross a line's end.
class ScanSpanSink {
 public:
  // The next `count` (at least 1) bytes of the current line are `bytes`,
  // which stay valid only during the call.
  virtual void literal(const std::uint8_t* bytes, std::uint32_t count) = 0;
  // The next `count` (at least 1) bytes of the current line are `value`.
  virtual void run(std::uint8_t value, std::uint32_t count) = 0;
  // Scan line `line` is done: `written` of its kept bytes were handed over,
  // fewer than were kept only when the data end inside the line.
  virtual void lineEnd(std::uint32_t line, std::uint32_t written) = 0;

 protected:
  ScanSpanSink() = default;
  ScanSpanSink(const ScanSpanSink&) = default;
  ScanSpanSink& operator=(const ScanSpanSink&) = default;
  ~ScanSpanSink() = default;
};

// Expands spans and runs into the rooms of a line sink, for a consumer that
// needs each line's bytes. Defined here, so that each user has its vtable
// whether or not it is built with type information.
class SpanLines final : public ScanSpanSink {
 public:
  explicit SpanLines(ScanLineSink& lines) : lines_(lines) {}
  void literal(const std::uint8_t* bytes, std::uint32_t count) override {
    if (room_ == nullptr) room_ = lines_.lineStart(line_);
    std::memcpy(room_ + at_, bytes, count);
    at_ += count;
  }
  void run(std::uint8_t value, std::uint32_t count) override {
    if (room_ == nullptr) room_ = lines_.lineStart(line_);
    std::memset(room_ + at_, value, count);
    at_ += count;
  }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    if (room_ == nullptr) lines_.lineStart(line);
    lines_.lineEnd(line, written);
    room_ = nullptr;
    line_ = line + 1;
    at_ = 0;
  }

 private:
  ScanLineSink& lines_;
  std::uint8_t* room_ = nullptr;  // of the current line, asked for at its first span
  std::uint32_t line_ = 0;
  std::uint32_t at_ = 0;  // bytes of the current line written
};

// Decodes the scan lines of the PCX image whose header starts the unread
// bytes of `source` into `sink`, refilling through the lent buffer. Checks the
// PCX mark and that the file has one bit per pixel and at most one plane.
// Reading stops once `shape.lines` lines are done or the source ends; lines
// the data never reach are never started, and a line the data end inside is
// ended with what it got. A scan line holds BytesPerLine bytes: run-length
// coded, runs going on across line ends, or stored as they stand when the
// Encoding byte is 0.
// With PcxDepths::every it takes every depth the shade readers know instead,
// each scan line NPlanes x BytesPerLine bytes.
enum class PcxDepths : std::uint8_t { oneBit, every };
Status decodePcxLines(ByteSource& source, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths = PcxDepths::oneBit);
// The same from a whole file's bytes already in memory.
Status decodePcxLines(std::span<const std::uint8_t> file, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths = PcxDepths::oneBit);

// The same decoding handed over as spans and runs: a run the file codes
// costs the sink one call whatever its length, as does each literal byte of
// coded data and each stored line. SpanDecoder (imaging/spans.h) is the same
// for a sink whose calls are made inline.
Status decodePcxSpans(ByteSource& source, ScanLineShape shape, ScanSpanSink& sink);
Status decodePcxSpans(std::span<const std::uint8_t> file, ScanLineShape shape, ScanSpanSink& sink);

// Decodes a PCX image from `source`, whose unread bytes start at the file's
// first byte (the header may already be buffered, as the driver's header test
// leaves it), into `bitmap` from row 0 down. Checks the PCX mark and that the
// file has one bit per pixel and at most one plane. Scan lines are run-length
// decoded, or taken as they stand when the Encoding byte is 0; reading stops
// at the last row or the source's end. Once the image is loaded every byte the
// data never reach is white: the rows after the data end, the rest of the row
// they end in, and a row's bytes past a scan line shorter than the stride, so
// the bitmap may be made black. Only column 0, row 0 placement is supported.
// A netpbm black-and-white image is loaded the same way when `format`, from
// its header step, says so.
struct ImageFormat;
Status loadPcxFromSource(ByteSource& source, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row);
Status loadPcxFromSource(ByteSource& source, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row, const ImageFormat& format);
// The same from the file at `path`, opened once through the lent buffer.
Status loadPcxIntoBitmap(const char* path, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row);
// The same decoding from a whole file's bytes already in memory.
Status loadPcxFromMemory(std::span<const std::uint8_t> file, MonoBitmap& bitmap);

}  // namespace inktyper
