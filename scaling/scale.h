// Nearest-neighbour scaling of one monochrome bitmap into another.
#pragma once

#include "imaging/imaging.h"

namespace inktyper {

// Fills every row of `target` from `source`, rows and columns each chosen by
// integer stepping. Borrows the end of the kit's file buffer for one source
// row and one target row; fails with scratchTooSmall when they do not fit
// with a byte to spare, and passes on the first failing row access.
Status scaleBitmap(const MonoBitmap& source, MonoBitmap& target);

}  // namespace inktyper
