// format.h -- the printer command writers, the device data blocks and the
// chain of output chunks that holds a producing call's share of the command
// stream.  This layer knows the stream's bytes and nothing of a session: it
// takes the values it needs (a band height, a device block, a chain).
//
// Every command is 1B 28 + letter + length + parameters.  Lengths are
// little-endian (16-bit, 32-bit for band data); the one number inside a
// parameter, the skip count, is big-endian.
#pragma once

#include <cstdint>
#include <string_view>

#include "raster/raster.h"
#include "rasterout.h"

namespace rasterout {

// ---- Line slots ---------------------------------------------------------------

// A band holds kBandSlots line slots per plane.  A slot must hold the
// longest encoded plane line.  A 32767-pixel line at 4 bits per pixel is
// 16384 bytes; encoded at its worst it is the two edge bytes as records of
// two bytes each and the 16382 bytes between them as literal records.  (A
// six-level line packs to two thirds of that.)  Slots are sized for that
// bound, rounded up, so that no line is ever cut or dropped.
inline constexpr std::int16_t kBandSlots = 16;
inline constexpr std::int32_t kLongestLineBytes = 16384;
inline constexpr std::int32_t kLongestEncodedLine = 2 + CompressRunsBound(kLongestLineBytes - 2) + 2;
inline constexpr std::int32_t kLineSlotBytes = 16640;
static_assert(kLongestEncodedLine <= kLineSlotBytes);
static_assert(kLineSlotBytes <= INT16_MAX, "slot lengths are signed 16-bit");

// ---- Chunk chain -----------------------------------------------------------

inline constexpr std::int32_t kChunkBytes = 0x22000;

// One link of the chain: a kChunkBytes buffer and its fill.
struct ChunkNode {
  std::uint8_t *base;    // the chunk's buffer (null only after a failed NewChunk)
  std::uint8_t *cursor;  // next free byte; cursor - base bytes are used
  ChunkNode *next;       // following chunk, or null
};

// Appends a fresh chunk behind `node` (the last of the chain) and returns
// it, or null when memory ran out.  A node whose buffer could not be had
// stays linked with a null base, so that ReleaseChain finds it.
[[nodiscard]] ChunkNode *NewChunk(ChunkNode *node);

// The room rule: a unit of n bytes goes into `node` when used + n stays
// below kChunkBytes, else into a new chunk.  Returns the node to write the
// unit into, or null when the new chunk could not be allocated.
[[nodiscard]] ChunkNode *MakeRoom(ChunkNode *node, std::int32_t n);

// Releases every chunk behind `head` (buffers first, then nodes) and
// clears head->next.  The head chunk's own buffer stays.
void ReleaseChain(ChunkNode *head);

// Starts a call's output: releases whatever an earlier call left chained
// (a call that failed is never released by the caller), then cursor = base.
void RestartChain(ChunkNode *head);

// Lists the chain from `head` in `entries` (kChunkArrayEntries of them) and
// sets the list's count (0 when the call wrote nothing) and chunks.  Never
// writes past kChunkArrayEntries.
void ListChain(const ChunkNode *head, OutputChunk *entries, ChunkList *list);

// ---- Command writers -------------------------------------------------------
// Each writes one command at `out` and returns the bytes written; none makes
// a room test unless it says so.

inline constexpr std::int16_t kMaxSkipCount = 0x7FFF;
inline constexpr std::int16_t kSkipCommandBytes = 7;
inline constexpr std::int16_t kPageOptionBytes = 7;
inline constexpr std::int16_t kColorOrderRoom = 13;  // room test for either variant
inline constexpr std::int16_t kBandCommandStartBytes = 8;
inline constexpr std::int16_t kPageHeaderBytes = 18;
inline constexpr std::int16_t kDeviceBlockBytes = 1600;
inline constexpr std::int16_t kNoPageOption = 10;
inline constexpr std::int32_t kDeviceBlocks = 7;
inline constexpr std::int32_t kDeviceBlockPayloadBytes = 1595;
inline constexpr std::uint8_t kLineTerminator = 0x80;

// ESC ( e with a band count 1..0x7FFF (big-endian); nothing for count <= 0.
// Returns 7 or 0.  Longer skips are split by WriteSkips.
[[nodiscard]] std::int16_t WriteSkip(std::int16_t count, std::uint8_t *out);

// `bands` blank bands as skip commands, each a unit of the room rule:
// pieces of 0x7FFF while more than 0x7FFF remain, then the rest; nothing
// for bands <= 0.  Returns the node written to, or null when a new chunk
// was needed and could not be had.
[[nodiscard]] ChunkNode *WriteSkips(std::int32_t bands, ChunkNode *node);

// ESC ( r: 62 01 for code 1, 62 03 for code 2, 62 00 otherwise.  Returns 7.
// The caller leaves it out for kNoPageOption.
[[nodiscard]] std::int16_t WritePageOption(std::int16_t optionCode, std::uint8_t *out);

// ESC ( I, ESC ( J (band height), ESC ( m and, when `deviceBlock` is not
// null, that 1600-byte device data block (from DeviceBlock).  Returns 18 or
// 1618.
[[nodiscard]] std::int16_t WritePageHeader(std::int16_t bandHeight, const std::uint8_t *deviceBlock,
                                           std::uint8_t *out);

// The 1600-byte ESC ( U command of device data block 0..6: 1B 28 55 3B 06
// and the block's payload.  The caller passes 0..6 only.
[[nodiscard]] const std::uint8_t *DeviceBlock(std::int16_t index);

// ESC ( L with one letter per plane (4 or 8 of them) at `out`; returns 9 or
// 13 (0 for no letters, which job setup never leaves).
[[nodiscard]] std::int16_t WriteColorOrderBytes(std::string_view letters, std::uint8_t *out);

// Room test of 13 bytes, then the colour order.  Returns the node written
// to, or null when a new chunk was needed and could not be had.
[[nodiscard]] ChunkNode *WriteColorOrder(std::string_view letters, ChunkNode *node);

// One band data command ESC ( N for one plane: its 8-byte start, then, when
// any of the band's `bandHeight` slots holds a line, every slot's bytes
// (lengths[j] of slots[j]) and a terminator.  The start and each line record
// are units of the room rule; the command may run on into later chunks, so
// its 32-bit length is filled in last, where it began.  Returns the node
// written to, or null on allocation failure.
[[nodiscard]] ChunkNode *WriteBandData(const std::uint8_t *const *slots, const std::int16_t *lengths,
                                       std::int16_t bandHeight, ChunkNode *node);

// ---- Chunk array bound -----------------------------------------------------
// One producing call writes at most a page header with its option and two
// inked bands (the band it leaves and the band its line fills).  An inked
// band is its skips (at most 2^29 blank bands lie between two inked bands,
// since line numbers are 32-bit and bands at least 8 lines), the colour
// order and, per plane, the command start and one record per line slot.
// Every chunk but the last is left only when a unit did not fit, so it
// holds at least kChunkBytes - (largest unit) bytes.

inline constexpr std::int64_t kLargestUnit = kLineSlotBytes + 1;  // a full line slot and its terminator
inline constexpr std::int64_t kMostSkipBytes =
    ((std::int64_t{1} << 29) / kMaxSkipCount + 1) * kSkipCommandBytes;
inline constexpr std::int64_t kMostBandBytes =
    kMostSkipBytes + kColorOrderRoom +
    RASTEROUT_MAX_PLANES * (kBandCommandStartBytes + kBandSlots * kLargestUnit);
inline constexpr std::int64_t kMostCallBytes =
    kPageHeaderBytes + kDeviceBlockBytes + kPageOptionBytes + 2 * kMostBandBytes;
inline constexpr std::int32_t kChunkArrayEntries =
    static_cast<std::int32_t>(kMostCallBytes / (kChunkBytes - kLargestUnit) + 2);
static_assert(kChunkArrayEntries > 9 && kChunkArrayEntries < 64);

}  // namespace rasterout
