// `--fit PAPER`: the size an image takes on a paper, and resampling to it
// one output row at a time, keeping only the source rows it interpolates.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rasterout::render {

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

// Taps of one output position: the first source index and weights summing
// to 1 over the following source samples.
struct Taps {
  std::int32_t first = 0;
  std::vector<float> weights;
};

// Taps of a tent filter (bilinear when enlarging, an average over the
// covered samples when reducing) mapping `sourceSize` samples onto `size`.
std::vector<Taps> TentTaps(std::int32_t sourceSize, std::int32_t size);

// Resamples RGB rows from sourceWidth x sourceHeight to width x height.
// Source rows are pulled through `readSourceRow` (sourceWidth * 3 bytes each,
// top to bottom, each exactly once) only as the output rows need them; it
// holds no more of them than one output row's vertical taps span, plus what
// the row tasks not yet run hold.
class RowScaler {
 public:
  using SourceRow = std::function<void(std::uint8_t *rgb)>;
  // Makes one output row (width * 3 bytes) from the source rows it holds.
  // It may run on any thread, once, after the scaler is gone.
  using RowTask = std::function<void(std::uint8_t *out)>;

  RowScaler(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width, std::int32_t height,
            SourceRow readSourceRow);
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // Reads the source rows the next output row needs and returns the task
  // that makes it; exactly Height() times.
  RowTask NextRowTask();
  // Makes the next output row at once.
  void NextRow(std::uint8_t *out) { NextRowTask()(out); }

  struct Columns;  // the horizontal taps, shared with the row tasks

 private:
  using Line = std::shared_ptr<const std::vector<std::uint8_t>>;
  std::int32_t sourceWidth_, width_, height_;
  SourceRow readSourceRow_;
  std::shared_ptr<const Columns> columns_;
  std::vector<Taps> rows_;
  std::int32_t row_ = 0;
  std::deque<Line> window_;  // source rows windowFirst_ .. sourceRead_ - 1
  std::int32_t windowFirst_ = 0;
  std::int32_t sourceRead_ = 0;
};

}  // namespace rasterout::render
