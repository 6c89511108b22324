// The PNG, JPEG and TIFF readers inside the imaging kit, each behind the
// reader face as a RowReader over its library, and what they share: the
// turning of samples into darkness by the rules every format follows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/reader.h"

namespace inktyper {

// Each opens the image whose first byte is the first unread byte of `source`
// with its library, loaded now if it was not yet, reads its header and makes
// its reader in `reader`. libraryMissing when the library cannot be loaded
// or this build has no reader for the format; notPcx for a header the
// library refuses; imageTooLarge for a width or height above 65535;
// outOfMemory when the image must be held whole (an interlaced PNG, a
// progressive JPEG, a TIFF from a pipe) and needs more than kWholeImageBytes.
Status openPngReader(ByteSource& source, ReaderSlot& reader);
Status openJpegReader(ByteSource& source, ReaderSlot& reader);
Status openTiffReader(ByteSource& source, ReaderSlot& reader);

// The most memory an image that must be held whole may take.
inline constexpr std::uint64_t kWholeImageBytes = std::uint64_t{1} << 30;

// Opens the reader of a library's format: its state, which the library's
// calls keep pointers into, taken from the C library (closeState gives it
// back), the header read by readHeader, and the reader made in the slot.
template <class Reader, class State, class Library>
Status openLibraryReader(const Library* library, ByteSource& source, ReaderSlot& reader) {
  if (library == nullptr) return Status::libraryMissing;
  void* const storage = std::malloc(sizeof(State));
  if (storage == nullptr) return Status::outOfMemory;
  auto* const state = new (storage) State{.library = library, .source = &source};
  if (const Status status = readHeader(*state); status != Status::ok) {
    closeState(state);
    return status;
  }
  reader.make<Reader>(state);
  return Status::ok;
}

// The 8-bit level of a sample of 16 bits, as netpbm's reader takes one of maxval 65535.
constexpr std::uint32_t levelOf16(std::uint32_t value) { return (value * 255 + 32767) / 65535; }

// Packs a row of darkness of a black-and-white image (0 or 255 a pixel) into
// `bits` as a PCX scan line: a set bit is white, the bits past the last pixel
// too. `bits` holds (width + 7) / 8 bytes.
inline void packWhiteBits(const std::uint8_t* darkness, std::uint32_t width, std::uint8_t* bits) {
  std::memset(bits, 0xFF, (std::size_t{width} + 7) / 8);
  for (std::uint32_t x = 0; x < width; ++x) {
    if (darkness[x] >= 128)
      bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] & ~(0x80u >> (x & 7)));
  }
}

// Sets the bits past the last pixel of a PCX scan line of `width` pixels.
inline void whitenPast(std::uint8_t* bits, std::uint32_t width) {
  if ((width & 7) != 0)
    bits[width / 8] = static_cast<std::uint8_t>(bits[width / 8] | (0xFFu >> (width & 7)));
}

}  // namespace inktyper
