// Band assembly: the band store, the band position and the band flush.
#include "engine/bands.h"

#include <cstring>

#include "engine/session.h"

namespace rasterout {

void StartBandOutput(OutputContext *context) {
  // The slots depend on the band buffer alone and are only ever set here,
  // all together: once the first slot is the buffer's start, all are
  // right, and a call does not set them again until job setup replaces the
  // buffer.
  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    BandStore &store = context->bandStore[plane];
    if (store.lineSlot[0] == store.buffer) continue;
    for (std::int16_t slot = 0; slot < kBandSlots; ++slot) {
      store.lineSlot[slot] = store.buffer + static_cast<std::ptrdiff_t>(slot) * kLineSlotBytes;
    }
  }
  RestartChain(&context->headChunk);

  // The header opens the page's first producing call, whichever it is; the
  // restarted head chunk is empty, so it needs no room test.
  if (context->headerPending == 1) {
    ChunkNode &head = context->headChunk;
    const std::uint8_t *block =
        context->deviceBlockIndex == kNoDeviceBlock ? nullptr : DeviceBlock(context->deviceBlockIndex);
    head.cursor += WritePageHeader(context->bandHeight, block, head.cursor);
    context->headerPending = 0;
    if (context->pageOptionCode != kNoPageOption) {
      head.cursor += WritePageOption(context->pageOptionCode, head.cursor);
    }
  }
}

ChunkNode *AdvanceBands(OutputContext *context, ChunkNode *node, std::int64_t delta) {
  if (delta <= 1) return node;
  const std::int64_t height = context->bandHeight;
  // The line last stored advanced bandLine already, so delta - 1 slots are
  // still to be passed.
  std::int64_t position = context->bandLine + delta - 1;
  if (position >= height) {
    // The current band is written (or counted); every further band passed
    // is empty and only counted, so those are counted in one step: a jump
    // over many bands costs what a short one does.
    node = FlushBand(context, node);
    if (node == nullptr) return nullptr;
    position -= height;
    const std::int64_t emptyBands = position / height;
    context->blankBands = static_cast<std::int32_t>(context->blankBands + emptyBands);
    position -= emptyBands * height;
  }
  context->bandLine = static_cast<std::int16_t>(position);
  return node;
}

ChunkNode *FlushBand(OutputContext *context, ChunkNode *node) {
  bool inked = false;
  for (const std::uint8_t flag : context->planeHasData) inked |= flag != 0;

  if (!inked) {
    context->blankBands += 1;
  } else {
    // The blank bands before this one go out as one skip, in pieces; the
    // count is cleared only once all are written.
    node = WriteSkips(context->blankBands, node);
    if (node == nullptr) return nullptr;
    context->blankBands = 0;

    if (context->colorOrderPending != 0) {
      node = WriteColorOrder(ColorOrderLetters(context->colorOrderCode), node);
      if (node == nullptr) return nullptr;
      context->colorOrderPending = 0;
    }
    for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
      const BandStore &store = context->bandStore[plane];
      node = WriteBandData(store.lineSlot, store.lineLength, context->bandHeight, node);
      if (node == nullptr) return nullptr;
    }
  }

  std::memset(context->planeHasData, 0, sizeof(context->planeHasData));
  for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
    for (std::int16_t slot = 0; slot < context->bandHeight; ++slot)
      context->bandStore[plane].lineLength[slot] = 0;
  }
  context->bandLine = 0;
  return node;
}

}  // namespace rasterout
