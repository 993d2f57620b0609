// setup.h -- the device data blocks that page headers carry.
#pragma once

#include <cstdint>

#include "modes/print_modes.h"

namespace rasterout {

// ---- Device data blocks -----------------------------------------------------

inline constexpr std::int32_t kDeviceBlocks = 7;
inline constexpr std::int32_t kDeviceBlockPayloadBytes = 1595;

// The 1600-byte ESC ( U command of device data block 0..6: 1B 28 55 3B 06
// and the block's payload.  The caller passes 0..6 only.
[[nodiscard]] const std::uint8_t *DeviceBlock(std::int16_t index);

}  // namespace rasterout
