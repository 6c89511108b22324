// Fuzz entry: the whole conversion on arbitrary bytes. The first bytes give
// the xchars and ychars texts, --invert and --mix with its level (see
// fuzz/README.md), the rest is the file, read as the program reads it: a byte
// source, the header test on its buffered bytes, sizing, both bitmaps, the
// loader carrying on through the lent buffer, scaling and every row read
// (inverted when asked) and rendered. With --mix the scan lines go straight
// into the cell counts and no source bitmap is made, at any size. With
// --braille the target is the dot bitmap, 2 x 4 dots a character, sampled or
// mixed alike, and every four rows are rendered as one braille line. netpbm
// images are read as the program reads them; grey and colour ones, and
// --mix=dither (a level byte of 202 and up), go through the shade mixer, and
// grey and colour netpbm images sampled through the shade sampler.
#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>

#include "driver/run.h"
#include "fuzz/checks.h"
#include "imaging/pcx.h"
#include "imaging/reader.h"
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

// Braille sizing in characters: a missing or refused size gives one dot per
// pixel, ychars alone missing the image's shape from xchars as typed, then
// the bound across.
void checkBrailleSizing(ImageSize image, const std::string* xchars, const std::string* ychars,
                        const PictureSize& picture) {
  const auto typed = [](const std::string* text) -> std::int64_t {
    if (text == nullptr) return 0;
    const std::int64_t value = decimalValue(text->c_str());
    return value >= 1 && value <= kMaxSizeArgument ? value : 0;
  };
  const std::int64_t x = typed(xchars);
  const std::int64_t y = typed(ychars);
  const std::int64_t across = x != 0 ? x : (image.width + 1) / 2;
  const std::int64_t down = y != 0 ? y
                            : x != 0
                                ? std::max<std::int64_t>(1, x * image.height / (2 * image.width))
                                : (image.height + 3) / 4;
  fuzz::require(
      picture.xchars == std::min<std::int64_t>(across, kMaxXchars) && picture.ychars == down,
      "the braille picture's size is not the one dot a pixel rule's");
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

// A braille line against its four rows of dots: each character is a blank
// without a dot, else U+2800 + its dots' bits in UTF-8; no trailing blank,
// and no dot after the end of the line.
void checkBrailleLine(const RunBuffers& buffers, std::uint32_t xchars, std::span<const char> text,
                      std::size_t length) {
  fuzz::require(length <= std::size_t{xchars} * 3, "a braille line longer than its characters");
  fuzz::require(length == 0 || text[length - 1] != ' ', "a braille line ends in a blank");
  std::size_t at = 0;
  for (std::uint32_t x = 0; x < xchars; ++x) {
    std::uint32_t bits = 0;
    for (std::uint32_t r = 0; r < kDotRowsPerLine; ++r) {
      for (std::uint32_t c = 0; c < 2; ++c) {
        if (!fuzz::pixelWhite(buffers.dotRows[r].data(), 2 * x + c))
          bits |= 1u << (r < 3 ? r + 3 * c : 6 + c);
      }
    }
    if (at >= length) {
      fuzz::require(bits == 0, "a dot after the end of a braille line");
      continue;
    }
    if (bits == 0) {
      fuzz::require(text[at++] == ' ', "a character without a dot is not a blank");
      continue;
    }
    fuzz::require(at + 3 <= length && static_cast<std::uint8_t>(text[at]) == 0xE2 &&
                      static_cast<std::uint8_t>(text[at + 1]) == 0xA0 + bits / 64 &&
                      static_cast<std::uint8_t>(text[at + 2]) == 0x80 + bits % 64,
                  "a braille character does not show its dots");
    at += 3;
  }
  fuzz::require(at >= length, "a braille line goes on past its characters");
}

// Reads every row of the target (inverted when asked), renders it, or each
// four rows with `braille`, and checks the rendered text, and every
// `checkEvery`-th row and the last with `checkRow(row, bits)`.
template <typename CheckRow>
void renderAndCheck(const MonoBitmap& target, bool invert, bool braille, RunBuffers& buffers,
                    CheckRow checkRow) {
  const std::uint32_t checkEvery = std::max(1u, std::uint32_t{target.width} * target.height >> 20);
  const auto checked = [&](std::uint32_t row) {
    return row % checkEvery == 0 || row + 1 == target.height;
  };
  if (braille) {
    const std::span<char, kBrailleTextSize> text(buffers.pictureText.data(), kBrailleTextSize);
    const DotRows dotRows = {buffers.dotRows[0], buffers.dotRows[1], buffers.dotRows[2],
                             buffers.dotRows[3]};
    for (std::uint32_t top = 0; top < target.height; top += kDotRowsPerLine) {
      bool check = false;
      for (std::uint32_t r = 0; r < kDotRowsPerLine; ++r) {
        fuzz::require(readPictureRow(target, top + r, invert, buffers.dotRows[r]) == Status::ok,
                      "a row of dots is unreadable");
        if (checked(top + r)) {
          checkRow(top + r, std::span<const std::uint8_t>(buffers.dotRows[r]));
          check = true;
        }
      }
      const std::uint32_t xchars = target.width / 2;
      const std::size_t length = renderBrailleRow(dotRows, static_cast<std::int16_t>(xchars), text);
      if (check) checkBrailleLine(buffers, xchars, text, length);
    }
    return;
  }
  const std::span<char, kRowTextSize> rowText(buffers.pictureText.data(), kRowTextSize);
  for (std::uint32_t row = 0; row < target.height; ++row) {
    fuzz::require(readPictureRow(target, row, invert, buffers.rowBits) == Status::ok,
                  "a row is unreadable");
    const std::size_t length =
        renderRow(buffers.rowBits, static_cast<std::int16_t>(target.width), rowText);
    if (!checked(row)) continue;
    checkRow(row, std::span<const std::uint8_t>(buffers.rowBits));
    fuzz::checkLine(buffers.rowBits, target.width, rowText, length);
  }
}

// Creates the picture's bitmap: one pixel a character, or 2 x 4 dots; false
// when the program would refuse it.
bool createTarget(const PictureSize& picture, bool braille, MonoBitmap& target) {
  const std::uint64_t width = std::uint64_t{picture.xchars} * (braille ? 2 : 1);
  const std::uint64_t height = std::uint64_t{picture.ychars} * (braille ? kDotRowsPerLine : 1);
  return height <= kMaxSizeArgument &&
         createBitmap(kMainMemory, target, kMonochrome, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height)) == Status::ok;
}

