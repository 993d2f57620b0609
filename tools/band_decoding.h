// Turning the reader's decoded bands into the rows of page images: plane
// lines to pixel levels, blank rows for the bands the stream skips.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "inspect_options.h"
#include "page_images.h"
#include "progress.h"
#include "reader/stream_reader.h"
#include "render/worker_pool.h"

namespace rasterout::tool {

// The pixels of one page's images.
struct ImageSize {
  std::int32_t width = 0;
  std::int64_t height = 0;
};

// The largest image a page may decode to, per plane: far above any real page
// (a letter page at 1200 dpi is about 2^27 pixels), low enough that a
// hostile skip count cannot make the tool write without end.
inline constexpr std::int64_t kMaxPagePixels = std::int64_t{1} << 30;

// A page's images: as wide as its longest line (or width, when positive) and
// as tall as its lines up to the end of its last written band.
ImageSize ImageSizeOf(const reader::PageInfo &page, const reader::ModeFacts &mode, std::int32_t width);

// Writes every page's images as the reader hands out its bands.  sizes are
// the pages' sizes, from a first reading; the stream read now must be that
// stream.  Prints "page N: decoded W x H pixels" after each page.
class PageDecoder : public reader::EventSink {
 public:
  PageDecoder(const InspectOptions &options, const reader::ModeFacts &mode, std::vector<ImageSize> sizes,
              int threads);

  void OnPageStart(const reader::PageInfo &page) override;
  void OnBand(const reader::PageInfo &page, const reader::Band &band) override;
  void OnPageEnd(const reader::PageInfo &page) override;

 private:
  void WriteBlankRowsTo(std::int64_t row);

  const InspectOptions &options_;
  const reader::ModeFacts &mode_;
  std::vector<ImageSize> sizes_;
  render::WorkerPool pool_;
  Progress progress_;
  std::unique_ptr<PageImages> images_;
  ImageSize size_;
  std::int32_t page_ = 0;
  std::int64_t row_ = 0;  // the next row of the page's images
  std::vector<std::uint8_t> levels_;
};

}  // namespace rasterout::tool
