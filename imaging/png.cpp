// PNG through libspng: the rows decoded one at a time as the stream comes,
// in the file's own sample format, then turned into darkness here by the
// rules every format shares. An interlaced image is held whole, as its
// passes each cover all of it.
#include "imaging/readers.h"

#if INKTYPER_READS_PNG
#include <array>
#include <cstdlib>
#include <new>

#include "imaging/libraries.h"

namespace inktyper {
namespace {

// What libspng may keep of the chunks before the image data: far more than
// any real file's text and profiles, far less than the memory bound.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

constexpr std::uint8_t kGrey = 0;
constexpr std::uint8_t kRgb = 2;
constexpr std::uint8_t kPalette = 3;
constexpr std::uint8_t kGreyAlpha = 4;

struct PngState {
  const PngLibrary* library = nullptr;
  ByteSource* source = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowsRead = 0;  // rows given, from the top
  bool endedEarly = false;     // the data ended, or were refused, before the last row
  spng_ctx* context = nullptr;
  spng_ihdr header{};
  std::uint32_t samples = 1;  // per pixel
  bool keyed = false;         // tRNS names one grey level or colour as transparent
  std::array<std::uint32_t, 3> key{};
  std::array<std::uint8_t, 256> paletteDarkness{};  // each index's, over white
  bool blackAndWhite = false;
  std::size_t rowBytes = 0;     // one decoded row in the file's format
  std::uint8_t* row = nullptr;  // rowBytes, or the whole image when interlaced
  bool started = false;
  std::array<std::uint8_t, 65536> darkness{};  // a row's, before it is packed into bits
};

// libspng's reads, from the byte source: small ones through its buffer, a
// read of a whole buffer or more straight from the descriptor.
int readStream(spng_ctx* /*context*/, void* user, void* destination, std::size_t length) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  auto* out = static_cast<std::uint8_t*>(destination);
  while (length > 0) {
    if (source.unread().empty()) {
      if (source.ended()) return SPNG_IO_EOF;
      if (length >= source.bufferLength()) {
        std::size_t got = 0;
        if (source.read({out, length}, got) != Status::ok) return SPNG_IO_ERROR;
        if (got < length) return SPNG_IO_EOF;
        return 0;
      }
      if (source.fill(source.bufferLength()) != Status::ok) return SPNG_IO_ERROR;
      if (source.unread().empty()) return SPNG_IO_EOF;
    }
    const std::span<const std::uint8_t> bytes = source.unread();
    const std::size_t piece = std::min(bytes.size(), length);
    std::memcpy(out, bytes.data(), piece);
    source.take(piece);
    out += piece;
    length -= piece;
  }
  return 0;
}

std::uint32_t samplesOf(std::uint8_t colourType) {
  switch (colourType) {
    case kRgb:
      return 3;
    case kGreyAlpha:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Sample `index` of a row of samples `depth` bits each, as stored: packed
// from the high bits, or big-endian words.
std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, std::uint32_t depth) {
  switch (depth) {
    case 16:
      return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
    case 8:
      return row[index];
    default: {
      const std::size_t bit = index * depth;
      const auto shift = static_cast<std::uint32_t>(8 - depth - bit % 8);
      return (row[bit / 8] >> shift) & ((1u << depth) - 1);
    }
  }
}

// The 8-bit level of a sample, as netpbm's reader takes one of maxval 2^depth - 1.
std::uint32_t levelOf(std::uint32_t value, std::uint32_t depth) {
  if (depth == 8) return value;
  if (depth == 16) return levelOf16(value);
  const std::uint32_t maxval = (1u << depth) - 1;
  return (value * 255 + maxval / 2) / maxval;
}

void rowDarkness(const PngState& png, const std::uint8_t* row, std::uint32_t width,
                 std::uint8_t* out) {
  const std::uint32_t depth = png.header.bit_depth;
  if (png.header.color_type == kPalette) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = png.paletteDarkness[sampleAt(row, x, depth)];
    return;
  }
  const std::uint32_t samples = png.samples;
  if (depth == 8 && samples == 1 && !png.keyed) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(255 - row[x]);
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    std::array<std::uint32_t, 4> raw{};
    std::array<std::uint32_t, 4> l{};
    for (std::uint32_t s = 0; s < samples; ++s) {
      raw[s] = sampleAt(row, std::size_t{x} * samples + s, depth);
      l[s] = levelOf(raw[s], depth);
    }
    if (png.keyed) {
      // The one transparent colour is paper: grey or RGB with an alpha.
      const bool clear = samples == 1
                             ? raw[0] == png.key[0]
                             : raw[0] == png.key[0] && raw[1] == png.key[1] && raw[2] == png.key[2];
      if (samples == 1) {
        l[1] = clear ? 0 : 255;
        out[x] = darknessOfLevels(l.data(), 2);
      } else {
        l[3] = clear ? 0 : 255;
        out[x] = darknessOfLevels(l.data(), 4);
      }
      continue;
    }
    out[x] = darknessOfLevels(l.data(), samples);
  }
}

