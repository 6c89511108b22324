// Mixing each target pixel from the ink of its cell. Where a cell is 8
// pixels wide or more, or 3 to 7 unless the lanes below take it, the reader's
// spans and runs are counted as they come (readSpans), straight into one word
// per cell, and no line is expanded. Otherwise scan
// lines are counted as the reader hands them over: into bit planes that hold each pixel
// column's ink over the lines of one target row, or, on x86-64 where the
// columns shrink by 2, 4 or 8 whole pixels, into one byte count per cell. A
// target row is decided once the last scan line of its cells is in.
#include "scaling/mix.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "host/cpu.h"
#include "imaging/runs.h"
#include "scaling/ink.h"
#include "scaling/sampler.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inktyper {
namespace {

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};
// Lines are counted in blocks of this many bytes, the last one padded.
constexpr std::uint32_t kBlockBytes = 16;

constexpr std::uint32_t bytesFor(std::uint32_t pixels) { return (pixels + 7) / 8; }
constexpr std::uint32_t blocksFor(std::uint32_t bytes) {
  return (bytes + kBlockBytes - 1) / kBlockBytes;
}

// Eight bytes as one word in the host's order: enough to tell ink from none.
std::uint64_t rawWordAt(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

// A word read in the host's order put in pixel order, its first pixel the
// most significant bit.
std::uint64_t inOrder(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// What deciding one row of cells from the bit planes reads.
struct PlaneRow {
  const std::uint64_t* planes;  // `depth` planes for each 64-pixel word of a line, word
                                // after word, and a last word of zeros
  std::uint32_t depth;
  std::uint32_t cells;     // across
  std::uint32_t step;      // pixels of a cell, whole part
  std::uint32_t leftover;  // a cell is one pixel wider whenever these reach `cells`
  std::uint64_t extraInk;  // ink of each pixel column from lines the data never reached
  std::uint64_t needed;    // by a cell `step` pixels wide
  std::uint64_t neededWider;
  std::uint32_t noInkBit;  // the bit stored for a cell without enough ink
};

// The ink counted in the pixels of one 64-pixel word that `mask` keeps, from
// its `depth` planes; kDepth is the depth where it is fixed, or 0.
template <std::uint32_t kDepth, bool kHardware>
[[gnu::always_inline]] inline std::uint64_t inkUnder(const std::uint64_t* planes,
                                                     std::uint32_t depth, std::uint64_t mask) {
  if constexpr (kDepth != 0) depth = kDepth;
  std::uint64_t ink = 0;
  for (std::uint32_t p = 0; p < depth; ++p) ink += bitsSet<kHardware>(planes[p] & mask) << p;
  return ink;
}

// Decides each cell of a row from the ink before its end less the ink before
// its start, both counted from the planes as it goes; packs one bit for each
// cell from the most significant bit of out[0] on, a last byte's spare bits clear.
template <std::uint32_t kDepth, bool kHardware>
[[gnu::always_inline]] inline void decideFromPlanes(const PlaneRow& row, std::uint8_t* out) {
  // Locals throughout: after a store through a byte pointer the compiler must
  // assume any field of `row` changed, and load it again.
  const std::uint64_t* const planes = row.planes;
  const std::uint32_t depth = kDepth != 0 ? kDepth : row.depth;
  const std::uint32_t cells = row.cells;
  const std::uint32_t step = row.step;
  const std::uint32_t leftover = row.leftover;
  const std::uint64_t extraInk = row.extraInk;
  const std::uint64_t needed = row.needed;
  const std::uint64_t neededWider = row.neededWider;
  const std::uint32_t noInkBit = row.noInkBit;

  std::uint64_t inkOfWholeWords = 0;  // in the words before word `word`
  std::uint32_t word = 0;
  std::uint64_t inkBeforeCell = 0;
  std::uint32_t end = 0;
  std::uint32_t accumulator = 0;
  std::uint32_t bits = 0;
  std::uint32_t count = 0;
  for (std::uint32_t cell = 0; cell < cells; ++cell) {
    std::uint32_t width = step;
    accumulator += leftover;
    if (accumulator >= cells) {
      accumulator -= cells;
      ++width;
    }
    end += width;
    for (; word < end >> 6; ++word)
      inkOfWholeWords +=
          inkUnder<kDepth, kHardware>(planes + std::size_t{word} * depth, depth, kAllBits);
    // The pixels of the cell's end word before its end: none when it ends on a word.
    const std::uint64_t head = (kAllBits << (63 - (end & 63))) << 1;
    const std::uint64_t inkBeforeEnd =
        inkOfWholeWords +
        inkUnder<kDepth, kHardware>(planes + std::size_t{word} * depth, depth, head);
    const std::uint64_t ink = inkBeforeEnd - inkBeforeCell + extraInk * width;
    inkBeforeCell = inkBeforeEnd;
    const bool inked = ink >= (width == step ? needed : neededWider);
    bits = bits << 1 | (static_cast<std::uint32_t>(inked) ^ noInkBit);
    if (++count == 8) {
      *out++ = static_cast<std::uint8_t>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count > 0) *out = static_cast<std::uint8_t>(bits << (8 - count));
}

// Fixed depths unroll the sum over the planes; rows of cells over 255 scan
// lines high, rare and slow to count anyway, take the loop.
template <bool kHardware>
[[gnu::always_inline]] inline void decideAtDepth(const PlaneRow& row, std::uint8_t* out) {
  switch (row.depth) {
    case 1:
      return decideFromPlanes<1, kHardware>(row, out);
    case 2:
      return decideFromPlanes<2, kHardware>(row, out);
    case 3:
      return decideFromPlanes<3, kHardware>(row, out);
    case 4:
      return decideFromPlanes<4, kHardware>(row, out);
    case 5:
      return decideFromPlanes<5, kHardware>(row, out);
    case 6:
      return decideFromPlanes<6, kHardware>(row, out);
    case 7:
      return decideFromPlanes<7, kHardware>(row, out);
    case 8:
      return decideFromPlanes<8, kHardware>(row, out);
    default:
      return decideFromPlanes<0, kHardware>(row, out);
  }
}

// Built for a processor with its own count (-mpopcnt and above), every path uses it.
#if defined(__POPCNT__)
constexpr bool kBaselineHasPopcnt = true;
#else
constexpr bool kBaselineHasPopcnt = false;
#endif

void decidePortable(const PlaneRow& row, std::uint8_t* out) {
  decideAtDepth<kBaselineHasPopcnt>(row, out);
}

#if defined(__x86_64__)

// The same with the processor's population count, which the baseline x86-64
// lacks; chosen at run time.
__attribute__((target("popcnt"))) void decideWithPopcnt(const PlaneRow& row, std::uint8_t* out) {
  decideAtDepth<true>(row, out);
}

// Bit 7 - i of entry n is bit i of n: a movemask's lane order made pixel order.
consteval std::array<std::uint8_t, 256> reversedBytes() {
  std::array<std::uint8_t, 256> reversed{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 8; ++i) bits |= ((n >> i) & 1u) << (7 - i);
    reversed[n] = static_cast<std::uint8_t>(bits);
  }
  return reversed;
}
constexpr std::array<std::uint8_t, 256> kReversed = reversedBytes();

void addToLanes(std::uint8_t* lanes, __m128i counts) {
  auto* const at = reinterpret_cast<__m128i*>(lanes);
  _mm_storeu_si128(at, _mm_add_epi8(_mm_loadu_si128(at), counts));
}

// Adds the ink of each cell of kStep pixels (2, 4 or 8) of one line to its
// byte in `lanes`, 16 bytes of the line at a time: the bits are summed in
// pairs, then nibbles, then bytes, as far as a cell goes, and the sums spread
// into bytes in cell order. The 16-bit shifts carry bits over from the next
// byte; each mask drops them. Returns whether the line holds any ink.
template <std::uint32_t kStep>
bool addLineToLanes(const std::uint8_t* line, std::uint32_t blocks, bool invert,
                    std::uint8_t* lanes) {
  const __m128i flip = invert ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  const __m128i none = _mm_setzero_si128();
  bool inked = false;
  for (std::uint32_t b = 0; b < blocks; ++b, line += kBlockBytes, lanes += 128 / kStep) {
    const __m128i ink =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)), flip);
    // White stretches are common: nothing to add.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ink, none)) == 0xFFFF) continue;
    inked = true;
    const __m128i pairs =
        _mm_sub_epi8(ink, _mm_and_si128(_mm_srli_epi16(ink, 1), _mm_set1_epi8(0x55)));
    if constexpr (kStep == 2) {
      const __m128i two = _mm_set1_epi8(3);
      const __m128i first = _mm_and_si128(_mm_srli_epi16(pairs, 6), two);
      const __m128i second = _mm_and_si128(_mm_srli_epi16(pairs, 4), two);
      const __m128i third = _mm_and_si128(_mm_srli_epi16(pairs, 2), two);
      const __m128i fourth = _mm_and_si128(pairs, two);
      const __m128i lowHalf = _mm_unpacklo_epi8(first, second);
      const __m128i lowRest = _mm_unpacklo_epi8(third, fourth);
      const __m128i highHalf = _mm_unpackhi_epi8(first, second);
      const __m128i highRest = _mm_unpackhi_epi8(third, fourth);
      addToLanes(lanes, _mm_unpacklo_epi16(lowHalf, lowRest));
      addToLanes(lanes + 16, _mm_unpackhi_epi16(lowHalf, lowRest));
      addToLanes(lanes + 32, _mm_unpacklo_epi16(highHalf, highRest));
      addToLanes(lanes + 48, _mm_unpackhi_epi16(highHalf, highRest));
    } else {
      const __m128i pairsOfPairs = _mm_set1_epi8(0x33);
      const __m128i nibbles = _mm_add_epi8(_mm_and_si128(pairs, pairsOfPairs),
                                           _mm_and_si128(_mm_srli_epi16(pairs, 2), pairsOfPairs));
      const __m128i lowNibble = _mm_set1_epi8(0x0F);
      if constexpr (kStep == 4) {
        const __m128i first = _mm_and_si128(_mm_srli_epi16(nibbles, 4), lowNibble);
        const __m128i second = _mm_and_si128(nibbles, lowNibble);
        addToLanes(lanes, _mm_unpacklo_epi8(first, second));
        addToLanes(lanes + 16, _mm_unpackhi_epi8(first, second));
      } else {
        addToLanes(lanes,
                   _mm_and_si128(_mm_add_epi8(nibbles, _mm_srli_epi16(nibbles, 4)), lowNibble));
      }
    }
  }
  return inked;
}

