// The two steppers behind scaleBitmap and its ways of halving a row, shown
// for its tests and fuzzers.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/status.h"

namespace inktyper {

// Resamples one packed row of `sourceWidth` pixels into `targetWidth` pixels,
// each from 1 to 65535 as a bitmap's width is (0 is refused). Reads no byte
// past the one holding the last source pixel; writes exactly
// ceil(targetWidth / 8) bytes, the bits after the last pixel clear. Columns
// carry their fraction one step early: a reduction takes source column
// floor((k + 1) * Ws / Wt) - floor(Ws / Wt) for target column k.
Status resampleRow(std::span<const std::uint8_t> sourceRow, std::uint32_t sourceWidth,
                   std::uint32_t targetWidth, std::span<std::uint8_t> targetRow);

// Moves the row position on by one step of sourceCount : targetCount. From 0
// and 0, the position after n calls is floor(n * larger / smaller); the
// remainder stays below the smaller count.
Status advanceSampler(std::uint32_t& rowPosition, std::uint32_t& remainder,
                      std::uint32_t sourceCount, std::uint32_t targetCount);

// A reduction by exactly two: `targetBytes` bytes from twice as many source
// bytes, each taking pixels 0, 2, 4 and so on. The portable way by table, and
// on x86-64 the same with SSE2; both read 2 * targetBytes bytes. A reduction
// takes the way in use (halveWayInUse() in host/cpu.h).
void halveBytesPortable(const std::uint8_t* in, std::uint32_t targetBytes, std::uint8_t* out);
#if defined(__x86_64__)
void halveBytesSse2(const std::uint8_t* in, std::uint32_t targetBytes, std::uint8_t* out);
#endif

}  // namespace inktyper
