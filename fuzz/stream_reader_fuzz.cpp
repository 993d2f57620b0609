// The inspect tool's stream reader on any bytes, with or without a print
// mode to check against: it must end in a verdict, never crash, and every
// band of a stream it calls valid must decode to pixels.
#include <cstdlib>
#include <exception>

#include "fuzz/fuzz_input.h"
#include "tools/stream_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mode to check against, if any.
  static const std::int16_t kCodes[] = {0, 28, 42, 51, 66};
  const std::uint8_t pick = data[0];
  rasterout::tool::ModeOptions options;
  options.printModeCode = kCodes[pick % 5];
  options.levelCode = static_cast<std::int16_t>(5 * (pick / 5 % 4));
  const rasterout::tool::PrintMode mode = rasterout::tool::DescribePrintMode(options);
  const bool withMode = (pick & 0x80) != 0 && mode.usable;

  const std::uint8_t *stream = data + 1;
  const std::size_t bytes = size - 1;
  std::size_t commands = 0;
  const rasterout::tool::StreamInfo info = rasterout::tool::ReadStream(
      stream, bytes, withMode ? &mode : nullptr, [&](const rasterout::tool::Command &) { ++commands; });
  if (!info.valid) {
    Require(info.error.offset <= bytes);
    return 0;
  }
  try {
    for (const rasterout::tool::PageInfo &page : info.pages) {
      for (const rasterout::tool::BandData &band : page.bands) {
        for (std::size_t p = 0; p < band.planeOffset.size(); ++p) {
          const auto lines =
              rasterout::tool::DecodeBandData(stream, bytes, band.planeOffset[p], page.bandHeight);
          Require(lines.size() == static_cast<std::size_t>(page.bandHeight) || lines.empty());
          if (withMode && p < mode.planes.size()) {
            for (const auto &line : lines) (void)rasterout::tool::LinePixels(line, mode.planes[p]);
          }
        }
      }
    }
  } catch (const std::exception &) {
    std::abort();  // a stream called valid decodes
  }
  return 0;
}
