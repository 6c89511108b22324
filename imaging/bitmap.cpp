// Bitmap storage, row access and the lent file buffer.
#include <cstdlib>
#include <cstring>

#include "imaging/imaging.h"

namespace inktyper {
namespace {

// The one buffer the kit reads files through; the driver owns its storage.
struct LentBuffer {
  std::uint8_t* data = nullptr;
  std::uint16_t length = 0;
};
LentBuffer lentBuffer;

}  // namespace

Status setFileBuffer(std::uint8_t* buffer, std::uint16_t length) {
  lentBuffer = {buffer, buffer == nullptr ? std::uint16_t{0} : length};
  return Status::ok;
}

Status getFileBuffer(std::uint8_t*& buffer, std::uint16_t& length) {
  buffer = lentBuffer.data;
  length = lentBuffer.length;
  return Status::ok;
}

Status createBitmap(std::uint16_t storageKind, MonoBitmap& bitmap, std::uint16_t displayType,
                    std::uint16_t width, std::uint16_t height) {
  if (storageKind != kMainMemory) return Status::unknownStorageKind;
  if (displayType != kMonochrome) return Status::unknownPixelFormat;
  if (bitmap.live) return Status::bitmapInUse;
  if (width == 0 || height == 0) return Status::emptyBitmapSize;
  const std::uint32_t counted = (std::uint32_t{width} / 8 + 2) * height;
  if (counted >= kBitmapStorageLimit) return Status::bitmapTooLarge;

  const std::uint16_t stride = strideFor(width);
  const std::size_t bytes = std::size_t{stride} * height;
  // From the C library, so the program needs nothing of the C++ runtime.
  PixelStorage pixels(static_cast<std::uint8_t*>(std::malloc(bytes)), PixelRelease{bytes});
  if (!pixels) return Status::outOfMemory;
  // White, so that rows a short file never reaches print blank.
  std::memset(pixels.get(), 0xFF, bytes);

  bitmap.width = width;
  bitmap.height = height;
  bitmap.stride = stride;
  bitmap.pixels = std::move(pixels);
  bitmap.live = true;
  return Status::ok;
}

void PixelRelease::operator()(std::uint8_t* pixels) const { std::free(pixels); }

Status destroyBitmap(MonoBitmap& bitmap) {
  if (!bitmap.live) return Status::notLiveBitmap;
  bitmap.pixels.reset();
  bitmap.live = false;
  return Status::ok;
}

namespace {

Status checkRowAccess(const MonoBitmap& bitmap, std::uint32_t row, std::size_t bufferSize) {
  if (!bitmap.live) return Status::notLiveBitmap;
  if (row >= bitmap.height) return Status::rowOutOfRange;
  if (bufferSize < bitmap.stride) return Status::rowBufferTooSmall;
  return Status::ok;
}

}  // namespace

Status getBitmapRow(const MonoBitmap& bitmap, std::uint32_t row, std::span<std::uint8_t> buffer) {
  if (const Status status = checkRowAccess(bitmap, row, buffer.size()); status != Status::ok)
    return status;
  std::memcpy(buffer.data(), bitmap.pixels.get() + std::size_t{row} * bitmap.stride, bitmap.stride);
  return Status::ok;
}

Status putBitmapRow(MonoBitmap& bitmap, std::uint32_t row, std::span<const std::uint8_t> buffer) {
  if (const Status status = checkRowAccess(bitmap, row, buffer.size()); status != Status::ok)
    return status;
  std::memcpy(bitmap.pixels.get() + std::size_t{row} * bitmap.stride, buffer.data(), bitmap.stride);
  return Status::ok;
}

}  // namespace inktyper
