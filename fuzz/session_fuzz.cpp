// Drives sessions through the exported functions with calls, line numbers,
// widths, margins and pixels taken from the input, in any order.  Every
// status must be one the interface defines, every chunk list well formed,
// the stream of a job that ran to its end must parse, and closing must
// leave nothing allocated.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/platform.h"
#include "rasterout.h"
#include "stream/stream.h"
#include "support/stream_decoder.h"

namespace {

using rasterout::fuzz::FuzzInput;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool KnownStatus(int status) { return status == 0 || status == -128 || status == -256 || status == -1; }

void Take(const ChunkList *list, std::vector<std::uint8_t> &stream) {
  Require(list->count <= rasterout::kChunkArrayEntries);
  for (int i = 0; i < list->count; ++i) {
    const OutputChunk &chunk = list->chunks[i];
    Require(chunk.data != nullptr && chunk.length >= 0 && chunk.length < rasterout::kChunkBytes);
    stream.insert(stream.end(), chunk.data, chunk.data + chunk.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const rasterout::seam::AllocationCounts before = rasterout::seam::Counts();
  FuzzInput input(data, size);

  static const std::int16_t kCodes[] = {0,  7,  8,  16, 18, 22, 27, 28, 31, 32, 36, 42, 45, 49,
                                        50, 51, 54, 56, 58, 59, 61, 63, 64, 65, 66, 67, 68, 69};
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.printModeCode = kCodes[input.Byte() % (sizeof kCodes / sizeof kCodes[0])];
  params.levelCode = static_cast<std::int16_t>(5 * (input.Byte() % 5));
  params.modeVariant = static_cast<std::int16_t>(input.Byte() % 3);
  params.formFeedMode = static_cast<std::uint16_t>(input.Byte() % 2);
  static const std::uint16_t kResolutions[] = {300, 600, 1200};
  params.resolutionA = kResolutions[input.Byte() % 3];
  params.resolutionB = kResolutions[input.Byte() % 3];
  const int bitsPerPixelGuess = 4;  // buffers are sized for the deepest pixels

  OutputHandle handle = nullptr;
  Require(OutputOpen(&handle) == OUTPUT_STATUS_OPENED);
  Require(KnownStatus(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION)));

  std::vector<std::uint8_t> stream;
  std::vector<std::vector<std::uint8_t>> pixels(RASTEROUT_MAX_PLANES);
  bool ordered = true;  // every call so far was admitted
  std::int32_t line = 0;
  for (int calls = 0; calls < 400 && !input.Done(); ++calls) {
    ChunkList *list = nullptr;
    OutputResult *result = nullptr;
    int status = 0;
    switch (input.Byte() % 6) {
      case 0:
        params.pageOptionCode = static_cast<std::uint16_t>(input.Byte() % 12);
        status = OutputInitPart(&handle, &params);
        break;
      case 1: {
        RasterLineSet set{};
        const std::uint8_t step = input.Byte();
        line = step < 200 ? line + step % 20 : static_cast<std::int32_t>(input.Long32());
        set.lineNumber = line;
        const std::uint8_t planes = input.Byte();
        for (std::size_t p = 0; p < RASTEROUT_MAX_PLANES; ++p) {
          if ((planes >> p & 1) == 0) continue;
          PlaneLine &plane = set.planes[p];
          const std::uint16_t width = input.Word();
          plane.width = static_cast<std::int16_t>(width % 4 == 0 ? width : width % 700);
          plane.leftMargin = static_cast<std::int16_t>(input.Byte() < 230 ? input.Byte() % 40 : input.Word());
          plane.rightMargin =
              static_cast<std::int16_t>(input.Byte() < 230 ? input.Byte() % 40 : input.Word());
          const int pixelsWide = plane.width > 0 ? plane.width : 0;
          pixels[p].assign(static_cast<std::size_t>((pixelsWide * bitsPerPixelGuess + 7) / 8), 0);
          const std::uint8_t fill = input.Byte();
          for (std::size_t i = 0; i < pixels[p].size(); ++i) {
            pixels[p][i] = (fill & 1)
                               ? input.Byte()
                               : (i % static_cast<std::size_t>(fill | 1) == 0 ? fill : std::uint8_t{0});
          }
          plane.pixels = pixels[p].empty() ? nullptr : pixels[p].data();
        }
        status = OutputProduceThree(&handle, &set, &list);
        if (status == 0) Take(list, stream);
        break;
      }
      case 2: status = OutputCompleteThree(&handle); break;
      case 3:
        status = OutputFlushThree(&handle, &list);
        if (status == 0) Take(list, stream);
        break;
      case 4:
        status = OutputFormFeedThree(&handle, &result);
        if (status == 0) Take(result->list, stream);
        break;
      case 5: status = OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION); break;
    }
    Require(KnownStatus(status));
    ordered &= status == 0;
  }

  // Only a job whose calls were all admitted is a stream a printer gets.
  if (ordered) {
    const rasterout::testing::DecodedStream decoded = rasterout::testing::DecodeStream(stream);
    Require(decoded.error.empty());
  }
  OutputClose(&handle);
  const rasterout::seam::AllocationCounts after = rasterout::seam::Counts();
  Require(after.liveBlocks == before.liveBlocks && after.liveBytes == before.liveBytes);
  return 0;
}
