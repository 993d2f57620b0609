// The picture `rasterout diff --png` writes of a differing band: the band of
// stream A beside that of stream B, with the dots that differ marked.
#pragma once

#include <string>

#include "reader/stream_reader.h"
#include "stream_diff.h"

namespace rasterout::tool {

// Writes DIR/page-N-band-M.png: per plane, the band's lines of A on the
// left and of B on the right, grey for the level (white 0, black the
// plane's highest; without a mode, white 00 and black FF for the byte) and
// red where A and B differ.  Throws std::runtime_error naming the file.
void WriteDifferenceImage(const std::string &dir, const Difference &difference,
                          const reader::ModeFacts *mode);

}  // namespace rasterout::tool
