// Hostile input on the built program: truncated and broken PCX files, extreme
// bounds, odd scan line lengths and runs, odd names and size arguments. Every
// run ends by itself with the expected status and messages, never by a signal,
// and writes to standard output only when it converts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

std::string notValid(const std::string& name) { return name + " is not a valid .PCX image"; }
std::string badXchars(int width) {
  return "Specified xchars parameter is invalid. Using " + std::to_string(width) + "\n";
}
std::string badYchars(int height) {
  return "Specified ychars parameter is invalid. Using " + std::to_string(height) + "\n";
}

std::string repeatLines(const std::string& line, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// What sits at the name given on the command line.
enum class Entry { file, directory, nothing };

struct HostileCase {
  std::string label;  // test name: letters and digits only
  std::string name;   // the image's name as typed, relative to a fresh directory
  Entry entry = Entry::file;
  Bytes bytes;                         // the file's content
  std::vector<std::string> arguments;  // after the image's name
  std::string err;                     // standard error after the banner
  int status = 1;
  std::size_t lines = 0;           // picture lines on standard output; 0: none at all
  std::optional<std::string> out;  // the picture byte for byte, where given
};

// Failures name the case, not its bytes (GoogleTest looks for this name).
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

// A run that must fail: status 1 and nothing on standard output.
HostileCase fails(std::string label, std::string name, Bytes bytes,
                  std::vector<std::string> arguments, std::string err) {
  HostileCase c;
  c.label = std::move(label);
  c.name = std::move(name);
  c.bytes = std::move(bytes);
  c.arguments = std::move(arguments);
  c.err = std::move(err);
  return c;
}

// A name with no file at it, or with a directory at it.
HostileCase failsWithout(std::string label, std::string name, Entry entry, std::string err) {
  HostileCase c = fails(std::move(label), std::move(name), {}, {}, std::move(err));
  c.entry = entry;
  return c;
}

// A run that must convert: status 0 and a picture of `lines` lines.
HostileCase converts(std::string label, std::string name, Bytes bytes,
                     std::vector<std::string> arguments, std::string err, std::size_t lines,
                     std::optional<std::string> out) {
  HostileCase c = fails(std::move(label), std::move(name), std::move(bytes), std::move(arguments),
                        std::move(err));
  c.status = 0;
  c.lines = lines;
  c.out = std::move(out);
  return c;
}

// Fields whose bounds start at (xmin, ymin), BytesPerLine as given.
PcxFields bounds(int xmin, int ymin, int xmax, int ymax, int bytesPerLine) {
  PcxFields fields;
  fields.xmin = static_cast<std::int16_t>(xmin);
  fields.ymin = static_cast<std::int16_t>(ymin);
  fields.xmax = static_cast<std::int16_t>(xmax);
  fields.ymax = static_cast<std::int16_t>(ymax);
  fields.bytesPerLine = static_cast<std::uint16_t>(bytesPerLine);
  return fields;
}

Bytes withData(const PcxFields& fields, const Bytes& coded) {
  return concat(pcxHeader(fields), coded);
}

// One file of each length from 0 to 128 bytes, cut from an 8 x 2 header: only
// the whole header counts as a PCX file, and with no data it prints white.
void addTruncatedFiles(std::vector<HostileCase>& cases) {
  const Bytes header = pcxHeader(monoFields(8, 2));
  for (std::size_t length = 0; length < header.size(); ++length) {
    const Bytes cut(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(length));
    cases.push_back(
        fails("Length" + std::to_string(length), "cut.pcx", cut, {}, notValid("cut.pcx")));
  }
  cases.push_back(converts("Length128", "cut.pcx", header, {}, progress(8, 2, 8, 2), 2, "\n\n"));
}

void addHeaderCases(std::vector<HostileCase>& cases) {
  const auto refused = [&cases](std::string label, const PcxFields& fields) {
    cases.push_back(
        fails(std::move(label), "bad.pcx", withData(fields, Bytes(8, 0)), {}, notValid("bad.pcx")));
  };
  refused("XmaxBelowXmin", bounds(10, 0, 9, 1, 2));
  refused("YmaxBelowYmin", bounds(0, 5, 7, 4, 2));
  // In unsigned words this would read as 2 pixels wide.
  refused("BoundsInvertedAcrossSign", bounds(32767, 0, -32768, 1, 2));
  // 65536 pixels come to 0 in 16 bits.
  refused("ZeroWidth", bounds(-32768, 0, 32767, 1, 2));
  refused("ZeroHeight", bounds(0, -32768, 7, 32767, 2));

  const auto colour = [&cases](std::string label, std::uint8_t bits, std::uint8_t planes) {
    PcxFields fields = monoFields(8, 2);
    fields.bitsPerPixel = bits;
    fields.planes = planes;
    cases.push_back(fails(std::move(label), "colour.pcx", withData(fields, Bytes(8, 0)), {},
                          "colour.pcx is not a black and white image.\nCannot convert color "
                          "images.\n"));
  };
  colour("NoPlanes", 1, 0);
  colour("NoBits", 0, 1);
  colour("AllBitsAllPlanes", 255, 255);
}

// The widest and tallest images, and sizes either side of the storage bound,
// counted as (width / 8 + 2) x height bytes: 1048575 is made, 1048576 is not.
void addSizeCases(std::vector<HostileCase>& cases) {
  cases.push_back(converts("Widest", "wide.pcx",
                           withData(bounds(-32768, 0, 32766, 0, 8192), encodeRuns(Bytes(8192, 0))),
                           {}, progress(65535, 1, 4000, 1), 1, std::string(4000, '*') + "\n"));
  const Bytes tallest = pcxHeader(bounds(0, -32768, 0, 32766, 2));
  cases.push_back(converts("Tallest", "tall.pcx", tallest, {}, progress(1, 65535, 1, 65535), 65535,
                           std::string(65535, '\n')));
  cases.push_back(fails("TallestTwiceAcross", "tall.pcx", tallest, {"2"},
                        progress(1, 65535, 2, 131070) + kNoMemory));

  // (1021 + 2) x 1025 = 1048575 and (1022 + 2) x 1024 = 1048576.
  cases.push_back(converts("SourceJustUnderBound", "big.pcx", pcxHeader(monoFields(8168, 1025)),
                           {"80"}, progress(8168, 1025, 80, 10), 10, std::string(10, '\n')));
  cases.push_back(fails("SourceAtBound", "big.pcx", pcxHeader(monoFields(8176, 1024)), {"80"},
                        progress(8176, 1024, 80, 10) + kNoMemory));
  // (463 + 2) x 2255 = 1048575 and (254 + 2) x 4096 = 1048576.
  const Bytes small = withData(monoFields(8, 8), encodeRuns(Bytes(16, 0)));
  cases.push_back(converts("TargetJustUnderBound", "small.pcx", small, {"3704", "2255"},
                           progress(8, 8, 3704, 2255), 2255, std::nullopt));
  cases.push_back(fails("TargetAtBound", "small.pcx", small, {"2032", "4096"},
                        progress(8, 8, 2032, 4096) + kNoMemory));
}

// With --mix no source bitmap is made: the largest header converts whatever
// its data hold, in fixed memory and without waiting on more data.
void addMixCases(std::vector<HostileCase>& cases) {
  const PcxFields largest = bounds(-32768, -32768, 32766, 32766, 8192);
  // 800 black pixels at the top left: the first cell's line holds enough.
  cases.push_back(converts("MixLargestLittleData", "huge.pcx",
                           withData(largest, encodeRuns(Bytes(100, 0))), {"--mix", "80", "40"},
                           progress(65535, 65535, 80, 40), 40, "*\n" + std::string(39, '\n')));
  // A run count with no value after it: nothing is decoded, all is white,
  // so all is ink once inverted.
  cases.push_back(converts("MixLargestEndsInARun", "huge.pcx", withData(largest, {0xFF}),
                           {"--mix", "--invert", "80", "40"}, progress(65535, 65535, 80, 40), 40,
                           repeatLines(std::string(80, '*'), 40)));
  // One cell of the whole image, 65535 x 65535: 4294836225 pixels, past 32
  // bits. Inverted, the black first line holds no ink and the 65534 lines
  // after it, never reached, are all ink: 99.998 % of the cell.
  const Bytes blackLine = withData(largest, encodeRuns(Bytes(8192, 0x00)));
  cases.push_back(converts("MixLargestOneCellAt99", "huge.pcx", blackLine,
                           {"--mix=99", "-i", "1", "1"}, progress(65535, 65535, 1, 1), 1, "*\n"));
  cases.push_back(converts("MixLargestOneCellAt100", "huge.pcx", blackLine,
                           {"--mix=100", "-i", "1", "1"}, progress(65535, 65535, 1, 1), 1, "\n"));
  Bytes empties(1 << 21, 0x00);
  for (std::size_t i = 0; i < empties.size(); i += 2) empties[i] = 0xC0;
  cases.push_back(converts("MixLargestEndlessEmptyRuns", "huge.pcx", withData(largest, empties),
                           {"--mix=0", "200"}, progress(65535, 65535, 200, 200), 200,
                           std::string(200, '\n')));
}

// --braille at the bounds of its dot bitmap, 2 x 4 dots a character: the
// largest header with little data, mixed by default and refused with
// --sample; dot bitmaps just under and at 1 MiB; 65535 rows of dots.
void addBrailleCases(std::vector<HostileCase>& cases) {
  const PcxFields largest = bounds(-32768, -32768, 32766, 32766, 8192);
  const Bytes topLeft = withData(largest, encodeRuns(Bytes(100, 0)));
  // 800 black pixels across the top: the first two dots of the first row.
  cases.push_back(converts("BrailleLargestLittleData", "huge.pcx", topLeft, {"-b", "80"},
                           progress(65535, 65535, 80, 40), 40, "\u2809\n" + std::string(39, '\n')));
  cases.push_back(converts("BrailleLargestEndsInARunInverted", "huge.pcx",
                           withData(largest, {0xFF}), {"-b", "-i", "80", "40"},
                           progress(65535, 65535, 80, 40), 40, std::nullopt));
  // One dot per pixel would be 65536 rows of dots.
  cases.push_back(fails("BrailleLargestOneDotAPixel", "huge.pcx", topLeft, {"--braille"},
                        progress(65535, 65535, 4000, 16384) + kNoMemory));
  cases.push_back(fails("BrailleLargestSampled", "huge.pcx", topLeft, {"-b", "--sample", "80"},
                        progress(65535, 65535, 80, 40) + kNoMemory));

  // (2 x 4000 / 8 + 2) x 4 x 261 = 1046088; (2 x 1016 / 8 + 2) x 4 x 1023 =
  // 1047552 and x 1024 = 1048576.
  const Bytes black = withData(monoFields(8, 8), encodeRuns(Bytes(16, 0)));
  std::string fullLine;
  for (int x = 0; x < 4000; ++x) fullLine += "\u28FF";
  cases.push_back(converts("BrailleWidestDots", "small.pcx", black, {"-b", "4000", "261"},
                           progress(8, 8, 4000, 261), 261, repeatLines(fullLine, 261)));
  cases.push_back(fails("BrailleWidestDotsPastBound", "small.pcx", black, {"-b", "4000", "262"},
                        progress(8, 8, 4000, 262) + kNoMemory));
  cases.push_back(converts("BrailleDotsJustUnderBound", "small.pcx", black,
                           {"--sample", "-b", "1016", "1023"}, progress(8, 8, 1016, 1023), 1023,
                           std::nullopt));
  cases.push_back(fails("BrailleDotsAtBound", "small.pcx", black, {"-b", "1016", "1024"},
                        progress(8, 8, 1016, 1024) + kNoMemory));
  // 4 x 16383 = 65532 rows of dots are made, 4 x 16384 = 65536 are not.
  cases.push_back(converts("BrailleTallestDots", "small.pcx", black, {"-b", "56", "16383"},
                           progress(8, 8, 56, 16383), 16383, std::nullopt));
  cases.push_back(fails("BrailleTallestDotsPastBound", "small.pcx", black, {"-b", "1", "16384"},
                        progress(8, 8, 1, 16384) + kNoMemory));
  cases.push_back(fails("BrailleXchars65535", "small.pcx", black, {"-b", "65535"},
                        progress(8, 8, 4000, 32767) + kNoMemory));
  cases.push_back(converts("BrailleBothSizesRefused", "small.pcx", black, {"-b", "0", "-1"},
                           badXchars(4) + badYchars(2) + progress(8, 8, 4, 2), 2,
                           repeatLines("\u28FF\u28FF\u28FF\u28FF", 2)));
}

Bytes textBytes(const std::string& text) { return {text.begin(), text.end()}; }

// netpbm headers at their bounds: comments everywhere, maxval 65535, sizes
// 65535 and 65536, a header cut anywhere, plain data that end in garbage.
void addNetpbmCases(std::vector<HostileCase>& cases) {
  cases.push_back(converts("NetpbmCommentsEverywhere", "a.pbm",
                           textBytes("P1#a\n 3#b\n#c\n 2#d\n101 010"), {},
                           progress(3, 2, 3, 2, "PBM"), 2, "* *\n *\n"));
  cases.push_back(converts("NetpbmMaxval65535", "a.pgm",
                           concat(textBytes("P5 2 1 65535\n"), {0x00, 0x00, 0xFF, 0xFF}), {"--mix"},
                           progress(2, 1, 2, 1, "PGM"), 1, "*\n"));
  cases.push_back(converts("NetpbmWidth65535", "a.pbm", textBytes("P4 65535 1\n"), {},
                           progress(65535, 1, 4000, 1, "PBM"), 1, "\n"));
  cases.push_back(converts("NetpbmHeight65535", "a.pgm", textBytes("P5 1 65535 255\n"), {"--mix"},
                           progress(1, 65535, 1, 65535, "PGM"), 65535, std::string(65535, '\n')));
  cases.push_back(converts("NetpbmLargestDithered", "a.pgm", textBytes("P5 65535 65535 255\n"),
                           {"--mix=dither", "-i", "80", "40"},
                           progress(65535, 65535, 80, 40, "PGM"), 40,
                           repeatLines(std::string(80, '*'), 40)));
  // With no mode asked for, the largest grey image is dithered, and sampled
  // with --sample, each in fixed memory: no bitmap of the image is made.
  cases.push_back(converts("NetpbmLargestByDefault", "a.pgm", textBytes("P5 65535 65535 255\n"),
                           {"-i", "80", "40"}, progress(65535, 65535, 80, 40, "PGM"), 40,
                           repeatLines(std::string(80, '*'), 40)));
  cases.push_back(converts("NetpbmLargestSampled", "a.pgm", textBytes("P5 65535 65535 255\n"),
                           {"--sample", "-i", "80", "40"}, progress(65535, 65535, 80, 40, "PGM"),
                           40, repeatLines(std::string(80, '*'), 40)));
  cases.push_back(converts("NetpbmPlainBitmapGarbage", "a.pbm", textBytes("P1 4 2\n01x1 1111"), {},
                           progress(4, 2, 4, 2, "PBM"), 2, " *\n\n"));
  const auto refused = [&cases](std::string label, const std::string& bytes) {
    cases.push_back(fails(std::move(label), "bad.pgm", textBytes(bytes), {}, notValid("bad.pgm")));
  };
  refused("NetpbmWidth65536", "P4 65536 1\n");
  refused("NetpbmHeight65536", "P5 1 65536 255\n");
  refused("NetpbmMaxval0", "P5 1 1 0\n");
  refused("NetpbmMaxval65536", "P2 1 1 65536\n");
  const std::string pam = "P7\nWIDTH 2\n#c\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n";
  for (std::size_t length = 2; length < pam.size(); ++length)
    refused("NetpbmCutAt" + std::to_string(length), pam.substr(0, length));
}

// PCX of each depth, 8 x 2, its data a run of 3 zero bytes: a pixel is black
// (index 0 of an all-black palette, or components 0) where the data reach its
// byte in every plane, white elsewhere. Then a 256-colour palette that the
// data run into: the data end where it starts.
void addDepthCases(std::vector<HostileCase>& cases) {
  const auto depth = [&cases](std::string label, std::uint8_t bits, std::uint8_t planes,
                              int bytesPerLine, const Bytes& coded, std::string out) {
    PcxFields fields = monoFields(8, 2);
    fields.bitsPerPixel = bits;
    fields.planes = planes;
    fields.bytesPerLine = static_cast<std::uint16_t>(bytesPerLine);
    cases.push_back(converts(std::move(label), "depth.pcx", withData(fields, coded),
                             {"--mix=0", "8", "2"}, progress(8, 2, 8, 2), 2, std::move(out)));
  };
  const Bytes three = {0xC3, 0x00};
  depth("ShortOneBitTwoPlanes", 1, 2, 2, three, "********\n\n");
  depth("ShortOneBitThreePlanes", 1, 3, 2, three, "\n\n");
  depth("ShortOneBitFourPlanes", 1, 4, 2, three, "\n\n");
  depth("ShortTwoBits", 2, 1, 2, three, "********\n****\n");
  depth("ShortFourBits", 4, 1, 4, three, "******\n\n");
  depth("ShortEightBits", 8, 1, 8, three, "***\n\n");
  depth("ShortEightBitsThreePlanes", 8, 3, 8, three, "\n\n");
  depth("ShortEightBitsFourPlanes", 8, 4, 8, three, "\n\n");
  Bytes palette = {0x0C};
  palette.resize(769, 0x00);
  depth("PaletteEndsTheData", 8, 1, 8, concat({0xC5, 0x00}, palette), "*****\n\n");
  depth("RunIntoThePalette", 8, 1, 8, concat({0xC5, 0x00, 0xCF}, palette), "*****\n\n");
  depth("LiteralsIntoThePalette", 8, 1, 8, concat({0x00, 0x00}, palette), "**\n\n");
}

// Scan lines of odd lengths and broken runs, on images 16 or 8 pixels wide
// and 2 high: each still converts, rows the data never reach left white.
void addDataCases(std::vector<HostileCase>& cases) {
  const std::string full(16, '*');
  const auto decoded = [&cases](std::string label, int width, int bytesPerLine, const Bytes& coded,
                                std::string out) {
    const auto pixels = static_cast<std::uint32_t>(width);
    cases.push_back(converts(std::move(label), "data.pcx",
                             withData(bounds(0, 0, width - 1, 1, bytesPerLine), coded), {},
                             progress(pixels, 2, pixels, 2), 2, std::move(out)));
  };
  decoded("BytesPerLine0", 16, 0, {0x00, 0x00, 0x00, 0x00}, "\n\n");
  decoded("BytesPerLine1", 16, 1, {0x00, 0x00}, repeatLines("********", 2));
  decoded("BytesPerLineOdd", 16, 3, Bytes(6, 0x00), repeatLines(full, 2));
  decoded("BytesPerLine65535", 16, 65535, {0xC2, 0x00}, full + "\n\n");
  decoded("CountBytesC0", 8, 2, {0xC0, 0x00, 0xC0, 0x55, 0xC0, 0xC0, 0x00}, "********\n\n");
  decoded("RunOverflowsLastRow", 8, 2, {0xFF, 0x00, 0xC5, 0x11}, repeatLines("********", 2));
  decoded("DataEndInsideRun", 8, 2, {0x00, 0x00, 0xC5}, "********\n\n");
  decoded("DataEndInsideLine", 16, 2, {0x00}, "********\n\n");

  // Uncompressed: every byte stands for itself, 0xC0 and up included.
  const auto stored = [&cases](std::string label, int width, int bytesPerLine, const Bytes& data,
                               std::string out) {
    PcxFields fields = bounds(0, 0, width - 1, 1, bytesPerLine);
    fields.encoding = 0;
    const auto pixels = static_cast<std::uint32_t>(width);
    cases.push_back(converts(std::move(label), "raw.pcx", withData(fields, data), {},
                             progress(pixels, 2, pixels, 2), 2, std::move(out)));
  };
  const std::string counts = "  ******  ******\n";  // two bytes of 0xC0 as they stand
  stored("StoredBytesPerLine0", 16, 0, {0x00, 0x00, 0x00, 0x00}, "\n\n");
  stored("StoredBytesPerLine1", 16, 1, {0x3F, 0x00}, "**\n********\n");
  stored("StoredBytesPerLineOdd", 16, 3, {0xC0, 0xC0, 0x00, 0x00, 0x00}, counts + full + "\n");
  stored("StoredBytesPerLine65535", 16, 65535, {0xC0, 0xC0}, counts + "\n");
  stored("StoredDataEndInsideLine", 16, 2, {0xC0}, "  ******\n\n");
  stored("StoredTrailingBytes", 8, 2, Bytes(40, 0x00), repeatLines("********", 2));
  // Other Encoding values, damaged ones too, are run-length coded.
  PcxFields damaged = bounds(0, 0, 7, 1, 2);
  damaged.encoding = 0xFF;
  cases.push_back(converts("EncodingDamaged", "data.pcx", withData(damaged, {0xC4, 0x00}), {},
                           progress(8, 2, 8, 2), 2, repeatLines("********", 2)));

  // A count byte as the very last byte of the first 10000-byte read: its
  // value arrives with the next read. 9871 black rows, 3 white, 2 black.
  Bytes coded = concat(Bytes(9871, 0x00), {0xC3, 0xFF, 0x00, 0x00});
  cases.push_back(converts("CountByteEndsFirstRead", "refill.pcx",
                           withData(bounds(0, 0, 7, 9875, 1), coded), {},
                           progress(8, 9876, 8, 9876), 9876,
                           repeatLines("********", 9871) + "\n\n\n" + repeatLines("********", 2)));
}

// Names are printed with a fixed format, byte for byte, never used as one.
void addNameCases(std::vector<HostileCase>& cases) {
  const Bytes junk{'%', 's', '%', 'n', '\n'};
  cases.push_back(
      failsWithout("Directory", "folder.pcx", Entry::directory, notValid("folder.pcx")));
  cases.push_back(
      fails("FormatCharactersInName", "%s%n%x%p%%%d.pcx", junk, {}, notValid("%s%n%x%p%%%d.pcx")));
  cases.push_back(fails("SpacesAndNewlineInName", "two words\nand %n.pcx", junk, {},
                        notValid("two words\nand %n.pcx")));
  cases.push_back(
      failsWithout("MissingFormatName", "%n%n%s", Entry::nothing, "Unable to open %n%n%s.pcx"));
  cases.push_back(failsWithout("EmptyName", "", Entry::nothing, "Unable to open .pcx"));
  // A lone dash is standard input, here empty.
  cases.push_back(
      failsWithout("Dash", "-", Entry::nothing, "standard input is not a valid .PCX image"));
  // Tried in turn, none opens: the first name is reported.
  cases.push_back(
      failsWithout("DirectoryAsTyped", "%s%n", Entry::directory, "Unable to open %s%n.pcx"));
  // Too long for a host path once completed: refused with the name as typed.
  const std::string longName(5000, 'n');
  cases.push_back(
      failsWithout("NameLongerThanPath", longName, Entry::nothing, "Unable to open " + longName));
}

// Size arguments on an all-black 8 x 2 image.
void addArgumentCases(std::vector<HostileCase>& cases) {
  const Bytes black = withData(monoFields(8, 2), encodeRuns(Bytes(4, 0)));
  const std::string picture = repeatLines("********", 2);
  const auto sized = [&](std::string label, std::vector<std::string> arguments, std::string err,
                         std::size_t lines, std::string out) {
    cases.push_back(converts(std::move(label), "img.pcx", black, std::move(arguments),
                             std::move(err), lines, std::move(out)));
  };
  const std::string fallback = badXchars(8) + progress(8, 2, 8, 2);
  sized("XcharsBelowInt32", {"-2147483649"}, fallback, 2, picture);
  sized("XcharsPlusOnly", {"+"}, fallback, 2, picture);
  sized("XcharsMinusOnly", {"-"}, fallback, 2, picture);
  sized("XcharsPercentN", {"%n"}, fallback, 2, picture);
  sized("XcharsTwentyDigits", {"99999999999999999999"}, fallback, 2, picture);
  sized("Xchars65536", {"65536"}, fallback, 2, picture);
  sized("XcharsLeadingBlank", {" 7"}, progress(8, 2, 7, 1), 1, "*******\n");
  sized("XcharsLeadingTab", {"\t7x"}, progress(8, 2, 7, 1), 1, "*******\n");
  sized("YcharsPercentN", {"8", "%n"}, badYchars(2) + progress(8, 2, 8, 2), 2, picture);
  sized("YcharsBelowInt32", {"8", "-2147483649"}, badYchars(2) + progress(8, 2, 8, 2), 2, picture);
  sized("BothInvalid", {"-", "+"}, badXchars(8) + badYchars(2) + progress(8, 2, 8, 2), 2, picture);
  sized("ExtraArgumentsIgnored", {"8", "2", "%s%n", "-"}, progress(8, 2, 8, 2), 2, picture);
  // The bound to 4000 comes after the height is worked out from 65535.
  cases.push_back(
      fails("Xchars65535", "img.pcx", black, {"65535"}, progress(8, 2, 4000, 16383) + kNoMemory));
}

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  addTruncatedFiles(cases);
  addHeaderCases(cases);
  addSizeCases(cases);
  addDataCases(cases);
  addMixCases(cases);
  addBrailleCases(cases);
  addNetpbmCases(cases);
  addDepthCases(cases);
  addNameCases(cases);
  addArgumentCases(cases);
  return cases;
}

