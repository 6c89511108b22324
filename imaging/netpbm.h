// The netpbm reader inside the imaging kit: PBM, PGM, PPM and PAM, told by
// their magic numbers P1 to P7.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/reader.h"

namespace inktyper {

// What a netpbm header holds.
struct NetpbmHeader {
  char magic = 0;  // '1' to '7'
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t maxval = 1;
  std::uint8_t samples = 1;   // per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  bool blackAndWhite = true;  // two colours: taken by the 1-bit consumers
};

// Whether the first bytes are a netpbm magic number, P1 to P7.
bool looksLikeNetpbm(std::span<const std::uint8_t> first);

// Reads and takes a netpbm header from `source`: whitespace and comments
// between the fields, one whitespace byte after the last. notPcx when it
// cannot be read so, or a size or maxval is out of 1 to 65535 or a PAM depth
// out of 1 to 4; cannotReadFile when reading fails.
Status readNetpbmHeader(ByteSource& source, NetpbmHeader& format);

// Reads the header as readNetpbmHeader does and makes its reader.
Status openNetpbmReader(ByteSource& source, ReaderSlot& reader);

}  // namespace inktyper
