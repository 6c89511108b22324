// Tests of the driver's pure sizing work: name completion, size arguments and
// the picture's size, with its 64-bit-significand height.
#include "driver/sizing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/pcx_writer.h"
#include "tests/support/status_print.h"

namespace inktyper {

namespace {

using inktyper::testing::Bytes;
using inktyper::testing::PcxFields;
using inktyper::testing::pcxHeader;

// ------------------------------------------------------- name completion

TEST(AddDefaultExtension, AddsTheExtensionOnlyWhenTheFileNameHasNoDot) {
  // A dot counts only after the last slash or backslash, so "OLD.DIR\PIC" gains the extension
  // although its directory has a dot. A trailing dot as in "PIC." already counts as one, and an
  // empty name still becomes ".pcx" rather than being refused.
  const std::pair<const char*, const char*> cases[] = {
      {"PIC", "PIC.pcx"},
      {"PIC.PCX", "PIC.PCX"},
      {"PIC.", "PIC."},
      {"A.B.C", "A.B.C"},
      {"OLD.DIR\\PIC", "OLD.DIR\\PIC.pcx"},
      {"OLD.DIR/PIC", "OLD.DIR/PIC.pcx"},
      {"scans.v2/cat", "scans.v2/cat.pcx"},
      {"scans/v2.d\\cat", "scans/v2.d\\cat.pcx"},
      {"OLD\\PIC.X", "OLD\\PIC.X"},
      {"../PIC", "../PIC.pcx"},
      {"C:PIC", "C:PIC.pcx"},
      {"", ".pcx"},
  };
  for (const auto& [typed, completed] : cases) {
    SCOPED_TRACE(typed);
    // Filled with '#' instead of zeros, so the NUL that EXPECT_STREQ stops at has to come from
    // addDefaultExtension itself.
    std::vector<char> destination(kInputPathSize, '#');
    EXPECT_TRUE(addDefaultExtension(typed, kDefaultExtension, destination));
    EXPECT_STREQ(destination.data(), completed);
  }
}

TEST(AddDefaultExtension, NameThatDoesNotFitIsRefusedWithinTheBuffer) {
  const std::string longest(kInputPathSize - 5, 'n');  // with ".pcx" and its NUL, exactly full
  struct Case {
    std::string typed;
    std::size_t room;  // bytes of destination
    bool fits;
  };
  // The room needed is the completed name plus its NUL. "A.B" already has a dot and gets nothing
  // added, so 4 bytes are enough, while "PIC" grows to 7 characters and needs 8.
  const Case cases[] = {
      {"PIC", 8, true},   // "PIC.pcx" and its NUL
      {"PIC", 7, false},  // the extension would not fit
      {"PIC", 3, false},  // not even the name would
      {"A.B", 4, true},
      {"A.B", 3, false},
      {"A", 0, false},
      {longest, kInputPathSize, true},
      {longest + "n", kInputPathSize, false},
  };
  constexpr std::size_t kGuard = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 8) + " in " + std::to_string(c.room) + " bytes");
    // The function is told of c.room bytes only, but 16 marked bytes follow them in the same
    // allocation. A write past the span therefore lands in memory the test owns and shows up in
    // the comparison below.
    std::vector<char> storage(c.room + kGuard, '#');
    const std::span<char> destination(storage.data(), c.room);
    EXPECT_EQ(addDefaultExtension(c.typed.c_str(), kDefaultExtension, destination), c.fits);
    EXPECT_EQ(std::string(storage.begin() + static_cast<std::ptrdiff_t>(c.room), storage.end()),
              std::string(kGuard, '#'))
        << "written past the destination";
    // With no room at all there is not even a byte for the NUL, and storage[0] is already a guard
    // byte, so neither check below applies.
    if (c.room == 0) continue;
    if (c.fits) {
      // This holds because each fitting case fills its room exactly: 8 bytes hold the 7 characters
      // of "PIC.pcx" and a NUL. A new fitting case with room left over would fail here.
      EXPECT_EQ(std::string(storage.data()).size(), c.room - 1);
    } else {
      EXPECT_EQ(storage[0], '\0') << "a refused name leaves an empty string";
    }
  }
}

// --------------------------------------------------------- size arguments

