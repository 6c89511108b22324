// The imaging kit's storage: monochrome bitmaps in memory and their row
// access, and the byte source every reader reads an image through, once,
// through a lent file buffer. The readers themselves are in imaging/reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace inktyper
