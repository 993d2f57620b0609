// Page ends.
#include "engine/bands.h"
#include "engine/session.h"

namespace rasterout {

std::int16_t EndBandPage(OutputContext *context) {
  const std::int64_t delta = std::int64_t{context->currentLine} - context->lastLine;
  // Cleared first, so an out-of-memory return below leaves no chunks listed from the previous
  // call.
  context->outputResult->list->count = 0;
  StartBandOutput(context);
  ChunkNode *node = AdvanceBands(context, &context->headChunk, delta);
  if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
  // At zero nothing of the current band is pending; otherwise an inked band is written and a blank
  // one only counted, so blank bands ending a page produce no skip.
  if (context->bandLine != 0) {
    node = FlushBand(context, node);
    if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
  }
  ListChain(&context->headChunk, context->chunkArray, context->outputResult->list);
  return OUTPUT_STATUS_DONE;
}

}  // namespace rasterout
