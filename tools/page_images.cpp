/*
 * Turns rows of plane levels into PGM files, grey PNG files and a colour preview. The caller fills
 * the row buffers and calls WriteRow, which writes the PGM data at once but gathers the PNG rows
 * into a band. A full band is swapped with the one last written, its preview colours are blended,
 * and pool tasks then compress it, one task per PNG file. Finish writes the last, shorter band and
 * must come after the last row; without it no file takes its final name.
 */
#include "page_images.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>

namespace rasterout::tool {

namespace {

// The ink colour of a colour-order letter, as RGB over white.
struct Ink {
  double red, green, blue;
};

// These are the colours of full coverage; BlendPreviewBand uses them as the share of light each
// channel keeps, so 0xFF leaves a channel unchanged and 0x00 removes it. A letter not listed shows
// as mid grey.
Ink InkOf(char letter) {
  switch (letter) {
    case 'C': return {0x00, 0xFF, 0xFF};
    case 'M': return {0xFF, 0x00, 0xFF};
    case 'Y': return {0xFF, 0xFF, 0x00};
    case 'k': return {0x00, 0x00, 0x00};
    case 'c': return {0x80, 0xFF, 0xFF};
    case 'm': return {0xFF, 0x80, 0xFF};
    case 'H': return {0xE0, 0x30, 0x30};
    case 'L': return {0xC0, 0xC0, 0xC0};
    default: return {0x80, 0x80, 0x80};
  }
}

}  // namespace

PageImages::PageImages(const InspectOptions &options, const reader::ModeFacts &mode, std::size_t page,
                       std::int32_t width, std::int64_t height, render::WorkerPool &pool)
    : mode_(mode), width_(width), pool_(pool) {
  const std::string prefix = "page-" + std::to_string(page);
  // An image with a zero side is not valid PNG and PngWriter refuses it, so png_ and preview_ stay
  // empty then; the later methods test for that.
  const bool png = !options.pngDir.empty() && width > 0 && height > 0;
  const std::size_t planes = mode.planes.size();
  for (std::size_t p = 0; p < planes; ++p) {
    const std::string plane = prefix + "-plane-" + std::to_string(p);
    if (!options.planesDir.empty()) {
      pgm_.push_back(std::make_unique<OutputFile>(options.planesDir + "/" + plane + ".pgm"));
      const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
      pgm_.back()->Write(header.data(), header.size());
    }
    if (png) {
      png_.push_back(
          std::make_unique<PngWriter>(options.pngDir + "/" + plane + "-" + mode.planes[p].letter + ".png",
                                      width, static_cast<std::int32_t>(height), 1));
    }
  }
  if (png) {
    preview_ = std::make_unique<PngWriter>(options.pngDir + "/" + prefix + ".png", width,
                                           static_cast<std::int32_t>(height), 3);
  }
  rows_.assign(planes, std::vector<std::uint8_t>(static_cast<std::size_t>(width), 0));
  if (png) {
    // Both buffers get the same shape because WriteBand swaps them, and each then serves in either
    // role.
    band_.assign(planes, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * kBandRows));
    written_ = band_;
  }
}

void PageImages::ClearRows() {
  for (auto &row : rows_) std::fill(row.begin(), row.end(), 0);
}

void PageImages::WriteRow() {
  for (std::size_t p = 0; p < pgm_.size(); ++p) pgm_[p]->Write(rows_[p].data(), rows_[p].size());
  // An empty png_ means no PNG output, and the band buffers were not allocated then.
  if (png_.empty()) return;
  const auto width = static_cast<std::size_t>(width_);
  for (std::size_t p = 0; p < rows_.size(); ++p)
    std::copy(rows_[p].begin(), rows_[p].end(),
              band_[p].begin() + static_cast<std::ptrdiff_t>(bandRows_ * width));
  // bandRows_ is the next free row of band_. Row 128 fills the band, and WriteBand sets the count
  // back to 0.
  if (++bandRows_ == kBandRows) WriteBand();
}

void PageImages::Finish() {
  // A page of 300 rows has written bands of 128 and 128 rows by now and leaves 44 for this call.
  if (bandRows_ > 0) WriteBand();
  // The tasks still use the PNG writers, so they must end before those are finished.
  JoinWriters();
  for (auto &file : pgm_) file->Commit();
  for (auto &png : png_) png->Finish();
  if (preview_) preview_->Finish();
}

