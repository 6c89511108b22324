// The PCX reader: the header read and checked once, then the scan lines run
// through the one run-length decoder. A 1-bit image's lines go to its
// consumer as they stand; an image of any depth becomes darkness, each scan
// line NPlanes x BytesPerLine bytes, each pixel's colour index or components
// looked up. The 256-colour palette is at the end of the file.
#include "imaging/pcx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/cpu.h"
#include "imaging/luma.h"

namespace inktyper {
namespace {

std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

PcxHeader parsePcxHeader(std::span<const std::uint8_t> bytes) {
  PcxHeader header;
  header.manufacturer = bytes[0];
  header.encoding = bytes[2];
  header.bitsPerPixel = bytes[3];
  header.xmin = static_cast<std::int16_t>(wordAt(bytes, 4));
  header.ymin = static_cast<std::int16_t>(wordAt(bytes, 6));
  header.xmax = static_cast<std::int16_t>(wordAt(bytes, 8));
  header.ymax = static_cast<std::int16_t>(wordAt(bytes, 10));
  header.planes = bytes[65];
  header.bytesPerLine = wordAt(bytes, 66);
  return header;
}

// How a header's BitsPerPixel x NPlanes is taken.
enum class PcxDepth : std::uint8_t { unknown, blackAndWhite, shade };

PcxDepth pcxDepthOf(const PcxHeader& header) {
  const std::uint32_t bits = header.bitsPerPixel;
  const std::uint32_t planes = header.planes;
  if (bits == 1 && planes == 1) return PcxDepth::blackAndWhite;
  if ((bits == 1 && planes >= 2 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1) ||
      (bits == 8 && (planes == 1 || planes == 3 || planes == 4)))
    return PcxDepth::shade;
  return PcxDepth::unknown;
}

// The scan lines of a header: the planes of a line follow one another.
PcxLines linesOf(const PcxHeader& header) {
  const std::uint32_t planes = header.planes > 1 ? header.planes : 1;
  return {header.bytesPerLine * planes, header.encoding != kPcxUncompressed};
}

// The 256-colour palette: a mark byte, then 256 RGB triples, the file's last bytes.
constexpr std::size_t kPaletteBytes = 769;
constexpr std::uint8_t kPaletteMark = 0x0C;
// The 16-colour palette of the header.
constexpr std::size_t kHeaderPaletteAt = 16;

// Turns each scan line into darkness and hands it on.
class ShadeScanLines final : public ScanLineSink {
 public:
  ShadeScanLines(const PcxHeader& header, std::uint32_t width,
                 const std::array<std::uint8_t, 256>& darkness, const DarknessBuffers& buffers,
                 DarknessSink& sink)
      : bits_(header.bitsPerPixel),
        planes_(header.planes),
        bytesPerLine_(header.bytesPerLine),
        width_(width),
        darkness_(darkness),
        luma_(lumaLine()),
        raw_(buffers.raw.data()),
        out_(buffers.darkness.data()),
        sink_(sink) {}

  ScanLineShape shape(std::uint32_t lines) const {
    return {lines, std::uint32_t{bytesPerLine_} * planes_};
  }

  std::uint8_t* lineStart(std::uint32_t /*line*/) override { return raw_; }

  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    // A pixel is white unless the data reach its byte in every plane that
    // decides it: a fourth plane of 8-bit colour decides nothing.
    const std::uint32_t deciding = bits_ == 8 && planes_ > 3 ? 3 : planes_;
    const std::uint32_t lastPlane = std::uint32_t{deciding - 1u} * bytesPerLine_;
    const std::uint32_t reached =
        written > lastPlane ? std::min<std::uint32_t>(written - lastPlane, bytesPerLine_) : 0;
    const std::uint32_t pixelsPerByte = bits_ == 8 ? 1 : 8u / bits_;
    const std::uint32_t whole = std::min<std::uint32_t>(width_, reached * pixelsPerByte);
    convert(whole);
    std::memset(out_ + whole, 0, width_ - whole);
    sink_.darknessLine(line, {out_, width_});
  }

