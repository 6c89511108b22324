// TIFF through libtiff: the first image of the file. Bilevel, grey and RGB
// images of 8 or 16 bits and palette images are read a row (of strips) or a
// band of tiles at a time in their stored samples; every other kind through
// libtiff's RGBA interface, a strip or a row of tiles at a time. libtiff
// seeks: a regular file is read at offsets, any other source is first kept
// whole in memory.
#include "imaging/readers.h"

#if INKTYPER_READS_TIFF
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/libraries.h"

namespace inktyper {
namespace {

enum class Route : std::uint8_t { bilevel, samples, palette, rgba };

struct TiffState {
  const TiffLibrary* library = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowsRead = 0;  // rows given, from the top
  bool endedEarly = false;     // the data ended, or were refused, before the last row
  TIFF* tiff = nullptr;
  TIFFOpenOptions* options = nullptr;
  // Where libtiff reads: the file at `base`, or the kept bytes.
  ByteSource* source = nullptr;
  std::uint8_t* kept = nullptr;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;

  Route route = Route::rgba;
  std::uint32_t bits = 1;     // per sample
  std::uint32_t samples = 1;  // per pixel, stored
  std::uint32_t colours = 1;  // the samples that are grey or RGB, before any alpha
  bool minIsWhite = false;
  bool alpha = false;       // the sample after the colours is alpha
  bool associated = false;  // that alpha is premultiplied
  std::array<std::uint8_t, 256> paletteDarkness{};
  bool twoColours = false;  // every palette entry pure black or pure white
  bool tiled = false;
  std::uint32_t tileWidth = 0;
  std::uint32_t bandRows = 1;  // rows read at once: 1 from strips, a tile's height, an RGBA strip
  std::size_t rowBytes = 0;    // one row as stored, or as RGBA words
  std::uint8_t* band = nullptr;
  std::uint8_t* tile = nullptr;  // tileBytes, one tile as the library decodes it
  std::size_t tileBytes = 0;
  std::uint32_t bandStart = 0;
  std::uint32_t bandFilled = 0;  // rows of the band that hold data
  TIFFRGBAImage rgba{};
  bool rgbaBegun = false;
  std::array<std::uint8_t, 65536> darkness{};  // a row's, before it is packed into bits
};

TiffState& stateOf(thandle_t handle) { return *static_cast<TiffState*>(handle); }

int quietly(TIFF* /*tiff*/, void* /*user*/, const char* /*module*/, const char* /*format*/,
            va_list /*arguments*/) {
  return 1;  // handled: libtiff's own handler stays silent
}

tmsize_t readProc(thandle_t handle, void* out, tmsize_t size) {
  TiffState& tiff = stateOf(handle);
  if (size <= 0 || tiff.at >= tiff.size) return 0;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), tiff.size - tiff.at));
  std::size_t got = 0;
  if (tiff.kept != nullptr) {
    std::memcpy(out, tiff.kept + tiff.at, wanted);
    got = wanted;
  } else if (tiff.source->readAt(tiff.base + tiff.at, {static_cast<std::uint8_t*>(out), wanted},
                                 got) != Status::ok) {
    return -1;
  }
  tiff.at += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t writeProc(thandle_t /*handle*/, void* /*data*/, tmsize_t /*size*/) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  TiffState& tiff = stateOf(handle);
  if (whence == SEEK_CUR) offset += tiff.at;
  if (whence == SEEK_END) offset += tiff.size;
  tiff.at = offset;
  return offset;
}

int closeProc(thandle_t /*handle*/) { return 0; }
toff_t sizeProc(thandle_t handle) { return stateOf(handle).size; }

