// Opening and closing a session.
#include "engine/session.h"

#include <cstring>

#include "platform/platform.h"

namespace rasterout {
namespace {

// Releases what OutputOpen allocated, newest first, then the context.  Each
// pointer may still be null when open failed part way.
void ReleaseOpenRecords(OutputContext *context) {
  ReleaseBlock(context->sequenceState);
  ReleaseBlock(context->chunkArray);
  if (context->outputResult != nullptr) {
    ReleaseBlock(context->outputResult->singleChunk);
    ReleaseBlock(context->outputResult->list);
    ReleaseBlock(context->outputResult);
  }
  ReleaseBlock(context->streamBuffer);
  ReleaseBlock(context);
}

}  // namespace

std::int32_t OpenSession(OutputHandle *handle) {
  if (handle == nullptr) return OUTPUT_STATUS_NOT_OPENED;
  *handle = nullptr;

  auto *context = static_cast<OutputContext *>(AllocateZeroed(sizeof(OutputContext)));
  if (context == nullptr) return OUTPUT_STATUS_NOT_OPENED;
  // Asked once a session: the library keeps no state of its own.
  context->codePath = static_cast<std::uint8_t>(FastestCodePath());

  bool complete = false;
  do {
    context->streamBuffer = static_cast<std::uint8_t *>(AllocateZeroed(kStreamBufferBytes));
    if (context->streamBuffer == nullptr) break;
    context->streamCursor = context->streamBuffer;
    context->outputResult = static_cast<OutputResult *>(AllocateZeroed(sizeof(OutputResult)));
    if (context->outputResult == nullptr) break;
    context->outputResult->list = static_cast<ChunkList *>(AllocateZeroed(sizeof(ChunkList)));
    if (context->outputResult->list == nullptr) break;
    context->outputResult->singleChunk = static_cast<OutputChunk *>(AllocateZeroed(sizeof(OutputChunk)));
    if (context->outputResult->singleChunk == nullptr) break;
    // Sized for the most chunks one producing call can fill, so that every
    // chunk of a call is handed out.
    context->chunkArray = static_cast<OutputChunk *>(
        AllocateZeroed(sizeof(OutputChunk) * static_cast<std::size_t>(kChunkArrayEntries)));
    if (context->chunkArray == nullptr) break;
    context->sequenceState = static_cast<SequenceState *>(AllocateZeroed(sizeof(SequenceState)));
    if (context->sequenceState == nullptr) break;
    complete = true;
  } while (false);

  if (!complete) {
    ReleaseOpenRecords(context);
    return OUTPUT_STATUS_NOT_OPENED;
  }

  context->sequenceState->state = kInitialStateA;
  context->sequenceState->table = 0;
  context->interfaceLevel = 0;
  *handle = context;
  return OUTPUT_STATUS_OPENED;
}

void CloseSession(OutputContext *context) {
  ReleaseBlock(context->sequenceState);
  context->sequenceState = nullptr;
  ReleaseBlock(context->encodeBuffer);
  context->encodeBuffer = nullptr;
  ReleaseBlock(context->chunkArray);
  context->chunkArray = nullptr;
  if (context->outputResult != nullptr) {
    ReleaseBlock(context->outputResult->singleChunk);
    context->outputResult->singleChunk = nullptr;
    ReleaseBlock(context->outputResult->list);
    context->outputResult->list = nullptr;
    ReleaseBlock(context->outputResult);
    context->outputResult = nullptr;
  }
  ReleaseBlock(context->streamBuffer);
  context->streamBuffer = nullptr;
  // Output that the caller never released, or that a failed call chained
  // and never handed out, goes with the session.
  ReleaseChain(&context->headChunk);
  if (context->bandHeight != 0) {
    ReleaseBlock(context->headChunk.base);
    context->headChunk.base = nullptr;
  }
  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    ReleaseBlock(context->bandStore[plane].buffer);
    context->bandStore[plane].buffer = nullptr;
  }
  ReleaseBlock(context);
}

}  // namespace rasterout
