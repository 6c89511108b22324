// ASCII lines: each character chosen from a set of printable glyphs by the
// shape of the ink in its 4 x 8 sub-cells, eight rows of sub-cells a line.
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "host/cpu.h"  // how bits are counted
#include "render/render.h"

namespace inktyper {
namespace {

// The glyphs and the sub-cells each inks, in the order that settles ties:
// strokes first, then shapes, then letters and the dense glyphs. A mask
// holds row r of sub-cells (0 the top) in its hex digit r from the left, the
// leftmost sub-cell in the digit's high bit. Each was made by drawing the
// glyph as a terminal draws DejaVu Sans Mono in a cell of 8 x 16 pixels (13
// px, hinted, ascent and descent centred), cutting its coverage at 50 % and
// taking as ink each sub-cell of 2 x 2 pixels that holds an inked pixel
// (bench/ascii-glyphs.py prints this table).
constexpr AsciiGlyph kGlyphs[] = {
    {'-', 0x00006000},   // ..../..../..../..../.##./..../..../....
    {'_', 0x0000000F},   // ..../..../..../..../..../..../..../####
    {'|', 0x44444440},   // .#../.#../.#../.#../.#../.#../.#../....
    {'/', 0x032244C0},   // ..../..##/..#./..#./.#../.#../##../....
    {'\\', 0x08C46230},  // ..../#.../##../.#../.##./..#./..##/....
    {'(', 0x26444620},   // ..#./.##./.#../.#../.#../.##./..#./....
    {')', 0x44222440},   // .#../.#../..#./..#./..#./.#../.#../....
    {'<', 0x001EE100},   // ..../..../...#/###./###./...#/..../....
    {'>', 0x00877800},   // ..../..../#.../.###/.###/#.../..../....
    {'[', 0x64444460},   // .##./.#../.#../.#../.#../.#../.##./....
    {']', 0x62222260},   // .##./..#./..#./..#./..#./..#./.##./....
    {'^', 0x06690000},   // ..../.##./.##./#..#/..../..../..../....
    {'v', 0x009F6600},   // ..../..../#..#/####/.##./.##./..../....
    {'\'', 0x04440000},  // ..../.#../.#../.#../..../..../..../....
    {'`', 0x04000000},   // ..../.#../..../..../..../..../..../....
    {',', 0x00000640},   // ..../..../..../..../..../.##./.#../....
    {'.', 0x00000600},   // ..../..../..../..../..../.##./..../....
    {':', 0x00660600},   // ..../..../.##./.##./..../.##./..../....
    {';', 0x00660640},   // ..../..../.##./.##./..../.##./.#../....
    {'!', 0x06664600},   // ..../.##./.##./.##./.#../.##./..../....
    {'"', 0x06660000},   // ..../.##./.##./.##./..../..../..../....
    {'~', 0x000C3000},   // ..../..../..../##../..##/..../..../....
    {'=', 0x000FF000},   // ..../..../..../####/####/..../..../....
    {'+', 0x004F4400},   // ..../..../.#../####/.#../.#../..../....
    {'L', 0x0CCCCF00},   // ..../##../##../##../##../####/..../....
    {'J', 0x06222E00},   // ..../.##./..#./..#./..#./###./..../....
    {'7', 0x0F226400},   // ..../####/..#./..#./.##./.#../..../....
    {'T', 0x0F666600},   // ..../####/.##./.##./.##./.##./..../....
    {'Y', 0x09F66600},   // ..../#..#/####/.##./.##./.##./..../....
    {'X', 0x09666B00},   // ..../#..#/.##./.##./.##./#.##/..../....
    {'x', 0x00B66F00},   // ..../..../#.##/.##./.##./####/..../....
    {'o', 0x006F9E00},   // ..../..../.##./####/#..#/###./..../....
    {'O', 0x06F99E00},   // ..../.##./####/#..#/#..#/###./..../....
    {'#', 0x05F6FA00},   // ..../.#.#/####/.##./####/#.#./..../....
    {'{', 0x266C6620},   // ..#./.##./.##./##../.##./.##./..#./....
    {'}', 0xC46664C0},   // ##../.#../.##./.##./.##./.#../##../....
    {'i', 0x60666F00},   // .##./..../.##./.##./.##./####/..../....
    {'l', 0xC4444700},   // ##../.#../.#../.#../.#../.###/..../....
    {'r', 0x00744400},   // ..../..../.###/.#../.#../.#../..../....
    {'j', 0x2062226C},   // ..#./..../.##./..#./..#./..#./.##./##..
    {'c', 0x006CC600},   // ..../..../.##./##../##../.##./..../....
    {'u', 0x00BBBF00},   // ..../..../#.##/#.##/#.##/####/..../....
    {'h', 0x88EFBB00},   // #.../#.../###./####/#.##/#.##/..../....
    {'d', 0x337FBF00},   // ..##/..##/.###/####/#.##/####/..../....
    {'b', 0x88EFDF00},   // #.../#.../###./####/##.#/####/..../....
    {'p', 0x00EFDF88},   // ..../..../###./####/##.#/####/#.../#...
    {'q', 0x007FBF11},   // ..../..../.###/####/#.##/####/...#/...#
    {'g', 0x007FBF26},   // ..../..../.###/####/#.##/####/..#./.##.
    {'M', 0x0BFFF900},   // ..../#.##/####/####/####/#..#/..../....
    {'W', 0x099FFF00},   // ..../#..#/#..#/####/####/####/..../....
    {'N', 0x0DDDBB00},   // ..../##.#/##.#/##.#/#.##/#.##/..../....
    {'H', 0x099F9900},   // ..../#..#/#..#/####/#..#/#..#/..../....
    {'8', 0x06FEFF00},   // ..../.##./####/###./####/####/..../....
    {'@', 0x06DFDB60},   // ..../.##./##.#/####/##.#/#.##/.##./....
};

constexpr std::size_t kGlyphCount = std::size(kGlyphs);

// The sub-cells within one sub-cell of `cell`'s ink, across, down and aslant;
// a row's ends do not reach into the next row.
constexpr std::uint32_t dilate(std::uint32_t cell) {
  const std::uint32_t across = cell | ((cell << 1) & 0xEEEEEEEEu) | ((cell >> 1) & 0x77777777u);
  return across | (across << 4) | (across >> 4);
}

// `cell` at half the resolution: each block of 2 x 2 sub-cells whole when
// any of it is ink.
constexpr std::uint32_t blocks(std::uint32_t cell) {
  const std::uint32_t pairs = cell | ((cell >> 1) & 0x55555555u) | ((cell << 1) & 0xAAAAAAAAu);
  return pairs | ((pairs >> 4) & 0x0F0F0F0Fu) | ((pairs << 4) & 0xF0F0F0F0u);
}

// What the distance needs of a cell or a mask, worked out once for each, as
// pairs of 32-bit halves that one count each takes in: the ink with what is
// not near it (dilate(ink) left out), for the two ways of the ink apart, and
// the blocks with the ink, for what is inked in one only.
struct Shape {
  std::uint64_t inkFar;     // ink above, ~dilate(ink) below: a cell's
  std::uint64_t farInk;     // ~dilate(ink) above, ink below: a mask's
  std::uint64_t blocksInk;  // blocks(ink) above, ink below
  std::uint32_t count;      // the sub-cells of ink
};

template <bool kHardware>
[[gnu::always_inline]] constexpr Shape shapeOf(std::uint32_t ink) {
  const std::uint64_t far = ~dilate(ink);
  return {std::uint64_t{ink} << 32 | far, far << 32 | ink, std::uint64_t{blocks(ink)} << 32 | ink,
          bitsSet<kHardware>(ink)};
}

// How far apart a cell and a mask are. Above all (four times), the ink of
// each that is not within one sub-cell of the other's: a stroke a sub-cell
// off is the same stroke. Then the sub-cells of the blocks of 2 x 2 where one
// has ink and the other none, so that of two glyphs alike the one whose ink
// lies where the cell's does wins; the difference of their ink counts, so
// that a glyph is as dark as its cell, which a dithered grey is made of; and
// the sub-cells where they differ, so that only a glyph's own mask is at no
// distance.
template <bool kHardware>
[[gnu::always_inline]] constexpr std::uint32_t distanceOf(const Shape& cell, const Shape& mask) {
  const std::uint32_t apart = bitsSet<kHardware>(cell.inkFar & mask.farInk);
  const std::uint32_t differ = bitsSet<kHardware>(cell.blocksInk ^ mask.blocksInk);
  const std::uint32_t darker =
      cell.count > mask.count ? cell.count - mask.count : mask.count - cell.count;
  return 4 * apart + differ + darker;
}

consteval std::array<Shape, kGlyphCount> makeShapes() {
  std::array<Shape, kGlyphCount> shapes{};
  for (std::size_t i = 0; i < kGlyphCount; ++i) shapes[i] = shapeOf<false>(kGlyphs[i].mask);
  return shapes;
}

constexpr std::array<Shape, kGlyphCount> kShapes = makeShapes();

// The glyph for a cell with ink: the first at the least distance.
template <bool kHardware>
[[gnu::always_inline]] inline char glyphOf(std::uint32_t cell) {
  const Shape shape = shapeOf<kHardware>(cell);
  std::uint32_t best = ~std::uint32_t{0};
  char glyph = ' ';
  for (std::size_t i = 0; i < kGlyphCount; ++i) {
    const std::uint32_t distance = distanceOf<kHardware>(shape, kShapes[i]);
    if (distance >= best) continue;
    best = distance;
    glyph = kGlyphs[i].glyph;
    // Nothing later can come nearer than none at all.
    if (distance == 0) break;
  }
  return glyph;
}

#if defined(__x86_64__)
// The glyphs' shapes 8 to a vector, a field of each in a row of its own,
// the set filled out to whole vectors by lanes that are never the nearest.
constexpr std::size_t kGlyphVectors = (kGlyphCount + 7) / 8;
static_assert(kGlyphCount <= 64, "a glyph's index takes the low 6 bits of its key");
struct GlyphLanes {
  alignas(32) std::array<std::uint32_t, 8 * kGlyphVectors> far;  // ~dilate(mask)
  alignas(32) std::array<std::uint32_t, 8 * kGlyphVectors> ink;
  alignas(32) std::array<std::uint32_t, 8 * kGlyphVectors> blocked;
  alignas(32) std::array<std::uint32_t, 8 * kGlyphVectors> count;
  // The glyph's index, ORed into its key; all ones in a lane past the set.
  alignas(32) std::array<std::uint32_t, 8 * kGlyphVectors> index;
};

consteval GlyphLanes makeLanes() {
  GlyphLanes lanes{};
  for (std::size_t i = 0; i < 8 * kGlyphVectors; ++i) {
    lanes.index[i] = ~std::uint32_t{0};
    if (i >= kGlyphCount) continue;
    const std::uint32_t mask = kGlyphs[i].mask;
    lanes.far[i] = ~dilate(mask);
    lanes.ink[i] = mask;
    lanes.blocked[i] = blocks(mask);
    lanes.count[i] = bitsSet<false>(mask);
    lanes.index[i] = static_cast<std::uint32_t>(i);
  }
  return lanes;
}

constexpr GlyphLanes kLanes = makeLanes();

// Vector v of a field of kLanes.
__attribute__((target("avx2"))) inline __m256i lanesAt(
    const std::array<std::uint32_t, 8 * kGlyphVectors>& field, std::size_t v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(field.data() + 8 * v));
}

// The bits set in each byte, by a table of each half-byte's.
__attribute__((target("avx2"))) inline __m256i bitsSetInBytes(__m256i bytes) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                         1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  return _mm256_add_epi8(
      _mm256_shuffle_epi8(table, _mm256_and_si256(bytes, low)),
      _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low)));
}