// Nothing is mapped, not even the bytes kept from a pipe: libtiff checks a
// mapped file's strips otherwise than read ones, and a pipe must read as the
// same file does.
int mapProc(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }
void unmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// Keeps every byte of a source that cannot be read at an offset, from the
// first unread one to its end, within the memory bound.
Status keepWhole(TiffState& tiff) {
  ByteSource& source = *tiff.source;
  std::size_t room = 0;
  std::size_t size = 0;
  while (true) {
    if (room - size < (std::size_t{1} << 16)) {
      const std::size_t wanted = std::max<std::size_t>(room * 2, std::size_t{1} << 20);
      if (wanted > kWholeImageBytes) return Status::outOfMemory;
      auto* grown = static_cast<std::uint8_t*>(std::realloc(tiff.kept, wanted));
      if (grown == nullptr) return Status::outOfMemory;
      tiff.kept = grown;
      room = wanted;
    }
    std::size_t got = 0;
    if (const Status status = source.read({tiff.kept + size, room - size}, got);
        status != Status::ok)
      return status;
    size += got;
    if (got == 0 || source.ended()) break;
  }
  tiff.size = size;
  return Status::ok;
}

template <typename Value>
Value field(const TiffState& tiff, std::uint32_t tag, Value fallback) {
  Value value = fallback;
  if (tiff.library->getFieldDefaulted(tiff.tiff, tag, &value) != 1) return fallback;
  return value;
}

// Picks how the image is read from its tags.
Status chooseRoute(TiffState& tiff) {
  const TiffLibrary& library = *tiff.library;
  tiff.bits = field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  tiff.samples = field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  const auto planar = field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const auto sampleFormat = field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  std::uint16_t photometric = 0;
  const bool hasPhotometric = library.getField(tiff.tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraKinds = nullptr;
  if (library.getFieldDefaulted(tiff.tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) != 1)
    extraCount = 0;

  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  tiff.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  tiff.colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (extraCount > 0 && extraKinds != nullptr && tiff.samples == tiff.colours + extraCount) {
    tiff.alpha = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
    tiff.associated = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  const bool stored = hasPhotometric && planar == PLANARCONFIG_CONTIG &&
                      sampleFormat == SAMPLEFORMAT_UINT &&
                      tiff.samples == tiff.colours + extraCount;
  if (stored && grey && tiff.bits == 1 && tiff.samples == 1) {
    tiff.route = Route::bilevel;
  } else if (stored && (grey || photometric == PHOTOMETRIC_RGB) &&
             (tiff.bits == 8 || tiff.bits == 16) && tiff.samples <= 4) {
    tiff.route = Route::samples;
  } else if (stored && photometric == PHOTOMETRIC_PALETTE && tiff.samples == 1 &&
             (tiff.bits == 1 || tiff.bits == 2 || tiff.bits == 4 || tiff.bits == 8)) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (library.getField(tiff.tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
        green == nullptr || blue == nullptr)
      return Status::notPcx;
    tiff.route = Route::palette;
    const std::uint32_t colours = 1u << tiff.bits;
    tiff.paletteDarkness.fill(255);
    tiff.twoColours = true;
    for (std::uint32_t i = 0; i < colours; ++i) {
      const std::uint32_t r = levelOf16(red[i]);
      const std::uint32_t g = levelOf16(green[i]);
      const std::uint32_t b = levelOf16(blue[i]);
      tiff.paletteDarkness[i] = darknessOf(r, g, b);
      tiff.twoColours = tiff.twoColours && r == g && g == b && (r == 0 || r == 255);
    }
  } else {
    std::array<char, 1024> why{};
    if (library.rgbaImageOk(tiff.tiff, why.data()) != 1) return Status::notPcx;
    tiff.route = Route::rgba;
  }
  return Status::ok;
}

// Readies the band the rows are read into.
Status start(TiffState& tiff) {
  if (tiff.band != nullptr || tiff.endedEarly) return Status::ok;
  const TiffLibrary& library = *tiff.library;
  tiff.tiled = library.isTiled(tiff.tiff) != 0;
  std::uint32_t tileLength = 1;
  if (tiff.tiled) {
    tiff.tileWidth = field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
    tileLength = field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
    if (tiff.tileWidth == 0 || tileLength == 0) {
      tiff.endedEarly = true;
      return Status::ok;
    }
  }
  if (tiff.route == Route::rgba) {
    std::array<char, 1024> why{};
    if (library.rgbaImageBegin(&tiff.rgba, tiff.tiff, 0, why.data()) != 1) {
      tiff.endedEarly = true;
      return Status::ok;
    }
    tiff.rgbaBegun = true;
    tiff.rgba.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t strip = field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, tiff.height);
    tiff.bandRows =
        std::min(tiff.tiled ? tileLength : std::max<std::uint32_t>(strip, 1), tiff.height);
    tiff.rowBytes = std::size_t{tiff.width} * 4;
  } else {
    tiff.bandRows = tiff.tiled ? tileLength : 1;
    const tmsize_t line = library.scanlineSize(tiff.tiff);
    if (line <= 0) {
      tiff.endedEarly = true;
      return Status::ok;
    }
    tiff.rowBytes = static_cast<std::size_t>(line);
    if (tiff.tiled) {
      const tmsize_t tileBytes = library.tileSize(tiff.tiff);
      if (tileBytes <= 0 || static_cast<std::uint64_t>(tileBytes) > kWholeImageBytes)
        return Status::outOfMemory;
      tiff.tileBytes = static_cast<std::size_t>(tileBytes);
      tiff.tile = static_cast<std::uint8_t*>(std::malloc(tiff.tileBytes));
      if (tiff.tile == nullptr) return Status::outOfMemory;
    }
  }
  const std::uint64_t bandBytes = std::uint64_t{tiff.bandRows} * tiff.rowBytes;
  if (bandBytes > kWholeImageBytes) return Status::outOfMemory;
  tiff.band = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bandBytes)));
  if (tiff.band == nullptr) return Status::outOfMemory;
  // What a damaged strip leaves unwritten reads as nothing left by chance.
  std::memset(tiff.band, 0, static_cast<std::size_t>(bandBytes));
  tiff.bandStart = 0;
  tiff.bandFilled = 0;
  return Status::ok;
}

