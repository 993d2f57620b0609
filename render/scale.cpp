/*
 * Works out how many dots an image fills on a paper and resamples it to that size with a separable
 * tent filter. The constructor computes the taps of both directions once; each NextRowTask call
 * then pulls source rows in order into a sliding window and returns a closure that blends
 * vertically, then horizontally. The window and the row counters change only in NextRowTask, so
 * its calls must follow one another, while the closures use shared read-only data and may run in
 * any order.
 */
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rasterout::render {

namespace {

// The number must use up the whole text: "100mm" fails because strtod stops before its end. On
// failure `value` may already be overwritten.
bool ParseMillimetres(const std::string &text, double &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value) && value > 0 && value <= 10000;
}

}  // namespace

std::optional<Paper> ParsePaper(const std::string &text) {
  if (text == "a4" || text == "A4") return Paper{210.0, 297.0};
  if (text == "letter") return Paper{215.9, 279.4};
  // Splits at the first 'x', so "100x150" gives 100 and 150; an empty side, as in "100x", is
  // refused.
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  Paper paper;
  if (!ParseMillimetres(text.substr(0, x), paper.widthMm) ||
      !ParseMillimetres(text.substr(x + 1), paper.heightMm))
    return std::nullopt;
  return paper;
}

DotSize FitToPaper(std::int32_t width, std::int32_t height, const Paper &paper, std::int32_t resolutionA,
                   std::int32_t resolutionB) {
  // Inches per image pixel, so that both sides fit.
  const double pitch = std::min(paper.widthMm / 25.4 / width, paper.heightMm / 25.4 / height);
  DotSize size;
  // For example, 3000 x 2000 pixels on 100 x 150 mm at 600 dpi: the width limits the pitch to
  // 0.0013123 in, giving 2362 x 1575 dots. The floor of 1 keeps a very thin image from rounding to
  // nothing.
  size.width = std::max<std::int64_t>(1, std::llround(width * pitch * resolutionA));
  size.height = std::max<std::int64_t>(1, std::llround(height * pitch * resolutionB));
  return size;
}

std::vector<Taps> TentTaps(std::int32_t sourceSize, std::int32_t size) {
  const double scale = static_cast<double>(size) / static_cast<double>(sourceSize);
  // Enlarging keeps a radius of one sample, which interpolates between neighbours; reducing widens
  // it so that no source sample is skipped.
  const double radius = std::max(1.0, 1.0 / scale);
  std::vector<Taps> taps(static_cast<std::size_t>(size));
  for (std::int32_t i = 0; i < size; ++i) {
    // Aligns pixel centres, not corners. Reducing 4 samples to 2, output 0 has centre 0.5 and
    // radius 2, so j runs from -1 to 2 with weights 0.25, 0.75, 0.75, 0.25. Index -1 folds onto
    // sample 0, leaving 1, 0.75, 0.25, which become 0.5, 0.375, 0.125.
    const double centre = (i + 0.5) / scale - 0.5;
    const auto first = static_cast<std::int32_t>(std::ceil(centre - radius));
    const auto last = static_cast<std::int32_t>(std::floor(centre + radius));
    auto &tap = taps[static_cast<std::size_t>(i)];
    // Clamp the taps to the image: weights beyond an edge go to the edge sample.
    tap.first = std::clamp(first, 0, sourceSize - 1);
    const std::int32_t end = std::clamp(last, 0, sourceSize - 1);
    tap.weights.assign(static_cast<std::size_t>(end - tap.first + 1), 0.0f);
    double total = 0;
    for (std::int32_t j = first; j <= last; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs(j - centre) / radius);
      const std::int32_t k = std::clamp(j, 0, sourceSize - 1) - tap.first;
      tap.weights[static_cast<std::size_t>(k)] += static_cast<float>(w);
      total += w;
    }
    // `total` counts the folded weights too, so flat areas keep their value right up to the edges.
    for (float &w : tap.weights) w = static_cast<float>(w / total);
  }
  return taps;
}