// glyphOf, 8 glyphs at a time: each lane's distance times 64 plus its
// index is a key, and the least key is the first glyph at the least distance.
__attribute__((target("avx2"))) char glyphOfAvx2(std::uint32_t cell) {
  const __m256i ink = _mm256_set1_epi32(static_cast<int>(cell));
  const __m256i far = _mm256_set1_epi32(static_cast<int>(~dilate(cell)));
  const __m256i blocked = _mm256_set1_epi32(static_cast<int>(blocks(cell)));
  const __m256i count = _mm256_set1_epi32(static_cast<int>(bitsSet<false>(cell)));
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  __m256i least = _mm256_set1_epi32(-1);
  for (std::size_t v = 0; v < kGlyphVectors; ++v) {
    const __m256i maskInk = lanesAt(kLanes.ink, v);
    // Each byte's counts: at most 16 apart and 16 differing, so four times
    // the one and the other still fit a byte.
    const __m256i apart =
        _mm256_add_epi8(bitsSetInBytes(_mm256_and_si256(ink, lanesAt(kLanes.far, v))),
                        bitsSetInBytes(_mm256_and_si256(maskInk, far)));
    const __m256i differ =
        _mm256_add_epi8(bitsSetInBytes(_mm256_xor_si256(blocked, lanesAt(kLanes.blocked, v))),
                        bitsSetInBytes(_mm256_xor_si256(ink, maskInk)));
    const __m256i quadruple = _mm256_add_epi8(apart, apart);
    const __m256i bytes = _mm256_add_epi8(_mm256_add_epi8(quadruple, quadruple), differ);
    const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, ones8), ones16);
    const __m256i darker = _mm256_abs_epi32(_mm256_sub_epi32(count, lanesAt(kLanes.count, v)));
    const __m256i distance = _mm256_add_epi32(sums, darker);
    const __m256i key = _mm256_or_si256(_mm256_slli_epi32(distance, 6), lanesAt(kLanes.index, v));
    least = _mm256_min_epu32(least, key);
  }
  least = _mm256_min_epu32(least, _mm256_permute2x128_si256(least, least, 1));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0x4E));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0xB1));
  return kGlyphs[static_cast<std::uint32_t>(_mm256_cvtsi256_si32(least)) & 63u].glyph;
}
#endif

