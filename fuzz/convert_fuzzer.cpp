// Fuzz entry: the whole conversion on arbitrary bytes. The first bytes give
// the xchars and ychars texts, --invert and --mix with its level (see
// fuzz/README.md), the rest is the file, read as the program reads it: a byte
// source, the header test on its buffered bytes, sizing, both bitmaps, the
// loader carrying on through the lent buffer, scaling and every row read
// (inverted when asked) and rendered. With --mix the scan lines go straight
// into the cell counts and no source bitmap is made, at any size. netpbm
// images are read as the program reads them; grey and colour ones, and
// --mix=dither (a level byte of 202 and up), go through the shade mixer.
#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "driver/run.h"
#include "fuzz/checks.h"
#include "imaging/formats.h"
#include "imaging/pcx.h"
#include "scaling/mix.h"
#include "scaling/scale.h"
#include "scaling/shade.h"

using namespace inktyper;

namespace {

// Takes one argument's text off the front: a length byte (low four bits),
// then that many characters. A NUL ends it early, as it would in argv.
std::optional<std::string> takeArgument(std::span<const std::uint8_t>& input) {
  if (input.empty()) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(input[0] & 0x0Fu, input.size() - 1);
  std::string text(reinterpret_cast<const char*>(input.data() + 1), length);
  input = input.subspan(1 + length);
  return text.c_str();
}

// Sizing keeps the picture in the renderer's bounds and, where the hardware
// has a 64-bit significand, agrees with it on the proportional height.
void checkSizing(ImageSize image, const std::string* xchars, bool ycharsGiven,
                 const PictureSize& picture) {
  fuzz::require(picture.xchars >= 1 && picture.xchars <= kMaxXchars && picture.ychars >= 1,
                "the picture's size is outside 1..4000 across or 0 down");
  if (LDBL_MANT_DIG != 64 || xchars == nullptr || ycharsGiven) return;
  const std::int64_t value = decimalValue(xchars->c_str());
  if (value < 1 || value > kMaxSizeArgument) return;
  const long double lines = static_cast<long double>(value) / image.width * image.height;
  const auto expected = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(lines));
  fuzz::require(picture.ychars == expected, "the proportional height differs from long double");
}

// The image pixels [first, end) that picture index k covers on one axis with
// --mix: its share where the axis shrinks, else the one pixel sampling takes.
struct Span {
  std::uint64_t first;
  std::uint64_t end;
};
Span cellOf(std::uint64_t k, std::uint64_t image, std::uint64_t picture, bool columns) {
  if (picture < image) return {k * image / picture, (k + 1) * image / picture};
  const std::uint64_t x =
      columns ? fuzz::sourceColumn(k, image, picture) : fuzz::sourceRow(k, image, picture);
  return {x, x + 1};
}

// One mixed row, as read into `rowBits`, against a plain count of the ink in
// each cell of the decoded lines (`stride` bytes each, white past the data).
void checkMixedRow(const std::vector<std::uint8_t>& lines, std::uint32_t stride, ImageSize image,
                   const MonoBitmap& target, std::uint32_t row, MixLevel level, bool invert,
                   std::span<const std::uint8_t> rowBits) {
  const Span rows = cellOf(row, image.height, target.height, false);
  for (std::uint32_t k = 0; k < target.width; ++k) {
    const Span columns = cellOf(k, image.width, target.width, true);
    std::uint64_t ink = 0;
    for (std::uint64_t y = rows.first; y < rows.end; ++y) {
      for (std::uint64_t x = columns.first; x < columns.end; ++x)
        ink += fuzz::pixelWhite(lines.data() + y * stride, x) == invert ? 1 : 0;
    }
    const std::uint64_t width = columns.end - columns.first;
    const std::uint64_t height = rows.end - rows.first;
    const bool enough = level.line ? 2 * ink >= std::min(width, height)
                                   : 100 * ink >= std::uint64_t{level.percent} * width * height;
    fuzz::require(fuzz::pixelWhite(rowBits.data(), k) == !(ink >= 1 && enough),
                  "a mixed pixel disagrees with the ink of its cell");
  }
}

