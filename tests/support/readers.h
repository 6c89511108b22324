// The PCX header check as the driver's sizes, and loading a PCX into a
// bitmap as the program does, through the reader face, and from a whole file
// in memory through the decoder alone, for the tests and the fuzzers.
#pragma once

#include <cstdint>
#include <span>

#include "driver/sizing.h"
#include "imaging/imaging.h"
#include "imaging/pcx.h"
#include "imaging/reader.h"
#include "imaging/runs.h"

namespace inktyper {

// The PCX reader's header check, as the sizes the driver takes from it.
inline Status checkHeader(std::span<const std::uint8_t> bytes, ImageSize& size) {
  PcxHeader header;
  ImageInfo info;
  const Status status = checkPcxHeader(bytes, header, info);
  if (status == Status::ok) size = {info.width, info.height, !info.blackAndWhite};
  return status;
}

// The reader of the image whose first byte is the next unread one of
// `source`, loaded into `bitmap`; only column 0, row 0 placement.
inline Status loadPcxFromSource(ByteSource& source, MonoBitmap& bitmap, std::uint16_t column = 0,
                                std::uint16_t row = 0) {
  if (!bitmap.live) return Status::notLiveBitmap;
  if (column != 0 || row != 0) return Status::unsupportedPlacement;
  ReaderSlot reader;
  if (const Status status = openReader(source, reader); status != Status::ok) return status;
  return loadBitmap(reader.get(), bitmap);
}

// The same from the file at `path`, opened once through the lent buffer.
inline Status loadPcxIntoBitmap(const char* path, MonoBitmap& bitmap, std::uint16_t column = 0,
                                std::uint16_t row = 0) {
  ByteSource source;
  if (const Status status = source.openFile(path, false); status != Status::ok) return status;
  return loadPcxFromSource(source, bitmap, column, row);
}

// A 1-bit PCX file's bytes decoded into `bitmap`, every byte the data never
// reach white, as loadBitmap leaves it.
inline Status loadPcxFromMemory(std::span<const std::uint8_t> file, MonoBitmap& bitmap) {
  if (!bitmap.live) return Status::notLiveBitmap;
  BitmapLines rows(bitmap);
  return rows.completed(decodePcxLines(file, rows.shape(), rows));
}

}  // namespace inktyper
