// An independent reference for pictures made by counting or sampling the
// pixels of an image: the image's bits as the program gets them, the cell of
// each character, the test drawings, and the peak memory of a run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pcx_writer.h"
#include "tests/support/process.h"

namespace inktyper::testing {

// An image as the program gets it: decoded scan lines of `bytesPerLine`
// bytes, as many as the data reach; every pixel past them is white.
struct Lines {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerLine = 0;
  Bytes bytes;

  // A pixel past a scan line's bytes, or past the data, is white.
  bool black(std::uint64_t x, std::uint64_t y) const {
    const std::uint64_t at = y * bytesPerLine + x / 8;
    return x / 8 < bytesPerLine && at < bytes.size() && ((bytes[at] >> (7 - x % 8)) & 1u) == 0;
  }
};

inline Lines linesOf(const std::vector<std::string>& rows) {
  const PcxFields fields =
      monoFields(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()));
  return {static_cast<std::uint32_t>(rows.front().size()), static_cast<std::uint32_t>(rows.size()),
          fields.bytesPerLine, packRows(rows, fields.bytesPerLine)};
}

// The file of `lines`: run-length coded, or stored as it stands (Encoding 0).
inline Bytes fileOf(const Lines& lines, bool stored = false) {
  PcxFields fields = monoFields(static_cast<int>(lines.width), static_cast<int>(lines.height));
  fields.bytesPerLine = static_cast<std::uint16_t>(lines.bytesPerLine);
  fields.encoding = stored ? 0 : 1;
  return concat(pcxHeader(fields), stored ? lines.bytes : encodeRuns(lines.bytes));
}

struct Level {
  bool line = true;
  std::uint32_t percent = 0;
};

// The image pixels [first, end) that picture index k covers on one axis: its
// share where the axis shrinks, else the one pixel the default takes (the
// columns carry their fraction one step earlier than the rows).
struct Cell {
  std::uint64_t first;
  std::uint64_t end;
};
inline Cell cellOf(std::uint64_t k, std::uint64_t image, std::uint64_t picture, bool columns) {
  if (picture < image) return {k * image / picture, (k + 1) * image / picture};
  std::uint64_t x = k;
  if (picture > image) {
    x = columns ? ((k + picture / image + 1) * image + picture - 1) / picture - 2
                : ((k + 1) * image + picture - 1) / picture - 1;
  }
  return {x, x + 1};
}

// Which characters of an xchars x ychars picture --mix prints as '*': those
// whose cell holds at least one pixel of ink (black, or white with --invert)
// and, with `line`, twice the ink reaches the cell's shorter side, else 100 x
// ink reaches `percent` x its pixels. Row by row, '*' or ' ' for each.
inline std::vector<std::string> mixedCells(const Lines& image, std::uint32_t xchars,
                                           std::uint32_t ychars, Level level, bool invert) {
  std::vector<std::string> picture;
  for (std::uint32_t i = 0; i < ychars; ++i) {
    const Cell rows = cellOf(i, image.height, ychars, false);
    std::string line;
    for (std::uint32_t k = 0; k < xchars; ++k) {
      const Cell columns = cellOf(k, image.width, xchars, true);
      std::uint64_t ink = 0;
      for (std::uint64_t y = rows.first; y < rows.end; ++y) {
        for (std::uint64_t x = columns.first; x < columns.end; ++x)
          ink += image.black(x, y) != invert ? 1 : 0;
      }
      const std::uint64_t width = columns.end - columns.first;
      const std::uint64_t height = rows.end - rows.first;
      const bool enough = level.line ? 2 * ink >= std::min(width, height)
                                     : 100 * ink >= level.percent * width * height;
      line += ink >= 1 && enough ? '*' : ' ';
    }
    picture.push_back(line);
  }
  return picture;
}

// The pixel the default takes for picture index k on one axis: on a
// shrinking axis row floor(k * S / T), column floor((k + 1) * S / T) -
// floor(S / T); else the one pixel of cellOf.
inline std::uint64_t sampledPixel(std::uint64_t k, std::uint64_t image, std::uint64_t picture,
                                  bool columns) {
  if (picture >= image) return cellOf(k, image, picture, columns).first;
  return columns ? (k + 1) * image / picture - image / picture : k * image / picture;
}

