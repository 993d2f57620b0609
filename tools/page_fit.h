// `--fit PAPER`: the size an image takes on a paper and resampling to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png_read.h"

namespace rasterout::tool {

// Paper size in millimetres.
struct Paper {
  double widthMm = 0;
  double heightMm = 0;
};

// "a4" (210 x 297 mm), "letter" (8.5 x 11 in) or "WxH" in millimetres (for
// instance "100x150" or "89.5x127"); nothing when the text is none of them.
std::optional<Paper> ParsePaper(const std::string &text);

struct DotSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The largest size, in dots at `resolutionA` x `resolutionB` dots per inch
// (across x down), that an image of width x height square pixels takes on
// the paper with its aspect ratio kept; never below 1 x 1.  The image is not
// rotated.
DotSize FitToPaper(std::int32_t width, std::int32_t height, const Paper &paper, std::int32_t resolutionA,
                   std::int32_t resolutionB);

// Resamples an image to width x height with a tent filter (bilinear when
// enlarging, an average over the covered pixels when reducing), one output
// row at a time.
class ScaledImage {
 public:
  ScaledImage(const RgbImage &source, std::int32_t width, std::int32_t height);
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // Writes row y (width * 3 bytes) to `out`.
  void Row(std::int32_t y, std::uint8_t *out);

  // Taps of one output position: source indexes and weights summing to 1.
  struct Taps {
    std::int32_t first = 0;
    std::vector<float> weights;
  };

 private:
  const RgbImage &source_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<Taps> columns_;
  std::vector<Taps> rows_;
  std::vector<float> blended_;  // one source-width row, vertically filtered
};

}  // namespace rasterout::tool