// Horizontal taps laid out flat: output x takes count[x] samples from
// first[x], weighted by weights[offset[x] ...].
struct RowScaler::Columns {
  std::vector<std::int32_t> first, count, offset;
  std::vector<float> weights;
};

RowScaler::RowScaler(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                     std::int32_t height, SourceRow readSourceRow)
    : sourceWidth_(sourceWidth),
      width_(width),
      height_(height),
      readSourceRow_(std::move(readSourceRow)),
      rows_(TentTaps(sourceHeight, height)) {
  // Held by shared_ptr so that a row task can outlive the scaler.
  auto columns = std::make_shared<Columns>();
  for (const Taps &tap : TentTaps(sourceWidth, width)) {
    columns->first.push_back(tap.first);
    columns->count.push_back(static_cast<std::int32_t>(tap.weights.size()));
    // Taken before the insert below, while the size is still this column's starting index.
    columns->offset.push_back(static_cast<std::int32_t>(columns->weights.size()));
    columns->weights.insert(columns->weights.end(), tap.weights.begin(), tap.weights.end());
  }
  columns_ = std::move(columns);
}

RowScaler::RowTask RowScaler::NextRowTask() {
  const Taps &rowTaps = rows_[static_cast<std::size_t>(row_++)];
  const auto rowBytes = static_cast<std::size_t>(sourceWidth_) * 3;
  // Taps only move down the image: read up to this row's last tap and drop
  // the rows above its first.
  const std::int32_t last = rowTaps.first + static_cast<std::int32_t>(rowTaps.weights.size()) - 1;
  // Dropping a line releases only the window's reference; tasks that captured it keep it alive.
  auto dropAbove = [&] {
    while (!window_.empty() && windowFirst_ < rowTaps.first) {
      window_.pop_front();
      ++windowFirst_;
    }
  };
  while (sourceRead_ <= last) {
    auto line = std::make_shared<std::vector<std::uint8_t>>(rowBytes);
    readSourceRow_(line->data());
    window_.push_back(std::move(line));
    ++sourceRead_;
    // Dropping after each read keeps the window within one row's span even while several rows are
    // read.
    dropAbove();
  }
  // Still needed when nothing was read: near the bottom edge `last` stays clamped while the first
  // tap moves on.
  dropAbove();

  // Copies pointers, not pixels, so neighbouring output rows share their source lines.
  std::vector<Line> lines(
      window_.begin() + (rowTaps.first - windowFirst_),
      window_.begin() + (rowTaps.first - windowFirst_) + static_cast<std::ptrdiff_t>(rowTaps.weights.size()));
  // Captures everything by value and never `this`, so later calls cannot disturb the task.
  return [columns = columns_, lines = std::move(lines), weights = rowTaps.weights, rowBytes,
          width = width_](std::uint8_t *out) {
    std::vector<float> blended(rowBytes, 0.0f);  // the source rows, filtered vertically
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::uint8_t *line = lines[k]->data();
      const float w = weights[k];
      for (std::size_t i = 0; i < rowBytes; ++i) blended[i] += w * static_cast<float>(line[i]);
    }
    const Columns &c = *columns;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      const float *b = blended.data() + static_cast<std::size_t>(c.first[x]) * 3;
      const float *w = c.weights.data() + c.offset[x];
      float r = 0, g = 0, bl = 0;
      for (std::int32_t k = 0; k < c.count[x]; ++k, b += 3) {
        r += w[k] * b[0];
        g += w[k] * b[1];
        bl += w[k] * b[2];
      }
      // The weights are positive and sum to 1, so the sums lie in 0..255
      // but for rounding; adding a half and truncating rounds them.
      out[3 * x] = static_cast<std::uint8_t>(std::min(r + 0.5f, 255.0f));
      out[3 * x + 1] = static_cast<std::uint8_t>(std::min(g + 0.5f, 255.0f));
      out[3 * x + 2] = static_cast<std::uint8_t>(std::min(bl + 0.5f, 255.0f));
    }
  };
}

}  // namespace rasterout::render