// The glyph for a cell with ink, by one way of searching.
template <GlyphSearch kWay>
[[gnu::always_inline]] inline char glyphFor(std::uint32_t cell) {
#if defined(__x86_64__)
  if constexpr (kWay == GlyphSearch::avx2) return glyphOfAvx2(cell);
#endif
  return glyphOf<kWay == GlyphSearch::popcnt>(cell);
}

// Turns eight words of eight half-bytes about their diagonal: half-byte c
// (from the high end) of word r becomes half-byte r of word c, so that words
// of rows of sub-cells become the cells across them. Blocks of 4 x 4, then
// 2 x 2, then single half-bytes change places with their mirror images.
[[gnu::always_inline]] inline void transposeNibbles(std::array<std::uint32_t, 8>& words) {
  const auto swap = [&words](std::size_t r, std::size_t s, unsigned shift, std::uint32_t high) {
    const std::uint32_t a = words[r];
    const std::uint32_t b = words[s];
    words[r] = (a & high) | ((b >> shift) & ~high);
    words[s] = ((a << shift) & high) | (b & ~high);
  };
  for (std::size_t r = 0; r < 4; ++r) swap(r, r + 4, 16, 0xFFFF0000u);
  for (const std::size_t r : {0u, 1u, 4u, 5u}) swap(r, r + 2, 8, 0xFF00FF00u);
  for (std::size_t r = 0; r < 8; r += 2) swap(r, r + 1, 4, 0xF0F0F0F0u);
}

