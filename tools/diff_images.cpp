/*
 * Draws one differing band as a colour PNG, with the planes stacked from top to bottom. It walks
 * the lines twice through LineValues: first to find the widest, since the image size must be known
 * when the PngWriter is made, then to paint each row and write it in order. One row buffer is
 * reused for the whole image.
 */
#include "diff_images.h"

#include <algorithm>
#include <vector>

#include "png_write.h"
#include "reader/levels.h"

namespace rasterout::tool {

namespace {

constexpr std::int32_t kGap = 8;  // columns between A and B, rows between planes

}  // namespace

void WriteDifferenceImage(const std::string &dir, const Difference &difference,
                          const reader::ModeFacts *mode) {
  // At least one of the two bands must be present; it supplies the plane count, height and index
  // for both.
  const reader::Band &some = difference.a != nullptr ? *difference.a : *difference.b;
  const std::size_t planes = some.lines.size();
  const auto height = static_cast<std::size_t>(some.height);
  std::vector<std::uint8_t> a, b;
  std::size_t width = 1;
  for (std::size_t p = 0; p < planes; ++p) {
    const reader::PlaneFacts *coding = mode != nullptr ? &mode->planes[p] : nullptr;
    for (std::size_t line = 0; line < height; ++line) {
      LineValues(difference.a, p, line, coding, a);
      LineValues(difference.b, p, line, coding, b);
      width = std::max({width, a.size(), b.size()});
    }
  }
  const std::size_t rowWidth = 2 * width + kGap;
  // Gaps lie only between planes: 4 planes of 8 lines give 32 + 3 * 8 = 56 rows.
  const std::size_t rows = planes * height + (planes - 1) * kGap;
  PngWriter png(
      dir + "/page-" + std::to_string(difference.page) + "-band-" + std::to_string(some.index) + ".png",
      static_cast<std::int32_t>(rowWidth), static_cast<std::int32_t>(rows), 3);
  std::vector<std::uint8_t> row(rowWidth * 3);
  auto paint = [&](std::size_t x, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    row[3 * x] = red;
    row[3 * x + 1] = green;
    row[3 * x + 2] = blue;
  };
  for (std::size_t p = 0; p < planes; ++p) {
    if (p > 0) {
      std::fill(row.begin(), row.end(), 0xFF);
      for (std::int32_t k = 0; k < kGap; ++k) png.WriteRow(row.data());
    }
    const reader::PlaneFacts *coding = mode != nullptr ? &mode->planes[p] : nullptr;
    const std::int32_t top = coding != nullptr ? std::max(coding->levels - 1, 1) : 255;
    // Rounds to the nearest grey and inverts it: with top 5, value 2 gives (510 + 2) / 5 = 102, so
    // the result is 153. Values above top are drawn black, and top is at least 1, which keeps the
    // division valid.
    auto grey = [&](std::int32_t value) {
      return static_cast<std::uint8_t>(255 - (std::min(value, top) * 255 + top / 2) / top);
    };
    for (std::size_t line = 0; line < height; ++line) {
      LineValues(difference.a, p, line, coding, a);
      LineValues(difference.b, p, line, coding, b);
      std::fill(row.begin(), row.end(), 0xFF);
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t va = x < a.size() ? a[x] : 0;
        const std::uint8_t vb = x < b.size() ? b[x] : 0;
        if (va != vb) {
          paint(x, 0xFF, 0x00, 0x00);
          paint(width + kGap + x, 0xFF, 0x00, 0x00);
          continue;
        }
        const std::uint8_t g = grey(va);
        paint(x, g, g, g);
        paint(width + kGap + x, g, g, g);
      }
      png.WriteRow(row.data());
    }
  }
  png.Finish();
}

}  // namespace rasterout::tool
