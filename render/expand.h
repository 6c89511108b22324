// The ways whole bytes of a packed row become eight characters each, shown for
// the tests and fuzzers that hold the vector ones to the portable one.
#pragma once

#include <array>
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

// The fastest of them this host runs, or the one useExpandWay chose.
void expandBytes(const std::uint8_t* bits, std::size_t bytes, char* out);

// The expansions by name, so that a test or a fuzzer can run renderRow by
// each of them on any host. The program never chooses: it keeps the fastest.
enum class ExpandWay : std::uint8_t { portable, sse2, avx2 };
inline constexpr std::array<ExpandWay, 3> kExpandWays = {ExpandWay::portable, ExpandWay::sse2,
                                                         ExpandWay::avx2};
// Whether this host runs `way`: SSE2 on every x86-64, AVX2 where cpuFeatures().avx2.
bool hostRuns(ExpandWay way);
// The way the program takes on this host.
ExpandWay fastestExpandWay();
// From now on expandBytes, and so renderRow, takes `way`; false, changing
// nothing, when the host does not run it.
bool useExpandWay(ExpandWay way);

}  // namespace inktyper