// One bit for each of `cells` lanes, set where the lane reaches `needed`,
// then flipped by `noInk`; two bytes for every 16 lanes.
void decideFromLanes(const std::uint8_t* lanes, std::uint32_t cells, std::uint8_t needed,
                     std::uint8_t noInk, std::uint8_t* out) {
  const __m128i least = _mm_set1_epi8(static_cast<char>(needed));
  for (std::uint32_t at = 0; at < cells; at += 16, lanes += 16, out += 2) {
    const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    // Unsigned: a lane is at least `needed` where their maximum is the lane.
    const auto inked = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(counts, least), counts)));
    out[0] = static_cast<std::uint8_t>(kReversed[inked & 0xFF] ^ noInk);
    out[1] = static_cast<std::uint8_t>(kReversed[inked >> 8] ^ noInk);
  }
}

#endif

using DecideFunction = void (*)(const PlaneRow&, std::uint8_t*);

// How one run counts its lines.
enum class Way {
  copy,    // neither axis shrinks: every cell is one pixel of one line
  lanes,   // the columns shrink by 2, 4 or 8 whole pixels: a byte count per cell
  planes,  // any other sizes: bit planes per pixel column, cells counted per row
  spans,   // the columns shrink by 3 pixels or more: the decoder's spans and
           // runs counted straight into a word per cell
};

// The shape of one run, worked out before any line is read.
struct MixPlan {
  std::uint32_t width = 0;  // the image's
  std::uint32_t height = 0;
  std::uint32_t keptBytes = 0;  // of each scan line
  std::uint32_t words = 0;      // 64-bit words of a line, counted in the planes
  std::uint32_t blocks = 0;     // 16-byte blocks of a line, counted in lanes
  std::uint32_t cells = 0;      // across: the target's width where it shrinks, else the image's
  std::uint32_t groups = 0;     // rows of cells: likewise the target's height or the image's
  std::uint32_t tallest = 0;    // most scan lines in one row of cells
  std::uint32_t depth = 0;      // bit planes: enough to count `tallest` lines
  std::uint32_t laneBytes = 0;  // lanes that the blocks of a line reach
  Way way = Way::planes;
};

// Where a mixer stands in the image and the target: the row of cells being
// counted is scan lines [firstLine, endLine) of the image and rows
// [firstRow, endRow) of the target, both split as the sampler splits them.
struct CellRows {
  std::uint32_t group = 0;  // rows of cells done
  std::uint32_t firstLine = 0;
  std::uint32_t endLine = 0;
  std::uint32_t lineRemainder = 0;
  std::uint32_t firstRow = 0;
  std::uint32_t endRow = 0;
  std::uint32_t rowRemainder = 0;

  CellRows(const MixPlan& plan, std::uint32_t targetHeight) { advance(plan, targetHeight); }

  // Moves on to the next row of cells, if there is one.
  void next(const MixPlan& plan, std::uint32_t targetHeight) {
    ++group;
    firstLine = endLine;
    firstRow = endRow;
    if (group < plan.groups) advance(plan, targetHeight);
  }

  // Whether the data ended inside a row of cells, after some of its lines.
  bool cutShort(const MixPlan& plan, std::uint32_t linesDone) const {
    return group < plan.groups && linesDone > firstLine;
  }

