// Whole pages through the exported functions: the cost per raster line set
// of trimming, packing, compressing, band assembly and chunk output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "rasterout.h"

namespace {

// The library is told only the code and level; the other fields shape the pixel lines built here,
// so they have to fit that pair.
struct Mode {
  std::int16_t code, level;
  int bitsPerPixel;
  int planes;
  bool sixLevel;
};

// A page of `lines` lines, `width` pixels wide: ink in the middle 80 % of
// each line, a blank band every few bands.
void RunPage(benchmark::State &state, const Mode &mode) {
  const int width = static_cast<int>(state.range(0));
  const int lines = 512;
  // A fixed seed gives every run the same ink, which keeps timings comparable.
  std::mt19937 random(1);
  // Rounds up to whole bytes: 2400 pixels take 1200 bytes at 4 bits and 300 at 1 bit.
  const int bytes = (width * mode.bitsPerPixel + 7) / 8;
  std::vector<std::vector<std::uint8_t>> pixels(static_cast<std::size_t>(mode.planes),
                                                std::vector<std::uint8_t>(static_cast<std::size_t>(bytes)));
  for (auto &plane : pixels) {
    for (int i = bytes / 10; i < bytes - bytes / 10; ++i) {
      // Six-level bytes hold two pixels, each nibble 0 to 5. Otherwise about three bytes in four
      // are zero, leaving gaps between the ink.
      const int value = mode.sixLevel ? static_cast<int>(random() % 6) << 4 | static_cast<int>(random() % 6)
                                      : static_cast<int>(random() % 4 == 0 ? random() : 0);
      plane[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
  }
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.printModeCode = mode.code;
  params.levelCode = mode.level;
  params.pageOptionCode = 10;

  std::int64_t streamBytes = 0;
  for (auto _ : state) {
    // Job setup is admitted once per session, so each timed page opens and closes its own.
    OutputHandle handle = nullptr;
    OutputOpen(&handle);
    (void)OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION);
    (void)OutputInitPart(&handle, &params);
    for (int y = 0; y < lines; ++y) {
      RasterLineSet set{};
      set.lineNumber = y;
      if ((y / 32) % 4 != 3) {
        for (int p = 0; p < mode.planes; ++p) {
          set.planes[p].pixels = pixels[static_cast<std::size_t>(p)].data();
          set.planes[p].width = static_cast<std::int16_t>(width);
        }
      }
      ChunkList *list = nullptr;
      if (OutputProduceThree(&handle, &set, &list) != 0) state.SkipWithError("line set refused");
      // Lengths are read before OutputCompleteThree, which releases the chunks.
      for (int i = 0; i < list->count; ++i) streamBytes += list->chunks[i].length;
      (void)OutputCompleteThree(&handle);
    }
    ChunkList *list = nullptr;
    (void)OutputFlushThree(&handle, &list);
    (void)OutputCompleteThree(&handle);
    OutputClose(&handle);
  }
  state.SetItemsProcessed(state.iterations() * lines);
  // Counts blank lines at full size: 512 lines of 8 planes at 1200 bytes make 4915200 bytes a
  // page.
  state.SetBytesProcessed(state.iterations() * lines * mode.planes * bytes);
  state.counters["stream_bytes_per_page"] =
      benchmark::Counter(static_cast<double>(streamBytes), benchmark::Counter::kAvgIterations);
}

void SixteenLevelEightPlanes(benchmark::State &state) { RunPage(state, {28, 5, 4, 8, false}); }
void SixLevelFourPlanes(benchmark::State &state) { RunPage(state, {0, 10, 4, 4, true}); }
// Shares code 0 with the six-level mode; level 15 instead of 10 tells them apart.
void OneBitFourPlanes(benchmark::State &state) { RunPage(state, {0, 15, 1, 4, false}); }

}  // namespace

BENCHMARK(SixteenLevelEightPlanes)->Arg(2400)->Arg(9600)->Unit(benchmark::kMillisecond);
BENCHMARK(SixLevelFourPlanes)->Arg(2400)->Arg(9600)->Unit(benchmark::kMillisecond);
BENCHMARK(OneBitFourPlanes)->Arg(2400)->Arg(9600)->Unit(benchmark::kMillisecond);
