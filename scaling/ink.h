// The rule both mixers decide a cell by, inside scaling.
#pragma once

#include <algorithm>
#include <cstdint>

#include "scaling/mix.h"

namespace inktyper {

// The least ink that makes a cell of `width` x `height` pixels print as ink:
// one pixel at least, and with `line` half of the shorter side (what a line
// one pixel thick drawn across the cell holds), else `percent` of the cell.
inline std::uint64_t inkNeeded(MixLevel level, std::uint32_t width, std::uint32_t height) {
  if (level.line) return std::max<std::uint64_t>(1, (std::min(width, height) + 1) / 2);
  const std::uint64_t share = std::uint64_t{level.percent} * width * height;
  return std::max<std::uint64_t>(1, (share + 99) / 100);
}

}  // namespace inktyper
