#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rasterout::render {

namespace {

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
  size.width = std::max<std::int64_t>(1, std::llround(width * pitch * resolutionA));
  size.height = std::max<std::int64_t>(1, std::llround(height * pitch * resolutionB));
  return size;
}

std::vector<Taps> TentTaps(std::int32_t sourceSize, std::int32_t size) {
  const double scale = static_cast<double>(size) / static_cast<double>(sourceSize);
  const double radius = std::max(1.0, 1.0 / scale);
  std::vector<Taps> taps(static_cast<std::size_t>(size));
  for (std::int32_t i = 0; i < size; ++i) {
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
    for (float &w : tap.weights) w = static_cast<float>(w / total);
  }
  return taps;
}

RowScaler::RowScaler(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                     std::int32_t height, SourceRow readSourceRow)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      readSourceRow_(std::move(readSourceRow)),
      columns_(TentTaps(sourceWidth, width)),
      rows_(TentTaps(sourceHeight, height)),
      blended_(static_cast<std::size_t>(sourceWidth) * 3) {}

void RowScaler::NextRow(std::uint8_t *out) {
  const Taps &rowTaps = rows_[static_cast<std::size_t>(row_++)];
  const auto rowBytes = static_cast<std::size_t>(sourceWidth_) * 3;
  // Taps only move down the image: read up to this row's last tap and drop
  // the rows above its first; the window holds source rows
  // windowFirst_ .. sourceRead_ - 1.
  const std::int32_t last = rowTaps.first + static_cast<std::int32_t>(rowTaps.weights.size()) - 1;
  auto dropAbove = [&] {
    while (!window_.empty() && windowFirst_ < rowTaps.first) {
      window_.pop_front();
      ++windowFirst_;
    }
  };
  while (sourceRead_ <= last) {
    window_.emplace_back(rowBytes);
    readSourceRow_(window_.back().data());
    ++sourceRead_;
    dropAbove();
  }
  dropAbove();

  std::fill(blended_.begin(), blended_.end(), 0.0f);
  for (std::size_t k = 0; k < rowTaps.weights.size(); ++k) {
    const std::uint8_t *line = window_[static_cast<std::size_t>(rowTaps.first - windowFirst_) + k].data();
    const float w = rowTaps.weights[k];
    for (std::size_t i = 0; i < blended_.size(); ++i) blended_[i] += w * static_cast<float>(line[i]);
  }
  for (std::int32_t x = 0; x < width_; ++x) {
    const Taps &tap = columns_[static_cast<std::size_t>(x)];
    float sum[3] = {0, 0, 0};
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
      const std::size_t at = (static_cast<std::size_t>(tap.first) + k) * 3;
      for (std::size_t c = 0; c < 3; ++c) sum[c] += tap.weights[k] * blended_[at + c];
    }
    for (std::size_t c = 0; c < 3; ++c)
      out[static_cast<std::size_t>(x) * 3 + c] =
          static_cast<std::uint8_t>(std::clamp(std::nearbyint(sum[c]), 0.0f, 255.0f));
  }
}

}  // namespace rasterout::render