// Whether `line` is made of braille patterns (three bytes of UTF-8 each) and
// blanks, and how many characters it holds.
bool isBrailleLine(std::string_view line, std::size_t& characters) {
  characters = 0;
  for (std::size_t i = 0; i < line.size(); ++characters) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(line[k]); };
    if (i + 3 > line.size() || byte(i) != 0xE2 || (byte(i + 1) & 0xFC) != 0xA0 ||
        (byte(i + 2) & 0xC0) != 0x80)
      return false;
    i += 3;
  }
  return true;
}

// Lines of text made of '*' and ' ' only, or of braille patterns and ' ',
// none ending in a blank or longer than 4000 characters, each ended by a
// newline.
::testing::AssertionResult isPicture(const std::string& out, std::size_t lines) {
  std::size_t count = 0;
  for (std::size_t start = 0; start < out.size(); ++count) {
    const std::size_t end = out.find('\n', start);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "unterminated last line";
    const std::string_view line(out.data() + start, end - start);
    std::size_t characters = line.size();
    if (line.find_first_not_of("* ") != std::string_view::npos && !isBrailleLine(line, characters))
      return ::testing::AssertionFailure() << "line " << count << " holds other characters";
    if (!line.empty() && line.back() == ' ')
      return ::testing::AssertionFailure() << "line " << count << " ends in a blank";
    if (characters > 4000) return ::testing::AssertionFailure() << "line " << count << " too long";
    start = end + 1;
  }
  if (count != lines) return ::testing::AssertionFailure() << count << " lines, not " << lines;
  return ::testing::AssertionSuccess();
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithItsStatusAndMessages) {
  const HostileCase& c = GetParam();
  ASSERT_FALSE(banner().empty());
  const TempDir directory;
  if (c.entry == Entry::file) {
    ASSERT_TRUE(writeFile(directory.file(c.name), c.bytes));
  }
  if (c.entry == Entry::directory) {
    ASSERT_EQ(mkdir(directory.file(c.name).c_str(), 0700), 0);
  }

  std::vector<std::string> arguments{c.name};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runInktyperBinary(arguments, directory.path());

  ASSERT_NE(result.status, -1) << "ended by a signal";
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, banner() + c.err);
  if (c.lines == 0) {
    EXPECT_PRED_FORMAT2(sameText, result.out, "");
  } else {
    EXPECT_TRUE(isPicture(result.out, c.lines));
  }
  if (c.out) {
    EXPECT_PRED_FORMAT2(sameText, result.out, *c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Hostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return info.param.label;
                         });

}  // namespace
}  // namespace inktyper::testing
