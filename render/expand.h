// The ways whole bytes of a packed row become eight characters each, shown for
// the tests and fuzzers that hold the vector ones to the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inktyper {

// Each of these writes 8 * `bytes` characters to `out` for the bytes at
// `bits`, a set bit a blank and a clear bit an asterisk, most significant bit
// first. They read `bytes` bytes, write 8 * `bytes` characters and nothing
// more, and write no terminator.
void expandBytesPortable(const std::uint8_t* bits, std::size_t bytes, char* out);
#if defined(__x86_64__)
void expandBytesSse2(const std::uint8_t* bits, std::size_t bytes, char* out);
// Only where cpuFeatures().avx2 holds (host/cpu.h).
void expandBytesAvx2(const std::uint8_t* bits, std::size_t bytes, char* out);
#endif

// By the way in use (expandWayInUse() in host/cpu.h).
void expandBytes(const std::uint8_t* bits, std::size_t bytes, char* out);

}  // namespace inktyper
