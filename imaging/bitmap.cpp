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
// A bitmap this large opens a huge page: one fault and one clearing in place of
// dozens of pages. The next bitmap that fits takes the rest of the page, so the
// source and target of a run (each below 1 MiB) mostly share one page.
constexpr std::size_t kHugePageFrom = std::size_t{128} << 10;
// A shared page begins with the count of bitmaps living in it; bitmaps start on
// cache line boundaries after it.
constexpr std::size_t kLine = 64;

// The huge page that new bitmaps are taken from, while one is open: its
// start, and the bytes of it handed out so far, its count included.
struct OpenPage {
  std::uint8_t* start = nullptr;
  std::size_t used = 0;
};
OpenPage openPage;

void* mapAnonymous(std::size_t length, int extraFlags) {
  void* const at = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

std::uintptr_t offsetInHugePage(const void* at) {
  return reinterpret_cast<std::uintptr_t>(at) & (kHugePage - 1);
}

// One huge page's worth of address space on a huge page boundary, which the
// kernel fills with one huge page when it is populated, where it can. Twice that
// is reserved, and what lies before the boundary and after the page is given
// back: one way for kernels that align such a mapping and kernels that do not.
std::uint8_t* mapHugePage() {
  auto* const wide = static_cast<std::uint8_t*>(mapAnonymous(2 * kHugePage, 0));
  if (wide == nullptr) return nullptr;
  const std::size_t head = (kHugePage - offsetInHugePage(wide)) & (kHugePage - 1);
  if (head > 0) munmap(wide, head);
  std::uint8_t* const page = wide + head;
  munmap(page + kHugePage, kHugePage - head);
#if defined(MADV_HUGEPAGE)
  madvise(page, kHugePage, MADV_HUGEPAGE);
#endif
  return page;
}

std::uint32_t livingIn(const std::uint8_t* page) {
  std::uint32_t count = 0;
  std::memcpy(&count, page, sizeof count);
  return count;
}

void setLivingIn(std::uint8_t* page, std::uint32_t count) {
  std::memcpy(page, &count, sizeof count);
}

// Puts the pages under `bytes` at `at` in place in one call, where the kernel
// can: a huge page where it gives one (a bitmap that shares it then finds its
// pages there already), else each small page. Without it every small page
// would cost a fault at its first touch. Kernels without the call fault them
// in as before.
void populate(std::uint8_t* at, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kSmallPage = 4096;
  // From the start of the small page `at` lies in, which lies in the mapping.
  const std::size_t head = reinterpret_cast<std::uintptr_t>(at) & (kSmallPage - 1);
  madvise(at - head, head + bytes, MADV_POPULATE_WRITE);
#else
  static_cast<void>(at);
  static_cast<void>(bytes);
#endif
}

// `bytes` from the open page, never handed out before and so still as the
// kernel cleared it; null when no page is open or the rest is too short.
std::uint8_t* takeFromOpenPage(std::size_t bytes) {
  const std::size_t taken = (bytes + kLine - 1) / kLine * kLine;
  if (openPage.start == nullptr || taken > kHugePage - openPage.used) return nullptr;
  std::uint8_t* const at = openPage.start + openPage.used;
  openPage.used += taken;
  // Before the count is touched: the first bitmap's pages take in the count's.
  populate(at, bytes);
  setLivingIn(openPage.start, livingIn(openPage.start) + 1);
  return at;
}

// Storage as the system hands it over: every byte zero.
PixelStorage obtainPixels(std::size_t bytes) {
  if (std::uint8_t* const shared = takeFromOpenPage(bytes))
    return PixelStorage(shared, PixelRelease{bytes, true});
  if (bytes >= kHugePageFrom) {
    if (std::uint8_t* const page = mapHugePage()) {
      // The page that was open stays mapped while bitmaps live in it. The
      // new page's count is zero, as the kernel cleared it.
      openPage = {page, kLine};
      return PixelStorage(takeFromOpenPage(bytes), PixelRelease{bytes, true});
    }
  }
#if defined(MAP_POPULATE)
  // Smaller storage is handed over in one call, every page already in place.
  constexpr int kPopulate = MAP_POPULATE;
#else
  constexpr int kPopulate = 0;
#endif
  return PixelStorage(static_cast<std::uint8_t*>(mapAnonymous(bytes, kPopulate)),
                      PixelRelease{bytes, false});
}

#else

// From the C library elsewhere, and under AddressSanitizer: cleared by it, which
// skips the pass where the storage is fresh from the system.
PixelStorage obtainPixels(std::size_t bytes) {
  return PixelStorage(static_cast<std::uint8_t*>(std::calloc(bytes, 1)),
                      PixelRelease{bytes, false});
}

#endif

}  // namespace

#if defined(INKTYPER_MAPPED_STORAGE)
// Unmapping gives the pages back whole, with no pass over them; a shared huge
// page goes back with the last bitmap that lives in it.
void PixelRelease::operator()(std::uint8_t* pixels) const {
  if (!inSharedPage) {
    munmap(pixels, bytes);
    return;
  }
  std::uint8_t* const page = pixels - offsetInHugePage(pixels);
  const std::uint32_t living = livingIn(page) - 1;
  setLivingIn(page, living);
  if (living > 0) return;
  if (openPage.start == page) openPage = {};
  munmap(page, kHugePage);
}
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
                    std::uint16_t width, std::uint16_t height, NewPixels newPixels) {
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
  if (newPixels == NewPixels::white) std::memset(pixels.get(), 0xFF, bytes);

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
