// Decoded plane lines back to pixel levels: plain planes by their bits per
// pixel, six-level planes by undoing their packing.  This is the one
// six-level unpacker of the tools and tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reader/stream_reader.h"

namespace rasterout::reader {

// Pixels that a decoded line of the given number of bytes holds: three per
// six-level byte, 8 / bitsPerPixel per plain byte.
std::int64_t PixelsOfLineBytes(std::int64_t bytes, const PlaneFacts &coding);

// Appends the levels of one decoded line to pixels (cleared first), one
// byte per pixel, PixelsOfLineBytes of them.  A six-level byte holds three
// levels: bits 7, 6 and 5 are their high parts (3 or more), the low five
// bits the base-3 number of their digits (level - 3 * high part).
void LineLevels(std::span<const std::uint8_t> line, const PlaneFacts &coding,
                std::vector<std::uint8_t> &pixels);

// Six-level bytes back to the renderer's line bytes of two 4-bit levels:
// each pair of packed bytes gives three line bytes; a last single byte gives
// its three pixels and a 0.
std::vector<std::uint8_t> UnpackSixLevel(std::span<const std::uint8_t> packed);

}  // namespace rasterout::reader
