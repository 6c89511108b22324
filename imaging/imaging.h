// The imaging kit: monochrome bitmaps in memory, their row access, and the
// loading of 1-bit PCX files into them through a lent file buffer.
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

// Creates a width x height bitmap in `bitmap`, every pixel white. Fails when
// the storage would reach kBitmapStorageLimit or cannot be had.
Status createBitmap(std::uint16_t storageKind, MonoBitmap& bitmap, std::uint16_t displayType,
                    std::uint16_t width, std::uint16_t height);
// Releases a live bitmap; a second release fails with notLiveBitmap.
Status destroyBitmap(MonoBitmap& bitmap);

// Copy one row's whole stride, pad byte included, out of or into `buffer`,
// which must hold at least `bitmap.stride` bytes.
Status getBitmapRow(const MonoBitmap& bitmap, std::uint32_t row, std::span<std::uint8_t> buffer);
Status putBitmapRow(MonoBitmap& bitmap, std::uint32_t row, std::span<const std::uint8_t> buffer);

// Opens the PCX file at `path`, checks that it is one bit per pixel in one
// plane and decodes its scan lines into `bitmap` from row 0 down, reading the
// file through the lent buffer. Only column 0, row 0 placement is supported.
Status loadPcxIntoBitmap(const char* path, MonoBitmap& bitmap, std::uint16_t column,
                         std::uint16_t row);
// The same decoding from a whole file's bytes already in memory.
Status loadPcxFromMemory(std::span<const std::uint8_t> file, MonoBitmap& bitmap);

}  // namespace inktyper