 private:
  void advance(const MixPlan& plan, std::uint32_t targetHeight) {
    advanceSampler(endLine, lineRemainder, plan.height, plan.groups);
    advanceSampler(endRow, rowRemainder, targetHeight, plan.groups);
  }
};

// Writes `out` to target rows [first, end) while `status` is ok; returns the
// first failure.
Status putRows(MonoBitmap& target, std::uint32_t first, std::uint32_t end,
               std::span<const std::uint8_t> out, Status status) {
  for (std::uint32_t row = first; row < end && status == Status::ok; ++row)
    status = putBitmapRow(target, row, out);
  return status;
}

// Leaves white the target rows from `first` on, which the data never
// reached: a cell with no data is wholly white, no ink or all ink when
// inverted, and either is stored as set bits. `row` is the lent row.
Status whitenRowsFrom(MonoBitmap& target, std::uint32_t first, std::span<std::uint8_t> row,
                      Status status) {
  std::memset(row.data(), 0xFF, row.size());
  return putRows(target, first, target.height, row, status);
}

MixPlan planMix(std::uint32_t width, std::uint32_t height, const MonoBitmap& target) {
  MixPlan plan;
  plan.width = width;
  plan.height = height;
  plan.keptBytes = bytesFor(width);
  plan.words = (plan.keptBytes + 7) / 8;
  plan.blocks = blocksFor(plan.keptBytes);
  plan.cells = std::min<std::uint32_t>(width, target.width);
  plan.groups = std::min<std::uint32_t>(height, target.height);
  plan.tallest = (height + plan.groups - 1) / plan.groups;
  plan.depth = static_cast<std::uint32_t>(std::bit_width(plan.tallest));
  if (plan.cells == width && plan.tallest == 1) {
    plan.way = Way::copy;
    return plan;
  }
  const std::uint32_t step = width / plan.cells;
  // A byte of a line then reaches two cells at most.
  if (step >= 8) {
    plan.way = Way::spans;
    return plan;
  }
#if defined(__x86_64__)
  // A lane must hold a whole row of cells' ink: at most 255.
  if (width % plan.cells == 0 && (step == 2 || step == 4 || step == 8) &&
      step * plan.tallest <= 255) {
    plan.laneBytes = plan.blocks * 128 / step;
    plan.way = Way::lanes;
    return plan;
  }
#endif
  // Cells of 3 to 7 pixels: a byte reaches four of them at most.
  if (step >= 3) plan.way = Way::spans;
  return plan;
}

// Takes each decoded scan line into the counts of the cells it crosses and
// writes each target row once its cells are complete.
class CellMixer final : public ScanLineSink {
 public:
  CellMixer(const MixPlan& plan, MixLevel level, bool invert, const MixBuffers& buffers,
            MonoBitmap& target)
      : plan_(plan),
        level_(level),
        invert_(invert),
        noInk_(invert ? 0x00 : 0xFF),
        // The bits of the last byte after the last pixel.
        spareBits_(static_cast<std::uint8_t>(0xFFu >> (8 - (plan.keptBytes * 8 - plan.width)))),
        line_(buffers.line.data()),
        planes_(buffers.planes.data()),
        lanes_(buffers.lanes.data()),
        decided_(buffers.decided.data()),
        row_(buffers.row),
        target_(target),
        rows_(plan, target.height) {
    // The padding of the last block holds no ink, whatever the lines.
    std::memset(line_ + plan.keptBytes, noInk_,
                std::size_t{plan.blocks} * kBlockBytes - plan.keptBytes);
    clearCounts();
#if defined(__x86_64__)
    if (plan.way == Way::planes && inkCountInUse() == InkCount::popcnt) decide_ = decideWithPopcnt;
#endif
  }

  std::uint8_t* lineStart(std::uint32_t /*line*/) override { return line_; }

  void lineEnd(std::uint32_t line, std::uint32_t written) override {
    if (status_ != Status::ok) return;
    // What the data never reached is white.
    if (written < plan_.keptBytes) std::memset(line_ + written, 0xFF, plan_.keptBytes - written);
    std::uint8_t& last = line_[plan_.keptBytes - 1];
    last = static_cast<std::uint8_t>((last & ~spareBits_) | (noInk_ & spareBits_));
    linesDone_ = line + 1;
    addLine();
    if (linesDone_ == rows_.endLine) endGroup(0);
  }

  // Decides the row of cells the data ended inside, then leaves white the
  // rows they never reached; returns the first failure of a row write.
  Status finish() {
    if (status_ == Status::ok && rows_.cutShort(plan_, linesDone_))
      endGroup(rows_.endLine - linesDone_);
    return whitenRowsFrom(target_, rows_.firstRow, row_, status_);
  }

  ScanLineShape shape() const { return {plan_.height, plan_.keptBytes}; }

 private:
  void addLine() {
    switch (plan_.way) {
      case Way::copy:
      case Way::spans:  // counted by SpanMixer
        return;
      case Way::lanes:
        addLineToLanesOfStep();
        return;
      case Way::planes:
        addLineToPlanes();
        return;
    }
  }

  // Adds each pixel's ink to its column's count, a bit-sliced counter in
  // `depth` planes: the carry of each plane's bits ripples into the next. A
  // column counts at most `tallest` lines, below 2^depth, so no carry is lost.
  void addLineToPlanes() {
    const std::uint64_t flip = invert_ ? 0 : kAllBits;
    const std::uint32_t words = plan_.words;
    const std::uint32_t depth = plan_.depth;
    std::uint64_t any = 0;
    for (std::uint32_t word = 0; word < words; ++word) {
      // Most of a page is paper: a word without ink is passed over before
      // its pixels are put in order.
      const std::uint64_t ink = rawWordAt(line_ + std::size_t{word} * 8) ^ flip;
      if (ink == 0) continue;
      any |= ink;
      std::uint64_t carry = inOrder(ink);
      std::uint64_t* const counts = planes_ + std::size_t{word} * depth;
      for (std::uint32_t p = 0; carry != 0 && p < depth; ++p) {
        const std::uint64_t next = counts[p] & carry;
        counts[p] ^= carry;
        carry = next;
      }
    }
    inked_ = inked_ || any != 0;
  }

  void addLineToLanesOfStep() {
#if defined(__x86_64__)
    bool inked = false;
    switch (plan_.width / plan_.cells) {
      case 2:
        inked = addLineToLanes<2>(line_, plan_.blocks, invert_, lanes_);
        break;
      case 4:
        inked = addLineToLanes<4>(line_, plan_.blocks, invert_, lanes_);
        break;
      default:
        inked = addLineToLanes<8>(line_, plan_.blocks, invert_, lanes_);
        break;
    }
    inked_ = inked_ || inked;
#endif
  }

