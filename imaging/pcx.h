// The PCX reader inside the imaging kit: the 128-byte header, read and
// checked in one place, and the reader of every depth it knows; and, for the
// decoder's tests and fuzzers, the decoder over a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/reader.h"
#include "imaging/runs.h"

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

// Reads and checks the bytes read from the start of a file: a whole 128-byte
// header (truncatedHeader), the PCX mark (notPcx), bounds that give 1 to
// 65535 pixels each way (invalidBounds), and a depth a reader knows
// (notMonochrome), in that order. Fills `header` and `info` on success.
Status checkPcxHeader(std::span<const std::uint8_t> bytes, PcxHeader& header, ImageInfo& info);

// Reads and checks the PCX header that starts the unread bytes of `source`
// (as checkPcxHeader, or cannotReadFile), takes it, and makes its reader.
Status openPcxReader(ByteSource& source, ReaderSlot& reader);

// The decoder over a whole 1-bit PCX file in memory (its header checked as
// checkPcxHeader does, with one bit per pixel and one plane), or over one
// read from `source`; with PcxDepths::every any depth a reader knows, each
// scan line NPlanes x BytesPerLine bytes.
enum class PcxDepths : std::uint8_t { oneBit, every };
Status pcxLinesOf(std::span<const std::uint8_t> file, PcxLines& lines,
                  std::span<const std::uint8_t>& data, PcxDepths depths = PcxDepths::oneBit);
Status decodePcxLines(std::span<const std::uint8_t> file, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths = PcxDepths::oneBit);
Status decodePcxLines(ByteSource& source, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths = PcxDepths::oneBit);
Status takePcxLines(ByteSource& source, PcxLines& lines, PcxDepths depths = PcxDepths::oneBit);

template <class Sink>
Status decodeSpansOf(std::span<const std::uint8_t> file, ScanLineShape shape, Sink& sink) {
  PcxLines layout;
  std::span<const std::uint8_t> data;
  if (const Status status = pcxLinesOf(file, layout, data); status != Status::ok) return status;
  RunLengthDecoder<Sink> decoder(sink, shape, layout);
  decoder.feed(data);
  decoder.finish();
  return Status::ok;
}

template <class Sink>
Status decodeSpansOf(ByteSource& source, ScanLineShape shape, Sink& sink) {
  PcxLines layout;
  if (const Status status = takePcxLines(source, layout); status != Status::ok) return status;
  RunLengthDecoder<Sink> decoder(sink, shape, layout);
  return feedFromSource(source, decoder);
}

}  // namespace inktyper