// Reads the band of rows that starts at `first`; false when none of it can
// be had. A band cut short by the data keeps the rows before the cut.
bool readBand(TiffState& tiff, std::uint32_t first) {
  const TiffLibrary& library = *tiff.library;
  const std::uint32_t rows = std::min(tiff.bandRows, tiff.height - first);
  tiff.bandStart = first;
  tiff.bandFilled = 0;
  if (tiff.route == Route::rgba) {
    tiff.rgba.row_offset = static_cast<int>(first);
    tiff.rgba.col_offset = 0;
    if (library.rgbaImageGet(&tiff.rgba, reinterpret_cast<std::uint32_t*>(tiff.band), tiff.width,
                             rows) != 1)
      return false;
    tiff.bandFilled = rows;
    return true;
  }
  if (!tiff.tiled) {
    if (library.readScanline(tiff.tiff, tiff.band, first, 0) != 1) return false;
    tiff.bandFilled = 1;
    return true;
  }
  // A row of tiles, each tile's rows laid into the band's at its column.
  const std::size_t pixelBits = std::size_t{tiff.bits} * tiff.samples;
  const std::size_t tileRowBytes = (tiff.tileWidth * pixelBits + 7) / 8;
  if (tileRowBytes * rows > tiff.tileBytes) return false;
  for (std::uint32_t x = 0; x < tiff.width; x += tiff.tileWidth) {
    // A tile the library decodes short leaves bytes it never wrote: the
    // data end at its band. Damaged data may leave some unwritten all the
    // same, so each tile starts cleared.
    std::memset(tiff.tile, 0, tiff.tileBytes);
    if (library.readTile(tiff.tiff, tiff.tile, x, first, 0, 0) !=
        static_cast<tmsize_t>(tiff.tileBytes))
      return false;
    const std::size_t at = x * pixelBits / 8;
    const std::size_t count = std::min(tileRowBytes, tiff.rowBytes - at);
    for (std::uint32_t r = 0; r < rows; ++r)
      std::memcpy(tiff.band + r * tiff.rowBytes + at, tiff.tile + r * tileRowBytes, count);
  }
  tiff.bandFilled = rows;
  return true;
}

