// Bitmap storage, row access and the lent file buffer.
#include "imaging/imaging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__unix__)
#include <sys/mman.h>
#endif

// Under AddressSanitizer storage comes from malloc, whose guard zones catch an
// access past a bitmap's last byte; whole pages from the system would hide it.
#if defined(__SANITIZE_ADDRESS__)
#define INKTYPER_GUARDED_STORAGE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INKTYPER_GUARDED_STORAGE 1
#endif
#endif

#if defined(__unix__) && defined(MAP_ANONYMOUS) && !defined(INKTYPER_GUARDED_STORAGE)
#define INKTYPER_MAPPED_STORAGE 1
#endif

namespace inktyper {
namespace {

// The one buffer the kit reads files through; the driver owns its storage.
struct LentBuffer {
  std::uint8_t* data = nullptr;
  std::uint16_t length = 0;
};
LentBuffer lentBuffer;

#if defined(INKTYPER_MAPPED_STORAGE)

// A fresh page costs far more to fault in and clear than to fill, so storage
// comes straight from the system in as few pieces as it will hand out.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// A bitmap this large gets a huge page of its own: one fault and one clearing
// in place of some two hundred. Every bitmap is below 1 MiB, so the page holds
// it whole, and two of them waste at most 2.5 MiB of the 4 MiB slack that
// memory is allowed beyond the bitmaps.
constexpr std::size_t kHugePageFrom = std::size_t{768} << 10;

void* mapAnonymous(std::size_t length, int extraFlags) {
  void* const at = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

bool onHugeBoundary(const void* at) {
  return (reinterpret_cast<std::uintptr_t>(at) & (kHugePage - 1)) == 0;
}

// One huge page's worth of address space on a huge page boundary, which the
// kernel fills with one huge page at the first touch where it can. A mapping
// that lands off the boundary is made again with room to spare, and the
// unaligned ends are given back.
std::uint8_t* mapHugePage() {
  void* at = mapAnonymous(kHugePage, 0);
  if (at != nullptr && !onHugeBoundary(at)) {
    munmap(at, kHugePage);
    auto* const wide = static_cast<std::uint8_t*>(mapAnonymous(2 * kHugePage, 0));
    if (wide == nullptr) return nullptr;
    const std::size_t head =
        (kHugePage - (reinterpret_cast<std::uintptr_t>(wide) & (kHugePage - 1))) & (kHugePage - 1);
    if (head > 0) munmap(wide, head);
    munmap(wide + head + kHugePage, kHugePage - head);
    at = wide + head;
  }
#if defined(MADV_HUGEPAGE)
  if (at != nullptr) madvise(at, kHugePage, MADV_HUGEPAGE);
#endif
  return static_cast<std::uint8_t*>(at);
}

PixelStorage obtainPixels(std::size_t bytes) {
  if (bytes >= kHugePageFrom) return PixelStorage(mapHugePage(), PixelRelease{kHugePage});
#if defined(MAP_POPULATE)
  // Smaller storage is handed over in one call, every page already in place.
  constexpr int kPopulate = MAP_POPULATE;
#else
  constexpr int kPopulate = 0;
#endif
  return PixelStorage(static_cast<std::uint8_t*>(mapAnonymous(bytes, kPopulate)),
                      PixelRelease{bytes});
}

#else

// From the C library elsewhere, and under AddressSanitizer.
PixelStorage obtainPixels(std::size_t bytes) {
  return PixelStorage(static_cast<std::uint8_t*>(std::malloc(bytes)), PixelRelease{bytes});
}

#endif

}  // namespace

#if defined(INKTYPER_MAPPED_STORAGE)
// Unmapping gives the pages back whole, with no pass over them.
void PixelRelease::operator()(std::uint8_t* pixels) const { munmap(pixels, bytes); }
#else
void PixelRelease::operator()(std::uint8_t* pixels) const { std::free(pixels); }
#endif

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
  PixelStorage pixels = obtainPixels(bytes);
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
