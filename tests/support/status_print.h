// Lets test failures show a status by its number.
#pragma once

#include <ostream>

#include "imaging/status.h"

namespace inktyper {

inline void PrintTo(Status status, std::ostream* out) { *out << static_cast<int>(status); }

}  // namespace inktyper
