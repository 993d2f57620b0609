// The chain of output chunks behind the session's head chunk, and the list
// in which a producing call hands it out.
#include "platform/platform.h"
#include "session/session.h"

namespace rasterout {

ChunkNode *NewChunk(ChunkNode *node) {
  auto *fresh = static_cast<ChunkNode *>(AllocateZeroed(sizeof(ChunkNode)));
  node->next = fresh;
  if (fresh == nullptr) return nullptr;
  fresh->base = static_cast<std::uint8_t *>(AllocateZeroed(kChunkBytes));
  if (fresh->base == nullptr) return nullptr;
  fresh->next = nullptr;
  fresh->cursor = fresh->base;
  return fresh;
}

ChunkNode *MakeRoom(ChunkNode *node, std::int32_t n) {
  // At least one byte of a chunk always stays free: a chunk holds at most
  // kChunkBytes - 1 bytes.
  const std::int64_t used = node->cursor - node->base;
  if (used + n >= kChunkBytes) return NewChunk(node);
  return node;
}

void ReleaseChain(OutputContext *context) {
  ChunkNode *node = context->headChunk.next;
  while (node != nullptr) {
    ChunkNode *next = node->next;
    ReleaseBlock(node->base);
    ReleaseBlock(node);
    node = next;
  }
  context->headChunk.next = nullptr;
}

void RestartHeadChunk(OutputContext *context) {
  // The caller releases every chain it was handed; a chain left by a call
  // that failed with -108 was never handed out, so it goes here.
  ReleaseChain(context);
  context->headChunk.cursor = context->headChunk.base;
}

void BuildChunkList(OutputContext *context) {
  ChunkList *list = context->outputResult->list;
  OutputChunk *entries = context->chunkArray;
  std::int32_t count = 0;
  for (const ChunkNode *node = &context->headChunk; node != nullptr && count < kChunkArrayEntries;
       node = node->next) {
    entries[count].data = node->base;
    entries[count].length = static_cast<std::int32_t>(node->cursor - node->base);
    ++count;
  }
  // The first unit of a call always fits the restarted head chunk, so an
  // empty head chunk means the call wrote nothing.
  list->count = entries[0].length == 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(count);
  list->chunks = entries;
}

ChunkNode *WriteColorOrder(std::int16_t code, ChunkNode *node) {
  node = MakeRoom(node, kColorOrderRoom);
  if (node == nullptr) return nullptr;
  node->cursor += WriteColorOrderBytes(code, node->cursor);
  return node;
}

}  // namespace rasterout