  // Decides the cells of the row whose last `missing` lines the data never
  // reached, writes the target rows it fills and moves on to the next row.
  void endGroup(std::uint32_t missing) {
    const std::uint32_t lines = rows_.endLine - rows_.firstLine;
    const std::uint8_t* cells = decided_;
    switch (plan_.way) {
      case Way::copy:
      case Way::spans:  // decided by SpanMixer
        cells = line_;
        break;
      case Way::lanes:
        decideLanes(lines, missing);
        break;
      case Way::planes:
        decidePlanes(lines, missing);
        break;
    }
    // Where the columns do not shrink, the cells are the image's pixels,
    // taken for the target's columns as scaleBitmap takes them.
    std::span<const std::uint8_t> out(cells, kMixRowBytes);
    if (plan_.cells != target_.width || plan_.way == Way::copy) {
      status_ = resampleRow({cells, bytesFor(plan_.cells)}, plan_.cells, target_.width, row_);
      out = row_;
    }
    status_ = putRows(target_, rows_.firstRow, rows_.endRow, out, status_);

    if (inked_) clearCounts();
    inked_ = false;
    rows_.next(plan_, target_.height);
  }

  void decidePlanes(std::uint32_t lines, std::uint32_t missing) {
    const std::uint64_t extraInk = invert_ ? missing : 0;
    if (!inked_ && extraInk == 0) {
      std::memset(decided_, noInk_, bytesFor(plan_.cells));
      return;
    }
    const std::uint32_t step = plan_.width / plan_.cells;
    const PlaneRow row{.planes = planes_,
                       .depth = plan_.depth,
                       .cells = plan_.cells,
                       .step = step,
                       .leftover = plan_.width % plan_.cells,
                       .extraInk = extraInk,
                       .needed = inkNeeded(level_, step, lines),
                       .neededWider = inkNeeded(level_, step + 1, lines),
                       .noInkBit = noInk_ & 1u};
    decide_(row, decided_);
  }

  void decideLanes(std::uint32_t lines, std::uint32_t missing) {
    const std::uint32_t step = plan_.width / plan_.cells;
    const std::uint64_t needed = inkNeeded(level_, step, lines);
    const std::uint64_t extraInk = invert_ ? std::uint64_t{missing} * step : 0;
    if (extraInk >= needed) {
      std::memset(decided_, static_cast<std::uint8_t>(~noInk_), bytesFor(plan_.cells));
      return;
    }
    if (!inked_) {
      std::memset(decided_, noInk_, bytesFor(plan_.cells));
      return;
    }
#if defined(__x86_64__)
    // At most step x tallest, so it fits a lane.
    decideFromLanes(lanes_, plan_.cells, static_cast<std::uint8_t>(needed - extraInk), noInk_,
                    decided_);
#endif
  }

  void clearCounts() {
    if (plan_.way == Way::planes)
      std::memset(planes_, 0, std::size_t{plan_.words + 1} * plan_.depth * sizeof *planes_);
    if (plan_.way == Way::lanes) std::memset(lanes_, 0, plan_.laneBytes);
  }

  const MixPlan plan_;
  const MixLevel level_;
  const bool invert_;
  const std::uint8_t noInk_;      // eight pixels without ink, and eight cells without enough
  const std::uint8_t spareBits_;  // of a line's last byte
  std::uint8_t* const line_;
  std::uint64_t* const planes_;
  std::uint8_t* const lanes_;
  std::uint8_t* const decided_;  // the bits of one row of cells
  const std::span<std::uint8_t> row_;
  MonoBitmap& target_;
  DecideFunction decide_ = decidePortable;

  CellRows rows_;
  std::uint32_t linesDone_ = 0;  // scan lines ended so far
  bool inked_ = false;           // some line of the row of cells holds ink
  Status status_ = Status::ok;
};

// The widest target a row of cells is decided for: what one row of the
// decided bits holds, past its slack.
constexpr std::size_t kWidestCells = (kMixRowBytes - 2) * 8;
// A span mixer's row of cells and three spares (a byte counted straight
// into the row names up to three cells after its first), padded to whole
// bytes of decided bits.
constexpr std::size_t rowWords(std::size_t cells) { return (cells + 3 + 7) / 8 * 8; }
// The words a span mixer keeps in the planes' storage: the row's, one for
// each cell and three spares (the line's, likewise), then one for each byte
// of a line.
constexpr std::size_t spanWords(std::size_t cells, std::size_t keptBytes) {
  return rowWords(cells) + (cells + 3) + keptBytes;
}
static_assert(spanWords(kWidestCells, kMixLineBytes) <= kMixPlaneWords);

// The set bits of each byte.
consteval std::array<std::uint8_t, 256> bitCounts() {
  std::array<std::uint8_t, 256> counts{};
  for (std::uint32_t n = 0; n < 256; ++n) counts[n] = static_cast<std::uint8_t>(std::popcount(n));
  return counts;
}
constexpr std::array<std::uint8_t, 256> kBitsIn = bitCounts();

// Each cell of a span mixer's row holds the row's ink in the low half of its
// word and, in the high half, ones where the cell is a pixel wider than the
// step, so that a row is decided against two thresholds a word at a time.
// Each cell of its line holds the line's ink in the low half and the pixel
// after the cell's end in the high half. Both halves of a count stay below
// 2^32: a cell holds at most 65535 x 65535 pixels.
constexpr std::uint64_t kLowHalf = 0xFFFFFFFFu;
constexpr std::uint64_t kHighHalf = kLowHalf << 32;

// What deciding one row of a span mixer's cells reads and writes.
struct SumsRow {
  std::uint64_t* cells;       // padded with words of zero to a multiple of 8
  std::uint32_t count;        // cells across
  std::uint32_t needed;       // by a cell `step` pixels wide
  std::uint32_t neededWider;  // by one a pixel wider
  std::uint8_t noInk;         // eight cells short of ink
};

// Adds the ink in the low halves of line[first, stop), `times` over, to the
// row's; with `clear` leaves the line's ink at zero, its cells' ends as they are.
using AddLineFunction = void (*)(std::uint64_t* row, std::uint64_t* line, std::uint32_t first,
                                 std::uint32_t stop, std::uint32_t times, bool clear);
// Packs one bit for each cell of the row, set where its ink reaches what its
// width needs and then flipped by noInk, eight cells a byte from the most
// significant bit, a last byte's spare bits clear; the row's ink is left at zero.
using DecideRowFunction = void (*)(const SumsRow& row, std::uint8_t* out);

void addLinePortable(std::uint64_t* row, std::uint64_t* line, std::uint32_t first,
                     std::uint32_t stop, std::uint32_t times, bool clear) {
  for (std::uint32_t c = first; c < stop; ++c) {
    row[c] += (line[c] & kLowHalf) * times;
    if (clear) line[c] &= kHighHalf;
  }
}

// The spare bits of a row's last byte, past its `count` cells, cleared.
void clearSpareBits(std::uint32_t count, std::uint8_t* out) {
  if (count % 8 != 0) out[count / 8] &= static_cast<std::uint8_t>(0xFF00u >> (count % 8));
}

