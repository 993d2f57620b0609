// setup.h -- the print-mode tables and what job and page setup derive from
// them.  The tables are constant data built at compile time; nothing writes
// them, so sessions share them freely.
#pragma once

#include <cstdint>

struct OutputContext;

namespace rasterout {

// One plane of a print mode: bits 0-15 level count, 16-20 bits per pixel,
// 21 packing flag, 24-31 must be 0.  0 = no such plane.
using PlaneDescriptor = std::uint32_t;

// Entries 0-7: the planes; entry 8: device block index (low 16 bits), 7 = none.
struct PrintModeRow {
  std::uint32_t entry[9];
};

inline constexpr std::int32_t kPrintModeIndexes = 27;
inline constexpr std::int32_t kVariantIndexes = 2;
inline constexpr std::int32_t kLevelIndexes = 5;
inline constexpr std::int32_t kPrintModeEntries = kPrintModeIndexes * kVariantIndexes * kLevelIndexes;  // 270

extern const PrintModeRow printModeTable[kPrintModeEntries];  // at (m * 2 + v) * 5 + l
extern const std::uint8_t colorOrderTable[kPrintModeEntries];  // at v * 135 + l * 27 + m; 0 = no mode
extern const std::uint8_t bandHeightTable[kPrintModeEntries];  // at v * 135 + l * 27 + m; 8 or 16

// The print-mode index 0..26 of a print-mode code; unknown codes give 0.
[[nodiscard]] std::int16_t PrintModeIndexOfCode(std::int16_t printModeCode);

// Variant index 0..1 of a modeVariant field, level index 0..4 of a levelCode.
[[nodiscard]] std::int16_t VariantIndexOf(std::int16_t modeVariant);
[[nodiscard]] std::int16_t LevelIndexOf(std::int16_t levelCode);

// Plain table reads; m in 0..26, v in 0..1, l in 0..4.
[[nodiscard]] const PrintModeRow &PrintModeRowOf(std::int16_t m, std::int16_t v, std::int16_t l);
[[nodiscard]] std::uint8_t ColorOrderCodeOf(std::int16_t m, std::int16_t v, std::int16_t l);
[[nodiscard]] std::uint8_t BandHeightOf(std::int16_t m, std::int16_t v, std::int16_t l);

// Descriptor fields.
constexpr std::int16_t DescriptorBitsPerPixel(PlaneDescriptor d) { return static_cast<std::int16_t>((d >> 16) & 0x1F); }
constexpr std::int32_t DescriptorLevels(PlaneDescriptor d) { return static_cast<std::int32_t>(d & 0xFFFF); }
constexpr bool DescriptorPacked(PlaneDescriptor d) { return ((d >> 21) & 1) != 0; }
constexpr bool DescriptorValid(PlaneDescriptor d) { return d < 0x1000000; }

// The 1600-byte ESC ( U command of device data block 0..6.
[[nodiscard]] const std::uint8_t *DeviceBlock(std::int16_t index);

}  // namespace rasterout
