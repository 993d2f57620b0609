/*
 * Draws pictures row by row, so even the tallest needs memory for a single row of pixels. A
 * callback fills one RGB buffer, which goes to libpng before the next call reuses it. The file,
 * the libpng structs and the buffer belong to the outer writer, which cleans up and throws on
 * failure. Pixels depend only on their position, so repeated runs draw the same picture.
 */
#include "bench_images.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace rasterout::bench {

namespace {

using RowFn = std::function<void(std::int32_t y, std::uint8_t *rgb)>;

bool WriteRows(png_structp png, png_infop info, std::FILE *file, std::int32_t width, std::int32_t height,
               const RowFn &row, std::vector<std::uint8_t> &buffer) {
  // libpng reports an error by jumping back here, past any destructors on the way, so nothing that
  // needs cleanup is created below.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::int32_t y = 0; y < height; ++y) {
    row(y, buffer.data());
    png_write_row(png, buffer.data());
  }
  png_write_end(png, nullptr);
  return true;
}

void Write(const std::string &path, std::int32_t width, std::int32_t height, const RowFn &row) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(path + ": cannot create");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(width) * 3);
  const bool written = info != nullptr && WriteRows(png, info, file, width, height, row, buffer);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may fail to reach the disk as late as fclose, so its result decides success
  // too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    throw std::runtime_error(path + ": cannot write the PNG");
  }
}

std::uint8_t Clamp(double value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

}  // namespace

void WriteBanner(const std::string &path) {
  Write(path, 2000, 300000, [](std::int32_t, std::uint8_t *rgb) {
    for (std::size_t i = 0; i < 2000 * 3; ++i) rgb[i] = 255;
  });
}

void WritePhoto(const std::string &path) {
  constexpr std::int32_t kWidth = 2480, kHeight = 3508;
  Write(path, kWidth, kHeight, [](std::int32_t y, std::uint8_t *rgb) {
    // Each row seeds its own noise; y + 1 keeps row 0 from starting at zero.
    std::uint32_t noise = 0x9E3779B9u * static_cast<std::uint32_t>(y + 1);
    for (std::int32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // The top byte, 0 to 255, becomes grain from -8 to +8.
      const double grain = static_cast<double>(noise >> 24) / 255.0 * 16.0 - 8.0;
      const double fx = x / static_cast<double>(kWidth), fy = y / static_cast<double>(kHeight);
      // A sky, a sun, hills, and a sharp-edged building in front.
      double r = 120 + 90 * fy, g = 160 + 60 * fy, b = 235 - 40 * fy;
      const double sun = std::hypot(fx - 0.72, fy - 0.2);
      if (sun < 0.08) r = 255, g = 240 - 300 * sun, b = 150;
      if (fy > 0.55 + 0.08 * std::sin(fx * 9.0)) {
        r = 60 + 50 * std::sin(fx * 23.0 + fy * 7.0), g = 130 + 40 * std::cos(fx * 11.0), b = 50 + 20 * fy;
      }
      // Drawn last, so it covers sky and hills. Windows fill every other 60 x 90 cell: x = 360, y
      // = 1260 gives cells 6 and 14, both even, hence a window.
      if (fx > 0.12 && fx < 0.38 && fy > 0.35 && fy < 0.95) {
        const bool window = (x / 60) % 2 == 0 && (y / 90) % 2 == 0;
        r = window ? 240 : 90, g = window ? 220 : 70, b = window ? 120 : 80;
      }
      rgb[3 * x] = Clamp(r + grain);
      rgb[3 * x + 1] = Clamp(g + grain);
      rgb[3 * x + 2] = Clamp(b + grain);
    }
  });
}

}  // namespace rasterout::bench
