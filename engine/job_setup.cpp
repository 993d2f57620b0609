// Job setup: selects the print mode and allocates the job's buffers.
#include <cstring>

#include "engine/session.h"
#include "modes/print_modes.h"
#include "platform/platform.h"

namespace rasterout {
namespace {

// A job setup that failed in sequence A may be tried again, and the new try
// may pick another print mode with fewer planes.  Close releases only the
// band buffers below planeCount, so whatever the failed try allocated is
// released here first, before anything is allocated anew.
void ReleaseFailedJobBuffers(OutputContext *context) {
  ReleaseBlock(context->encodeBuffer);
  context->encodeBuffer = nullptr;
  for (BandStore &store : context->bandStore) {
    ReleaseBlock(store.buffer);
    store.buffer = nullptr;
  }
  ReleaseBlock(context->headChunk.base);
  context->headChunk.base = nullptr;
  context->headChunk.cursor = nullptr;
}

}  // namespace

bool SetUpJob(OutputContext *context, const PrintParams *params, std::uint16_t version) {
  // A failure returns 0 without the commit: page setup is then refused,
  // and in sequence A job setup may be tried again.
  if (version != OUTPUT_PARAMS_VERSION) return false;

  std::memcpy(&context->printParams, params, sizeof(PrintParams));
  context->printParams.paramsVersion = version;
  context->interfaceLevel = kInterfaceLevel;

  ReleaseFailedJobBuffers(context);
  context->encodeBuffer = static_cast<std::uint8_t *>(AllocateZeroed(kEncodeBufferBytes));
  if (context->encodeBuffer == nullptr) return false;

  // The session's chunk list reads as one entry from here until the first
  // producing call lists its own chain.
  context->outputResult->list->count = 1;

  // The fields are taken in the resolver's order up to its first failed
  // check, so that a refused mode leaves exactly what that check reached.
  const PrintParams &job = context->printParams;
  const ResolvedMode mode = ResolvePrintMode({params->printModeCode, params->modeVariant, params->levelCode,
                                              job.resolutionA, job.resolutionB, job.formFeedMode});
  context->bandHeight = mode.bandHeight;
  if (mode.problem == ModeProblem::kInvalidDescriptor) return false;
  context->planeCount = mode.planeCount;
  if (mode.problem == ModeProblem::kNoPlanes) return false;
  context->colorOrderCode = mode.colorOrderCode;
  if (mode.problem == ModeProblem::kNoColorOrder) return false;
  context->bitsPerPixel = mode.bitsPerPixel;
  if (mode.problem != ModeProblem::kNone) return false;
  std::memcpy(context->planeEncoding, mode.planeEncoding, sizeof context->planeEncoding);
  context->deviceBlockIndex = mode.deviceBlockIndex;

  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    BandStore &store = context->bandStore[plane];
    store.buffer = static_cast<std::uint8_t *>(AllocateZeroed(kBandBufferBytes));
    if (store.buffer == nullptr) return false;
    std::memset(store.lineLength, 0, sizeof store.lineLength);
  }
  context->headChunk.base = static_cast<std::uint8_t *>(AllocateZeroed(kChunkBytes));
  if (context->headChunk.base == nullptr) return false;
  context->headChunk.cursor = context->headChunk.base;

  return true;
}

}  // namespace rasterout
