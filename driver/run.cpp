// The conversion run: every message the program writes comes from here.
#include "driver/run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "imaging/imaging.h"
#include "imaging/reader.h"
#include "scaling/mix.h"
#include "scaling/scale.h"
#include "scaling/shade.h"

namespace inktyper {
namespace {

// The usage text's notice line.
constexpr const char* kNotice =
    "inktyper " INKTYPER_VERSION
    ": reads PCX and netpbm images; writes the picture to standard output.\n";

constexpr const char* kUsagePieces[] = {
    "\n         Convert black & white PCX bitmaps into ascii characters\n",
    kNotice,
    "Syntax:  INKTYPER image{.pcx} {xchars} {ychars}\n",
    "         image.pcx     Name of input .PCX file (from scanner, etc.)",
    "         xchars        Number of characters across desired (optional)",
    "         ychars        Number of characters down desired   (optional)\n",
    "The output may be redirected with the DOS '>' redirection command",
};

// Lines --help adds after the usage text: every option, then examples that
// fit an 80-column terminal, each a line a shell takes as it stands.
constexpr const char* kOptionPieces[] = {
    "",
    "Options:",
    "  -i, --invert       print black pixels as blanks and white ones as '*'",
    "  -m, --mix[=LEVEL]  count every pixel under each character, not just one;",
    "                     LEVEL is line (what --mix alone means), dither (for shades",
    "                     and photos) or a percentage from 0 to 100",
    "      --sample       take one pixel for each character, ink where it is dark",
    "  -b, --braille      print 2 x 4 dots a character (UTF-8 braille), each dot",
    "                     made as a character is",
    "  -a, --ascii        print each character as the ASCII glyph nearest the shape",
    "                     of its 4 x 8 sub-cells, made as --braille's dots are",
    "  -q, --quiet        write neither the banner nor the progress line",
    "      --             end the options: the image name and sizes follow",
    "  -h, --help         print this help and exit",
    "      --version      print the version and exit",
    "Options may stand anywhere before --, but -h, --help and --version only first.",
    "With neither --mix nor --sample, black-and-white images are sampled (braille",
    "dots mixed at line) and grey and colour ones dithered; a grey or colour PCX",
    "converts only when mixing (braille dots mixed at line).",
    "An image name of - reads standard input.",
    "",
    "Examples:",
    "  # A photo, its shades dithered, 80 across and 30 down (right for 4:3):",
    "  inktyper photo.jpg 80 30",
    "  # A diagram in braille dots, 100 across, its height from its shape:",
    "  inktyper --braille diagram.png 100",
    "  # scan.pcx, 80 characters across and 30 lines down:",
    "  inktyper scan.pcx 80 30",
    "  # The scan in ASCII glyphs that follow its strokes (no UTF-8 needed):",
    "  inktyper --ascii scan.pcx 80",
    "  # A file that prints as a negative, the right way round:",
    "  inktyper --invert scan.pcx 80 30",
};

// What messages call the image when it is read from standard input.
constexpr const char* kStandardInputName = "standard input";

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

// Writes `message`, whose one "%s" stands for the image's `name`. On a
// terminal each control byte of the name shows as '?', so that a name cannot
// send the terminal sequences of its own; elsewhere the name is written as
// given, for scripts that read the messages.
void reportName(std::FILE* err, const char* message, const char* name) {
  // The message before its slot, the name, the rest: the name is never a format.
  constexpr const char* kPieces = "%.*s%s%s";
  const char* const slot = std::strstr(message, "%s");
  const int before = static_cast<int>(slot - message);
  const char* const after = slot + 2;
  if (isatty(fileno(err)) == 0) {
    std::fprintf(err, kPieces, before, message, name, after);
    return;
  }
  // A name that fits the copy leaves in one write with the message, as elsewhere.
  std::array<char, 1024> shown{};
  for (bool first = true; first || *name != '\0'; first = false) {
    std::size_t used = 0;
    for (; *name != '\0' && used + 1 < shown.size(); ++name) {
      const auto byte = static_cast<unsigned char>(*name);
      shown[used++] = byte < 0x20 || byte == 0x7F ? '?' : *name;
    }
    shown[used] = '\0';
    std::fprintf(err, kPieces, first ? before : 0, message, shown.data(),
                 *name == '\0' ? after : "");
  }
}

int report(std::FILE* err, Failure failure, const MessageContext& context) {
  switch (failure) {
    case Failure::cannotOpen:
      reportName(err, "Unable to open %s", context.path);
      break;
    case Failure::notPcx:
      reportName(err, "%s is not a valid .PCX image", context.path);
      break;
    case Failure::notBlackAndWhite:
      reportName(err, "%s is not a black and white image.\nCannot convert color images.\n",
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

// Opens the image named `typed`: standard input for "-"; else the completed
// name, then, when completion added the extension and that name does not
// open, the same name with the extension in upper case and the name as typed,
// these two only when they are not directories. `name` is what messages call
// the image afterwards: the name that opened, or the first tried.
Status openImage(const char* typed, std::span<char> inputPath, ByteSource& source,
                 const char*& name) {
  name = typed;
  if (std::strcmp(typed, "-") == 0) {
    name = kStandardInputName;
    return source.openStandardInput();
  }
  if (!addDefaultExtension(typed, kDefaultExtension, inputPath)) return Status::cannotOpenFile;
  name = inputPath.data();
  const Status first = source.openFile(name, false);
  const std::size_t typedLength = std::strlen(typed);
  if (first == Status::ok || std::strlen(name) == typedLength) return first;

  // DOS names come in upper case: "SCAN" beside SCAN.PCX.
  for (char* c = inputPath.data() + typedLength + 1; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  if (source.openFile(name, true) == Status::ok) return Status::ok;
  inputPath[typedLength] = '\0';
  if (source.openFile(name, true) == Status::ok) return Status::ok;
  addDefaultExtension(typed, kDefaultExtension, inputPath);
  return first;
}

// Waits until `file`, left non-blocking by the caller, takes bytes again;
// false when the wait itself fails.
bool waitForRoom(int file) {
  pollfd ready{.fd = file, .events = POLLOUT, .revents = 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes all `size` bytes to the stream's file, past its stdio buffer, which
// holds nothing by then; false when the system refuses them. A full
// non-blocking file is waited on, its flags left as the caller set them.
bool writeWhole(std::FILE* out, const char* data, std::size_t size) {
  const int file = fileno(out);
  while (size > 0) {
    const ssize_t wrote = write(file, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom(file)) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// What each character of the picture is made of.
enum class Glyphs {
  stars,    // one pixel: '*' or a blank
  braille,  // 2 x 4 dots
  ascii,    // 4 x 8 sub-cells, by their shape
};

// The target pixels a character of the picture takes, across and down.
struct CellShape {
  std::uint32_t across;
  std::uint32_t down;
};

CellShape cellShape(Glyphs glyphs) {
  if (glyphs == Glyphs::ascii) return {4, kSubCellRowsPerLine};
  if (glyphs == Glyphs::braille) return {2, kDotRowsPerLine};
  return {1, 1};
}

// Renders ASCII line `line` of the picture at `text` from eight rows of the
// target's sub-cells; nullopt when a row of it cannot be read.
std::optional<std::size_t> renderAsciiLine(const MonoBitmap& target, std::uint32_t line,
                                           bool invert, RunBuffers& buffers, char* text) {
  for (std::size_t row = 0; row < kSubCellRowsPerLine; ++row) {
    const auto subCellRow = static_cast<std::uint32_t>(line * kSubCellRowsPerLine + row);
    if (readPictureRow(target, subCellRow, invert, buffers.subCellRows[row]) != Status::ok)
      return std::nullopt;
  }
  SubCellRows rows{buffers.subCellRows[0], buffers.subCellRows[1], buffers.subCellRows[2],
                   buffers.subCellRows[3], buffers.subCellRows[4], buffers.subCellRows[5],
                   buffers.subCellRows[6], buffers.subCellRows[7]};
  return renderAsciiRow(rows, static_cast<std::int16_t>(target.width / 4),
                        std::span<char, kRowTextSize>(text, kRowTextSize), buffers.asciiMemo);
}

// Renders line `line` of the picture at `text`, which has room for the
// longest; a braille line from four rows of the target's dots. Returns its
// length, or nullopt when a row of it cannot be read.
std::optional<std::size_t> renderLine(const MonoBitmap& target, std::uint32_t line, bool invert,
                                      Glyphs glyphs, RunBuffers& buffers, char* text) {
  if (glyphs == Glyphs::ascii) return renderAsciiLine(target, line, invert, buffers, text);
  if (glyphs == Glyphs::stars) {
    if (readPictureRow(target, line, invert, buffers.rowBits) != Status::ok) return std::nullopt;
    return renderRow(buffers.rowBits, static_cast<std::int16_t>(target.width),
                     std::span<char, kRowTextSize>(text, kRowTextSize));
  }
  for (std::size_t row = 0; row < kDotRowsPerLine; ++row) {
    const auto dotRow = static_cast<std::uint32_t>(line * kDotRowsPerLine + row);
    if (readPictureRow(target, dotRow, invert, buffers.dotRows[row]) != Status::ok)
      return std::nullopt;
  }
  const DotRows dotRows = {buffers.dotRows[0], buffers.dotRows[1], buffers.dotRows[2],
                           buffers.dotRows[3]};
  return renderBrailleRow(dotRows, static_cast<std::int16_t>(target.width / 2),
                          std::span<char, kBrailleTextSize>(text, kBrailleTextSize));
}

// Writes each row of the finished picture as one trimmed line (with
// braille, each four rows; with ascii, each eight). Each line is rendered
// straight into the picture block, which leaves in whole chunks: a regular
// file then takes whole pages at every write, where a write that ends inside
// a page costs a sixth more.
bool writePicture(const MonoBitmap& target, bool invert, Glyphs glyphs, RunBuffers& buffers,
                  std::FILE* out) {
  if (std::fflush(out) != 0) return false;
  const std::uint32_t lines = target.height / cellShape(glyphs).down;
  char* const block = buffers.pictureText.data();
  std::size_t used = 0;  // below kPictureChunk, so a longest line still fits
  for (std::uint32_t line = 0; line < lines; ++line) {
    // A line whose rows cannot be read is left out of the picture.
    const std::optional<std::size_t> length =
        renderLine(target, line, invert, glyphs, buffers, block + used);
    if (!length) continue;
    block[used + *length] = '\n';
    used += *length + 1;
    if (used < kPictureChunk) continue;
    if (!writeWhole(out, block, kPictureChunk)) return false;
    used -= kPictureChunk;
    std::memcpy(block, block + kPictureChunk, used);
  }
  return writeWhole(out, block, used);
}

// Writes the usage text, and with `options` the lines on the options;
// `status` is returned only when all of it was written.
int writeUsage(std::FILE* out, bool options, int status) {
  for (const char* piece : kUsagePieces) std::fprintf(out, "%s\n", piece);
  if (options) {
    for (const char* piece : kOptionPieces) std::fprintf(out, "%s\n", piece);
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? status : 1;
}

// The options, wherever they stand before a "--", and the other arguments in
// their order: the image name, then xchars and ychars.
struct CommandLine {
  bool invert = false;
  bool braille = false;
  bool ascii = false;           // the last of --braille and --ascii counts
  bool quiet = false;           // no banner and no progress line
  std::optional<MixLevel> mix;  // none: each character is one pixel of its cell
  bool sample = false;          // --sample came after the last --mix
  std::array<const char*, 3> positional{};
  std::size_t positionals = 0;     // how many of them were given, at most 3
  const char* badLevel = nullptr;  // a --mix level that is neither, as typed
  const char* unknown = nullptr;   // a word that starts with "--" and is no option
};

// "line", "dither", or one to three digits worth at most 100 with an optional "%".
std::optional<MixLevel> parseMixLevel(const char* text) {
  if (std::strcmp(text, "line") == 0) return MixLevel{};
  if (std::strcmp(text, "dither") == 0) return MixLevel{.line = false, .dither = true};
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (digits == 3) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
  }
  if (digits == 0 || value > 100) return std::nullopt;
  const char* rest = text + digits;
  if (*rest == '%') ++rest;
  if (*rest != '\0') return std::nullopt;
  return MixLevel{.line = false, .percent = static_cast<std::uint8_t>(value)};
}

// Reads the arguments after the program's name. Stops at the first --mix
// level that cannot be read, leaving it in badLevel, or at the first word
// before a "--" that starts with "--" and is no option, leaving it in
// unknown. --help and --version count only first, so later they stay a name
// or a size, as they always were; a word with one dash is a name or a size.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  constexpr std::string_view kMixWithLevel = "--mix=";
  CommandLine line;
  bool optionsEnded = false;
  for (int at = 1; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (!optionsEnded) {
      if (word == "--") {
        optionsEnded = true;
        continue;
      }
      if (word == "-i" || word == "--invert") {
        line.invert = true;
        continue;
      }
      if (word == "-b" || word == "--braille") {
        line.braille = true;
        line.ascii = false;
        continue;
      }
      if (word == "-a" || word == "--ascii") {
        line.ascii = true;
        line.braille = false;
        continue;
      }
      if (word == "-m" || word == "--mix") {
        line.mix = MixLevel{};
        line.sample = false;
        continue;
      }
      if (word == "-q" || word == "--quiet") {
        line.quiet = true;
        continue;
      }
      if (word == "--sample") {
        line.mix.reset();
        line.sample = true;
        continue;
      }
      if (word.starts_with(kMixWithLevel)) {
        line.mix = parseMixLevel(argv[at] + kMixWithLevel.size());
        line.sample = false;
        if (!line.mix) {
          line.badLevel = argv[at] + kMixWithLevel.size();
          return line;
        }
        continue;
      }
      if (word.starts_with("--") && word != "--help" && word != "--version") {
        line.unknown = argv[at];
        return line;
      }
    }
    // Arguments past the third are ignored.
    if (line.positionals < line.positional.size()) line.positional[line.positionals++] = argv[at];
  }
  return line;
}

// Creates the picture's bitmap, one pixel for each character (with braille,
// 2 x 4 dots; with ascii, 4 x 8 sub-cells), left black for a writer of every
// row unless `newPixels` says otherwise; false when its height cannot be made
// or its storage not had.
bool createTarget(const PictureSize& picture, Glyphs glyphs, MonoBitmap& target,
                  NewPixels newPixels = NewPixels::black) {
  const CellShape shape = cellShape(glyphs);
  const std::uint64_t width = std::uint64_t{shape.across} * picture.xchars;
  const std::uint64_t height = std::uint64_t{shape.down} * picture.ychars;
  return height <= kMaxSizeArgument &&
         createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), newPixels) == Status::ok;
}

// Reads the image's lines from `input` straight into `target`: mixed at
// `mix`, or with none (a grey or colour image sampled) one pixel for each
// target pixel. Each way stores the target to print right through the
// --invert swap.
Status readLines(ImageReader& reader, const std::optional<MixLevel>& mix, bool invert,
                 RunBuffers& buffers, MonoBitmap& target) {
  const ShadeBuffers shade = shadeBuffersOf(buffers);
  if (!mix)
    return sampleShadeLines(reader, shade.darkness, buffers.mixLine, buffers.shadeRow, target);
  // Black-and-white images count ink a bit at a time; the rest by shade.
  if (reader.info().blackAndWhite && !mix->dither)
    return mixBitLines(reader, *mix, invert, mixBuffersOf(buffers), target);
  return mixShadeLines(reader, *mix, invert, shade, target);
}

}  // namespace

MixBuffers mixBuffersOf(RunBuffers& buffers) {
  return {buffers.mixLine, buffers.mixPlanes, buffers.mixLanes, buffers.mixDecided, buffers.mixRow};
}

ShadeBuffers shadeBuffersOf(RunBuffers& buffers) {
  return {buffers.shadeColumns, buffers.shadeSums,
          buffers.shadeValues,  buffers.shadeErrors,
          buffers.shadeRow,     {buffers.darknessLine, buffers.depthLine, buffers.levelTable}};
}

Status readPictureRow(const MonoBitmap& target, std::uint32_t row, bool invert,
                      std::span<std::uint8_t> rowBits) {
  if (const Status status = getBitmapRow(target, row, rowBits); status != Status::ok) return status;
  // The renderer ignores the bits after the last pixel, and trims after the swap.
  if (invert) {
    for (std::uint32_t i = 0; i < target.stride; ++i)
      rowBits[i] = static_cast<std::uint8_t>(~rowBits[i]);
  }
  return Status::ok;
}

int runInktyper(int argc, const char* const* argv, RunBuffers& buffers, std::FILE* out,
                std::FILE* err) {
  if (argc < 2) return writeUsage(out, false, 1);
  // These count only as the first argument, and only spelled exactly so.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    return writeUsage(out, true, 0);
  if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersionText, out);
    return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
  }
  const CommandLine line = parseCommandLine(argc, argv);
  if (line.badLevel != nullptr) {
    reportName(err, "Unknown --mix level '%s': use line, dither or a percentage from 0 to 100\n",
               line.badLevel);
    return 1;
  }
  if (line.unknown != nullptr) {
    reportName(err, "inktyper: unknown option '%s' (inktyper --help lists them)\n", line.unknown);
    return 1;
  }
  if (line.positionals == 0) return writeUsage(out, false, 1);
  const char* const xcharsArgument = line.positionals > 1 ? line.positional[1] : nullptr;
  const char* const ycharsArgument = line.positionals > 2 ? line.positional[2] : nullptr;
  if (!line.quiet) std::fputs(kBanner, err);

  // The image is read once, front to back: the header test and the loader
  // share the lent buffer, so a pipe is never opened or waited on twice.
  setFileBuffer(buffers.fileBuffer.data(), kFileBufferSize);
  ByteSource input;
  const char* path = nullptr;
  if (openImage(line.positional[0], buffers.inputPath, input, path) != Status::ok)
    return report(err, Failure::cannotOpen, {.path = path});

  // The header is read and checked once, by the reader of its format.
  ReaderSlot reader;
  switch (openReader(input, reader)) {
    case Status::ok:
      break;
    case Status::notMonochrome:
      return report(err, Failure::notBlackAndWhite, {.path = path});
    default:
      return report(err, Failure::notPcx, {.path = path});
  }
  const ImageInfo& info = reader.info();
  const ImageSize image{info.width, info.height, !info.blackAndWhite};
  // Without a mode asked for, braille dots and ASCII sub-cells are mixed at
  // `line`, and a grey or colour image is dithered, as a photo wants; but a
  // format whose shades were only ever mixed (PCX) is taken only by mixing.
  std::optional<MixLevel> mix = line.mix;
  if (!mix && !line.sample && image.shaded && !info.shadesOnlyMixed)
    mix = MixLevel{.line = false, .dither = true};
  if (!mix && !line.sample && (line.braille || line.ascii)) mix = MixLevel{};
  if (image.shaded && !mix && info.shadesOnlyMixed)
    return report(err, Failure::notBlackAndWhite, {.path = path});

  const Glyphs glyphs = line.ascii ? Glyphs::ascii : line.braille ? Glyphs::braille : Glyphs::stars;
  const PictureSize picture =
      glyphs == Glyphs::ascii     ? sizeAsciiPicture(image, xcharsArgument, ycharsArgument)
      : glyphs == Glyphs::braille ? sizeBraillePicture(image, xcharsArgument, ycharsArgument)
                                  : sizePicture(image, xcharsArgument, ycharsArgument);
  if (picture.xcharsInvalid)
    std::fprintf(err, "Specified xchars parameter is invalid. Using %u\n", picture.xcharsInPlace);
  if (picture.ycharsInvalid)
    std::fprintf(err, "Specified ychars parameter is invalid. Using %u\n", picture.ycharsInPlace);
  // The height may be one worked out beyond what can be made: shown unsigned.
  if (!line.quiet) {
    std::fprintf(err, "Converting %dx%d %s image into a %dx%u character image...\n", image.width,
                 image.height, info.format, static_cast<int>(picture.xchars), picture.ychars);
  }

  // Mixing, and sampling a grey or colour image, need no source bitmap: each
  // line of the image goes straight into the target, which the mixer leaves
  // wholly written and the sampler writes only where the data reach.
  if (mix || image.shaded) {
    // The file buffer never goes to the scaler here, so reading goes through a larger one.
    input.readThrough(buffers.mixInput);
    MonoBitmap target;
    if (!createTarget(picture, glyphs, target, mix ? NewPixels::black : NewPixels::white))
      return report(err, Failure::noMemory, {});
    const Status read = readLines(reader.get(), mix, line.invert, buffers, target);
    if (read == Status::outOfMemory) return report(err, Failure::noMemory, {});
    if (read != Status::ok) return report(err, Failure::cannotLoad, {});
    input.close();
    if (!writePicture(target, line.invert, glyphs, buffers, out))
      return report(err, Failure::cannotWrite, {});
    return static_cast<int>(destroyBitmap(target));
  }

  // Both bitmaps are left black: the loader writes or whitens every byte of
  // the source, the scaler every row of the target, so neither is cleared twice.
  MonoBitmap source;
  if (createBitmap(kMainMemory, source, kMonochrome, image.width, image.height, NewPixels::black) !=
      Status::ok)
    return report(err, Failure::noMemory, {});
  MonoBitmap target;
  if (!createTarget(picture, glyphs, target)) return report(err, Failure::noMemory, {});
  if (loadBitmap(reader.get(), source) != Status::ok) return report(err, Failure::cannotLoad, {});
  input.close();
  if (scaleBitmap(source, target) != Status::ok)
    return report(err, Failure::cannotScale, {.xchars = picture.xchars, .ychars = picture.ychars});

  if (!writePicture(target, line.invert, glyphs, buffers, out))
    return report(err, Failure::cannotWrite, {});
  destroyBitmap(source);
  return static_cast<int>(destroyBitmap(target));
}

}  // namespace inktyper