void PageImages::WriteBand() {
  // Running tasks read written_, writtenRows_ and colours_, so none of these may change until the
  // tasks have ended.
  JoinWriters();
  std::swap(band_, written_);
  writtenRows_ = bandRows_;
  bandRows_ = 0;
  if (preview_) BlendPreviewBand();
  // One task per file keeps the rows of a file in order and leaves each PngWriter to a single
  // thread at a time.
  for (std::size_t p = 0; p < png_.size(); ++p) pool_.Submit([this, p] { WritePlaneBand(p); });
  if (preview_) pool_.Submit([this] { WritePreviewBand(); });
}

void PageImages::JoinWriters() { pool_.Wait(); }

void PageImages::WritePlaneBand(std::size_t p) {
  const auto width = static_cast<std::size_t>(width_);
  const std::int32_t top = mode_.planes[p].levels - 1;
  // Level to grey, 0 = white.
  std::uint8_t greyOf[256];
  // Levels above the top count as the top. With 4 levels, top is 3 and levels 0 to 3 become 255,
  // 170, 85 and 0; adding top / 2 rounds to the nearest.
  for (std::int32_t level = 0; level < 256; ++level)
    greyOf[level] = static_cast<std::uint8_t>(255 - (std::min(level, top) * 255 + top / 2) / top);
  std::vector<std::uint8_t> grey(width);
  for (std::size_t row = 0; row < writtenRows_; ++row) {
    const std::uint8_t *levels = written_[p].data() + row * width;
    for (std::size_t x = 0; x < width; ++x) grey[x] = greyOf[levels[x]];
    png_[p]->WriteRow(grey.data());
  }
}

void PageImages::BlendPreviewBand() {
  const auto width = static_cast<std::size_t>(width_);
  // Each plane's share of the light left, per level and channel.
  std::vector<std::array<std::array<double, 3>, 256>> keep(rows_.size());
  for (std::size_t p = 0; p < rows_.size(); ++p) {
    const reader::PlaneFacts &coding = mode_.planes[p];
    const std::int32_t top = coding.levels - 1;
    const Ink ink = InkOf(coding.letter);
    for (std::int32_t level = 0; level < 256; ++level) {
      // A cover of 0 keeps all the light and 1 leaves just the ink's colour. The factors of the
      // planes multiply: full C keeps (0, 1, 1) and full M (1, 0, 1), which together give blue.
      const double cover = static_cast<double>(std::min(level, top)) / top;
      keep[p][static_cast<std::size_t>(level)] = {1 - cover * (1 - ink.red / 255),
                                                  1 - cover * (1 - ink.green / 255),
                                                  1 - cover * (1 - ink.blue / 255)};
    }
  }
  // The colours are worked out on the whole pool, each index a share of the
  // rows, before the writers start; only the compression is left to the
  // preview's writer.
  colours_.resize(writtenRows_ * width * 3);
  auto blend = [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      std::uint8_t *colour = colours_.data() + row * width * 3;
      for (std::size_t x = 0; x < width; ++x) {
        double red = 1, green = 1, blue = 1;
        for (std::size_t p = 0; p < rows_.size(); ++p) {
          const std::uint8_t level = written_[p][row * width + x];
          // Level 0 has the factor 1 in every channel, so skipping it changes nothing and saves
          // work on blank paper.
          if (level == 0) continue;
          const auto &k = keep[p][level];
          red *= k[0];
          green *= k[1];
          blue *= k[2];
        }
        // Rounded half up, as lround does for these positive values.
        colour[3 * x] = static_cast<std::uint8_t>(red * 255 + 0.5);
        colour[3 * x + 1] = static_cast<std::uint8_t>(green * 255 + 0.5);
        colour[3 * x + 2] = static_cast<std::uint8_t>(blue * 255 + 0.5);
      }
    }
  };
  // A share has about 16 rows or more, unless the band itself is shorter. 128 rows on 4 threads
  // make 4 shares of 32; 50 rows make at most 3, which end at rows 16, 33 and 50 with no gap or
  // overlap.
  const std::size_t shares =
      std::clamp<std::size_t>(writtenRows_ / 16, 1, static_cast<std::size_t>(pool_.Threads()));
  pool_.ParallelFor(
      shares, [&](std::size_t k) { blend(writtenRows_ * k / shares, writtenRows_ * (k + 1) / shares); });
}

void PageImages::WritePreviewBand() {
  const auto width = static_cast<std::size_t>(width_);
  for (std::size_t row = 0; row < writtenRows_; ++row) preview_->WriteRow(colours_.data() + row * width * 3);
}

PageImages::~PageImages() {
  // The writers read this page's buffers: they end before the buffers go.
  try {
    pool_.Wait();
  } catch (...) {
  }
}
}  // namespace rasterout::tool
