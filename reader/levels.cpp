/*
 * Turns packed or plain plane bytes into one level per byte. LineLevels does this for both kinds,
 * through a table built at compile time for packed bytes and by shifting for plain ones, after
 * PixelsOfLineBytes has sized the output; UnpackSixLevel runs it and joins the levels in pairs.
 */
#include "reader/levels.h"

namespace rasterout::reader {

namespace {

// The three levels of every six-level byte, worked out once.
struct SixLevelTable {
  std::uint8_t levels[256][3];
  constexpr SixLevelTable() : levels() {
    for (std::int32_t byte = 0; byte < 256; ++byte) {
      const std::int32_t digits = byte & 0x1F;
      // Byte B4 has high parts 1, 0, 1 and the number 20 in its low bits; 20 is 2, 0, 2 in base 3,
      // so the levels are 5, 0, 5.
      const std::int32_t digit[3] = {digits / 9, (digits / 3) % 3, digits % 3};
      for (std::int32_t k = 0; k < 3; ++k) {
        levels[byte][k] = static_cast<std::uint8_t>(3 * ((byte >> (7 - k)) & 1) + digit[k]);
      }
    }
  }
};
constexpr SixLevelTable kSixLevel;

}  // namespace

std::int64_t PixelsOfLineBytes(std::int64_t bytes, const PlaneFacts &coding) {
  if (coding.packed) return bytes * 3;
  return bytes * (8 / coding.bitsPerPixel);
}

void LineLevels(std::span<const std::uint8_t> line, const PlaneFacts &coding,
                std::vector<std::uint8_t> &pixels) {
  pixels.resize(static_cast<std::size_t>(PixelsOfLineBytes(static_cast<std::int64_t>(line.size()), coding)));
  std::uint8_t *out = pixels.data();
  if (coding.packed) {
    for (std::uint8_t byte : line) {
      const std::uint8_t *levels = kSixLevel.levels[byte];
      *out++ = levels[0];
      *out++ = levels[1];
      *out++ = levels[2];
    }
    return;
  }
  const std::int32_t bits = coding.bitsPerPixel;
  const std::int32_t perByte = 8 / bits;
  const std::int32_t mask = (1 << bits) - 1;
  for (std::uint8_t byte : line) {
    // The leftmost pixel comes first: at 2 bits the shifts are 6, 4, 2, 0, so byte 1B gives 0, 1,
    // 2, 3.
    for (std::int32_t k = 0; k < perByte; ++k)
      *out++ = static_cast<std::uint8_t>((byte >> (8 - bits * (k + 1))) & mask);
  }
}

std::vector<std::uint8_t> UnpackSixLevel(std::span<const std::uint8_t> packed) {
  std::vector<std::uint8_t> levels;
  // With packed set, LineLevels does not look at the other facts.
  LineLevels(packed, PlaneFacts{4, 6, true, '?'}, levels);
  if (levels.size() % 2 != 0) levels.push_back(0);
  std::vector<std::uint8_t> bytes(levels.size() / 2);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    bytes[k] = static_cast<std::uint8_t>(levels[2 * k] << 4 | levels[2 * k + 1]);
  }
  return bytes;
}

}  // namespace rasterout::reader
