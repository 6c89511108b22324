// Status values returned by every operation that can fail: 0 is success,
// a negative value names the one check that failed.
#pragma once

#include <cstdint>

namespace inktyper {

enum class Status : std::int16_t {
  ok = 0,

  // Scaling.
  scratchTooSmall = -2,     // one source row and one target row do not fit the scratch area
  emptyScaleSize = -3,      // a bitmap with no pixels cannot be stepped through
  unknownPixelFormat = -6,  // a bitmap that is not one bit per pixel in one plane

  // Bitmap storage.
  unknownStorageKind = -10,
  emptyBitmapSize = -11,
  bitmapTooLarge = -12,  // storage would reach the 1 MiB bound
  outOfMemory = -13,
  bitmapInUse = -14,  // the record already holds a live bitmap

  // PCX files.
  noFileBuffer = -20,  // no buffer lent, or one too small to hold a header
  cannotOpenFile = -21,
  cannotReadFile = -22,
  truncatedHeader = -23,
  notPcx = -24,
  notMonochrome = -25,
  unsupportedPlacement = -26,

  // Row access.
  rowOutOfRange = -27,
  notLiveBitmap = -28,
  rowBufferTooSmall = -29,

  // Header bounds (the driver's own test).
  invalidBounds = -30,

  // Opening by name.
  isDirectory = -31,  // a directory where only a file will do

  // Images read through a library.
  libraryMissing = -32,  // the format's library cannot be loaded, or this build has no reader
  imageTooLarge = -33,   // a width or height above 65535
};

}  // namespace inktyper
