// The image formats beside the 1-bit PCX: netpbm's (PBM, PGM, PPM, PAM), PCX
// of every depth, and PNG, JPEG and TIFF through their libraries. Each is told
// by its first bytes and read once through the byte source; black-and-white
// images reach the 1-bit consumers as PCX
// scan lines (a set bit is white), every image reaches the shade consumers as
// lines of darkness, one byte a pixel from 0 (white) to 255 (black).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "imaging/imaging.h"
#include "imaging/pcx.h"

namespace inktyper {

enum class ImageKind : std::uint8_t { pcx, netpbm, png, jpeg, tiff };

// Which format an image is, from its first bytes (at least the first 8 when
// the file has them): netpbm's magic numbers, PNG's signature, JPEG's start
// of image, TIFF's byte order and 42; PCX for all else.
ImageKind kindOf(std::span<const std::uint8_t> first);

// A PNG, JPEG or TIFF image opened by its library: its header read, its
// decoder standing at the first row.
struct LibraryImage;
struct CloseLibraryImage {
  void operator()(LibraryImage* image) const;
};
using OpenedImage = std::unique_ptr<LibraryImage, CloseLibraryImage>;

// What the header step found, for the readers that follow it.
struct ImageFormat {
  ImageKind kind = ImageKind::pcx;
  bool blackAndWhite = true;  // two colours: taken by the 1-bit consumers
  // netpbm only: the header is taken from the source, which stands at the data.
  char magic = 0;  // '1' to '7'
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t maxval = 1;
  std::uint8_t samples = 1;  // per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  // PNG, JPEG, TIFF: the opened image the decoders read, owned by the caller.
  LibraryImage* library = nullptr;
};

// The format's name for messages: PCX, PBM, PGM, PPM, PAM, PNG, JPEG, TIFF.
const char* formatName(const ImageFormat& format);

// Opens the image of `kind` (PNG, JPEG or TIFF) whose first byte is the first
// unread byte of `source` with its library, which is loaded now if it was not
// yet, and reads its header into `format`, which then points at `image`.
// libraryMissing when the library cannot be loaded (or this build has no
// reader for the format); notPcx for a header the library refuses;
// imageTooLarge for a width or height above 65535; outOfMemory when the
// image must be held whole (interlaced PNG, progressive JPEG, a TIFF from a
// pipe) and that takes more than kWholeImageBytes or cannot be had.
Status openLibraryImage(ByteSource& source, ImageKind kind, OpenedImage& image,
                        ImageFormat& format);

// Whether this build reads the format at all (its library may still be missing).
bool readerBuiltIn(ImageKind kind);

// The most memory an image that must be held whole may take.
inline constexpr std::uint64_t kWholeImageBytes = std::uint64_t{1} << 30;

// How far an opened image's data reached once decoded: `rows` of its
// `height` rows were read whole; the rest were left white because the data
// end early or the library refused them part way.
struct ReadExtent {
  std::uint32_t rows = 0;
  std::uint32_t height = 0;
  bool endedEarly = false;
};
ReadExtent readExtentOf(const LibraryImage& image);

// The PCX as the driver's header test and the loaders have always taken it.
inline constexpr ImageFormat kPcxFormat{};

// Whether the first bytes are a netpbm magic number, P1 to P7.
bool looksLikeNetpbm(std::span<const std::uint8_t> first);

// Reads and takes a netpbm header from `source`: whitespace and comments
// between the fields, one whitespace byte after the last. notPcx when it
// cannot be read so, or a size or maxval is out of 1 to 65535 or a PAM depth
// out of 1 to 4; cannotReadFile when reading fails.
Status readNetpbmHeader(ByteSource& source, ImageFormat& format);

// How a PCX header's BitsPerPixel x NPlanes is taken.
enum class PcxDepth : std::uint8_t { unknown, blackAndWhite, shade };
PcxDepth pcxDepthOf(const PcxHeader& header);

// Decodes the scan lines of a black-and-white image in `format` into `sink`
// as 1-bit PCX lines: decodePcxLines for a PCX, the netpbm reader else, with
// the same contract (lines never reached are never started).
Status decodeMonoLines(ByteSource& source, const ImageFormat& format, ScanLineShape shape,
                       ScanLineSink& sink);

// Takes an image's lines of darkness, from the top; lines the data never
// reach are never given, a line they end inside is given whole, its
// unreached pixels white.
class DarknessSink {
 public:
  virtual void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) = 0;
  // A line of grey levels, 255 white, each pixel's darkness 255 - its level,
  // given as it was read. The line is the sink's to change: unless the sink
  // takes levels itself, it is turned into darkness in place and given on.
  virtual void levelLine(std::uint32_t line, std::span<std::uint8_t> levels) {
    for (std::uint8_t& level : levels) level = static_cast<std::uint8_t>(~level);
    darknessLine(line, levels);
  }

