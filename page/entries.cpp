// The producing entry points and the release of their output.
#include "page/page.h"
#include "session/session.h"

using rasterout::SequenceCheck;
using rasterout::SequenceCommit;

extern "C" {

// Each entry point loads the context from its handle, asks SequenceCheck about its operation, does
// its work and then records the operation with SequenceCommit. The producing calls hand out
// pointers into the context's own output result, not copies, and the completing call runs
// ReleaseChain on that same context.
RASTEROUT_API int16_t OutputProduceThree(OutputHandle *handle, const RasterLineSet *lineSet,
                                         ChunkList **listOut) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  const std::int16_t result = SequenceCheck(&context->sequenceState, rasterout::kOpLineSet);
  if (result < 0) return result;
  (void)lineSet;
  *listOut = context->outputResult->list;
  (void)SequenceCommit(&context->sequenceState, rasterout::kOpLineSet);
  return OUTPUT_STATUS_DONE;
}

RASTEROUT_API int16_t OutputCompleteThree(OutputHandle *handle) {
  // The handle must itself be a valid pointer, since it is read before the test; only the context
  // pointer it holds may be null.
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  const std::int16_t result = SequenceCheck(&context->sequenceState, rasterout::kOpRelease);
  if (result < 0) return result;
  // A refused call has already returned, so it releases nothing and commits nothing.
  rasterout::ReleaseChain(context);
  (void)SequenceCommit(&context->sequenceState, rasterout::kOpRelease);
  return OUTPUT_STATUS_DONE;
}

RASTEROUT_API int16_t OutputFlushThree(OutputHandle *handle, ChunkList **listOut) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  const std::int16_t result = SequenceCheck(&context->sequenceState, rasterout::kOpFlush);
  // On refusal *listOut keeps its old value, so callers must test the status before reading it.
  if (result < 0) return result;
  *listOut = context->outputResult->list;
  (void)SequenceCommit(&context->sequenceState, rasterout::kOpFlush);
  return OUTPUT_STATUS_DONE;
}

// Hands out the whole result, where the flush gives only the list inside it.
RASTEROUT_API int16_t OutputFormFeedThree(OutputHandle *handle, OutputResult **resultOut) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  const std::int16_t result = SequenceCheck(&context->sequenceState, rasterout::kOpFormFeed);
  if (result < 0) return result;
  *resultOut = context->outputResult;
  (void)SequenceCommit(&context->sequenceState, rasterout::kOpFormFeed);
  return OUTPUT_STATUS_DONE;
}

}  // extern "C"