// renderAsciiRow's work, for one way of searching.
template <GlyphSearch kWay>
[[gnu::always_inline]] inline std::size_t renderRowWith(const SubCellRows& subCellRows,
                                                        std::uint32_t chars, char* out,
                                                        AsciiMemo& memo) {
  std::array<const std::uint8_t*, kSubCellRowsPerLine> rows{};
  for (std::size_t row = 0; row < kSubCellRowsPerLine; ++row) rows[row] = subCellRows[row].data();
  std::size_t length = 0;  // up to the last character with ink
  // Inlined into each way's function, so the popcnt way's counts are the
  // processor's wherever the compiler would otherwise call out for them.
  const auto put = [&](std::uint32_t x, std::uint32_t cell) __attribute__((always_inline)) {
    if (cell == 0) {
      out[x] = ' ';
      return;
    }
    // A cell seen before takes its glyph without a search.
    const std::uint32_t slot = (cell * 0x9E3779B1u) >> (32 - kAsciiMemoBits);
    if (memo.cells[slot] != cell) {
      memo.cells[slot] = cell;
      memo.glyphs[slot] = glyphFor<kWay>(cell);
    }
    out[x] = memo.glyphs[slot];
    length = x + 1;
  };
  std::uint32_t x = 0;
  for (; x + 8 <= chars; x += 8) {
    // Eight characters from four bytes of each row: a word a row, its first
    // byte the high one, a set bit ink; a stretch without ink is blanks.
    std::array<std::uint32_t, kSubCellRowsPerLine> cells{};
    std::uint32_t any = 0;
    for (std::size_t row = 0; row < kSubCellRowsPerLine; ++row) {
      const std::uint8_t* const bytes = rows[row] + x / 2;
      cells[row] = ~(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                     std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]});
      any |= cells[row];
    }
    if (any == 0) {
      std::memset(out + x, ' ', 8);
      continue;
    }
    transposeNibbles(cells);
    for (std::uint32_t c = 0; c < 8; ++c) put(x + c, cells[c]);
  }
  for (; x < chars; x += 2) {
    // A byte of each row holds two characters' sub-cells, the first's in its
    // high four bits; a clear bit is ink.
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    for (std::size_t row = 0; row < kSubCellRowsPerLine; ++row) {
      const auto ink = static_cast<std::uint8_t>(~rows[row][x / 2]);
      first = first << 4 | std::uint32_t{ink} >> 4;
      second = second << 4 | (ink & 0xFu);
    }
    put(x, first);
    // The last byte's low half is past the picture when xchars is odd.
    if (x + 1 < chars) put(x + 1, second);
  }
  return length;
}