TEST(DecimalValue, SkipsBlanksAndTabsTakesOneSignThenDigits) {
  // Blanks and tabs are skipped but a newline is not, so "\n7" gives 0, unlike strtol. Digits must
  // follow the sign directly, which makes "- 5" and "+-5" both 0. The last value is one below the
  // 32-bit minimum, so the result has to be wider than 32 bits.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"", 0},          {"abc", 0},       {"0", 0},
      {"12abc", 12},    {" 7", 7},        {"\t7", 7},
      {" \t 7", 7},     {"\n7", 0},       {"+", 0},
      {"-", 0},         {"-5", -5},       {"+5", 5},
      {"+-5", 0},       {"- 5", 0},       {"%n", 0},
      {"1 2", 1},       {" +12", 12},     {"007", 7},
      {"65535", 65535}, {"65536", 65536}, {"-2147483649", -2147483649LL},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    EXPECT_EQ(decimalValue(text), value);
  }
}

// Twenty nines are already more than a signed 64-bit integer holds. The exact saturated value is
// left open: it only has to lie outside the 16-bit sizes on the proper side, so that range checks
// on a size still refuse it. The last line compares inputs of different lengths, which a wrapping
// sum would be expected to tell apart.
TEST(DecimalValue, HugeNumbersSaturateFarBeyondAnySize) {
  EXPECT_GT(decimalValue("99999999999999999999"), 65535);
  EXPECT_GT(decimalValue("999999999999999999999999999999999999999999"), 65535);
  EXPECT_LT(decimalValue("-99999999999999999999"), -65535);
  EXPECT_EQ(decimalValue("99999999999999999999"), decimalValue("999999999999999999999999"));
}

// ---------------------------------------------------- proportional height

TEST(ProportionalHeight, RoundsAsA64BitSignificandDoesOnEveryHost) {
  // The height is cut to a whole number, not rounded to the nearest, so a tiny error in the
  // quotient costs a line. 84 across should give exactly 63, but 84 / 640 has no exact binary form
  // and its product ends just below 63, hence 62. 168 gives 125 instead of 126 for the same
  // reason, while 80 / 640 is exactly 0.125 and gives a clean 60. Exact integer arithmetic would
  // fail on these rows.
  const std::pair<std::uint32_t, std::uint32_t> across640x480[] = {
      {80, 60}, {84, 62}, {164, 123}, {168, 125}, {1, 0}, {640, 480}, {65535, 49151},
  };
  for (const auto& [xchars, ychars] : across640x480) {
    SCOPED_TRACE(xchars);
    EXPECT_EQ(proportionalHeight(xchars, 640, 480), ychars);
  }
  // The largest product of two 16-bit sizes, 65535 * 65535, still fits in 32 unsigned bits.
  EXPECT_EQ(proportionalHeight(65535, 1, 65535), 4294836225u);
  // Here the quotient is exactly 1, so no rounding may creep in and the image height must come
  // back unchanged.
  for (const std::uint32_t width : {1u, 3u, 7u, 10u, 640u, 4000u, 65535u}) {
    for (const std::uint32_t height : {1u, 2u, 3u, 480u, 65534u, 65535u}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      EXPECT_EQ(proportionalHeight(width, width, height), height) << "the width across";
    }
  }
}

// xchars / width, then times height, each rounded to the host's long double.
std::uint32_t longDoubleHeight(std::uint32_t xchars, std::uint32_t width, std::uint32_t height) {
  // Volatile, so the quotient and the product are each stored and rounded on their own.
  volatile long double quotient =
      static_cast<long double>(xchars) / static_cast<long double>(width);
  volatile long double product = quotient * static_cast<long double>(height);
  // The conversion drops the fraction, which is why a product just below a whole number loses a
  // line. It stays in range for the sizes used here, whose product is at most 65535 * 65535.
  return static_cast<std::uint32_t>(product);
}

