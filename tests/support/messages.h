// The program's messages as the end-to-end tests expect them, spelled out once.
#pragma once

#include <cstdint>
#include <string>

namespace inktyper::testing {

inline const std::string kNoMemory =
    "Not enough memory to create internal buffer. Try scaling the image down.\n";

// The progress line for a `format` image of width x height made into xchars x ychars.
inline std::string progress(std::uint32_t width, std::uint32_t height, std::uint32_t xchars,
                            std::uint64_t ychars, const std::string& format = "PCX") {
  return "Converting " + std::to_string(width) + "x" + std::to_string(height) + " " + format +
         " image into a " + std::to_string(xchars) + "x" + std::to_string(ychars) +
         " character image...\n";
}

}  // namespace inktyper::testing
