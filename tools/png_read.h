// Reading PNG images for `rasterout print`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rasterout::tool {

// An 8-bit RGB image, rows top to bottom, three bytes per pixel.
struct RgbImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3

  const std::uint8_t *Row(std::int32_t y) const {
    return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
  }
};

// Reads any PNG that libpng reads (grey, grey + alpha, RGB, RGBA, palette,
// 1 to 16 bits, interlaced or not) as 8-bit RGB; 16-bit samples are cut to
// their high byte and alpha (also a palette's or a tRNS colour's) is
// composed over white paper.  Throws std::runtime_error naming the file and
// the cause when the file is missing, unreadable, not a PNG or corrupt.
RgbImage ReadPng(const std::string &path);

}  // namespace rasterout::tool