// --mix on the rest of the stream: every row readable and rendered, and where
// the decoded lines are small enough to hold here, every checked row held to
// the plain count.
void mixAndCheck(const ReaderSlot& reader, std::span<const std::uint8_t> file, ImageSize image,
                 const PictureSize& picture, MixLevel level, bool invert, bool braille,
                 RunBuffers& buffers) {
  MonoBitmap target;
  if (!createTarget(picture, braille, target)) return;
  const bool shaded = image.shaded || level.dither;
  const Status mixed =
      shaded ? mixShadeLines(reader.get(), level, invert, shadeBuffersOf(buffers), target)
             : mixBitLines(reader.get(), level, invert, mixBuffersOf(buffers), target);
  fuzz::require(mixed == Status::ok, "a valid header does not mix");
  const auto stride = static_cast<std::uint16_t>((image.width + 7u) / 8u);
  std::vector<std::uint8_t> lines;
  // The plain count reads 1-bit PCX lines only.
  if (!shaded && std::strcmp(reader.info().format, "PCX") == 0 &&
      std::uint64_t{stride} * image.height <= (std::uint64_t{1} << 22))
    lines = fuzz::referenceDecode(file, stride, image.height);
  renderAndCheck(target, invert, braille, buffers,
                 [&](std::uint32_t row, std::span<const std::uint8_t> bits) {
                   if (!lines.empty())
                     checkMixedRow(lines, stride, image, target, row, level, invert, bits);
                 });
  fuzz::require(destroyBitmap(target) == Status::ok, "the target is not released");
}

// --sample on a grey or colour image that is not a PCX: its lines of darkness
// straight into the target, every row readable and rendered.
void sampleAndCheck(const ReaderSlot& reader, const PictureSize& picture, bool invert, bool braille,
                    RunBuffers& buffers) {
  MonoBitmap target;
  if (!createTarget(picture, braille, target)) return;
  const Status sampled = sampleShadeLines(reader.get(), shadeBuffersOf(buffers).darkness,
                                          buffers.mixLine, buffers.shadeRow, target);
  fuzz::require(sampled == Status::ok, "a valid header does not sample");
  renderAndCheck(target, invert, braille, buffers,
                 [](std::uint32_t, std::span<const std::uint8_t>) {});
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
  const bool braille = (data[0] / 18u) % 2u == 1;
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
  ReaderSlot reader;
  if (openReader(stream, reader) != Status::ok) return 0;
  const ImageSize image{reader.info().width, reader.info().height, !reader.info().blackAndWhite};
  // A grey or colour PCX is refused unless mixed (mix 0 samples, braille too).
  if (image.shaded && mix == 0 && reader.info().shadesOnlyMixed) return 0;
  const char* const xText = xchars ? xchars->c_str() : nullptr;
  const char* const yText = ychars ? ychars->c_str() : nullptr;
  const PictureSize picture =
      braille ? sizeBraillePicture(image, xText, yText) : sizePicture(image, xText, yText);
  if (braille)
    checkBrailleSizing(image, xchars ? &*xchars : nullptr, ychars ? &*ychars : nullptr, picture);
  else
    checkSizing(image, xchars ? &*xchars : nullptr, ychars.has_value(), picture);

  if (mix != 0) {
    mixAndCheck(reader, input, image, picture, level, invert, braille, buffers);
    return 0;
  }
  if (image.shaded) {
    sampleAndCheck(reader, picture, invert, braille, buffers);
    return 0;
  }

  MonoBitmap source;
  MonoBitmap target;
  if (createBitmap(kMainMemory, source, kMonochrome, image.width, image.height) != Status::ok ||
      !createTarget(picture, braille, target))
    return 0;
  fuzz::require(loadBitmap(reader.get(), source) == Status::ok, "a valid header does not load");
  fuzz::require(scaleBitmap(source, target) == Status::ok, "scaling failed");
  const std::vector<std::uint32_t> columns = fuzz::sourceColumns(source, target);
  // Pixel checks on about a million pixels' worth of rows keep large pictures quick.
  renderAndCheck(target, invert, braille, buffers,
                 [&](std::uint32_t row, std::span<const std::uint8_t> bits) {
                   fuzz::checkScaledRow(source, target, row, bits, columns, invert);
                 });
  return 0;
}
