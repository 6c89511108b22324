// The darkness of colour pixels given as red, green and blue planes, a vector
// of them at a time, for the readers whose pixels come so or can be put so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inktyper {

// Works out the darkness of the first pixels of red, green and blue plane
// lines of `count` pixels into `out`, as darknessOf has it, a vector of them at
// a time, and returns how many it did; the caller does the rest a pixel at a
// time.
using LumaLine = std::size_t (*)(const std::uint8_t* red, const std::uint8_t* green,
                                 const std::uint8_t* blue, std::uint8_t* out, std::size_t count);

// The way in use, which the host runs; the portable way does none.
LumaLine lumaLine();

}  // namespace inktyper
