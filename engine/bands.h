// bands.h -- band assembly: opening a producing call's output, moving the
// band position, flushing bands, and ending a page.
//
// The band grid is anchored at raster line 0: line y lies in slot
// y mod bandHeight of band y div bandHeight.  Blank bands are only counted
// and written as one skip before the next inked band.
#pragma once

#include <cstdint>

#include "format/format.h"

struct OutputContext;

namespace rasterout {

// Opens a producing call's output: slot pointers set when the band buffer
// is new, head chunk restarted and, when the page header is pending, header
// and page option written into it.  Cannot fail.
void StartBandOutput(OutputContext *context);

// Moves the band position on by `delta` raster lines (nothing for
// delta <= 1), flushing the current band and counting the blank bands
// passed arithmetically.  Returns the current node, or null when a chunk
// could not be allocated.
[[nodiscard]] ChunkNode *AdvanceBands(OutputContext *context, ChunkNode *node, std::int64_t delta);

// Writes the current band (skips owed, colour order once per page, one band
// data command per plane) or, when no plane stored a line, counts it blank;
// then resets the band.  Returns the current node, or null on allocation
// failure (the band is then left as it was).
[[nodiscard]] ChunkNode *FlushBand(OutputContext *context, ChunkNode *node);

// The page end's work: header if still due, the band of the page's last
// inked line, the chunk list.  Returns 0 or -108.
[[nodiscard]] std::int16_t EndBandPage(OutputContext *context);

}  // namespace rasterout
