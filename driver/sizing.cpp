// Name completion, size arguments, the header test and the picture's size.
#include "driver/sizing.h"

#include <bit>
#include <cstring>
#include <optional>

namespace inktyper {

bool addDefaultExtension(const char* typed, const char* extension, std::span<char> destination) {
  const std::size_t typedLength = std::strlen(typed);
  if (destination.empty()) return false;
  destination[0] = '\0';
  if (typedLength >= destination.size()) return false;
  std::memcpy(destination.data(), typed, typedLength + 1);

  std::size_t lastPart = 0;
  for (std::size_t i = 0; i < typedLength; ++i) {
    if (typed[i] == '\\' || typed[i] == '/') lastPart = i;
  }
  if (std::memchr(typed + lastPart, '.', typedLength - lastPart) != nullptr) return true;

  const std::size_t extensionLength = std::strlen(extension);
  if (typedLength + 1 + extensionLength >= destination.size()) {
    destination[0] = '\0';
    return false;
  }
  destination[typedLength] = '.';
  std::memcpy(destination.data() + typedLength + 1, extension, extensionLength + 1);
  return true;
}

std::int64_t decimalValue(const char* text) {
  // Far above any accepted size, so that saturation changes no verdict.
  constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value < kSaturated) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

namespace {

// A positive value significand x 2^exponent, the significand below 2^64.
struct Extended {
  std::uint64_t significand;
  int exponent;
};

// Rounds `kept`, whose dropped low bits were `dropped` out of `droppedBits`,
// to nearest with ties to even; a carry out of 64 bits moves the exponent.
Extended roundDropped(std::uint64_t kept, std::uint64_t dropped, int droppedBits, int exponent) {
  const std::uint64_t half = std::uint64_t{1} << (droppedBits - 1);
  if (dropped > half || (dropped == half && (kept & 1) != 0)) {
    if (++kept == 0) return {std::uint64_t{1} << 63, exponent + 1};
  }
  return {kept, exponent};
}

// numerator / denominator to 64 significant bits, by long division.
Extended divide(std::uint32_t numerator, std::uint32_t denominator) {
  std::uint64_t n = numerator;
  std::uint64_t d = denominator;
  int exponent = -63;
  // Bring the quotient into [1, 2) so its first bit is the leading one.
  while (n < d) {
    n <<= 1;
    --exponent;
  }
  while (n >= 2 * d) {
    d <<= 1;
    ++exponent;
  }
  std::uint64_t quotient = 0;
  for (int bit = 0; bit < 64; ++bit) {
    quotient <<= 1;
    if (n >= d) {
      n -= d;
      quotient |= 1;
    }
    n <<= 1;
  }
  // n / d is now the exact rest below the last bit, as a fraction of it.
  const bool roundBit = n >= d;
  if (roundBit) n -= d;
  const bool sticky = n != 0;
  if (roundBit && (sticky || (quotient & 1) != 0)) {
    if (++quotient == 0) return {std::uint64_t{1} << 63, exponent + 1};
  }
  return {quotient, exponent};
}

// value x factor to 64 significant bits.
Extended multiply(Extended value, std::uint32_t factor) {
  // The exact product is below 2^96: `top` holds its bits above the low 64.
  const std::uint64_t low = (value.significand & 0xFFFFFFFFu) * factor;
  const std::uint64_t high = (value.significand >> 32) * factor;
  const std::uint64_t bottom = low + (high << 32);
  const std::uint64_t top = (high >> 32) + (bottom < low ? 1 : 0);
  if (top == 0) return {bottom, value.exponent};
  const int extra = static_cast<int>(std::bit_width(top));
  const std::uint64_t kept = (top << (64 - extra)) | (bottom >> extra);
  const std::uint64_t dropped = bottom & ((std::uint64_t{1} << extra) - 1);
  return roundDropped(kept, dropped, extra, value.exponent + extra);
}

}  // namespace

std::uint32_t proportionalHeight(std::uint32_t xchars, std::uint32_t width, std::uint32_t height) {
  if (xchars == 0 || width == 0 || height == 0) return 0;
  const Extended product = multiply(divide(xchars, width), height);
  // Truncation toward zero.
  if (product.exponent >= 0) return static_cast<std::uint32_t>(product.significand);
  if (product.exponent <= -64) return 0;
  return static_cast<std::uint32_t>(product.significand >> -product.exponent);
}

namespace {

// The value of a size argument, or nullopt when it is missing or refused
// (outside 1 to 65535); `refused` tells the two apart.
std::optional<std::uint32_t> sizeArgument(const char* argument, bool& refused) {
  refused = false;
  if (argument == nullptr) return std::nullopt;
  const std::int64_t value = decimalValue(argument);
  refused = value < 1 || value > kMaxSizeArgument;
  if (refused) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Sizes a picture of characters of `across` x `down` sub-pixels, half as
// wide as tall, at most `maxXchars` across.
PictureSize sizeCellPicture(ImageSize image, const char* xcharsArgument, const char* ycharsArgument,
                            std::uint32_t across, std::uint32_t down, std::uint32_t maxXchars) {
  PictureSize picture;
  const std::optional<std::uint32_t> x = sizeArgument(xcharsArgument, picture.xcharsInvalid);
  const std::optional<std::uint32_t> y = sizeArgument(ycharsArgument, picture.ycharsInvalid);
  picture.xcharsInPlace = (std::uint32_t{image.width} + across - 1) / across;
  picture.xchars = x.value_or(picture.xcharsInPlace);
  // A character twice as tall as wide makes its sub-pixels square.
  picture.ycharsInPlace = x ? static_cast<std::uint32_t>(std::uint64_t{*x} * image.height /
                                                         (2 * std::uint64_t{image.width}))
                            : (std::uint32_t{image.height} + down - 1) / down;
  if (picture.ycharsInPlace == 0) picture.ycharsInPlace = 1;
  picture.ychars = y.value_or(picture.ycharsInPlace);
  if (picture.xchars > maxXchars) picture.xchars = maxXchars;
  return picture;
}

}  // namespace

PictureSize sizeBraillePicture(ImageSize image, const char* xcharsArgument,
                               const char* ycharsArgument) {
  return sizeCellPicture(image, xcharsArgument, ycharsArgument, 2, 4, kMaxXchars);
}

PictureSize sizeAsciiPicture(ImageSize image, const char* xcharsArgument,
                             const char* ycharsArgument) {
  return sizeCellPicture(image, xcharsArgument, ycharsArgument, 4, 8, kMaxAsciiXchars);
}

PictureSize sizePicture(ImageSize image, const char* xcharsArgument, const char* ycharsArgument) {
  PictureSize picture{image.width, image.height, false, false, image.width, image.height};
  const std::optional<std::uint32_t> x = sizeArgument(xcharsArgument, picture.xcharsInvalid);
  const std::optional<std::uint32_t> y = sizeArgument(ycharsArgument, picture.ycharsInvalid);
  if (xcharsArgument != nullptr) {
    picture.xchars = x.value_or(image.width);
    picture.ychars = proportionalHeight(picture.xchars, image.width, image.height);
    if (picture.ychars == 0) picture.ychars = 1;
  }
  if (ycharsArgument != nullptr) picture.ychars = y.value_or(image.height);
  // The bound comes last, so a proportional height keeps the asked width's proportion.
  if (picture.xchars > kMaxXchars) picture.xchars = kMaxXchars;
  return picture;
}

}  // namespace inktyper
