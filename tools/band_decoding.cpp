/*
 * Works out each page's image size, then turns decoded bands into image rows, from the top down.
 * For a page the calls must come as OnPageStart, OnBand in line order, then OnPageEnd; row_
 * carries the next row from one to the other, and a gap before a band or the page's end is filled
 * with blank rows. The sizes come from an earlier reading, so pages are matched to them by number.
 */
#include "band_decoding.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "reader/levels.h"

namespace rasterout::tool {

namespace {

std::int64_t TotalRows(const std::vector<ImageSize> &sizes) {
  std::int64_t rows = 0;
  for (const ImageSize &size : sizes) rows += size.height;
  return rows;
}

}  // namespace

ImageSize ImageSizeOf(const reader::PageInfo &page, const reader::ModeFacts &mode, std::int32_t width) {
  std::int64_t longest = 0;
  for (std::size_t p = 0; p < page.planeLongestLine.size(); ++p) {
    longest = std::max(longest, reader::PixelsOfLineBytes(page.planeLongestLine[p], mode.planes[p]));
  }
  // longest is compared in pixels, not bytes, since planes may pack their pixels differently.
  return ImageSize{width > 0 ? width : static_cast<std::int32_t>(longest), page.Lines()};
}

// progress_ is built from sizes_ after the move into it, which holds only while sizes_ is declared
// before progress_ in the class.
PageDecoder::PageDecoder(const InspectOptions &options, const reader::ModeFacts &mode,
                         std::vector<ImageSize> sizes, int threads)
    : options_(options),
      mode_(mode),
      sizes_(std::move(sizes)),
      pool_(threads),
      progress_(static_cast<std::int32_t>(sizes_.size()), TotalRows(sizes_)) {}

void PageDecoder::OnPageStart(const reader::PageInfo &page) {
  page_ = page.number;
  if (static_cast<std::size_t>(page_) > sizes_.size()) {
    throw std::runtime_error("page " + std::to_string(page_) +
                             " was not there when the stream was first read");
  }
  size_ = sizes_[static_cast<std::size_t>(page_ - 1)];
  images_ = std::make_unique<PageImages>(options_, mode_, static_cast<std::size_t>(page_), size_.width,
                                         size_.height, pool_);
  row_ = 0;
}

void PageDecoder::WriteBlankRowsTo(std::int64_t row) {
  images_->ClearRows();
  for (; row_ < row; ++row_) {
    images_->WriteRow();
    if ((row_ & 1023) == 0) progress_.Update(page_, static_cast<std::int32_t>(row_));
  }
}

void PageDecoder::OnBand(const reader::PageInfo &, const reader::Band &band) {
  WriteBlankRowsTo(band.FirstLine());
  for (std::int32_t line = 0; line < band.height; ++line, ++row_) {
    for (std::size_t p = 0; p < band.lines.size(); ++p) {
      reader::LineLevels(band.lines[p][static_cast<std::size_t>(line)], mode_.planes[p], levels_);
      std::vector<std::uint8_t> &target = images_->Row(p);
      // A line longer than the image is cut and a shorter one padded with 0: 600 levels in a row
      // of 640 copy 600 and clear 40. The fill also keeps values of an earlier line from staying
      // in the row.
      const std::size_t copied = std::min(levels_.size(), target.size());
      std::copy(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(copied), target.begin());
      std::fill(target.begin() + static_cast<std::ptrdiff_t>(copied), target.end(), 0);
    }
    images_->WriteRow();
  }
  progress_.Update(page_, static_cast<std::int32_t>(row_));
}

void PageDecoder::OnPageEnd(const reader::PageInfo &) {
  WriteBlankRowsTo(size_.height);
  images_->Finish();
  images_.reset();
  std::printf("page %d: decoded %d x %" PRId64 " pixels\n", page_, size_.width, size_.height);
  if (!options_.pngDir.empty() && (size_.width == 0 || size_.height == 0)) {
    std::printf("page %d: no raster data, no PNG written\n", page_);
  }
  if (static_cast<std::size_t>(page_) == sizes_.size()) progress_.Finish();
}

}  // namespace rasterout::tool
