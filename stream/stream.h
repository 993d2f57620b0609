// stream.h -- the printer command writers and the chain of output chunks
// that holds a producing call's share of the command stream.
//
// Every command is 1B 28 + letter + length + parameters.  Lengths are
// little-endian (16-bit, 32-bit for band data); the one number inside a
// parameter, the skip count, is big-endian.
#pragma once

#include <cstdint>

#include "rasterout.h"

struct OutputContext;

namespace rasterout {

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

// Releases every chunk behind headChunk (buffers first, then nodes) and
// clears headChunk.next.  The head chunk's own buffer stays.
void ReleaseChain(OutputContext *context);

// Starts a call's output: releases whatever an earlier call left chained
// (a call that failed is never released by the caller), then cursor = base.
void RestartHeadChunk(OutputContext *context);

// Lists the chain in chunkArray and sets the list's count (0 when the call
// wrote nothing) and chunks.  Never writes past kChunkArrayEntries.
void BuildChunkList(OutputContext *context);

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
inline constexpr std::uint8_t kLineTerminator = 0x80;

// ESC ( e with a band count 1..0x7FFF (big-endian); nothing for count <= 0.
// Returns 7 or 0.  Longer skips are split by the caller (SkipPieces).
[[nodiscard]] std::int16_t WriteSkip(std::int16_t count, std::uint8_t *out);

// Skip commands needed for `bands` blank bands: pieces of 0x7FFF while more
// than 0x7FFF remain, then the rest.  0 for bands <= 0.
[[nodiscard]] std::int32_t SkipPieces(std::int32_t bands);

// ESC ( r: 62 01 for code 1, 62 03 for code 2, 62 00 otherwise.  Returns 7.
// The caller leaves it out for kNoPageOption.
[[nodiscard]] std::int16_t WritePageOption(std::int16_t optionCode, std::uint8_t *out);

// ESC ( I, ESC ( J (band height), ESC ( m and, when the job's print mode has
// one, the 1600-byte device data block.  Returns 18 or 1618.
[[nodiscard]] std::int16_t WritePageHeader(const OutputContext *context, std::uint8_t *out);

// ESC ( L bytes for colour-order code 7 ("CMYk") or 12 ("CMYcmkHL") at
// `out`; returns 9 or 13 (0 for another code, which job setup never sets).
[[nodiscard]] std::int16_t WriteColorOrderBytes(std::int16_t code, std::uint8_t *out);

// Room test of 13 bytes, then the colour order.  Returns the node written
// to, or null when a new chunk was needed and could not be had.
[[nodiscard]] ChunkNode *WriteColorOrder(std::int16_t code, ChunkNode *node);

// ---- Chunk array bound -----------------------------------------------------
// One producing call writes at most a page header with its option and two
// inked bands (the band it leaves and the band its line fills).  An inked
// band is its skips (at most 2^29 blank bands lie between two inked bands,
// since line numbers are 32-bit and bands at least 8 lines), the colour
// order and, per plane, the command start and one record per line slot.
// Every chunk but the last is left only when a unit did not fit, so it
// holds at least kChunkBytes - (largest unit) bytes.

inline constexpr std::int64_t kLargestUnit = 16640 + 1;  // a full line slot and its terminator
inline constexpr std::int64_t kMostSkipBytes =
    ((std::int64_t{1} << 29) / kMaxSkipCount + 1) * kSkipCommandBytes;
inline constexpr std::int64_t kMostBandBytes =
    kMostSkipBytes + kColorOrderRoom + RASTEROUT_MAX_PLANES * (kBandCommandStartBytes + 16 * kLargestUnit);
inline constexpr std::int64_t kMostCallBytes =
    kPageHeaderBytes + kDeviceBlockBytes + kPageOptionBytes + 2 * kMostBandBytes;
inline constexpr std::int32_t kChunkArrayEntries =
    static_cast<std::int32_t>(kMostCallBytes / (kChunkBytes - kLargestUnit) + 2);
static_assert(kChunkArrayEntries > 9 && kChunkArrayEntries < 64);

}  // namespace rasterout