 private:
  // Locals throughout: a byte store may alias any field.
  void convert(std::uint32_t pixels) {
    const std::uint8_t* const in = raw_;
    std::uint8_t* const out = out_;
    const std::size_t stride = bytesPerLine_;
    const std::uint32_t bits = bits_;
    const std::uint32_t planes = planes_;
    const std::uint8_t* const darkness = darkness_.data();
    const std::size_t count = pixels;
    if (bits == 8 && planes >= 3) {
      const std::uint8_t* const red = in;
      const std::uint8_t* const green = in + stride;
      const std::uint8_t* const blue = in + 2 * stride;
      std::size_t x = luma_(red, green, blue, out, count);
      for (; x < count; ++x) out[x] = darknessOf(red[x], green[x], blue[x]);
      return;
    }
    if (bits == 8) {
      // Eight lookups gathered into one word a store; eight indices the same
      // as the eight before, as across paper and flat areas, take the same
      // word again.
      std::size_t x = 0;
      std::uint64_t lastIndices = 0;
      std::uint64_t lastWord = 0;
      bool known = false;
      for (; x + 8 <= count; x += 8) {
        std::uint64_t indices = 0;
        std::memcpy(&indices, in + x, 8);
        if (!known || indices != lastIndices) {
          std::uint64_t word = 0;
          for (std::size_t k = 0; k < 8; ++k) word |= std::uint64_t{darkness[in[x + k]]} << (8 * k);
          if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
          lastIndices = indices;
          lastWord = word;
          known = true;
        }
        std::memcpy(out + x, &lastWord, 8);
      }
      for (; x < count; ++x) out[x] = darkness[in[x]];
      return;
    }
    if (bits == 1 && planes == 1) {
      // The raw bit, as the 1-bit images are read: a set bit is white.
      for (std::size_t x = 0; x < count; ++x)
        out[x] = ((in[x >> 3] << (x & 7)) & 0x80) != 0 ? 0 : 255;
      return;
    }
    if (bits == 1) {
      // Bit k of the index from plane k.
      for (std::size_t x = 0; x < count; ++x) {
        std::uint32_t index = 0;
        for (std::uint32_t p = 0; p < planes; ++p)
          index |= ((in[p * stride + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
        out[x] = darkness[index];
      }
      return;
    }
    // Packed: the leftmost pixel in the high bits.
    const std::uint32_t perByte = 8u / bits;
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::size_t x = 0; x < count; ++x) {
      const auto shift = static_cast<std::uint32_t>(8 - bits * (x % perByte + 1));
      out[x] = darkness[(in[x / perByte] >> shift) & mask];
    }
  }

  const std::uint32_t bits_;
  const std::uint32_t planes_;
  const std::uint16_t bytesPerLine_;
  const std::uint32_t width_;
  const std::array<std::uint8_t, 256>& darkness_;
  const LumaLine luma_;
  std::uint8_t* const raw_;
  std::uint8_t* const out_;
  DarknessSink& sink_;
};

void paletteDarkness(const std::uint8_t* rgb, std::size_t colours,
                     std::array<std::uint8_t, 256>& darkness) {
  for (std::size_t i = 0; i < colours; ++i)
    darkness[i] = darknessOf(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using KeptBytes = std::unique_ptr<std::uint8_t, FreeBytes>;

// Keeps every byte of a source that cannot be read at an offset, from the
// first unread one to its end, in memory that grows as they come.
Status keepWhole(ByteSource& source, KeptBytes& kept, std::size_t& size) {
  std::size_t room = 0;
  size = 0;
  while (true) {
    const std::span<const std::uint8_t> bytes = source.unread();
    if (bytes.size() > room - size) {
      std::size_t wanted = std::max<std::size_t>(room * 2, 1u << 16);
      while (wanted - size < bytes.size()) wanted *= 2;
      auto* grown = static_cast<std::uint8_t*>(std::realloc(kept.get(), wanted));
      if (grown == nullptr) return Status::outOfMemory;
      static_cast<void>(kept.release());
      kept.reset(grown);
      room = wanted;
    }
    if (!bytes.empty()) std::memcpy(kept.get() + size, bytes.data(), bytes.size());
    size += bytes.size();
    source.take(bytes.size());
    if (source.ended()) return Status::ok;
    if (const Status status = source.fill(source.bufferLength()); status != Status::ok)
      return status;
  }
}

// The image data of a 256-colour file, which its palette ends: either left
// in the source, cut at the palette, or, from a source that cannot be read at
// an offset, kept whole in memory.
struct IndexedData {
  std::array<std::uint8_t, 256> darkness{};  // of each index
  KeptBytes kept;
  std::span<const std::uint8_t> data;  // the kept data, cut at the palette
};

// Reads a 256-colour file's palette, whose data start at the source's first
// unread byte, into `indexed.darkness` (without one, the index is a grey
// level). From a regular file the palette is read first and the data then
// end where it starts; from any other source the data are kept whole.
Status readPalette(ByteSource& source, IndexedData& indexed) {
  for (std::uint32_t i = 0; i < 256; ++i) indexed.darkness[i] = static_cast<std::uint8_t>(255 - i);
  std::uint64_t size = 0;
  if (source.regularFileSize(size)) {
    const std::uint64_t start = source.unreadOffset();
    if (size >= start + kPaletteBytes) {
      std::array<std::uint8_t, kPaletteBytes> palette{};
      std::size_t got = 0;
      const std::uint64_t at = size - kPaletteBytes;
      if (const Status status = source.readAt(at, palette, got); status != Status::ok)
        return status;
      if (got == kPaletteBytes && palette[0] == kPaletteMark) {
        paletteDarkness(palette.data() + 1, 256, indexed.darkness);
        source.endAt(at);
      }
    }
    return Status::ok;
  }
  std::size_t keptSize = 0;
  if (const Status status = keepWhole(source, indexed.kept, keptSize); status != Status::ok)
    return status;
  std::span<const std::uint8_t> data(indexed.kept.get(), keptSize);
  if (keptSize >= kPaletteBytes && data[keptSize - kPaletteBytes] == kPaletteMark) {
    paletteDarkness(data.data() + keptSize - kPaletteBytes + 1, 256, indexed.darkness);
    data = data.first(keptSize - kPaletteBytes);
  }
  indexed.data = data;
  return Status::ok;
}

// Hands each scan line of indices, decoded into `raw`, to a sink that takes them.
class IndexLines final : public ScanLineSink {
 public:
  IndexLines(DarknessSink& sink, std::uint8_t* raw) : sink_(sink), raw_(raw) {}
  std::uint8_t* lineStart(std::uint32_t /*line*/) override { return raw_; }
  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    sink_.indexLine(line, raw_, written);
  }

 private:
  DarknessSink& sink_;
  std::uint8_t* const raw_;
};

// The scan lines of `lines` run through the decoder into `sink`, from memory
// or the source; the rows they reached are `reached`.
Status decodeLines(ByteSource& source, std::span<const std::uint8_t> kept, bool fromMemory,
                   PcxLines lines, ScanLineShape shape, ScanLineSink& sink, bool shade,
                   std::uint32_t& reached) {
  RunLengthDecoder<ScanLineSink> decoder(sink, shape, lines, shade);
  Status status = Status::ok;
  if (fromMemory) {
    decoder.feed(kept);
    decoder.finish();
  } else {
    status = feedFromSource(source, decoder);
  }
  reached = decoder.linesReached();
  return status;
}

class PcxReader final : public ImageReader {
 public:
  PcxReader(ByteSource& source, const PcxHeader& header, const ImageInfo& info,
            std::span<const std::uint8_t> headerPalette)
      : source_(source), header_(header) {
    setInfo(info);
    std::memcpy(headerPalette_.data(), headerPalette.data(), headerPalette_.size());
  }

  Status readLines(ScanLineShape shape, ScanLineSink& sink) override {
    if (!info().blackAndWhite) return Status::notMonochrome;
    std::uint32_t reached = 0;
    const Status status =
        decodeLines(source_, {}, false, linesOf(header_), shape, sink, false, reached);
    setRowsReached(reached);
    return status;
  }

  // The decoder writes each line straight into its row, its sink's calls inline.
  Status readBitmap(MonoBitmap& bitmap) override {
    if (!info().blackAndWhite) return Status::notMonochrome;
    BitmapLines rows(bitmap);
    RunLengthDecoder<BitmapLines> decoder(rows, rows.shape(), linesOf(header_));
    const Status status = feedFromSource(source_, decoder);
    setRowsReached(decoder.linesReached());
    return rows.completed(status);
  }

  bool codedLines(CodedLines& lines) override {
    if (!info().blackAndWhite) return false;
    lines = {&source_, header_.bytesPerLine, header_.encoding != kPcxUncompressed};
    return true;
  }

  Status readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) override {
    const std::uint32_t width = info().width;
    const std::uint32_t height = info().height;
    if (buffers.darkness.size() < width ||
        buffers.raw.size() < std::size_t{header_.bytesPerLine} * header_.planes)
      return Status::rowBufferTooSmall;
    std::array<std::uint8_t, 256> darkness{};
    paletteDarkness(headerPalette_.data(), 16, darkness);
    ShadeScanLines lines(header_, width, darkness, buffers, sink);
    const PcxLines layout = linesOf(header_);
    std::uint32_t reached = 0;
    Status status = Status::ok;
    if (header_.bitsPerPixel != 8 || header_.planes != 1) {
      status = decodeLines(source_, {}, false, layout, lines.shape(height), lines, true, reached);
    } else {
      IndexedData indexed;
      if (const Status read = readPalette(source_, indexed); read != Status::ok) return read;
      darkness = indexed.darkness;
      const bool fromMemory = indexed.kept != nullptr;
      if (sink.takesIndices(indexed.darkness)) {
        IndexLines indices(sink, buffers.raw.data());
        status = decodeLines(source_, indexed.data, fromMemory, layout, {height, width}, indices,
                             true, reached);
      } else {
        status = decodeLines(source_, indexed.data, fromMemory, layout, lines.shape(height), lines,
                             true, reached);
      }
    }
    setRowsReached(reached);
    return status;
  }

 private:
  ByteSource& source_;
  const PcxHeader header_;
  std::array<std::uint8_t, 48> headerPalette_{};  // 16 colours, from the header
};

// Parses the header and checks what decoding relies on: the mark, with
// `bounds` sizes of 1 to 65535, then the depth.
Status parseAndCheck(std::span<const std::uint8_t> bytes, PcxHeader& header, ImageInfo& info,
                     bool bounds, PcxDepths depths) {
  if (bytes.size() < kPcxHeaderSize) return Status::truncatedHeader;
  header = parsePcxHeader(bytes);
  if (header.manufacturer != kPcxManufacturer) return Status::notPcx;
  // Bounds are signed and inclusive; a span of 65536 does not fit the 16-bit size.
  const std::int32_t width = std::int32_t{header.xmax} - header.xmin + 1;
  const std::int32_t height = std::int32_t{header.ymax} - header.ymin + 1;
  if (bounds && (width < 1 || width > 65535 || height < 1 || height > 65535))
    return Status::invalidBounds;
  const PcxDepth depth = pcxDepthOf(header);
  if (depths == PcxDepths::every || bounds) {
    if (depth == PcxDepth::unknown) return Status::notMonochrome;
  } else if (header.planes > 1 || header.bitsPerPixel != 1) {
    // Only more than one plane is refused: no planes at all passes here,
    // though openReader refuses it.
    return Status::notMonochrome;
  }
  const bool blackAndWhite = depth == PcxDepth::blackAndWhite;
  info = {.width = static_cast<std::uint16_t>(width),
          .height = static_cast<std::uint16_t>(height),
          .blackAndWhite = blackAndWhite,
          .format = "PCX",
          .shadesOnlyMixed = true,
          .silentWhenCut = blackAndWhite};
  return Status::ok;
}

}  // namespace

Status checkPcxHeader(std::span<const std::uint8_t> bytes, PcxHeader& header, ImageInfo& info) {
  return parseAndCheck(bytes, header, info, true, PcxDepths::every);
}

Status openPcxReader(ByteSource& source, ReaderSlot& reader) {
  if (const Status status = source.fill(kPcxHeaderSize); status != Status::ok) return status;
  const std::span<const std::uint8_t> bytes = source.unread();
  PcxHeader header;
  ImageInfo info;
  if (const Status status =
          checkPcxHeader(bytes.first(std::min(bytes.size(), kPcxHeaderSize)), header, info);
      status != Status::ok)
    return status;
  reader.make<PcxReader>(source, header, info, bytes.subspan(kHeaderPaletteAt, 48));
  source.take(kPcxHeaderSize);
  return Status::ok;
}

Status pcxLinesOf(std::span<const std::uint8_t> file, PcxLines& lines,
                  std::span<const std::uint8_t>& data, PcxDepths depths) {
  PcxHeader header;
  ImageInfo info;
  if (const Status status = parseAndCheck(file, header, info, false, depths); status != Status::ok)
    return status;
  lines = linesOf(header);
  data = file.subspan(kPcxHeaderSize);
  return Status::ok;
}

Status takePcxLines(ByteSource& source, PcxLines& lines, PcxDepths depths) {
  if (source.bufferLength() < kPcxHeaderSize) return Status::noFileBuffer;
  if (const Status status = source.fill(kPcxHeaderSize); status != Status::ok) return status;
  PcxHeader header;
  ImageInfo info;
  const std::span<const std::uint8_t> bytes = source.unread();
  if (const Status status = parseAndCheck(bytes.first(std::min(bytes.size(), kPcxHeaderSize)),
                                          header, info, false, depths);
      status != Status::ok)
    return status;
  source.take(kPcxHeaderSize);
  lines = linesOf(header);
  return Status::ok;
}

Status decodePcxLines(std::span<const std::uint8_t> file, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths) {
  PcxLines lines;
  std::span<const std::uint8_t> data;
  if (const Status status = pcxLinesOf(file, lines, data, depths); status != Status::ok)
    return status;
  RunLengthDecoder<ScanLineSink> decoder(sink, shape, lines, depths == PcxDepths::every);
  decoder.feed(data);
  decoder.finish();
  return Status::ok;
}

Status decodePcxLines(ByteSource& source, ScanLineShape shape, ScanLineSink& sink,
                      PcxDepths depths) {
  PcxLines lines;
  if (const Status status = takePcxLines(source, lines, depths); status != Status::ok)
    return status;
  RunLengthDecoder<ScanLineSink> decoder(sink, shape, lines, depths == PcxDepths::every);
  return feedFromSource(source, decoder);
}

}  // namespace inktyper
