// Band assembly: the band store, the band position and the band flush.
#include <cstring>

#include "page/page.h"
#include "session/session.h"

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
  RestartHeadChunk(context);

  // The header opens the page's first producing call, whichever it is; the
  // restarted head chunk is empty, so it needs no room test.
  if (context->headerPending == 1) {
    ChunkNode &head = context->headChunk;
    head.cursor += WritePageHeader(context, head.cursor);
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

namespace {

void StoreLittleEndian32(std::uint8_t *at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

// One band data command for one plane.  Its fixed start and each line
// record are units of the room rule; the command itself may run on into
// later chunks, so its length is filled in last, where it began.
ChunkNode *WriteBandData(const OutputContext *context, std::int16_t plane, ChunkNode *node) {
  const BandStore &store = context->bandStore[plane];
  node = MakeRoom(node, kBandCommandStartBytes);
  if (node == nullptr) return nullptr;
  std::uint8_t *start = node->cursor;
  start[0] = 0x1B;
  start[1] = 0x28;
  start[2] = 0x4E;
  start[7] = 0x46;
  std::uint8_t *lengthField = start + 3;
  node->cursor += kBandCommandStartBytes;

  std::uint32_t length = 1;
  bool hasData = false;
  for (std::int16_t slot = 0; slot < context->bandHeight; ++slot) hasData |= store.lineLength[slot] != 0;
  if (hasData) {
    for (std::int16_t slot = 0; slot < context->bandHeight; ++slot) {
      const std::int32_t bytes = store.lineLength[slot];
      node = MakeRoom(node, bytes + 1);
      if (node == nullptr) return nullptr;
      std::memcpy(node->cursor, store.lineSlot[slot], static_cast<std::size_t>(bytes));
      node->cursor[bytes] = kLineTerminator;
      node->cursor += bytes + 1;
      length += static_cast<std::uint32_t>(bytes + 1);
    }
  }
  StoreLittleEndian32(lengthField, length);
  return node;
}

}  // namespace

ChunkNode *FlushBand(OutputContext *context, ChunkNode *node) {
  bool inked = false;
  for (const std::uint8_t flag : context->planeHasData) inked |= flag != 0;

  if (!inked) {
    context->blankBands += 1;
  } else {
    // The blank bands before this one go out as one skip, in pieces of at
    // most 0x7FFF bands; the count is cleared only once all are written.
    std::int32_t remaining = context->blankBands;
    while (remaining > 0) {
      const std::int16_t piece =
          static_cast<std::int16_t>(remaining > kMaxSkipCount ? kMaxSkipCount : remaining);
      node = MakeRoom(node, kSkipCommandBytes);
      if (node == nullptr) return nullptr;
      node->cursor += WriteSkip(piece, node->cursor);
      remaining -= piece;
    }
    context->blankBands = 0;

    if (context->colorOrderPending != 0) {
      node = WriteColorOrder(context->colorOrderCode, node);
      if (node == nullptr) return nullptr;
      context->colorOrderPending = 0;
    }
    for (std::int16_t plane = 0; plane < context->planeCount; ++plane) {
      node = WriteBandData(context, plane, node);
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
