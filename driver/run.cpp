// The conversion run: every message the program writes comes from here.
#include "driver/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "imaging/imaging.h"
#include "imaging/pcx.h"
#include "scaling/scale.h"

namespace inktyper {
namespace {

// The usage text's notice line.
constexpr const char* kNotice =
    "inktyper " INKTYPER_VERSION
    ": reads 1-bit, 1-plane PCX files; writes the picture to standard output.\n";

constexpr const char* kUsagePieces[] = {
    "\n         Convert black & white PCX bitmaps into ascii characters\n",
    kNotice,
    "Syntax:  INKTYPER image{.pcx} {xchars} {ychars}\n",
    "         image.pcx     Name of input .PCX file (from scanner, etc.)",
    "         xchars        Number of characters across desired (optional)",
    "         ychars        Number of characters down desired   (optional)\n",
    "The output may be redirected with the DOS '>' redirection command",
};

constexpr const char* kBanner =
    "inktyper " INKTYPER_VERSION " - black & white PCX bitmaps into text characters\n";

// The version, then the copyright and licence as LICENSE gives them.
constexpr const char* kVersionText =
    "inktyper " INKTYPER_VERSION
    "\n"
    "Copyright (c) 2026 the inktyper authors\n"
    "License MIT: <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Each way a run can end early, named once; report() holds their messages.
enum class Failure {
  cannotOpen,
  notPcx,
  notBlackAndWhite,
  noMemory,
  cannotLoad,
  cannotScale,
  cannotWrite,
};

struct MessageContext {
  const char* path = "";
  std::uint32_t xchars = 0;
  std::uint32_t ychars = 0;
};

int report(std::FILE* err, Failure failure, const MessageContext& context) {
  switch (failure) {
    case Failure::cannotOpen:
      std::fprintf(err, "Unable to open %s", context.path);
      break;
    case Failure::notPcx:
      std::fprintf(err, "%s is not a valid .PCX image", context.path);
      break;
    case Failure::notBlackAndWhite:
      std::fprintf(err, "%s is not a black and white image.\nCannot convert color images.\n",
                   context.path);
      break;
    case Failure::noMemory:
      std::fputs("Not enough memory to create internal buffer. Try scaling the image down.\n", err);
      break;
    case Failure::cannotLoad:
      std::fputs("Could not read image into internal buffer", err);
      break;
    case Failure::cannotScale:
      std::fprintf(err, "Error scaling image to %dx%d", static_cast<int>(context.xchars),
                   static_cast<int>(context.ychars));
      break;
    case Failure::cannotWrite:
      std::fputs("Could not write the picture to standard output\n", err);
      break;
  }
  return 1;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens the image, reads its header and closes it again on every way out.
Status readHeader(const char* path, ImageSize& size) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return Status::cannotOpenFile;
  std::array<std::uint8_t, kPcxHeaderSize> bytes{};
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  return checkHeader(std::span<const std::uint8_t>(bytes.data(), got), size);
}

// Writes all `size` bytes to the stream's file, past its stdio buffer, which
// holds nothing by then; false when the system refuses them.
bool writeWhole(std::FILE* out, const char* data, std::size_t size) {
  const int file = fileno(out);
  while (size > 0) {
    const ssize_t wrote = write(file, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Writes each row of the finished picture as one trimmed line. Each line is
// rendered straight into the picture block, which leaves in whole chunks: a
// regular file then takes whole pages at every write, where a write that ends
// inside a page costs a sixth more.
bool writePicture(const MonoBitmap& target, RunBuffers& buffers, std::FILE* out) {
  if (std::fflush(out) != 0) return false;
  const auto xchars = static_cast<std::int16_t>(target.width);
  char* const block = buffers.pictureText.data();
  std::size_t used = 0;  // below kPictureChunk, so a longest line still fits
  for (std::uint32_t row = 0; row < target.height; ++row) {
    // A row that cannot be read is left out of the picture.
    if (getBitmapRow(target, row, buffers.rowBits) != Status::ok) continue;
    const std::span<char, kRowTextSize> line(block + used, kRowTextSize);
    const std::size_t length = renderRow(buffers.rowBits, xchars, line);
    line[length] = '\n';
    used += length + 1;
    if (used < kPictureChunk) continue;
    if (!writeWhole(out, block, kPictureChunk)) return false;
    used -= kPictureChunk;
    std::memcpy(block, block + kPictureChunk, used);
  }
  return writeWhole(out, block, used);
}

// Writes the usage text; `status` is returned only when all of it was written.
int writeUsage(std::FILE* out, int status) {
  for (const char* piece : kUsagePieces) std::fprintf(out, "%s\n", piece);
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? status : 1;
}

}  // namespace

int runInktyper(int argc, const char* const* argv, RunBuffers& buffers, std::FILE* out,
                std::FILE* err) {
  if (argc < 2) return writeUsage(out, 1);
  // Only these exact words are options; any other first argument names an image.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    return writeUsage(out, 0);
  if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersionText, out);
    return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
  }
  std::fputs(kBanner, err);

  const char* path = buffers.inputPath.data();
  if (!addDefaultExtension(argv[1], kDefaultExtension, buffers.inputPath))
    return report(err, Failure::cannotOpen, {.path = argv[1]});

  ImageSize image;
  switch (readHeader(path, image)) {
    case Status::ok:
      break;
    case Status::cannotOpenFile:
      return report(err, Failure::cannotOpen, {.path = path});
    case Status::notMonochrome:
      return report(err, Failure::notBlackAndWhite, {.path = path});
    default:
      return report(err, Failure::notPcx, {.path = path});
  }

  const PictureSize picture =
      sizePicture(image, argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr);
  if (picture.xcharsInvalid)
    std::fprintf(err, "Specified xchars parameter is invalid. Using %d\n", image.width);
  if (picture.ycharsInvalid)
    std::fprintf(err, "Specified ychars parameter is invalid. Using %d\n", image.height);
  // The height may be one worked out beyond what can be made: shown unsigned.
  std::fprintf(err, "Converting %dx%d PCX image into a %dx%u character image...\n", image.width,
               image.height, static_cast<int>(picture.xchars), picture.ychars);

  setFileBuffer(buffers.fileBuffer.data(), kFileBufferSize);
  MonoBitmap source;
  if (createBitmap(kMainMemory, source, kMonochrome, image.width, image.height) != Status::ok)
    return report(err, Failure::noMemory, {});
  MonoBitmap target;
  if (picture.ychars > kMaxSizeArgument ||
      createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(picture.xchars),
                   static_cast<std::uint16_t>(picture.ychars)) != Status::ok)
    return report(err, Failure::noMemory, {});
  if (loadPcxIntoBitmap(path, source, 0, 0) != Status::ok)
    return report(err, Failure::cannotLoad, {});
  if (scaleBitmap(source, target) != Status::ok)
    return report(err, Failure::cannotScale, {.xchars = picture.xchars, .ychars = picture.ychars});

  if (!writePicture(target, buffers, out)) return report(err, Failure::cannotWrite, {});
  destroyBitmap(source);
  return static_cast<int>(destroyBitmap(target));
}

}  // namespace inktyper