void decideRowPortable(const SumsRow& row, std::uint8_t* out) {
  std::uint64_t* const cells = row.cells;
  const std::uint32_t count = row.count;
  for (std::uint32_t c = 0; c < count; c += 8) {
    std::uint32_t bits = 0;
    for (std::uint32_t k = c; k < c + 8; ++k) {
      const std::uint64_t word = cells[k];
      cells[k] = word & kHighHalf;
      const std::uint32_t needed = (word & kHighHalf) != 0 ? row.neededWider : row.needed;
      bits = bits << 1 | static_cast<std::uint32_t>((word & kLowHalf) >= needed);
    }
    out[c / 8] = static_cast<std::uint8_t>(bits ^ row.noInk);
  }
  clearSpareBits(count, out);
}

#if defined(__x86_64__)

inline void add(std::uint64_t* to, __m128i ink) {
  auto* const words = reinterpret_cast<__m128i*>(to);
  _mm_storeu_si128(words, _mm_add_epi64(_mm_loadu_si128(words), ink));
}

// Four cells a turn while they last: most lines are added once, and cleared
// as they are.
void addLineSse2(std::uint64_t* row, std::uint64_t* line, std::uint32_t first, std::uint32_t stop,
                 std::uint32_t times, bool clear) {
  const __m128i low = _mm_set1_epi64x(static_cast<long long>(kLowHalf));
  const __m128i by = _mm_set1_epi64x(times);
  std::uint64_t* at = row + first;
  std::uint64_t* from = line + first;
  const std::uint32_t whole = first + (stop - first) / 4 * 4;  // past the last whole turn
  std::uint64_t* const end = line + whole;
  if (times == 1 && clear) {
    for (; from != end; from += 4, at += 4) {
      auto* const words = reinterpret_cast<__m128i*>(from);
      const __m128i ink0 = _mm_loadu_si128(words);
      const __m128i ink1 = _mm_loadu_si128(words + 1);
      add(at, _mm_and_si128(ink0, low));
      add(at + 2, _mm_and_si128(ink1, low));
      _mm_storeu_si128(words, _mm_andnot_si128(low, ink0));
      _mm_storeu_si128(words + 1, _mm_andnot_si128(low, ink1));
    }
  } else {
    // The multiply takes the low halves alone: the ends drop out.
    for (; from != end; from += 4, at += 4) {
      auto* const words = reinterpret_cast<__m128i*>(from);
      const __m128i ink0 = _mm_loadu_si128(words);
      const __m128i ink1 = _mm_loadu_si128(words + 1);
      add(at, _mm_mul_epu32(ink0, by));
      add(at + 2, _mm_mul_epu32(ink1, by));
      if (!clear) continue;
      _mm_storeu_si128(words, _mm_andnot_si128(low, ink0));
      _mm_storeu_si128(words + 1, _mm_andnot_si128(low, ink1));
    }
  }
  addLinePortable(row, line, whole, stop, times, clear);
}

// Eight cells at a time: their low halves gathered into four 32-bit lanes
// twice, compared, as signed numbers once both sides are moved by 2^31, with
// one less than each cell's threshold, and the lanes' top bits put in pixel
// order.
void decideRowSse2(const SumsRow& row, std::uint8_t* out) {
  const __m128i high = _mm_set1_epi64x(static_cast<long long>(kHighHalf));
  const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i least = _mm_set1_epi32(static_cast<int>(row.needed - 1 + 0x80000000u));
  const __m128i wider = _mm_set1_epi32(static_cast<int>(row.neededWider - row.needed));
  const auto quarter = [&](const __m128i first, const __m128i second) {
    const __m128 a = _mm_castsi128_ps(first);
    const __m128 b = _mm_castsi128_ps(second);
    const __m128i ink = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i widerCells = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i threshold = _mm_add_epi32(least, _mm_and_si128(widerCells, wider));
    return static_cast<std::uint32_t>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_xor_si128(ink, sign), threshold))));
  };
  // Locals: a store through a byte pointer may change any field of `row`.
  std::uint64_t* const cells = row.cells;
  const std::uint32_t count = row.count;
  const std::uint8_t noInk = row.noInk;
  const __m128i low = _mm_set1_epi64x(static_cast<long long>(kLowHalf));
  for (std::uint32_t c = 0; c < count; c += 8) {
    auto* const at = reinterpret_cast<__m128i*>(cells + c);
    const __m128i w0 = _mm_loadu_si128(at);
    const __m128i w1 = _mm_loadu_si128(at + 1);
    const __m128i w2 = _mm_loadu_si128(at + 2);
    const __m128i w3 = _mm_loadu_si128(at + 3);
    // Eight cells of paper, as most of a page is: nothing to compare or clear.
    const __m128i any =
        _mm_and_si128(_mm_or_si128(_mm_or_si128(w0, w1), _mm_or_si128(w2, w3)), low);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
      out[c / 8] = noInk;
      continue;
    }
    const std::uint32_t lanes = quarter(w0, w1) | quarter(w2, w3) << 4;
    out[c / 8] = static_cast<std::uint8_t>(kReversed[lanes] ^ noInk);
    _mm_storeu_si128(at, _mm_and_si128(w0, high));
    _mm_storeu_si128(at + 1, _mm_and_si128(w1, high));
    _mm_storeu_si128(at + 2, _mm_and_si128(w2, high));
    _mm_storeu_si128(at + 3, _mm_and_si128(w3, high));
  }
  clearSpareBits(count, out);
}

__attribute__((target("avx2"))) inline void add(std::uint64_t* to, __m256i ink) {
  auto* const words = reinterpret_cast<__m256i*>(to);
  _mm256_storeu_si256(words, _mm256_add_epi64(_mm256_loadu_si256(words), ink));
}

// Eight cells a turn while they last: most lines are added once, and
// cleared as they are.
__attribute__((target("avx2"))) void addLineAvx2(std::uint64_t* row, std::uint64_t* line,
                                                 std::uint32_t first, std::uint32_t stop,
                                                 std::uint32_t times, bool clear) {
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(kLowHalf));
  const __m256i by = _mm256_set1_epi64x(times);
  std::uint64_t* at = row + first;
  std::uint64_t* from = line + first;
  const std::uint32_t whole = first + (stop - first) / 8 * 8;  // past the last whole turn
  std::uint64_t* const end = line + whole;
  if (times == 1 && clear) {
    for (; from != end; from += 8, at += 8) {
      auto* const words = reinterpret_cast<__m256i*>(from);
      const __m256i ink0 = _mm256_loadu_si256(words);
      const __m256i ink1 = _mm256_loadu_si256(words + 1);
      // Eight cells the line left as paper: nothing to add or clear.
      if (_mm256_testz_si256(_mm256_or_si256(ink0, ink1), low) != 0) continue;
      add(at, _mm256_and_si256(ink0, low));
      add(at + 4, _mm256_and_si256(ink1, low));
      _mm256_storeu_si256(words, _mm256_andnot_si256(low, ink0));
      _mm256_storeu_si256(words + 1, _mm256_andnot_si256(low, ink1));
    }
  } else {
    // The multiply takes the low halves alone: the ends drop out.
    for (; from != end; from += 8, at += 8) {
      auto* const words = reinterpret_cast<__m256i*>(from);
      const __m256i ink0 = _mm256_loadu_si256(words);
      const __m256i ink1 = _mm256_loadu_si256(words + 1);
      const __m256i turn = _mm256_or_si256(ink0, ink1);
      if (_mm256_testz_si256(turn, low) != 0) continue;
      add(at, _mm256_mul_epu32(ink0, by));
      add(at + 4, _mm256_mul_epu32(ink1, by));
      if (!clear) continue;
      _mm256_storeu_si256(words, _mm256_andnot_si256(low, ink0));
      _mm256_storeu_si256(words + 1, _mm256_andnot_si256(low, ink1));
    }
  }
  addLinePortable(row, line, whole, stop, times, clear);
}