// Readies the decoder for rows: libspng's progressive mode, and for an
// interlaced image every pass decoded into the whole image at once.
Status start(PngState& png) {
  if (png.started) return Status::ok;
  png.started = true;
  std::size_t imageBytes = 0;
  if (png.library->decodedImageSize(png.context, SPNG_FMT_RAW, &imageBytes) != 0 ||
      imageBytes % png.height != 0) {
    png.endedEarly = true;
    return Status::ok;
  }
  png.rowBytes = imageBytes / png.height;
  const bool interlaced = png.header.interlace_method != 0;
  if (interlaced && imageBytes > kWholeImageBytes) return Status::outOfMemory;
  png.row = static_cast<std::uint8_t*>(std::malloc(interlaced ? imageBytes : png.rowBytes));
  if (png.row == nullptr) return Status::outOfMemory;
  const int flags = interlaced ? 0 : SPNG_DECODE_PROGRESSIVE;
  if (interlaced) {
    // The passes of a packed depth set their pixels' bits into the bytes
    // other passes share, over what is there: the image starts cleared.
    std::memset(png.row, 0, imageBytes);
    if (png.library->decodeImage(png.context, png.row, imageBytes, SPNG_FMT_RAW, flags) != 0) {
      png.endedEarly = true;
      std::free(png.row);
      png.row = nullptr;
    }
    return Status::ok;
  }
  if (png.library->decodeImage(png.context, nullptr, 0, SPNG_FMT_RAW, flags) != 0)
    png.endedEarly = true;
  return Status::ok;
}

// The next row from the top, or null once the data end or are refused.
const std::uint8_t* decodedRow(PngState& png) {
  if (png.endedEarly || png.rowsRead >= png.height) return nullptr;
  const std::uint32_t line = png.rowsRead;
  if (png.header.interlace_method != 0) {
    if (png.row == nullptr) return nullptr;
    ++png.rowsRead;
    return png.row + png.rowBytes * line;
  }
  const int result = png.library->decodeRow(png.context, png.row, png.rowBytes);
  if (result != 0 && result != SPNG_EOI) {
    png.endedEarly = true;
    return nullptr;
  }
  ++png.rowsRead;
  return png.row;
}

void closeState(PngState* png) {
  if (png == nullptr) return;
  if (png->context != nullptr) png->library->ctxFree(png->context);
  std::free(png->row);
  png->~PngState();
  std::free(png);
}

