// The fields of a ZSoft PCX file's 128-byte header that this program reads.
#pragma once

#include <cstdint>
#include <span>

#include "host/cpu.h"  // the count searches a test or a fuzzer picks

namespace inktyper {

inline constexpr std::size_t kPcxHeaderSize = 128;
inline constexpr std::uint8_t kPcxManufacturer = 0x0A;
// The Encoding byte of a file whose scan lines are stored as they stand; any
// other value means run-length coding.
inline constexpr std::uint8_t kPcxUncompressed = 0;

struct PcxHeader {
  std::uint8_t manufacturer = 0;
  std::uint8_t encoding = 0;
  std::uint8_t bitsPerPixel = 0;
  // Image bounds, inclusive. Writers put negative origins here, so they are
  // signed words.
  std::int16_t xmin = 0;
  std::int16_t ymin = 0;
  std::int16_t xmax = 0;
  std::int16_t ymax = 0;
  std::uint8_t planes = 0;
  std::uint16_t bytesPerLine = 0;  // decoded bytes in each scan line of a plane
};

// Reads the header fields little-endian from the first 128 bytes of a file.
PcxHeader parsePcxHeader(std::span<const std::uint8_t, kPcxHeaderSize> bytes);

}  // namespace inktyper