// Four cells' bits, in lane order, set where a cell's ink passes `least`
// (one less than its threshold), and `wider` more where it is a pixel wider:
// both below 2^32, so a signed 64-bit comparison.
__attribute__((target("avx2"))) inline std::uint32_t inkedOfFour(__m256i words, __m256i least,
                                                                 __m256i wider) {
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(kLowHalf));
  const __m256i threshold =
      _mm256_add_epi64(least, _mm256_and_si256(_mm256_srli_epi64(words, 32), wider));
  const __m256i inked = _mm256_cmpgt_epi64(_mm256_and_si256(words, low), threshold);
  return static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(inked)));
}

// Eight cells at a time, four to a register.
__attribute__((target("avx2"))) void decideRowAvx2(const SumsRow& row, std::uint8_t* out) {
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(kLowHalf));
  const __m256i least = _mm256_set1_epi64x(std::int64_t{row.needed} - 1);
  const __m256i wider = _mm256_set1_epi64x(std::int64_t{row.neededWider} - row.needed);
  // Locals: a store through a byte pointer may change any field of `row`.
  std::uint64_t* const cells = row.cells;
  const std::uint32_t count = row.count;
  const std::uint8_t noInk = row.noInk;
  // Pointers, not an index, walk the cells and the bytes: a paper turn is
  // then two loads, a test and a store.
  std::uint8_t* to = out;
  const std::uint64_t* const end = cells + std::size_t{(count + 7) / 8} * 8;
  for (std::uint64_t* cell = cells; cell != end; cell += 8, ++to) {
    auto* const at = reinterpret_cast<__m256i*>(cell);
    const __m256i w0 = _mm256_loadu_si256(at);
    const __m256i w1 = _mm256_loadu_si256(at + 1);
    // Eight cells of paper, as most of a page is: nothing to compare or clear.
    if (_mm256_testz_si256(_mm256_or_si256(w0, w1), low) != 0) {
      *to = noInk;
      continue;
    }
    const std::uint32_t lanes = inkedOfFour(w0, least, wider) | inkedOfFour(w1, least, wider) << 4;
    *to = static_cast<std::uint8_t>(kReversed[lanes] ^ noInk);
    _mm256_storeu_si256(at, _mm256_andnot_si256(low, w0));
    _mm256_storeu_si256(at + 1, _mm256_andnot_si256(low, w1));
  }
  clearSpareBits(count, out);
}

#endif

// The way picked for the host, or by a test.
void pickSums(AddLineFunction& add, DecideRowFunction& decide) {
  add = addLinePortable;
  decide = decideRowPortable;
#if defined(__x86_64__)
  switch (cellSumsInUse()) {
    case CellSums::avx2:
      add = addLineAvx2;
      decide = decideRowAvx2;
      return;
    case CellSums::sse2:
      add = addLineSse2;
      decide = decideRowSse2;
      return;
    default:
      return;
  }
#endif
}

// Counts the spans and runs of each scan line into the cells of a row, where
// a cell is 3 pixels wide or more: a literal byte adds its ink to the one to
// four cells it reaches, a run of paper adds nothing, and any other run adds
// its ink to each cell it spans by arithmetic on the cell's edges, whatever
// its length. A line with copies that follow is counted on its own, then
// added to its row of cells once for itself and once for each copy, a word of
// cells at a time, and a row is decided the same way; any other line is
// counted straight into its row. Whether a line has copies is told only at
// its end, so each line is counted as the line before it was: one that went
// into its row and turns out to have copies is counted again, on its own,
// from its coded bytes. Each byte of a line has a word that names its first
// cell and the bits of it in that cell and in the next kReach - 1.
// kInvert: ink is the white pixels; fixed for the whole run, so that telling
// paper from ink is a comparison with a constant. kReach: the most cells a
// byte reaches, 2 where cells are 8 pixels wide or more, 3 where 4 or more,
// 4 where 3.
template <bool kInvert, std::uint32_t kReach>
class SpanMixer final {
 public:
  SpanMixer(const MixPlan& plan, MixLevel level, const MixBuffers& buffers, MonoBitmap& target)
      : plan_(plan),
        level_(level),
        cells_(buffers.planes.data()),
        lineInk_(buffers.planes.data() + rowWords(plan.cells)),
        bytes_(buffers.planes.data() + rowWords(plan.cells) + plan.cells + 3),
        decided_(buffers.decided.data()),
        row_(buffers.row),
        target_(target),
        rows_(plan, target.height) {
    const std::uint32_t cells = plan.cells;
    const std::uint32_t step = plan.width / cells;
    std::uint32_t start = 0;
    for (std::uint32_t c = 0; c < cells; ++c) {
      const auto end = static_cast<std::uint32_t>((std::uint64_t{c} + 1) * plan.width / cells);
      lineInk_[c] = std::uint64_t{end} << 32;
      cells_[c] = end - start > step ? kHighHalf : 0;
      start = end;
    }
    std::fill(cells_ + cells, cells_ + rowWords(cells), std::uint64_t{0});
    // The spare cells end where the image does: nothing past the last byte
    // reaches them.
    std::fill(lineInk_ + cells, lineInk_ + cells + 3, std::uint64_t{plan.width} << 32);
    std::uint32_t cell = 0;
    for (std::uint32_t x = 0; x < plan.keptBytes; ++x) {
      const std::uint32_t first = 8 * x;
      while (first >= endOf(cell)) ++cell;
      // Pixels of the byte inside the image, then those before the cell's
      // end and before the next cell's (the spare's end is the image's).
      const std::uint32_t inside = std::min<std::uint32_t>(8, plan.width - first);
      const auto inImage = static_cast<std::uint8_t>(0xFF00u >> inside);
      std::uint64_t info = cell;
      std::uint32_t taken = 0;
      for (std::uint32_t k = 0; k + 1 < kReach; ++k) {
        const std::uint32_t before = std::min<std::uint32_t>(8, endOf(cell + k) - first);
        const std::uint32_t in = inImage & (0xFF00u >> before) & ~taken;
        info |= std::uint64_t{in} << (16 + 8 * k);
        taken |= in;
      }
      info |= std::uint64_t{inImage & ~taken & 0xFFu} << (16 + 8 * (kReach - 1));
      bytes_[x] = info;
    }
    pickSums(addLine_, decideRow_);
  }

