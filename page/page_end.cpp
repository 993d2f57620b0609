// Page and job ends, and the release of a producing call's output.
#include "page/page.h"
#include "session/session.h"

namespace rasterout {

std::int16_t EndBandPage(OutputContext *context) {
  const std::int64_t delta = std::int64_t{context->currentLine} - context->lastLine;
  context->outputResult->list->count = 0;
  StartBandOutput(context);
  context->streamCursor = context->streamBuffer;
  ChunkNode *node = AdvanceBands(context, &context->headChunk, delta);
  if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
  if (context->bandLine != 0) {
    node = FlushBand(context, node);
    if (node == nullptr) return OUTPUT_STATUS_NO_MEMORY;
  }
  BuildChunkList(context);
  return OUTPUT_STATUS_DONE;
}

namespace {

// The two page ends differ only in their operation and in what they hand
// out.  Both hand it out and commit also after -108, so that the caller's
// release frees what was chained before the failure.
std::int16_t EndPage(OutputHandle *handle, std::int16_t operation, void **out) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  const std::int16_t admitted = SequenceCheck(&context->sequenceState, operation);
  if (admitted < 0) return admitted;
  const std::int16_t status = EndBandPage(context);
  *out = operation == kOpFlush ? static_cast<void *>(context->outputResult->list)
                               : static_cast<void *>(context->outputResult);
  (void)SequenceCommit(&context->sequenceState, operation);
  return status;
}

}  // namespace
}  // namespace rasterout

extern "C" {

RASTEROUT_API int16_t OutputFlushThree(OutputHandle *handle, ChunkList **listOut) {
  void *out = nullptr;
  const std::int16_t status = rasterout::EndPage(handle, rasterout::kOpFlush, &out);
  if (out != nullptr) *listOut = static_cast<ChunkList *>(out);
  return status;
}

RASTEROUT_API int16_t OutputFormFeedThree(OutputHandle *handle, OutputResult **resultOut) {
  void *out = nullptr;
  const std::int16_t status = rasterout::EndPage(handle, rasterout::kOpFormFeed, &out);
  if (out != nullptr) *resultOut = static_cast<OutputResult *>(out);
  return status;
}

RASTEROUT_API int16_t OutputCompleteThree(OutputHandle *handle) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  const std::int16_t admitted = rasterout::SequenceCheck(&context->sequenceState, rasterout::kOpRelease);
  if (admitted < 0) return admitted;
  rasterout::ReleaseChain(context);
  (void)rasterout::SequenceCommit(&context->sequenceState, rasterout::kOpRelease);
  return OUTPUT_STATUS_DONE;
}

}  // extern "C"
