// What the PNG, JPEG and TIFF readers share inside the imaging kit: the
// opened image's record, the calls each reader answers, and the turning of
// samples into darkness and of black-and-white rows into PCX scan lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/formats.h"

namespace inktyper {

struct LibraryImage {
  ImageKind kind = ImageKind::pcx;
  ByteSource* source = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowsRead = 0;  // rows given whole, from the top
  bool endedEarly = false;     // the data ended, or were refused, before the last row
  void* state = nullptr;       // the reader's own, freed by its close
};

// Each reader's calls. open reads the header through image.source and fills
// `format`; bits gives the rows of a black-and-white image as 1-bit PCX scan
// lines (a set bit white); darkness gives every image's rows as darkness.
// Each stops at the first row its library cannot give, setting rowsRead and
// endedEarly; the rows after it are never started.
Status openPng(LibraryImage& image, ImageFormat& format);
Status pngBits(LibraryImage& image, ScanLineShape shape, ScanLineSink& sink);
Status pngDarkness(LibraryImage& image, const DarknessBuffers& buffers, DarknessSink& sink);
void closePng(LibraryImage& image);
Status openJpeg(LibraryImage& image, ImageFormat& format);
Status jpegBits(LibraryImage& image, ScanLineShape shape, ScanLineSink& sink);
Status jpegDarkness(LibraryImage& image, const DarknessBuffers& buffers, DarknessSink& sink);
void closeJpeg(LibraryImage& image);
Status openTiff(LibraryImage& image, ImageFormat& format);
Status tiffBits(LibraryImage& image, ScanLineShape shape, ScanLineSink& sink);
Status tiffDarkness(LibraryImage& image, const DarknessBuffers& buffers, DarknessSink& sink);
void closeTiff(LibraryImage& image);

// The 8-bit level of a sample of 16 bits, as netpbm's reader takes one of maxval 65535.
constexpr std::uint32_t levelOf16(std::uint32_t value) { return (value * 255 + 32767) / 65535; }

// The darkness of a pixel of 8-bit levels: grey, grey and alpha, RGB, RGB
// and alpha, alpha laid over white.
constexpr std::uint8_t darknessOfLevels(const std::uint32_t* l, std::uint32_t samples) {
  switch (samples) {
    case 1:
      return static_cast<std::uint8_t>(255 - l[0]);
    case 2:
      return static_cast<std::uint8_t>(255 - overWhite(l[0], l[1]));
    case 3:
      return darknessOf(l[0], l[1], l[2]);
    default:
      return darknessOf(overWhite(l[0], l[3]), overWhite(l[1], l[3]), overWhite(l[2], l[3]));
  }
}

// Packs a row of darkness of a black-and-white image (0 or 255 a pixel) into
// `bits` as a PCX scan line: a set bit is white, the bits past the last pixel
// too. `bits` holds (width + 7) / 8 bytes.
inline void packWhiteBits(const std::uint8_t* darkness, std::uint32_t width, std::uint8_t* bits) {
  std::memset(bits, 0xFF, (std::size_t{width} + 7) / 8);
  for (std::uint32_t x = 0; x < width; ++x) {
    if (darkness[x] >= 128) bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] & ~(0x80u >> (x & 7)));
  }
}

// Gives the scan line `bits` ((width + 7) / 8 bytes, the bits past the last
// pixel set) to `sink` as line `line`, its kept bytes past the row white.
inline void giveBits(ScanLineSink& sink, ScanLineShape shape, std::uint32_t line,
                     const std::uint8_t* bits, std::uint32_t width) {
  const std::uint32_t rowBytes = (width + 7) / 8;
  std::uint8_t* const room = sink.lineStart(line);
  const std::uint32_t stored = std::min(rowBytes, shape.keptBytes);
  std::memcpy(room, bits, stored);
  std::memset(room + stored, 0xFF, shape.keptBytes - stored);
  sink.lineEnd(line, shape.keptBytes);
}

// Sets the bits past the last pixel of a PCX scan line of `width` pixels.
inline void whitenPast(std::uint8_t* bits, std::uint32_t width) {
  if ((width & 7) != 0) bits[width / 8] = static_cast<std::uint8_t>(bits[width / 8] | (0xFFu >> (width & 7)));
}

}  // namespace inktyper