std::size_t renderRowPortable(const SubCellRows& rows, std::uint32_t chars, char* out,
                              AsciiMemo& memo) {
  return renderRowWith<GlyphSearch::portable>(rows, chars, out, memo);
}

__attribute__((target("popcnt"))) std::size_t renderRowPopcnt(const SubCellRows& rows,
                                                              std::uint32_t chars, char* out,
                                                              AsciiMemo& memo) {
  return renderRowWith<GlyphSearch::popcnt>(rows, chars, out, memo);
}

std::size_t renderRowAvx2(const SubCellRows& rows, std::uint32_t chars, char* out,
                          AsciiMemo& memo) {
  return renderRowWith<GlyphSearch::avx2>(rows, chars, out, memo);
}

__attribute__((target("popcnt"))) char glyphOfPopcnt(std::uint32_t cell) {
  return glyphOf<true>(cell);
}

}  // namespace

std::span<const AsciiGlyph> asciiGlyphs() { return kGlyphs; }

std::uint32_t asciiDistance(std::uint32_t cell, std::uint32_t mask) {
  return distanceOf<false>(shapeOf<false>(cell), shapeOf<false>(mask));
}

char asciiGlyphOf(std::uint32_t cell) {
  if (cell == 0) return ' ';
  switch (glyphSearchInUse()) {
    case GlyphSearch::avx2:
      return glyphFor<GlyphSearch::avx2>(cell);
    case GlyphSearch::popcnt:
      return glyphOfPopcnt(cell);
    default:
      return glyphOf<false>(cell);
  }
}

std::size_t renderAsciiRow(const SubCellRows& subCellRows, std::int16_t xchars,
                           std::span<char, kRowTextSize> text, AsciiMemo& memo) {
  if (xchars <= 0) return 0;
  const auto chars = static_cast<std::uint32_t>(xchars);
  switch (glyphSearchInUse()) {
    case GlyphSearch::avx2:
      return renderRowAvx2(subCellRows, chars, text.data(), memo);
    case GlyphSearch::popcnt:
      return renderRowPopcnt(subCellRows, chars, text.data(), memo);
    default:
      return renderRowPortable(subCellRows, chars, text.data(), memo);
  }
}

}  // namespace inktyper