// --mix on the rest of the stream: every row readable and rendered, and where
// the decoded lines are small enough to hold here, every checked row held to
// the plain count.
void mixAndCheck(ByteSource& stream, std::span<const std::uint8_t> file, ImageSize image,
                 const ImageFormat& format, const PictureSize& picture, MixLevel level, bool invert,
                 RunBuffers& buffers) {
  MonoBitmap target;
  if (createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(picture.xchars),
                   static_cast<std::uint16_t>(picture.ychars)) != Status::ok)
    return;
  const bool shaded = image.shaded || level.dither;
  const Status mixed = shaded ? mixShadeLines(stream, format, image.width, image.height, level,
                                              invert, shadeBuffersOf(buffers), target)
                              : mixPcxLines(stream, image.width, image.height, level, invert,
                                            mixBuffersOf(buffers), target, format);
  fuzz::require(mixed == Status::ok, "a valid header does not mix");
  const auto stride = static_cast<std::uint16_t>((image.width + 7u) / 8u);
  std::vector<std::uint8_t> lines;
  // The plain count reads 1-bit PCX lines only.
  if (!shaded && format.kind == ImageKind::pcx &&
      std::uint64_t{stride} * image.height <= (std::uint64_t{1} << 22))
    lines = fuzz::referenceDecode(file, stride, image.height);
  const std::span<char, kRowTextSize> rowText(buffers.pictureText.data(), kRowTextSize);
  const std::uint32_t checkEvery = std::max(1u, picture.xchars * picture.ychars >> 20);
  for (std::uint32_t row = 0; row < target.height; ++row) {
    fuzz::require(readPictureRow(target, row, invert, buffers.rowBits) == Status::ok,
                  "a row is unreadable");
    const std::size_t length =
        renderRow(buffers.rowBits, static_cast<std::int16_t>(picture.xchars), rowText);
    if (row % checkEvery != 0 && row + 1 != target.height) continue;
    if (!lines.empty())
      checkMixedRow(lines, stride, image, target, row, level, invert, buffers.rowBits);
    fuzz::checkLine(buffers.rowBits, picture.xchars, rowText, length);
  }
  fuzz::require(destroyBitmap(target) == Status::ok, "the target is not released");
}

}  // namespace

// libFuzzer calls the entry by this fixed name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::useWays(data[size - 1]);
  std::span<const std::uint8_t> input(data + 1, size - 1);
  const unsigned given = data[0] % 3u;
  const bool invert = (data[0] / 3u) % 2u == 1;
  // 0: sampling; 1: --mix; 2: --mix=N, N the next byte modulo 101.
  const unsigned mix = (data[0] / 6u) % 3u;
  MixLevel level;
  if (mix == 2 && !input.empty()) {
    level = {.line = false,
             .percent = static_cast<std::uint8_t>(input[0] % 101u),
             .dither = input[0] >= 202};
    input = input.subspan(1);
  }
  const std::optional<std::string> xchars = given >= 1 ? takeArgument(input) : std::nullopt;
  const std::optional<std::string> ychars = given >= 2 ? takeArgument(input) : std::nullopt;

  static RunBuffers buffers;
  setFileBuffer(buffers.fileBuffer.data(), kFileBufferSize);
  const fuzz::MemoryFile file(input);
  ByteSource stream;
  fuzz::require(stream.openFile(file.path(), true) == Status::ok, "the file does not open");
  fuzz::require(stream.fill(kPcxHeaderSize) == Status::ok, "the file cannot be read");
  const std::span<const std::uint8_t> head = stream.unread();
  ImageSize image;
  ImageFormat format;
  if (looksLikeNetpbm(head)) {
    if (readNetpbmHeader(stream, format) != Status::ok) return 0;
    image = {format.width, format.height, !format.blackAndWhite};
  } else {
    if (checkHeader(head.first(std::min(head.size(), kPcxHeaderSize)), image) != Status::ok)
      return 0;
    format.blackAndWhite = !image.shaded;
  }
  // Grey and colour images are refused unless mixed.
  if (image.shaded && mix == 0) return 0;
  const PictureSize picture =
      sizePicture(image, xchars ? xchars->c_str() : nullptr, ychars ? ychars->c_str() : nullptr);
  checkSizing(image, xchars ? &*xchars : nullptr, ychars.has_value(), picture);
  if (picture.ychars > kMaxSizeArgument) return 0;  // refused before any bitmap is made

  if (mix != 0) {
    mixAndCheck(stream, input, image, format, picture, level, invert, buffers);
    return 0;
  }

  const std::span<char, kRowTextSize> rowText(buffers.pictureText.data(), kRowTextSize);
  MonoBitmap source;
  MonoBitmap target;
  if (createBitmap(kMainMemory, source, kMonochrome, image.width, image.height) != Status::ok ||
      createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(picture.xchars),
                   static_cast<std::uint16_t>(picture.ychars)) != Status::ok)
    return 0;
  fuzz::require(loadPcxFromSource(stream, source, 0, 0, format) == Status::ok,
                "a valid header does not load");
  fuzz::require(scaleBitmap(source, target) == Status::ok, "scaling failed");
  const std::vector<std::uint32_t> columns = fuzz::sourceColumns(source, target);
  // Pixel checks on about a million pixels' worth of rows keep large pictures quick.
  const std::uint32_t checkEvery = std::max(1u, picture.xchars * picture.ychars >> 20);
  for (std::uint32_t row = 0; row < target.height; ++row) {
    fuzz::require(readPictureRow(target, row, invert, buffers.rowBits) == Status::ok,
                  "a row is unreadable");
    const std::size_t length =
        renderRow(buffers.rowBits, static_cast<std::int16_t>(picture.xchars), rowText);
    if (row % checkEvery != 0 && row + 1 != target.height) continue;
    fuzz::checkScaledRow(source, target, row, buffers.rowBits, columns, invert);
    fuzz::checkLine(buffers.rowBits, picture.xchars, rowText, length);
  }
  return 0;
}
