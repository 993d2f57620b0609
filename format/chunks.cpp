// The chain of output chunks behind a head chunk, the list in which a
// producing call hands it out, and the writers that make room in it.
#include <cstring>

#include "format/format.h"
#include "platform/platform.h"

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

void ReleaseChain(ChunkNode *head) {
  ChunkNode *node = head->next;
  while (node != nullptr) {
    ChunkNode *next = node->next;
    ReleaseBlock(node->base);
    ReleaseBlock(node);
    node = next;
  }
  head->next = nullptr;
}

void RestartChain(ChunkNode *head) {
  // The caller releases every chain it was handed; a chain left by a call
  // that failed with -108 was never handed out, so it goes here.
  ReleaseChain(head);
  head->cursor = head->base;
}

void ListChain(const ChunkNode *head, OutputChunk *entries, ChunkList *list) {
  std::int32_t count = 0;
  for (const ChunkNode *node = head; node != nullptr && count < kChunkArrayEntries; node = node->next) {
    entries[count].data = node->base;
    entries[count].length = static_cast<std::int32_t>(node->cursor - node->base);
    ++count;
  }
  // The first unit of a call always fits the restarted head chunk, so an
  // empty head chunk means the call wrote nothing.
  list->count = entries[0].length == 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(count);
  list->chunks = entries;
}

ChunkNode *WriteColorOrder(std::string_view letters, ChunkNode *node) {
  node = MakeRoom(node, kColorOrderRoom);
  if (node == nullptr) return nullptr;
  node->cursor += WriteColorOrderBytes(letters, node->cursor);
  return node;
}

ChunkNode *WriteSkips(std::int32_t bands, ChunkNode *node) {
  std::int32_t remaining = bands;
  while (remaining > 0) {
    const std::int16_t piece =
        static_cast<std::int16_t>(remaining > kMaxSkipCount ? kMaxSkipCount : remaining);
    node = MakeRoom(node, kSkipCommandBytes);
    if (node == nullptr) return nullptr;
    node->cursor += WriteSkip(piece, node->cursor);
    remaining -= piece;
  }
  return node;
}

namespace {

void StoreLittleEndian32(std::uint8_t *at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

constexpr std::uint8_t kBandDataHead[] = {0x1B, 0x28, 0x4E};  // ESC ( N, then the 32-bit length
constexpr std::uint8_t kBandDataMode = 0x46;                  // the parameter byte after the length
static_assert(sizeof kBandDataHead + 4 + 1 == kBandCommandStartBytes);

}  // namespace

ChunkNode *WriteBandData(const std::uint8_t *const *slots, const std::int16_t *lengths,
                         std::int16_t bandHeight, ChunkNode *node) {
  node = MakeRoom(node, kBandCommandStartBytes);
  if (node == nullptr) return nullptr;
  std::uint8_t *start = node->cursor;
  std::memcpy(start, kBandDataHead, sizeof kBandDataHead);
  start[7] = kBandDataMode;
  std::uint8_t *lengthField = start + sizeof kBandDataHead;
  node->cursor += kBandCommandStartBytes;

  std::uint32_t length = 1;
  bool hasData = false;
  for (std::int16_t slot = 0; slot < bandHeight; ++slot) hasData |= lengths[slot] != 0;
  if (hasData) {
    for (std::int16_t slot = 0; slot < bandHeight; ++slot) {
      const std::int32_t bytes = lengths[slot];
      node = MakeRoom(node, bytes + 1);
      if (node == nullptr) return nullptr;
      std::memcpy(node->cursor, slots[slot], static_cast<std::size_t>(bytes));
      node->cursor[bytes] = kLineTerminator;
      node->cursor += bytes + 1;
      length += static_cast<std::uint32_t>(bytes + 1);
    }
  }
  StoreLittleEndian32(lengthField, length);
  return node;
}

}  // namespace rasterout