// Which characters the default prints as '*', as mixedCells gives them.
inline std::vector<std::string> sampledCells(const Lines& image, std::uint32_t xchars,
                                             std::uint32_t ychars, bool invert) {
  std::vector<std::string> picture;
  for (std::uint32_t i = 0; i < ychars; ++i) {
    const std::uint64_t y = sampledPixel(i, image.height, ychars, false);
    std::string line;
    for (std::uint32_t k = 0; k < xchars; ++k)
      line += image.black(sampledPixel(k, image.width, xchars, true), y) != invert ? '*' : ' ';
    picture.push_back(line);
  }
  return picture;
}

// The picture --mix must print: mixedCells' rows, trimmed as every picture is.
inline std::string mixed(const Lines& image, std::uint32_t xchars, std::uint32_t ychars,
                         Level level, bool invert) {
  std::string text;
  for (const std::string& line : mixedCells(image, xchars, ychars, level, invert))
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  return text;
}

// Test images, each drawn on a width x height page of white.
using Drawing = std::vector<std::string>;

inline Drawing page(std::uint32_t width, std::uint32_t height) {
  return Drawing(height, std::string(width, ' '));
}

inline Drawing dots(std::uint32_t width, std::uint32_t height) {
  Drawing rows = page(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if ((x * 7 + y * 13) % 29 == 0) rows[y][x] = '*';
    }
  }
  return rows;
}

// One pixel thick: a row, a column, a diagonal and lines three times as
// shallow and as steep.
inline Drawing thinLines(std::uint32_t width, std::uint32_t height) {
  Drawing rows = page(width, height);
  for (std::uint32_t x = 0; x < width; ++x) {
    rows[height / 3][x] = '*';
    rows[(x / 3) % height][x] = '*';
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y][width / 4] = '*';
    rows[y][y % width] = '*';
    rows[y][(width - 1 - (y / 3) % width)] = '*';
    rows[y][(y * 3) % width] = '*';
  }
  return rows;
}

// Blocks whose edges fall inside cells, one touching the right edge.
inline Drawing blocks(std::uint32_t width, std::uint32_t height) {
  Drawing rows = page(width, height);
  const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < std::min(y1, height); ++y) {
      for (std::uint32_t x = x0; x < std::min(x1, width); ++x) rows[y][x] = '*';
    }
  };
  fill(1, 1, width / 3, height / 2);
  fill(width / 2, height / 4, width, height * 3 / 4);
  fill(width / 5, height * 2 / 3, width * 3 / 5, height);
  return rows;
}

inline Drawing noise(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(width * 65536 + height);
  Drawing rows = page(width, height);
  for (std::string& row : rows) {
    for (char& c : row) c = random() % 10 < 3 ? '*' : ' ';
  }
  return rows;
}

struct Image {
  std::string name;
  Drawing rows;
};

inline std::vector<Image> images(std::uint32_t width, std::uint32_t height) {
  return {{"dots", dots(width, height)},
          {"lines", thinLines(width, height)},
          {"blocks", blocks(width, height)},
          {"noise", noise(width, height)}};
}

// A 300 dpi A4 page: a frame, diagonals, a circle and a block of "text".
inline Drawing a4Page() {
  constexpr std::uint32_t kWidth = 2480;
  constexpr std::uint32_t kHeight = 3508;
  Drawing rows = page(kWidth, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool frame = x < 3 || y < 3 || x + 3 >= kWidth || y + 3 >= kHeight;
      const bool diagonal = x == y * kWidth / kHeight || x == kWidth - 1 - y * kWidth / kHeight;
      const std::int64_t dx = std::int64_t{x} - 1240;
      const std::int64_t dy = std::int64_t{y} - 2400;
      const std::int64_t radius = dx * dx + dy * dy;
      const bool circle = radius >= 500 * 500 && radius < 502 * 502;
      const bool text = y >= 300 && y < 1500 && (y - 300) % 60 < 30 && x >= 200 && x < 2280 &&
                        (x % 25 < 4 || (y % 60) % 13 < 3);
      if (frame || diagonal || circle || text) rows[y][x] = '*';
    }
  }
  return rows;
}

// Peak resident set in KiB of the program run under /usr/bin/time, which is
// small, so that the figure is the program's own.
inline long peakKilobytes(const std::vector<std::string>& arguments, ProcessResult& result) {
  const TempDir capture;
  const std::string report = capture.file("time");
  std::vector<std::string> argv = {"time", "-f", "%M", "-o", report, inktyperBinary()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  result = runProgram("/usr/bin/time", argv, {});
  std::ifstream in(report);
  long kilobytes = -1;
  in >> kilobytes;
  return kilobytes;
}

}  // namespace inktyper::testing
