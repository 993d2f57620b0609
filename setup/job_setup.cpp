// Job setup: fixes the session's call sequence, selects the print mode and
// allocates the job's buffers.
#include <cstring>

#include "modes/print_modes.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

using rasterout::AllocateZeroed;
using rasterout::ReleaseBlock;

// A job setup that failed in sequence A may be tried again, and the new try
// may pick another print mode with fewer planes.  Close releases only the
// band buffers below planeCount, so whatever the failed try allocated is
// released here first, before anything is allocated anew.
void ReleaseFailedJobBuffers(OutputContext *context) {
  ReleaseBlock(context->encodeBuffer);
  context->encodeBuffer = nullptr;
  for (rasterout::BandStore &store : context->bandStore) {
    ReleaseBlock(store.buffer);
    store.buffer = nullptr;
  }
  ReleaseBlock(context->headChunk.base);
  context->headChunk.base = nullptr;
  context->headChunk.cursor = nullptr;
}

}  // namespace

extern "C" RASTEROUT_API int16_t OutputInitTwo(OutputHandle *handle, const PrintParams *params,
                                               uint16_t version) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;

  // Job setup is admitted once per session, in its initial state; the
  // record's form-feed mode picks the sequence before anything else.
  rasterout::SequenceState *sequence = context->sequenceState;
  if (sequence == nullptr || sequence->state != rasterout::kInitialStateA) return OUTPUT_STATUS_NEVER_ALLOWED;
  if (params->formFeedMode == 1) {
    sequence->table = 1;
    sequence->state = rasterout::kInitialStateB;
  }
  const std::int16_t result = rasterout::SequenceCheck(&context->sequenceState, rasterout::kOpJobSetup);
  if (result < 0) return result;

  // A failure after the check returns 0 without the commit: page setup is
  // then refused, and in sequence A job setup may be tried again.
  if (version != OUTPUT_PARAMS_VERSION) return OUTPUT_STATUS_DONE;

  std::memcpy(&context->printParams, params, sizeof(PrintParams));
  context->printParams.paramsVersion = version;
  context->interfaceLevel = rasterout::kInterfaceLevel;

  ReleaseFailedJobBuffers(context);
  context->encodeBuffer = static_cast<std::uint8_t *>(AllocateZeroed(rasterout::kEncodeBufferBytes));
  if (context->encodeBuffer == nullptr) return OUTPUT_STATUS_DONE;

  // The session's chunk list reads as one entry from here until the first
  // producing call lists its own chain.
  context->outputResult->list->count = 1;

  // The fields are taken in the resolver's order up to its first failed
  // check, so that a refused mode leaves exactly what that check reached.
  const PrintParams &job = context->printParams;
  const rasterout::ResolvedMode mode =
      rasterout::ResolvePrintMode({params->printModeCode, params->modeVariant, params->levelCode,
                                   job.resolutionA, job.resolutionB, job.formFeedMode});
  context->bandHeight = mode.bandHeight;
  if (mode.problem == rasterout::ModeProblem::kInvalidDescriptor) return OUTPUT_STATUS_DONE;
  context->planeCount = mode.planeCount;
  if (mode.problem == rasterout::ModeProblem::kNoPlanes) return OUTPUT_STATUS_DONE;
  context->colorOrderCode = mode.colorOrderCode;
  if (mode.problem == rasterout::ModeProblem::kNoColorOrder) return OUTPUT_STATUS_DONE;
  context->bitsPerPixel = mode.bitsPerPixel;
  if (mode.problem != rasterout::ModeProblem::kNone) return OUTPUT_STATUS_DONE;
  std::memcpy(context->planeEncoding, mode.planeEncoding, sizeof context->planeEncoding);
  context->deviceBlockIndex = mode.deviceBlockIndex;

  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    rasterout::BandStore &store = context->bandStore[plane];
    store.buffer = static_cast<std::uint8_t *>(AllocateZeroed(rasterout::kBandBufferBytes));
    if (store.buffer == nullptr) return OUTPUT_STATUS_DONE;
    std::memset(store.lineLength, 0, sizeof store.lineLength);
  }
  context->headChunk.base = static_cast<std::uint8_t *>(AllocateZeroed(rasterout::kChunkBytes));
  if (context->headChunk.base == nullptr) return OUTPUT_STATUS_DONE;
  context->headChunk.cursor = context->headChunk.base;

  (void)rasterout::SequenceCommit(&context->sequenceState, rasterout::kOpJobSetup);
  return OUTPUT_STATUS_DONE;
}
