// Row rendering: whole bytes at a time by the fastest expansion this host has,
// the trailing blanks found from the last byte that holds a black pixel.
#include "render/render.h"

#include <cstring>

#include "render/expand.h"

namespace inktyper {
namespace {

// Bits of a byte that belong to its first `pixels` pixels.
constexpr std::uint8_t pixelMask(std::uint32_t pixels) {
  return static_cast<std::uint8_t>(0xFF00u >> pixels);
}

// How many of the first `bytes` bytes remain once the all-white ones at the
// end are dropped; eight of them are tested at once while they last.
std::uint32_t withoutWhiteTail(const std::uint8_t* bits, std::uint32_t bytes) {
  for (; bytes >= 8; bytes -= 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, bits + bytes - 8, 8);
    if (eight != ~std::uint64_t{0}) break;
  }
  while (bytes > 0 && bits[bytes - 1] == 0xFF) --bytes;
  return bytes;
}

}  // namespace

void expandByte(char* out, std::uint8_t byte, std::int16_t count) {
  std::int16_t i = 0;
  for (; i < count && i < 8; ++i) out[i] = (byte & (0x80u >> i)) != 0 ? kWhiteChar : kBlackChar;
  out[i] = '\0';
}

std::size_t renderRow(std::span<const std::uint8_t, kRowBitsSize> rowBits, std::int16_t xchars,
                      std::span<char, kRowTextSize> rowText) {
  rowText[0] = '\0';
  if (xchars <= 0) return 0;
  const std::uint32_t pixels = static_cast<std::uint32_t>(xchars);
  const std::uint32_t bytes = (pixels + 7) / 8;
  const std::uint32_t lastPixels = pixels - (bytes - 1) * 8;

  // The line ends in the last byte that holds a black pixel, that is a clear
  // bit among its pixels' bits.
  std::uint32_t used = bytes;
  const std::uint8_t lastMask = pixelMask(lastPixels);
  if ((rowBits[bytes - 1] & lastMask) == lastMask)
    used = withoutWhiteTail(rowBits.data(), bytes - 1);
  if (used == 0) return 0;

  char* out = rowText.data();
  expandBytes(rowBits.data(), used - 1, out);
  out += std::size_t{used - 1} * 8;

  // Within that byte the line stops after its last black pixel.
  const std::uint8_t last = rowBits[used - 1];
  const std::uint32_t inLast = used == bytes ? lastPixels : 8;
  std::uint32_t keep = inLast;
  while ((last & (0x80u >> (keep - 1))) != 0) --keep;
  expandByte(out, last, static_cast<std::int16_t>(keep));
  return static_cast<std::size_t>(out - rowText.data()) + keep;
}

}  // namespace inktyper