// The next row from the top as stored (or as RGBA words), or null once the
// data end or are refused.
const std::uint8_t* decodedRow(TiffState& tiff) {
  if (tiff.endedEarly || tiff.rowsRead >= tiff.height || tiff.band == nullptr) return nullptr;
  const std::uint32_t line = tiff.rowsRead;
  if (line >= tiff.bandStart + tiff.bandFilled && !readBand(tiff, line)) {
    tiff.endedEarly = true;
    return nullptr;
  }
  ++tiff.rowsRead;
  return tiff.band + std::size_t{line - tiff.bandStart} * tiff.rowBytes;
}

std::uint32_t sampleLevel(const TiffState& tiff, const std::uint8_t* row, std::size_t index) {
  if (tiff.bits == 8) return row[index];
  std::uint16_t value = 0;
  std::memcpy(&value, row + 2 * index, 2);  // libtiff gives the machine's byte order
  return levelOf16(value);
}

void rowDarkness(const TiffState& tiff, const std::uint8_t* row, std::uint32_t width,
                 std::uint8_t* out) {
  switch (tiff.route) {
    case Route::bilevel:
      for (std::uint32_t x = 0; x < width; ++x) {
        const bool set = ((row[x / 8] << (x & 7)) & 0x80) != 0;
        out[x] = set == tiff.minIsWhite ? 255 : 0;
      }
      return;
    case Route::palette:
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t bit = std::size_t{x} * tiff.bits;
        const auto shift = static_cast<std::uint32_t>(8 - tiff.bits - bit % 8);
        out[x] = tiff.paletteDarkness[(row[bit / 8] >> shift) & ((1u << tiff.bits) - 1)];
      }
      return;
    case Route::rgba:
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + 4 * std::size_t{x}, 4);
        // Premultiplied: the paper shows through by what alpha leaves.
        const std::uint32_t paper = 255 - (pixel >> 24);
        out[x] = darknessOf(std::min<std::uint32_t>((pixel & 0xFF) + paper, 255),
                            std::min<std::uint32_t>(((pixel >> 8) & 0xFF) + paper, 255),
                            std::min<std::uint32_t>(((pixel >> 16) & 0xFF) + paper, 255));
      }
      return;
    case Route::samples:
      break;
  }
  const std::uint32_t samples = tiff.samples;
  const std::uint32_t colours = tiff.colours;
  for (std::uint32_t x = 0; x < width; ++x) {
    std::array<std::uint32_t, 4> l{};
    for (std::uint32_t s = 0; s < colours; ++s) {
      l[s] = sampleLevel(tiff, row, std::size_t{x} * samples + s);
      if (tiff.minIsWhite) l[s] = 255 - l[s];
    }
    if (!tiff.alpha) {
      out[x] = darknessOfLevels(l.data(), colours);
      continue;
    }
    const std::uint32_t alpha = sampleLevel(tiff, row, std::size_t{x} * samples + colours);
    if (tiff.associated) {
      for (std::uint32_t s = 0; s < colours; ++s)
        l[s] = std::min<std::uint32_t>(l[s] + 255 - alpha, 255);
      out[x] = darknessOfLevels(l.data(), colours);
      continue;
    }
    l[colours == 1 ? 1 : 3] = alpha;
    out[x] = darknessOfLevels(l.data(), colours + 1);
  }
}

