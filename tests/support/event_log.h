// Every event of the stream reader written down as text, band lines
// included, so that two readings of a stream can be compared whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "reader/stream_reader.h"

namespace rasterout::testing {

class EventLog : public reader::EventSink {
 public:
  std::string text;

  void OnCommand(const reader::Command &command) override;
  void OnPageStart(const reader::PageInfo &page) override;
  void OnDeviceBlock(const reader::PageInfo &page, std::span<const std::uint8_t> block) override;
  void OnSkip(const reader::PageInfo &page, std::int32_t bands) override;
  void OnBand(const reader::PageInfo &page, const reader::Band &band) override;
  void OnPageEnd(const reader::PageInfo &page) override;
  void OnEnd(std::uint64_t bytes, std::int32_t pages) override;
};

}  // namespace rasterout::testing