 protected:
  DarknessSink() = default;
  DarknessSink(const DarknessSink&) = default;
  DarknessSink& operator=(const DarknessSink&) = default;
  ~DarknessSink() = default;
};

// One line of darkness of the widest image.
inline constexpr std::size_t kDarknessLineBytes = 65536;
// One scan line of the deepest PCX (four planes of 65535 bytes), or one row
// of raw netpbm samples (4 samples of 2 bytes) read in pieces.
inline constexpr std::size_t kDepthLineBytes = std::size_t{4} * 65536;
// A level for each sample value of a maxval, or the darkness of each index.
inline constexpr std::size_t kLevelTableBytes = 65536;

// The storage the shade readers work in, lent by the caller.
struct DarknessBuffers {
  std::span<std::uint8_t> darkness;  // kDarknessLineBytes
  std::span<std::uint8_t> raw;       // kDepthLineBytes
  std::span<std::uint8_t> levels;    // kLevelTableBytes
};

// Decodes every pixel of the image in `format` (whose header the source
// holds unread for a PCX, or has taken for netpbm) into darkness lines. A
// 256-colour PCX's palette is read first from a regular file; from any other
// source the whole file is kept in memory until its end. outOfMemory when
// that memory cannot be had, notMonochrome for a PCX depth no reader knows.
Status decodeDarknessLines(ByteSource& source, const ImageFormat& format,
                           const DarknessBuffers& buffers, DarknessSink& sink);

// The rows of an opened image, as decodeMonoLines and decodeDarknessLines
// give them.
Status decodeLibraryBits(const ImageFormat& format, ScanLineShape shape, ScanLineSink& sink);
Status decodeLibraryDarkness(const ImageFormat& format, const DarknessBuffers& buffers,
                             DarknessSink& sink);

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// A PCX of one plane of 8-bit indices (or grey levels), opened for its
// consumer to decode its scan lines of indices with decodePcxLines (depths
// `every`): the palette read, then the file either left in the source, its
// header unread and its data cut at the palette, or, from a source that
// cannot be read at an offset, kept whole.
struct IndexedPcx {
  bool indexed = false;
  std::array<std::uint8_t, 256> darkness{};  // of each index
  std::unique_ptr<std::uint8_t, FreeBytes> kept;
  std::span<const std::uint8_t> data;  // the kept file, header first, cut at the palette
};

// Opens the PCX whose header starts the unread bytes of `source` when it has
// 8 bits per pixel and one plane; else leaves `pcx.indexed` false and the
// source as it was. Fails as decodeDarknessLines does.
Status openIndexedPcx(ByteSource& source, IndexedPcx& pcx);

// The darkness of a colour of 8-bit components, and of one laid over white
// by an 8-bit alpha.
constexpr std::uint8_t darknessOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::uint8_t>(255 -
                                   ((19595 * red + 38470 * green + 7471 * blue + 32768) >> 16));
}
constexpr std::uint32_t overWhite(std::uint32_t component, std::uint32_t alpha) {
  return (component * alpha + 255 * (255 - alpha) + 127) / 255;
}

}  // namespace inktyper
