// What both mixers share inside scaling: the target they can fill, and the
// rule they decide a cell by.
#pragma once

#include <algorithm>
#include <cstdint>

#include "scaling/mix.h"

namespace inktyper {

// Whether a mixer can set every pixel of `target` from `image`: notLiveBitmap
// or emptyScaleSize when not.
inline Status mixable(const ImageInfo& image, const MonoBitmap& target) {
  if (!target.live) return Status::notLiveBitmap;
  if (image.width == 0 || image.height == 0 || target.width == 0 || target.height == 0)
    return Status::emptyScaleSize;
  return Status::ok;
}

// The least ink that makes a cell of `width` x `height` pixels print as ink:
// one pixel at least, and with `line` half of the shorter side (what a line
// one pixel thick drawn across the cell holds), else `percent` of the cell.
inline std::uint64_t inkNeeded(MixLevel level, std::uint32_t width, std::uint32_t height) {
  if (level.line) return std::max<std::uint64_t>(1, (std::min(width, height) + 1) / 2);
  const std::uint64_t share = std::uint64_t{level.percent} * width * height;
  return std::max<std::uint64_t>(1, (share + 99) / 100);
}

}  // namespace inktyper
