/*
 * Turns the callbacks of the stream reader into lines of text appended to one string. Each
 * callback hands its values to the local Line helper, which formats them and ends the line; a band
 * adds one more line per plane, and a page end one per plane total. Only `text` carries over from
 * call to call, so the log keeps the order in which events arrive. Nothing here clears it, so a
 * second reading needs its own EventLog.
 */
#include "support/event_log.h"

#include <sstream>

namespace rasterout::testing {

namespace {

// Appends the words to the log, separated by spaces, and ends the line.
template <typename... Words>
void Line(std::string &text, const Words &...words) {
  // Each word is followed by a space, the last one too: "skip" and 3 give "skip 3 " and the
  // newline.
  std::ostringstream line;
  ((line << words << ' '), ...);
  text += line.str();
  text += '\n';
}

}  // namespace

void EventLog::OnCommand(const reader::Command &c) {
  Line(text, "command", c.offset, c.size, c.letter, "page", c.page, "value", c.value, c.colorOrder, "band",
       c.band, "plane", c.plane, "length", c.length, "longest", c.longestLine);
}

void EventLog::OnPageStart(const reader::PageInfo &page) {
  Line(text, "page", page.number, "at", page.offset, "height", page.bandHeight, "device block",
       page.deviceBlock, "option", page.pageOption);
}

// The bytes go in raw, so a newline byte inside the block breaks the log line.
void EventLog::OnDeviceBlock(const reader::PageInfo &, std::span<const std::uint8_t> block) {
  Line(text, "device block", std::string(block.begin(), block.end()));
}

void EventLog::OnSkip(const reader::PageInfo &, std::int32_t bands) { Line(text, "skip", bands); }

void EventLog::OnBand(const reader::PageInfo &page, const reader::Band &band) {
  Line(text, "band", band.index, "of height", band.height, "in", page.colorOrder);
  for (std::size_t p = 0; p < band.lines.size(); ++p) {
    std::ostringstream plane;
    plane << "  plane at " << band.planeOffset[p] << ':';
    // An empty raster line still leaves its byte count and colon, so its place in the plane stays
    // visible.
    for (std::size_t line = 0; line < band.lines[p].size(); ++line) {
      plane << ' ' << band.lineBytes[p][line] << ':'
            << std::string(band.lines[p][line].begin(), band.lines[p][line].end());
    }
    Line(text, plane.str());
  }
}

void EventLog::OnPageEnd(const reader::PageInfo &page) {
  Line(text, "end of page", page.number, "bytes", page.bytes, "written", page.bandsWritten, "skipped",
       page.bandsSkipped);
  for (std::size_t p = 0; p < page.planeBytes.size(); ++p) {
    Line(text, "  plane", p, "bytes", page.planeBytes[p], "longest", page.planeLongestLine[p]);
  }
}

void EventLog::OnEnd(std::uint64_t bytes, std::int32_t pages) { Line(text, "end", bytes, pages); }

}  // namespace rasterout::testing