  // The spans of a line from byte `x` on, as the run-length decoder hands them over; a
  // whole line in one literal span too.
  [[gnu::always_inline]] void literal(std::uint32_t x, const std::uint8_t* bytes,
                                      std::uint32_t count) {
    if (count < 8) {
      for (std::uint32_t i = 0; i < count; ++i)
        addByte(x + i, static_cast<std::uint8_t>(bytes[i] ^ kFlip));
      return;
    }
    const std::uint64_t paper = kFlip != 0 ? kAllBits : 0;
    std::uint32_t i = 0;
    // Paper eight bytes at a time, as a stored line is mostly; of the rest
    // only the bytes with ink.
    for (; count - i >= 8; i += 8) {
      std::uint64_t ink = rawWordAt(bytes + i) ^ paper;
      if constexpr (std::endian::native == std::endian::little) {
        while (ink != 0) {
          const auto at = static_cast<std::uint32_t>(std::countr_zero(ink)) / 8;
          addByte(x + i + at, static_cast<std::uint8_t>(ink >> (8 * at)));
          ink &= ~(std::uint64_t{0xFF} << (8 * at));
        }
      } else if (ink != 0) {
        for (std::uint32_t k = i; k < i + 8; ++k)
          addByte(x + k, static_cast<std::uint8_t>(bytes[k] ^ kFlip));
      }
    }
    for (; i < count; ++i) addByte(x + i, static_cast<std::uint8_t>(bytes[i] ^ kFlip));
  }

  [[gnu::always_inline]] void run(std::uint32_t x, std::uint8_t value, std::uint32_t count) {
    const auto ink = static_cast<std::uint8_t>(value ^ kFlip);
    if (ink == 0) return;
    // A single byte, as a literal byte with both top bits set is coded.
    if (count == 1) {
      addByte(x, ink);
      return;
    }
    addRun(x, count, ink);
  }

  // Asks for the line's spans again when it went straight into its row.
  bool copiesFollow(std::uint32_t copies) {
    copies_ = copies;
    if (!direct_) return false;
    inked_ = inked_ || lineStop_ != 0;
    lineStop_ = 0;
    counts_ = lineInk_;
    return true;
  }

  // Adds the line to its row of cells, with its copies, the rows each reaches.
  void lineEnd(std::uint32_t line, std::uint32_t written) {
    // What the data never reached is white.
    if (written < plan_.keptBytes) {
      // With --invert white is ink. A line counted straight into its row
      // before its copies were told of is in its row already: its white
      // goes there too, and then into the counts its copies are added from.
      if (kFlip == 0 && direct_ && copies_ != 0) {
        const std::uint32_t lineStop = lineStop_;
        counts_ = cells_;
        run(written, 0xFF, plan_.keptBytes - written);
        inked_ = true;
        lineStop_ = lineStop;
        counts_ = lineInk_;
      }
      run(written, 0xFF, plan_.keptBytes - written);
    }
    const std::uint32_t copies = copies_;
    copies_ = 0;
    std::uint32_t lines = 1 + copies;
    linesDone_ = line;
    if (direct_) {
      // The line itself is in its row already: only its copies are added.
      if (copies == 0) {
        inked_ = inked_ || lineStop_ != 0;
        lineStop_ = 0;
      }
      lines = copies;
      linesDone_ = line + 1;
      if (linesDone_ == rows_.endLine) endGroup(0);
    }
    // The next line is counted as this one had to be.
    direct_ = copies == 0;
    counts_ = direct_ ? cells_ : lineInk_;
    while (lines != 0 && rows_.group < plan_.groups) {
      const std::uint32_t taken = std::min(lines, rows_.endLine - linesDone_);
      lines -= taken;
      // The line's counts are cleared as they are added for the last time.
      if (lineStop_ != 0) addLineTimes(taken, lines == 0 || rows_.group + 1 == plan_.groups);
      linesDone_ += taken;
      if (linesDone_ != rows_.endLine) break;
      endGroup(0);
      if (rows_.group == plan_.groups) break;
    }
  }

  Status finish() {
    if (status_ == Status::ok && rows_.cutShort(plan_, linesDone_))
      endGroup(rows_.endLine - linesDone_);
    return whitenRowsFrom(target_, rows_.firstRow, row_, status_);
  }

  ScanLineShape shape() const { return {plan_.height, plan_.keptBytes}; }

 private:
  std::uint32_t endOf(std::size_t cell) const {
    return static_cast<std::uint32_t>(lineInk_[cell] >> 32);
  }

  // Adds the line's ink, `times` over, to the row's cells it reaches; with
  // `clear` the line's counts are left at zero for the next line.
  void addLineTimes(std::uint32_t times, bool clear) {
    inked_ = true;
    // Nothing reaches past the last cell: its end is the image's.
    const std::uint32_t stop = std::min(lineStop_, plan_.cells);
    addLine_(cells_, lineInk_, 0, stop, times, clear);
    if (clear) lineStop_ = 0;
  }

  // Takes the cells up to `last` into the line's cells with ink; spans come
  // in the order of their bytes, so the last is the line's last so far. The
  // first is not kept: the adds pass over cells of paper eight at a time.
  [[gnu::always_inline]] void reach(std::uint32_t last) { lineStop_ = last + 1; }

  // Adds the ink of byte `x` to the one to kReach cells it reaches.
  [[gnu::always_inline]] void addByte(std::uint32_t x, std::uint8_t ink) {
    if (ink == 0) return;
    const std::uint64_t info = bytes_[x];
    const auto cell = static_cast<std::uint32_t>(info & 0xFFFF);
    reach(cell + kReach - 1);
    std::uint64_t* const counts = counts_;
    counts[cell] += kBitsIn[ink & (info >> 16) & 0xFF];
    counts[cell + 1] += kBitsIn[ink & (info >> 24) & 0xFF];
    if constexpr (kReach >= 3) counts[cell + 2] += kBitsIn[ink & (info >> 32) & 0xFF];
    if constexpr (kReach >= 4) counts[cell + 3] += kBitsIn[ink & (info >> 40) & 0xFF];
  }

  // Adds the ink of `count` bytes of `ink` from byte `x` on to the cells
  // they span: the ink before pixel p is p / 8 whole bytes and the first
  // p % 8 pixels of one more.
  [[gnu::always_inline]] void addRun(std::uint32_t x, std::uint32_t count, std::uint8_t ink) {
    const std::uint32_t perByte = kBitsIn[ink];
    const auto inkBefore = [&](std::uint32_t pixel) {
      return (pixel >> 3) * perByte + kBitsIn[ink & (0xFF00u >> (pixel & 7)) & 0xFF];
    };
    std::uint32_t from = 8 * x;
    const std::uint32_t to = std::min(8 * (x + count), plan_.width);
    auto cell = static_cast<std::uint32_t>(bytes_[x] & 0xFFFF);
    std::uint32_t inkFrom = inkBefore(from);
    while (from < to) {
      const std::uint32_t end = std::min(endOf(cell), to);
      const std::uint32_t inkEnd = inkBefore(end);
      counts_[cell++] += inkEnd - inkFrom;
      from = end;
      inkFrom = inkEnd;
    }
    reach(cell);
  }

