#include "pack.h"

#include <cstring>

namespace rasterout::render {

std::size_t PackedLineBytes(std::int32_t width, std::int32_t bitsPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

void PackLevels(const std::uint8_t *levels, std::int32_t width, std::int32_t bitsPerPixel,
                std::uint8_t *out) {
  const std::size_t bytes = PackedLineBytes(width, bitsPerPixel);
  std::memset(out, 0, bytes);
  const std::int32_t perByte = 8 / bitsPerPixel;
  const std::uint32_t mask = (1u << bitsPerPixel) - 1u;
  for (std::int32_t x = 0; x < width; ++x) {
    const std::int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
    out[x / perByte] = static_cast<std::uint8_t>(out[x / perByte] | ((levels[x] & mask) << shift));
  }
}

}  // namespace rasterout::render
