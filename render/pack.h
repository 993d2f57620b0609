// Packing halftoned levels into the plane lines the module takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rasterout::render {

// Bytes of a packed line of `width` pixels at `bitsPerPixel` (1, 2 or 4).
std::size_t PackedLineBytes(std::int32_t width, std::int32_t bitsPerPixel);

// Packs levels into pixels of `bitsPerPixel` bits (1, 2 or 4), the leftmost
// pixel in a byte's most significant bits; the unused low bits of the last
// byte are 0.  Levels above the field's range are cut to its low bits.
// Writes exactly PackedLineBytes(width, bitsPerPixel) bytes.
void PackLevels(const std::uint8_t *levels, std::int32_t width, std::int32_t bitsPerPixel, std::uint8_t *out);

}  // namespace rasterout::render
