#include "support/event_log.h"

namespace rasterout::testing {

void EventLog::OnCommand(const reader::Command &c) {
  text += "command " + std::to_string(c.offset) + " " + std::to_string(c.size) + " " + c.letter + " page " +
          std::to_string(c.page) + " value " + std::to_string(c.value) + " " + c.colorOrder + " band " +
          std::to_string(c.band) + " plane " + std::to_string(c.plane) + " length " +
          std::to_string(c.length) + " longest " + std::to_string(c.longestLine) + "\n";
}

void EventLog::OnPageStart(const reader::PageInfo &page) {
  text += "page " + std::to_string(page.number) + " at " + std::to_string(page.offset) + " height " +
          std::to_string(page.bandHeight) + " device block " + std::to_string(page.deviceBlock) + " option " +
          std::to_string(page.pageOption) + "\n";
}

void EventLog::OnDeviceBlock(const reader::PageInfo &, std::span<const std::uint8_t> block) {
  text += "device block " + std::string(block.begin(), block.end()) + "\n";
}

void EventLog::OnSkip(const reader::PageInfo &, std::int32_t bands) {
  text += "skip " + std::to_string(bands) + "\n";
}

void EventLog::OnBand(const reader::PageInfo &page, const reader::Band &band) {
  text += "band " + std::to_string(band.index) + " of height " + std::to_string(band.height) + " in " +
          page.colorOrder + "\n";
  for (std::size_t p = 0; p < band.lines.size(); ++p) {
    text += "  plane at " + std::to_string(band.planeOffset[p]) + ":";
    for (std::size_t line = 0; line < band.lines[p].size(); ++line) {
      text += " " + std::to_string(band.lineBytes[p][line]) + ":" +
              std::string(band.lines[p][line].begin(), band.lines[p][line].end());
    }
    text += "\n";
  }
}

void EventLog::OnPageEnd(const reader::PageInfo &page) {
  text += "end of page " + std::to_string(page.number) + ": " + std::to_string(page.bytes) + " bytes, " +
          std::to_string(page.bandsWritten) + " written, " + std::to_string(page.bandsSkipped) + " skipped\n";
  for (std::size_t p = 0; p < page.planeBytes.size(); ++p) {
    text += "  plane " + std::to_string(p) + ": " + std::to_string(page.planeBytes[p]) + " bytes, longest " +
            std::to_string(page.planeLongestLine[p]) + "\n";
  }
}

void EventLog::OnEnd(std::uint64_t bytes, std::int32_t pages) {
  text += "end " + std::to_string(bytes) + " " + std::to_string(pages) + "\n";
}

}  // namespace rasterout::testing
