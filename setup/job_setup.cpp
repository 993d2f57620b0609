// Job setup: fixes the session's call sequence, selects the print mode and
// allocates the job's buffers.
#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "setup/setup.h"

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

  context->outputResult->list->count = 1;
  context->bandHeight = 8;

  const std::int16_t m = rasterout::PrintModeIndexOfCode(params->printModeCode);
  const std::int16_t v = rasterout::VariantIndexOf(params->modeVariant);
  const std::int16_t l = rasterout::LevelIndexOf(params->levelCode);

  // Band height: the table, then 8 for form-feed pages or 300 dpi, then 16
  // for 1200 x 1200; the sixteen-level rule of the encodings comes last.
  const PrintParams &job = context->printParams;
  context->bandHeight = rasterout::BandHeightOf(m, v, l);
  if (job.formFeedMode == 1 || job.resolutionA == 300) context->bandHeight = 8;
  if (job.resolutionA == 1200 && job.resolutionB == 1200) context->bandHeight = 16;

  const rasterout::PrintModeRow &row = rasterout::PrintModeRowOf(m, v, l);
  std::int16_t planes = 0;
  for (std::int32_t k = 0; k < RASTEROUT_MAX_PLANES; ++k) {
    if (!rasterout::DescriptorValid(row.entry[k])) return OUTPUT_STATUS_DONE;
    if (row.entry[k] != 0) ++planes;
  }
  context->planeCount = planes;
  if (planes == 0) return OUTPUT_STATUS_DONE;

  context->colorOrderCode = rasterout::ColorOrderCodeOf(m, v, l);
  if (context->colorOrderCode == 0) return OUTPUT_STATUS_DONE;

  context->bitsPerPixel = rasterout::DescriptorBitsPerPixel(row.entry[0]);
  if (context->bitsPerPixel != 1 && context->bitsPerPixel != 2 && context->bitsPerPixel != 4) {
    return OUTPUT_STATUS_DONE;
  }

  for (std::int32_t k = 0; k < RASTEROUT_MAX_PLANES; ++k) {
    const rasterout::PlaneDescriptor d = row.entry[k];
    if (rasterout::DescriptorPacked(d) && rasterout::DescriptorBitsPerPixel(d) == 4 &&
        rasterout::DescriptorLevels(d) == 6) {
      context->planeEncoding[k] = rasterout::kEncodingSixLevel;
    } else {
      context->planeEncoding[k] = rasterout::kEncodingPlain;
      if (rasterout::DescriptorLevels(d) == 16) context->bandHeight = 8;
    }
  }

  context->deviceBlockIndex = static_cast<std::int16_t>(row.entry[8] & 0xFFFF);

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
