// The netpbm readers behind decodeMonoLines and decodeDarknessLines, inside
// the imaging kit.
#pragma once

#include "imaging/formats.h"

namespace inktyper {

// The rows of a black-and-white netpbm image as PCX scan lines.
Status decodeNetpbmBits(ByteSource& source, const ImageFormat& format, ScanLineShape shape,
                        ScanLineSink& sink);
// The rows of any netpbm image as darkness.
Status decodeNetpbmDarkness(ByteSource& source, const ImageFormat& format,
                            const DarknessBuffers& buffers, DarknessSink& sink);

}  // namespace inktyper
