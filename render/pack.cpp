/*
 * Packs one level per byte into fields of 1, 2 or 4 bits. Full bytes come from a loop for each
 * field width, and a partly filled last byte is built separately, so no level beyond `width` is
 * read.
 */
#include "pack.h"

namespace rasterout::render {

// Rounds up to whole bytes: 10 pixels at 2 bits are 20 bits, and (20 + 7) / 8 gives 3. Widening
// first keeps the product from overflowing 32 bits.
std::size_t PackedLineBytes(std::int32_t width, std::int32_t bitsPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

void PackLevels(const std::uint8_t *levels, std::int32_t width, std::int32_t bitsPerPixel,
                std::uint8_t *out) {
  const auto n = static_cast<std::size_t>(width);
  const std::size_t bytes = PackedLineBytes(width, bitsPerPixel);
  const auto perByte = static_cast<std::size_t>(8 / bitsPerPixel);
  const std::size_t whole = n / perByte;  // bytes with every pixel present
  // One loop per coding, each simple enough for the compiler to vectorise.
  switch (bitsPerPixel) {
    case 4:
      for (std::size_t i = 0; i < whole; ++i)
        out[i] = static_cast<std::uint8_t>((levels[2 * i] & 15) << 4 | (levels[2 * i + 1] & 15));
      break;
    case 2:
      for (std::size_t i = 0; i < whole; ++i) {
        const std::uint8_t *l = levels + 4 * i;
        out[i] = static_cast<std::uint8_t>((l[0] & 3) << 6 | (l[1] & 3) << 4 | (l[2] & 3) << 2 | (l[3] & 3));
      }
      break;
    default:
      for (std::size_t i = 0; i < whole; ++i) {
        const std::uint8_t *l = levels + 8 * i;
        out[i] =
            static_cast<std::uint8_t>((l[0] & 1) << 7 | (l[1] & 1) << 6 | (l[2] & 1) << 5 | (l[3] & 1) << 4 |
                                      (l[4] & 1) << 3 | (l[5] & 1) << 2 | (l[6] & 1) << 1 | (l[7] & 1));
      }
      break;
  }
  // With 10 pixels at 2 bits, two bytes are whole; here pixels 8 and 9 go to bits 7-6 and 5-4, and
  // the rest stay 0.
  if (whole < bytes) {
    const auto bits = static_cast<std::uint32_t>(bitsPerPixel);
    const std::uint32_t mask = (1u << bits) - 1u;
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < perByte; ++k) {
      const std::size_t x = whole * perByte + k;
      const std::uint32_t level = x < n ? levels[x] & mask : 0u;
      last |= level << (8 - bits * (static_cast<std::uint32_t>(k) + 1));
    }
    out[whole] = static_cast<std::uint8_t>(last);
  }
}

}  // namespace rasterout::render
