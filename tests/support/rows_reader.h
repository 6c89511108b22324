// A reader that gives only rows of pixels, as a library format's reader
// does, for the tests of the forms the reader face makes of rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/reader.h"

namespace inktyper::testing {

// Makes in `slot` a reader of `drawing` (rows of '*' for black, any other
// character white) whose data end after its first `given` rows.
void makeDrawnRows(ReaderSlot& slot, const std::vector<std::string>& drawing, std::uint32_t given);

}  // namespace inktyper::testing
