/*
 * Rebuilds whole pages from a command stream by feeding it to the stream reader, with
 * PageCollector as the sink that fills a DecodedStream. A device block is held until the next page
 * start, which takes it over; skips and bands then go to the newest page. They therefore need a
 * page start before them, since back() on an empty list is undefined.
 */
#include "support/stream_decoder.h"

#include "reader/levels.h"
#include "reader/stream_reader.h"

namespace rasterout::testing {
namespace {

// Gathers the reader's events into whole decoded pages.
class PageCollector : public reader::EventSink {
 public:
  explicit PageCollector(DecodedStream &out) : out_(out) {}

  void OnPageStart(const reader::PageInfo &page) override {
    out_.pages.emplace_back();
    DecodedPage &decoded = out_.pages.back();
    decoded.bandHeight = page.bandHeight;
    decoded.hasDeviceBlock = page.deviceBlock;
    decoded.deviceBlock = deviceBlock_;
    decoded.pageOption = page.pageOption;
    // Cleared so that a later page without a block does not inherit this one.
    deviceBlock_.clear();
  }
  void OnDeviceBlock(const reader::PageInfo &, std::span<const std::uint8_t> block) override {
    deviceBlock_.assign(block.begin(), block.end());
  }
  void OnSkip(const reader::PageInfo &, std::int32_t bands) override {
    out_.pages.back().skips.push_back(bands);
  }
  void OnBand(const reader::PageInfo &page, const reader::Band &band) override {
    DecodedPage &decoded = out_.pages.back();
    // The first band fixes the colour order and the number of planes; a page with skips alone
    // keeps both empty.
    if (decoded.colorOrder.empty()) {
      decoded.colorOrder = page.colorOrder;
      decoded.planes.assign(page.colorOrder.size(), {});
    }
    for (std::size_t p = 0; p < band.lines.size(); ++p) {
      for (std::size_t line = 0; line < band.lines[p].size(); ++line) {
        if (band.lines[p][line].empty()) continue;
        // Keys are line numbers counted from the band's first line, so bands share one map per
        // plane.
        decoded.planes[p][band.FirstLine() + static_cast<std::int64_t>(line)] = band.lines[p][line];
      }
    }
    ++decoded.bandsWritten;
  }

 private:
  DecodedStream &out_;
  std::vector<std::uint8_t> deviceBlock_;  // of the page being started
};

}  // namespace

std::vector<std::uint8_t> UnpackSixLevel(const std::vector<std::uint8_t> &packed) {
  return reader::UnpackSixLevel(packed);
}

std::vector<std::uint8_t> Concatenate(const ChunkList &list) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < list.count; ++i) {
    const OutputChunk &chunk = list.chunks[i];
    out.insert(out.end(), chunk.data, chunk.data + chunk.length);
  }
  return out;
}

DecodedStream DecodeStream(const std::vector<std::uint8_t> &stream) {
  DecodedStream result;
  PageCollector collector(result);
  reader::StreamReader reader;
  // A failed Feed short-circuits, so Finish runs only on a stream that was read without error.
  if (reader.Feed(stream, collector) == reader::ReadStatus::kFailed ||
      reader.Finish(collector) != reader::ReadStatus::kDone) {
    const reader::StreamError &error = reader.Error();
    result.error = "offset " + std::to_string(error.offset) + ": " + error.command +
                   (error.command.empty() ? "" : ": ") + error.message;
  }
  return result;
}

}  // namespace rasterout::testing
