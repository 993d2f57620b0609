// The seven device data blocks that page headers carry.  Each is a complete
// ESC ( U command, copied into the stream byte for byte.
//
// The payloads belong to the printer family.  A build configured with
// RASTEROUT_DEVICE_BLOCK_DIR embeds them from seven files (see
// cmake/DeviceBlocks.cmake); any other build carries placeholders: byte j of
// the payload of block b is (b * 0x20 + j) mod 256, so that every block is
// recognisable and no two are alike.
#include <cassert>
#include <cstdint>

#include "format/format.h"

#if defined(RASTEROUT_DEVICE_BLOCKS_FROM_FILES)
#include "device_block_payloads.inc"  // generated: kFilePayloads[7][1595]
#endif

namespace rasterout {
namespace {

inline constexpr std::uint8_t kBlockHead[] = {0x1B, 0x28, 0x55, 0x3B, 0x06};  // ESC ( U, length 1595
static_assert(sizeof kBlockHead + kDeviceBlockPayloadBytes == kDeviceBlockBytes);
static_assert(kDeviceBlockPayloadBytes == 0x063B, "the length field above");

constexpr std::uint8_t PayloadByte(std::int32_t block, std::int32_t j) {
#if defined(RASTEROUT_DEVICE_BLOCKS_FROM_FILES)
  return kFilePayloads[block][j];
#else
  return static_cast<std::uint8_t>((block * 0x20 + j) & 0xFF);
#endif
}

struct Blocks {
  std::uint8_t bytes[kDeviceBlocks][kDeviceBlockBytes];
};

constexpr Blocks BuildBlocks() {
  Blocks blocks{};
  for (std::int32_t b = 0; b < kDeviceBlocks; ++b) {
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(sizeof kBlockHead); ++j)
      blocks.bytes[b][j] = kBlockHead[j];
    for (std::int32_t j = 0; j < kDeviceBlockPayloadBytes; ++j) {
      blocks.bytes[b][static_cast<std::int32_t>(sizeof kBlockHead) + j] = PayloadByte(b, j);
    }
  }
  return blocks;
}

constexpr Blocks kBlocks = BuildBlocks();

}  // namespace

const std::uint8_t *DeviceBlock(std::int16_t index) {
  assert(index >= 0 && index < kDeviceBlocks);
  return kBlocks.bytes[index];
}

}  // namespace rasterout