  // Decides the cells of the row whose last `missing` lines the data never
  // reached, writes the target rows it fills and moves on to the next row.
  void endGroup(std::uint32_t missing) {
    decide(rows_.endLine - rows_.firstLine, missing);
    const std::span<const std::uint8_t> out(decided_, kMixRowBytes);
    status_ = putRows(target_, rows_.firstRow, rows_.endRow, out, status_);
    // The cells' ink was cleared as it was decided.
    inked_ = false;
    rows_.next(plan_, target_.height);
  }

  // One bit for each cell, eight cells a byte, each cell's ink cleared for the
  // next row; a row without ink is one test.
  void decide(std::uint32_t lines, std::uint32_t missing) {
    const std::uint32_t cells = plan_.cells;
    // With --invert the lines never reached are ink in every pixel column.
    const std::uint64_t extraInk = kFlip == 0 ? missing : 0;
    if (!inked_ && extraInk == 0) {
      std::memset(decided_, kNoInk, bytesFor(cells));
      return;
    }
    const std::uint32_t step = plan_.width / cells;
    // Below 2^32: a cell holds at most 65535 x 65535 pixels.
    const auto needed = static_cast<std::uint32_t>(inkNeeded(level_, step, lines));
    const auto neededWider = static_cast<std::uint32_t>(inkNeeded(level_, step + 1, lines));
    if (extraInk == 0) {
      decideRow_({cells_, cells, needed, neededWider, kNoInk}, decided_);
      return;
    }
    // The row the data ended inside, once in a run: a cell at a time.
    const std::uint32_t noInkBit = kNoInk & 1u;
    std::uint32_t start = 0;
    for (std::uint32_t c = 0; c < cells; c += 8) {
      const std::uint32_t last = std::min(c + 8, cells);
      std::uint32_t bits = 0;
      for (std::uint32_t k = c; k < last; ++k) {
        const std::uint64_t word = cells_[k];
        cells_[k] = word & kHighHalf;
        const std::uint32_t end = endOf(k);
        const std::uint32_t width = end - start;
        start = end;
        const std::uint64_t ink = (word & kLowHalf) + extraInk * width;
        const bool inked = ink >= (width == step ? needed : neededWider);
        bits = bits << 1 | (static_cast<std::uint32_t>(inked) ^ noInkBit);
      }
      decided_[c / 8] = static_cast<std::uint8_t>(bits << (8 - (last - c)));
    }
  }

  const MixPlan plan_;
  const MixLevel level_;
  static constexpr std::uint8_t kFlip = kInvert ? 0x00 : 0xFF;   // turns pixels into ink
  static constexpr std::uint8_t kNoInk = kInvert ? 0x00 : 0xFF;  // eight cells short of ink
  std::uint64_t* const cells_;  // the row's, three spares, padded to a multiple of 8
  std::uint64_t* const
      lineInk_;  // of the line being counted, a word for each cell and three spares
  std::uint64_t* counts_ = cells_;  // where the line's spans are counted: cells_ or lineInk_
  std::uint64_t* const bytes_;
  std::uint8_t* const decided_;
  const std::span<std::uint8_t> row_;
  MonoBitmap& target_;
  AddLineFunction addLine_ = addLinePortable;
  DecideRowFunction decideRow_ = decideRowPortable;

  CellRows rows_;
  std::uint32_t linesDone_ = 0;
  std::uint32_t copies_ = 0;  // of the line being counted, passed over by the decoder
  bool inked_ = false;        // some cell of the row holds ink
  bool direct_ = true;        // the line was counted straight into its row
  // One past the line's last cell that may hold ink; 0 while it has none.
  std::uint32_t lineStop_ = 0;
  Status status_ = Status::ok;
};

// Each kind of span mixer in a function of its own, so that the compiler
// inlines every one's sink calls into its decoding loop.
template <bool kInvert, std::uint32_t kReach>
[[gnu::noinline]] Status mixSpans(ImageReader& reader, const MixPlan& plan, MixLevel level,
                                  const MixBuffers& buffers, MonoBitmap& target) {
  SpanMixer<kInvert, kReach> mixer(plan, level, buffers, target);
  // The lanes are not a span mixer's: they hold a spare line for a reader of lines.
  const std::span<std::uint8_t> spare =
      buffers.lanes.size() >= plan.keptBytes ? buffers.lanes : std::span<std::uint8_t>{};
  if (const Status status = readSpans(reader, mixer.shape(), mixer, buffers.line, spare);
      status != Status::ok)
    return status;
  return mixer.finish();
}

}  // namespace

Status mixBitLines(ImageReader& reader, MixLevel level, bool invert, const MixBuffers& buffers,
                   MonoBitmap& target) {
  if (const Status status = mixable(reader.info(), target); status != Status::ok) return status;
  const std::uint32_t width = reader.info().width;
  const std::uint32_t height = reader.info().height;
  const MixPlan plan = planMix(width, height, target);
  // Each buffer holds what the plan reads and writes of it: a line's blocks,
  // the planes and their last word, the lanes, a row of cells (two bytes for
  // every 16 lanes) and the target's stride.
  const std::size_t rowBytes =
      std::max<std::size_t>(target.stride, std::size_t{(plan.cells + 15) / 16} * 2);
  if (buffers.line.size() < std::size_t{plan.blocks} * kBlockBytes ||
      buffers.planes.size() < std::size_t{plan.words + 1} * plan.depth ||
      buffers.lanes.size() < plan.laneBytes || buffers.decided.size() < kMixRowBytes ||
      buffers.row.size() < kMixRowBytes || rowBytes > kMixRowBytes)
    return Status::rowBufferTooSmall;
  if (plan.way == Way::spans) {
    if (plan.cells > kWidestCells || buffers.planes.size() < spanWords(plan.cells, plan.keptBytes))
      return Status::rowBufferTooSmall;
    const std::uint32_t step = plan.width / plan.cells;
    if (step < 4)
      return invert ? mixSpans<true, 4>(reader, plan, level, buffers, target)
                    : mixSpans<false, 4>(reader, plan, level, buffers, target);
    if (step < 8)
      return invert ? mixSpans<true, 3>(reader, plan, level, buffers, target)
                    : mixSpans<false, 3>(reader, plan, level, buffers, target);
    return invert ? mixSpans<true, 2>(reader, plan, level, buffers, target)
                  : mixSpans<false, 2>(reader, plan, level, buffers, target);
  }
  CellMixer mixer(plan, level, invert, buffers, target);
  if (const Status status = reader.readLines(mixer.shape(), mixer); status != Status::ok)
    return status;
  return mixer.finish();
}

}  // namespace inktyper
