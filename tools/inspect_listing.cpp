/*
 * Formats the text of the inspect command and prints it with printf. A command's letter selects
 * its wording, while the page summary sets each plane's bytes against a raw size worked out from
 * the page's longest line and its line count. The functions keep nothing between calls, so the
 * caller supplies the band height and, if known, the mode.
 */
#include "inspect_listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "reader/levels.h"

namespace rasterout::tool {

namespace {

std::string Hex2(std::int32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

std::string PageOptionWords(std::int32_t option) {
  if (option == 1) return Hex2(option) + " (option code 1)";
  if (option == 3) return Hex2(option) + " (option code 2)";
  return Hex2(option) + " (any other option code)";
}

// Zero bytes would mean a division by zero, so '-' is returned instead. 1926400 raw bytes against
// 481600 give '4.00'.
std::string Ratio(std::int64_t raw, std::uint64_t bytes) {
  if (bytes == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(raw) / static_cast<double>(bytes));
  return text;
}

// The raw bytes of a plane's line whose PackBits-decoded form has the given
// bytes: the renderer's packed pixels when the print mode is known (so that
// six-level packing counts as compression), else the decoded bytes.
std::int64_t RawLineBytes(std::int32_t decodedBytes, const reader::ModeFacts *mode, std::size_t plane) {
  if (mode == nullptr) return decodedBytes;
  const reader::PlaneFacts &coding = mode->planes[plane];
  // Adding 7 rounds up to whole bytes: 601 pixels at 4 bits are 2404 bits, which take 301 bytes.
  return (reader::PixelsOfLineBytes(decodedBytes, coding) * coding.bitsPerPixel + 7) / 8;
}

}  // namespace

void PrintCommand(const reader::Command &command, std::int32_t bandHeight) {
  std::string words;
  switch (command.letter) {
    case 'I': words = "page " + std::to_string(command.page) + ": page header"; break;
    case 'J': words = "band height " + std::to_string(command.value); break;
    case 'm': words = command.value == 1 ? "device block follows" : "no device block"; break;
    case 'U': words = "device block, 1595 bytes"; break;
    case 'r': words = "page option " + PageOptionWords(command.value); break;
    case 'e':
      words = "skip " + std::to_string(command.value) + (command.value == 1 ? " band" : " bands");
      break;
    case 'L': words = "colour order " + command.colorOrder; break;
    case 'N': {
      const std::int64_t first = command.band * bandHeight;
      words = "band " + std::to_string(command.band) + " (lines " + std::to_string(first) + "-" +
              std::to_string(first + bandHeight - 1) + ") plane " + std::to_string(command.plane) + " " +
              command.ink + ": ";
      words += command.length == 1 ? std::string("empty (length 1)")
                                   : "length " + std::to_string(command.length) + ", longest line " +
                                         std::to_string(command.longestLine) + " bytes decoded";
      break;
    }
    // A letter without a case keeps empty words; its offset and name are still printed.
    default: break;
  }
  std::printf("%10" PRIu64 "  %s  %s\n", command.offset, reader::CommandName(command.letter).c_str(),
              words.c_str());
}

void PrintPageSummary(const reader::PageInfo &page, const reader::ModeFacts *mode) {
  // A negative page option is shown as none. The temporary string behind c_str() lives until the
  // whole printf call is done, so it must stay inside the argument list.
  std::printf("page %d at offset %" PRIu64 ": %" PRIu64 " bytes, band height %d, %s, page option %s\n",
              page.number, page.offset, page.bytes, page.bandHeight,
              page.deviceBlock ? "device block" : "no device block",
              page.pageOption < 0 ? "none" : PageOptionWords(page.pageOption).c_str());
  std::printf("  bands: %d written, %" PRId64 " skipped; %" PRId64 " raster lines\n", page.bandsWritten,
              page.bandsSkipped, page.Lines());
  // Without a colour order there are no plane letters, which the loop below indexes by plane, so
  // the summary ends here.
  if (page.colorOrder.empty()) return;
  std::int64_t longest = 0;
  for (std::size_t p = 0; p < page.planeLongestLine.size(); ++p) {
    longest = std::max(longest, RawLineBytes(page.planeLongestLine[p], mode, p));
  }
  // Each plane is charged the same raw size, taken from the longest line found in any plane, as in
  // 301 bytes * 6400 lines = 1926400.
  const std::int64_t raw = longest * page.Lines();
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < page.planeBytes.size(); ++p) {
    std::printf("  plane %zu %c: %" PRIu64 " bytes, raw %" PRId64 ", ratio %s\n", p, page.colorOrder[p],
                page.planeBytes[p], raw, Ratio(raw, page.planeBytes[p]).c_str());
    total += page.planeBytes[p];
  }
  const std::int64_t rawAll = raw * static_cast<std::int64_t>(page.planeBytes.size());
  std::printf("  band data: %" PRIu64 " bytes, raw %" PRId64 ", ratio %s\n", total, rawAll,
              Ratio(rawAll, total).c_str());
}

void PrintStreamSummary(const std::string &name, std::int32_t pages, std::uint64_t bytes) {
  std::printf("%s: valid, %d page%s, %" PRIu64 " bytes\n", name.c_str(), pages, pages == 1 ? "" : "s", bytes);
}

}  // namespace rasterout::tool