void closeState(TiffState* tiff) {
  if (tiff == nullptr) return;
  if (tiff->rgbaBegun) tiff->library->rgbaImageEnd(&tiff->rgba);
  if (tiff->tiff != nullptr) tiff->library->close(tiff->tiff);
  if (tiff->options != nullptr) tiff->library->openOptionsFree(tiff->options);
  std::free(tiff->band);
  std::free(tiff->tile);
  std::free(tiff->kept);
  tiff->~TiffState();
  std::free(tiff);
}

// Opens the first image of the file and reads its tags into `tiff`.
Status readHeader(TiffState& tiff) {
  const TiffLibrary& library = *tiff.library;
  std::uint64_t fileSize = 0;
  if (tiff.source->regularFileSize(fileSize)) {
    tiff.base = tiff.source->unreadOffset();
    tiff.size = fileSize > tiff.base ? fileSize - tiff.base : 0;
  } else if (const Status status = keepWhole(tiff); status != Status::ok) {
    return status;
  }
  tiff.options = library.openOptionsAlloc();
  if (tiff.options == nullptr) return Status::outOfMemory;
  library.setErrorHandler(tiff.options, quietly, nullptr);
  library.setWarningHandler(tiff.options, quietly, nullptr);
  library.setMaxSingleMemAlloc(tiff.options, static_cast<tmsize_t>(kWholeImageBytes));
  tiff.tiff = library.clientOpen("image", "r", &tiff, readProc, writeProc, seekProc, closeProc,
                                 sizeProc, mapProc, unmapProc, tiff.options);
  if (tiff.tiff == nullptr) return Status::notPcx;
  if (library.getField(tiff.tiff, TIFFTAG_IMAGEWIDTH, &tiff.width) != 1 ||
      library.getField(tiff.tiff, TIFFTAG_IMAGELENGTH, &tiff.height) != 1 || tiff.width == 0 ||
      tiff.height == 0)
    return Status::notPcx;
  if (tiff.width > 65535 || tiff.height > 65535) return Status::imageTooLarge;
  return chooseRoute(tiff);
}

class TiffReader final : public RowReader {
 public:
  explicit TiffReader(TiffState* tiff) : tiff_(tiff) {
    const bool twoColours =
        tiff->route == Route::bilevel || (tiff->route == Route::palette && tiff->twoColours);
    setInfo({static_cast<std::uint16_t>(tiff->width), static_cast<std::uint16_t>(tiff->height),
             twoColours, "TIFF"});
  }
  ~TiffReader() { closeState(tiff_); }
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

 protected:
  Status nextRow(RowForm form, std::span<std::uint8_t> row, bool& reached) override {
    TiffState& tiff = *tiff_;
    if (const Status status = start(tiff); status != Status::ok) return status;
    const std::uint8_t* const decoded = decodedRow(tiff);
    reached = decoded != nullptr;
    if (!reached) return Status::ok;
    const std::uint32_t width = tiff.width;
    if (form == RowForm::darkness) {
      rowDarkness(tiff, decoded, width, row.data());
      return Status::ok;
    }
    if (tiff.route == Route::bilevel) {
      // Min-is-black rows are PCX scan lines as they stand; min-is-white ones
      // inverted, in a loop of its own that the compiler takes many bytes at a time.
      if (tiff.minIsWhite) {
        for (std::size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<std::uint8_t>(~decoded[i]);
      } else {
        std::memcpy(row.data(), decoded, row.size());
      }
      whitenPast(row.data(), width);
      return Status::ok;
    }
    rowDarkness(tiff, decoded, width, tiff.darkness.data());
    packWhiteBits(tiff.darkness.data(), width, row.data());
    return Status::ok;
  }

 private:
  TiffState* tiff_;
};

}  // namespace

Status openTiffReader(ByteSource& source, ReaderSlot& reader) {
  return openLibraryReader<TiffReader, TiffState>(tiffLibrary(), source, reader);
}

}  // namespace inktyper

#else

namespace inktyper {
Status openTiffReader(ByteSource& /*source*/, ReaderSlot& /*reader*/) {
  return Status::libraryMissing;
}
}  // namespace inktyper

#endif