// Reads the signature and the chunks before the image data into `png`.
Status readHeader(PngState& png) {
  const PngLibrary& library = *png.library;
  png.context = library.ctxNew(0);
  if (png.context == nullptr) return Status::outOfMemory;
  if (library.setChunkLimits(png.context, kChunkLimit, kChunkLimit) != 0 ||
      library.setPngStream(png.context, readStream, png.source) != 0)
    return Status::outOfMemory;
  if (library.getIhdr(png.context, &png.header) != 0) return Status::notPcx;
  png.width = png.header.width;
  png.height = png.header.height;
  if (png.width == 0 || png.height == 0) return Status::notPcx;
  if (png.width > 65535 || png.height > 65535) return Status::imageTooLarge;
  png.samples = samplesOf(png.header.color_type);

  spng_trns transparency{};
  const int trns = library.getTrns(png.context, &transparency);
  if (trns != 0 && trns != SPNG_ECHUNKAVAIL) return Status::notPcx;
  const bool hasTrns = trns == 0;
  if (hasTrns && png.header.color_type == kGrey) {
    png.keyed = true;
    png.key[0] = transparency.gray;
  }
  if (hasTrns && png.header.color_type == kRgb) {
    png.keyed = true;
    png.key = {transparency.red, transparency.green, transparency.blue};
  }
  if (png.header.color_type == kPalette) {
    spng_plte palette{};
    if (library.getPlte(png.context, &palette) != 0) return Status::notPcx;
    // An index past the palette is black, as the palette's missing entries.
    png.paletteDarkness.fill(255);
    bool twoColours = true;
    for (std::uint32_t i = 0; i < palette.n_entries && i < 256; ++i) {
      const spng_plte_entry& entry = palette.entries[i];
      const std::uint32_t alpha =
          hasTrns && i < transparency.n_type3_entries ? transparency.type3_alpha[i] : 255;
      const std::uint32_t red = overWhite(entry.red, alpha);
      const std::uint32_t green = overWhite(entry.green, alpha);
      const std::uint32_t blue = overWhite(entry.blue, alpha);
      png.paletteDarkness[i] = darknessOf(red, green, blue);
      const bool white = red == 255 && green == 255 && blue == 255;
      const bool black = red == 0 && green == 0 && blue == 0;
      twoColours = twoColours && (white || black);
    }
    png.blackAndWhite = twoColours;
  }
  if (png.header.color_type == kGrey && png.header.bit_depth == 1) png.blackAndWhite = true;
  return Status::ok;
}

class PngReader final : public RowReader {
 public:
  explicit PngReader(PngState* png) : png_(png) {
    setInfo({static_cast<std::uint16_t>(png->width), static_cast<std::uint16_t>(png->height),
             png->blackAndWhite, "PNG"});
  }
  ~PngReader() { closeState(png_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

 protected:
  Status nextRow(RowForm form, std::span<std::uint8_t> row, bool& reached) override {
    PngState& png = *png_;
    if (const Status status = start(png); status != Status::ok) return status;
    const std::uint8_t* const decoded = decodedRow(png);
    reached = decoded != nullptr;
    if (!reached) return Status::ok;
    const std::uint32_t width = png.width;
    if (form == RowForm::darkness) {
      rowDarkness(png, decoded, width, row.data());
      return Status::ok;
    }
    if (png.header.color_type == kGrey && !png.keyed) {
      // A 1-bit grey row is a PCX scan line as it stands: 1 is white.
      std::memcpy(row.data(), decoded, row.size());
      whitenPast(row.data(), width);
      return Status::ok;
    }
    rowDarkness(png, decoded, width, png.darkness.data());
    packWhiteBits(png.darkness.data(), width, row.data());
    return Status::ok;
  }

 private:
  PngState* png_;
};

}  // namespace

Status openPngReader(ByteSource& source, ReaderSlot& reader) {
  return openLibraryReader<PngReader, PngState>(pngLibrary(), source, reader);
}

}  // namespace inktyper

#else

namespace inktyper {
Status openPngReader(ByteSource& /*source*/, ReaderSlot& /*reader*/) {
  return Status::libraryMissing;
}
}  // namespace inktyper

#endif
