// The one place that chooses a format by its first bytes, and the calls of
// the PNG, JPEG and TIFF readers behind one record.
#include <cstdlib>
#include <new>

#include "imaging/formats.h"
#include "imaging/readers.h"

namespace inktyper {

// The first match wins, and each test checks the length before comparing, so a short or empty
// `first` fails them without being read past its end.
ImageKind kindOf(std::span<const std::uint8_t> first) {
  constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto starts = [first](std::span<const std::uint8_t> mark) {
    return first.size() >= mark.size() && std::equal(mark.begin(), mark.end(), first.begin());
  };
  if (looksLikeNetpbm(first)) return ImageKind::netpbm;
  if (starts(kPngSignature)) return ImageKind::png;
  if (starts(std::array<std::uint8_t, 3>{0xFF, 0xD8, 0xFF})) return ImageKind::jpeg;
  // The two letters give the byte order and 42 follows as a 16-bit number in that order: 42, 0
  // after II and 0, 42 after MM.
  if (starts(std::array<std::uint8_t, 4>{'I', 'I', 42, 0}) ||
      starts(std::array<std::uint8_t, 4>{'M', 'M', 0, 42}))
    return ImageKind::tiff;
  // PCX is what remains when nothing matched, so this result doesn't show that the bytes are PCX.
  return ImageKind::pcx;
}

const char* formatName(const ImageFormat& format) {
  switch (format.kind) {
    case ImageKind::pcx:
      return "PCX";
    case ImageKind::netpbm:
      break;
    case ImageKind::png:
      return "PNG";
    case ImageKind::jpeg:
      return "JPEG";
    case ImageKind::tiff:
      return "TIFF";
  }
  // Only netpbm comes here; its one kind covers several formats, told apart by the magic digit.
  switch (format.magic) {
    case '1':
    case '4':
      return "PBM";
    case '2':
    case '5':
      return "PGM";
    case '3':
    case '6':
      return "PPM";
    default:
      return "PAM";
  }
}

bool readerBuiltIn(ImageKind kind) {
  switch (kind) {
    case ImageKind::png:
      return INKTYPER_READS_PNG != 0;
    case ImageKind::jpeg:
      return INKTYPER_READS_JPEG != 0;
    case ImageKind::tiff:
      return INKTYPER_READS_TIFF != 0;
    case ImageKind::pcx:
    case ImageKind::netpbm:
      break;
  }
  return true;
}

// Also runs on an image whose open failed, since openLibraryImage hands over ownership before it
// calls the reader. The format's own close comes first, while the record still exists; the storage
// came from malloc, so the destructor is called by hand and then free.
void CloseLibraryImage::operator()(LibraryImage* image) const {
  switch (image->kind) {
    case ImageKind::png:
      closePng(*image);
      break;
    case ImageKind::jpeg:
      closeJpeg(*image);
      break;
    case ImageKind::tiff:
      closeTiff(*image);
      break;
    case ImageKind::pcx:
    case ImageKind::netpbm:
      break;
  }
  image->~LibraryImage();
  std::free(image);
}

Status openLibraryImage(ByteSource& source, ImageKind kind, OpenedImage& image,
                        ImageFormat& format) {
  format = ImageFormat{.kind = kind};
  if (!readerBuiltIn(kind) || kind == ImageKind::pcx || kind == ImageKind::netpbm)
    return Status::libraryMissing;
  void* const storage = std::malloc(sizeof(LibraryImage));
  if (storage == nullptr) return Status::outOfMemory;
  // Owned from here on, so the early returns below need no cleanup of their own.
  image.reset(new (storage) LibraryImage{.kind = kind, .source = &source});
  LibraryImage& opened = *image;
  Status status = Status::ok;
  switch (kind) {
    case ImageKind::png:
      status = openPng(opened, format);
      break;
    case ImageKind::jpeg:
      status = openJpeg(opened, format);
      break;
    // Only TIFF is left: PCX and netpbm were turned away above.
    default:
      status = openTiff(opened, format);
      break;
  }
  if (status != Status::ok) return status;
  if (opened.width == 0 || opened.height == 0) return Status::notPcx;
  // Must come before the casts to 16 bits below, where a width of 65536 would become 0.
  if (opened.width > 65535 || opened.height > 65535) return Status::imageTooLarge;
  format.kind = kind;
  format.width = static_cast<std::uint16_t>(opened.width);
  format.height = static_cast<std::uint16_t>(opened.height);
  // A borrowed pointer: `image` keeps ownership and must outlive every decode made through
  // `format`.
  format.library = &opened;
  return Status::ok;
}

// Needs a `format` that openLibraryImage filled with success, since `format.library` is followed
// without a check.
Status decodeLibraryBits(const ImageFormat& format, ScanLineShape shape, ScanLineSink& sink) {
  LibraryImage& image = *format.library;
  switch (image.kind) {
    case ImageKind::png:
      return pngBits(image, shape, sink);
    case ImageKind::jpeg:
      return jpegBits(image, shape, sink);
    default:
      return tiffBits(image, shape, sink);
  }
}

Status decodeLibraryDarkness(const ImageFormat& format, const DarknessBuffers& buffers,
                             DarknessSink& sink) {
  // One byte of darkness for each pixel of a row, checked before any reader writes to the buffer.
  if (buffers.darkness.size() < format.width) return Status::rowBufferTooSmall;
  LibraryImage& image = *format.library;
  switch (image.kind) {
    case ImageKind::png:
      return pngDarkness(image, buffers, sink);
    case ImageKind::jpeg:
      return jpegDarkness(image, buffers, sink);
    default:
      return tiffDarkness(image, buffers, sink);
  }
}

ReadExtent readExtentOf(const LibraryImage& image) {
  return {image.rowsRead, image.height, image.endedEarly};
}

}  // namespace inktyper
