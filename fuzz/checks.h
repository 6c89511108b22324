// What the fuzz entries hold the library to: a plain reference decoding of
// PCX scan lines, the scaler's closed-form sampling rules, and a rendered
// line's agreement with its row bits. Any broken property aborts the run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "host/cpu.h"
#include "imaging/imaging.h"
#include "imaging/pcx.h"
#include "render/expand.h"
#include "scaling/mix.h"
#include "scaling/sampler.h"

namespace inktyper::fuzz {

// Stops loudly: the fuzzer keeps the input, the replay test fails.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

inline bool pixelWhite(const std::uint8_t* row, std::uint64_t x) {
  return ((row[x / 8] >> (7 - x % 8)) & 1u) != 0;
}

// The bitmap storage that decoding `file` into a `stride` x `height` bitmap
// made white beforehand must give, worked out one coded byte at a time with
// none of the kit's code: runs cross scan lines, an Encoding byte of 0 makes
// every byte stand for itself, a line's bytes past the stride are dropped,
// decoding stops after the last row or with the data.
inline std::vector<std::uint8_t> referenceDecode(std::span<const std::uint8_t> file,
                                                 std::uint16_t stride, std::uint16_t height) {
  std::vector<std::uint8_t> rows(std::size_t{stride} * height, 0xFF);
  const std::uint64_t bytesPerLine = file[66] | std::uint32_t{file[67]} << 8;
  const std::uint64_t total = bytesPerLine * height;
  const bool coded = file[2] != 0;
  std::uint64_t decoded = 0;
  for (std::size_t i = 128; i < file.size() && decoded < total;) {
    std::uint32_t count = 1;
    std::uint8_t value = file[i++];
    if (coded && (value & 0xC0) == 0xC0) {
      if (i == file.size()) break;
      count = value & 0x3Fu;
      value = file[i++];
    }
    for (; count > 0 && decoded < total; --count, ++decoded) {
      const std::uint64_t column = decoded % bytesPerLine;
      if (column < stride) rows[decoded / bytesPerLine * stride + column] = value;
    }
  }
  return rows;
}

inline std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The source index that target index k takes, for `source` to `target`
// pixels along one axis. Columns carry their fraction one step earlier than
// rows, so the two axes have different rules.
inline std::uint64_t sourceColumn(std::uint64_t k, std::uint64_t source, std::uint64_t target) {
  if (source >= target) return (k + 1) * source / target - source / target;
  return ceilDiv((k + target / source + 1) * source, target) - 2;
}
inline std::uint64_t sourceRow(std::uint64_t i, std::uint64_t source, std::uint64_t target) {
  if (source >= target) return i * source / target;
  return ceilDiv((i + 1) * source, target) - 1;
}

// The source column of each target column, worked out once per picture.
inline std::vector<std::uint32_t> sourceColumns(const MonoBitmap& source,
                                                const MonoBitmap& target) {
  std::vector<std::uint32_t> columns(target.width);
  for (std::uint32_t k = 0; k < target.width; ++k)
    columns[k] = static_cast<std::uint32_t>(sourceColumn(k, source.width, target.width));
  return columns;
}

// Checks one target row, as read into `rowBits`, against the source pixels
// the closed-form rules pick for it, each the other colour when `inverted`.
inline void checkScaledRow(const MonoBitmap& source, const MonoBitmap& target, std::uint32_t row,
                           std::span<const std::uint8_t> rowBits,
                           const std::vector<std::uint32_t>& columns, bool inverted) {
  const std::uint8_t* from =
      source.pixels.get() + sourceRow(row, source.height, target.height) * source.stride;
  for (std::uint32_t k = 0; k < target.width; ++k) {
    require(pixelWhite(rowBits.data(), k) == (pixelWhite(from, columns[k]) != inverted),
            "a scaled pixel is not the one the sampling rules pick");
  }
}

// A rendered line: '*' exactly where a pixel is black, ' ' where white, no
// trailing blank, at most xchars characters, NUL-terminated, and only white
// pixels after its end.
inline void checkLine(std::span<const std::uint8_t> rowBits, std::uint32_t xchars,
                      std::span<const char> rowText, std::size_t length) {
  require(length <= xchars && rowText[length] == '\0', "line longer than xchars or unterminated");
  require(length == 0 || rowText[length - 1] == '*', "line ends in a blank");
  for (std::uint32_t x = 0; x < xchars; ++x) {
    const bool white = pixelWhite(rowBits.data(), x);
    if (x >= length) {
      require(white, "a black pixel after the end of the line");
      continue;
    }
    require(rowText[x] == (white ? ' ' : '*'), "a character that does not match its pixel");
  }
}

// The row expansion, the halving, the count search of the decoder, the ink
// count of mixing and the darkness of colour pixels a run takes, so that each
// one the host has is fuzzed, not only the fastest. Way 0 is the program's
// own: the fastest, chosen as the program chooses it (at the first row
// rendered, in a process that took no other way before). Ways 1 to 3 name one
// of each; where the host lacks one it takes its fastest. INKTYPER_FUZZ_WAY,
// when set to a number, gives the way for every input (the replay tests and
// fuzz/coverage.sh run each in turn); else `selector`, a byte of the input.
inline constexpr unsigned kWays = 4;
inline void useWays(std::uint8_t selector) {
  struct Ways {
    ExpandWay expand;
    HalveWay halve;
    CountSearch search;
    InkCount count;
    LumaWay luma;
    ShadeSum shade;
    CellSums sums;
  };
  static constexpr std::array<Ways, kWays - 1> kNamed = {{
      {ExpandWay::portable, HalveWay::portable, CountSearch::words, InkCount::portable,
       LumaWay::portable, ShadeSum::portable, CellSums::portable},
      {ExpandWay::sse2, HalveWay::sse2, CountSearch::words, InkCount::popcnt, LumaWay::sse2,
       ShadeSum::sse2, CellSums::sse2},
      {ExpandWay::avx2, HalveWay::portable, CountSearch::avx2, InkCount::fastest, LumaWay::avx2,
       ShadeSum::avx2, CellSums::avx2},
  }};
  static const char* const forced = std::getenv("INKTYPER_FUZZ_WAY");
  static bool named = false;  // a way other than the program's was taken
  const unsigned way =
      (forced != nullptr ? static_cast<unsigned>(std::atoi(forced)) : selector) % kWays;
  if (way == 0 && !named) return;
  const Ways ways = way == 0 ? Ways{ExpandWay::fastest, HalveWay::fastest, CountSearch::fastest,
                                    InkCount::fastest,  LumaWay::fastest,  ShadeSum::fastest,
                                    CellSums::fastest}
                             : kNamed[way - 1];
  named = true;
  if (!pickExpandWay(ways.expand)) pickExpandWay(ExpandWay::fastest);
  if (!pickHalveWay(ways.halve)) pickHalveWay(HalveWay::fastest);
  if (!pickCountSearch(ways.search)) pickCountSearch(CountSearch::fastest);
  if (!pickInkCount(ways.count)) pickInkCount(InkCount::fastest);
  if (!pickLumaWay(ways.luma)) pickLumaWay(LumaWay::fastest);
  if (!pickShadeSum(ways.shade)) pickShadeSum(ShadeSum::fastest);
  if (!pickCellSums(ways.sums)) pickCellSums(CellSums::fastest);
}

// A file holding `bytes` that lives only in memory yet opens by name, so the
// kit's file loader and its buffer refills can be driven without a disk.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : fd_(memfd_create("pcx", 0)) {
    require(fd_ >= 0, "cannot make an in-memory file");
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
      require(wrote > 0, "cannot fill the in-memory file");
      done += static_cast<std::size_t>(wrote);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace inktyper::fuzz