TEST(ProportionalHeight, AgreesWithLongDoubleWhereItHasA64BitSignificand) {
  // A long double with another significand rounds the quotient differently and is no reference. On
  // such hosts the fixed table of the test before this one still checks the rounding.
  if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double here is not the 80-bit format";
  // All mismatches are counted but only the first ten are printed, since one wrong rounding step
  // could fail many thousands of triples. The final check reports the total.
  int mismatches = 0;
  const auto check = [&mismatches](std::uint32_t x, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t expected = longDoubleHeight(x, w, h);
    const std::uint32_t got = proportionalHeight(x, w, h);
    if (got == expected) return;
    if (++mismatches <= 10)
      ADD_FAILURE() << x << " across " << w << " x " << h << ": " << got << ", long double "
                    << expected;
  };
  // Every small triple, where quotients are short fractions and products land
  // next to whole numbers.
  for (std::uint32_t w = 1; w <= 64; ++w)
    for (std::uint32_t h = 1; h <= 64; ++h)
      for (std::uint32_t x = 1; x <= 200; ++x) check(x, w, h);
  // Every width across a few image sizes, 640 x 480 among them.
  const std::pair<std::uint32_t, std::uint32_t> images[] = {
      {640, 480}, {100, 50}, {3, 65535}, {65535, 65535}, {65535, 1}, {1000, 999}, {4000, 3000},
  };
  for (const auto& [w, h] : images)
    for (std::uint32_t x = 1; x <= 65535; ++x) check(x, w, h);
  // The fixed seed lets a failing triple turn up again on the next run with the same standard
  // library.
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::uint32_t> size(1, 65535);
  for (int i = 0; i < 300000; ++i) check(size(random), size(random), size(random));
  EXPECT_EQ(mismatches, 0);
}

// ------------------------------------------------------------- the sizing

TEST(SizePicture, ArgumentsFallBacksAndBounds) {
  struct Case {
    std::uint16_t width, height;
    const char* xArg;  // null: not given
    const char* yArg;
    // The height is 32 bits wide because it has no 4000 limit: a 1 x 65535 image asked for at
    // 65535 across gives 4294836225 lines.
    std::uint32_t xchars, ychars;
    // A flag is set only for an argument that was given and refused. Leaving it out falls back to
    // a default with the flag false.
    bool xInvalid, yInvalid;
  };
  // The width is held to 4000, but the proportional height is worked out from the width asked for:
  // "5000" on 640 x 480 gives 5000 * 480 / 640 = 3750 lines, not the 3000 that would match 4000
  // columns. A refused width falls back to the image's own width, still held to 4000, and the
  // height then stays the image's own. A refused height takes the image height, even beside a
  // valid width.
  const Case cases[] = {
      {640, 480, nullptr, nullptr, 640, 480, false, false},
      {640, 480, "80", nullptr, 80, 60, false, false},
      {640, 480, "84", nullptr, 84, 62, false, false},
      {640, 480, "168", nullptr, 168, 125, false, false},
      {640, 480, "12abc", nullptr, 12, 9, false, false},
      {640, 480, " +80", nullptr, 80, 60, false, false},
      {640, 480, "0", nullptr, 640, 480, true, false},
      {640, 480, "abc", nullptr, 640, 480, true, false},
      {640, 480, "-3", nullptr, 640, 480, true, false},
      {640, 480, "65536", nullptr, 640, 480, true, false},
      {640, 480, "99999999999999999999", nullptr, 640, 480, true, false},
      {640, 480, "80", "25", 80, 25, false, false},
      {640, 480, "80", "0", 80, 480, false, true},  // the height, not the proportional 60
      {640, 480, "80", "abc", 80, 480, false, true},
      {640, 480, "80", "-1", 80, 480, false, true},
      {640, 480, "80", "65536", 80, 480, false, true},
      {640, 480, "80", "65535", 80, 65535, false, false},
      {640, 480, "0", "0", 640, 480, true, true},
      {640, 480, "5000", nullptr, 4000, 3750, false, false},
      {640, 480, "5000", "10", 4000, 10, false, false},
      {640, 480, "65535", nullptr, 4000, 49151, false, false},
      {5000, 100, nullptr, nullptr, 4000, 100, false, false},
      {5000, 100, "abc", nullptr, 4000, 100, true, false},
      {100, 50, "1", nullptr, 1, 1, false, false},  // 0.5 lines is made 1
      {1, 65535, "65535", nullptr, 4000, 4294836225u, false, false},
  };
  for (const Case& c : cases) {
    // A null argument is shown as "-", because appending a null pointer to a std::string is
    // undefined.
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                 (c.xArg ? c.xArg : "-") + ", " + (c.yArg ? c.yArg : "-"));
    const PictureSize picture = sizePicture({c.width, c.height}, c.xArg, c.yArg);
    EXPECT_EQ(picture.xchars, c.xchars);
    EXPECT_EQ(picture.ychars, c.ychars);
    EXPECT_EQ(picture.xcharsInvalid, c.xInvalid);
    EXPECT_EQ(picture.ycharsInvalid, c.yInvalid);
  }
}

}  // namespace
}  // namespace inktyper
