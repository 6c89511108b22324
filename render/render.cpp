// Row rendering: whole bytes at a time through a table of 8-character pieces,
// the trailing blanks found from the last byte that holds a black pixel.
#include "render/render.h"

#include <array>
#include <cstring>

namespace inktyper {
namespace {

using Piece = std::array<char, 8>;

constexpr std::array<Piece, 256> makePieces() {
  std::array<Piece, 256> pieces{};
  for (std::size_t byte = 0; byte < pieces.size(); ++byte) {
    for (std::size_t bit = 0; bit < 8; ++bit)
      pieces[byte][bit] = (byte & (0x80u >> bit)) != 0 ? kWhiteChar : kBlackChar;
  }
  return pieces;
}

// Each piece is copied as one 8-byte word; aligned, no piece straddles two
// cache lines.
alignas(64) constexpr std::array<Piece, 256> kPieces = makePieces();

// Bits of a byte that belong to its first `pixels` pixels.
constexpr std::uint8_t pixelMask(std::uint32_t pixels) {
  return static_cast<std::uint8_t>(0xFF00u >> pixels);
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
  if ((rowBits[bytes - 1] & lastMask) == lastMask) {
    --used;
    while (used > 0 && rowBits[used - 1] == 0xFF) --used;
  }
  if (used == 0) return 0;

  char* out = rowText.data();
  for (std::uint32_t i = 0; i + 1 < used; ++i, out += 8)
    std::memcpy(out, kPieces[rowBits[i]].data(), 8);

  // Within that byte the line stops after its last black pixel.
  const std::uint8_t last = rowBits[used - 1];
  const std::uint32_t inLast = used == bytes ? lastPixels : 8;
  std::uint32_t keep = inLast;
  while ((last & (0x80u >> (keep - 1))) != 0) --keep;
  expandByte(out, last, static_cast<std::int16_t>(keep));
  return static_cast<std::size_t>(out - rowText.data()) + keep;
}

}  // namespace inktyper
