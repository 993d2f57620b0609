// Throughput of the per-line encoders, in bytes of line data per second:
// trimming a mostly blank full-width line, PackBits on busy and on
// run-heavy lines, and six-level packing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "raster/raster.h"

namespace {

// Asked once: the encoders without a path argument ask the processor on
// every call, which costs more than a short line's encoding.
const rasterout::CodePath kPath = rasterout::FastestCodePath();

using Bytes = std::vector<std::uint8_t>;

constexpr std::int16_t kWidestLine = 32767;  // pixels
constexpr std::size_t kLineBytes = 16384;

// A 1-bit line of 32767 pixels, blank but for a few dots in the middle:
// both scans pass nearly half the line.
void TrimMostlyBlankLine(benchmark::State &state) {
  Bytes line((kWidestLine + 7) / 8, 0);
  line[2041] = 0x10;
  line[2047] = 0x02;
  for (auto _ : state) {
    std::int16_t start = 0, count = kWidestLine;
    rasterout::EdgeBytes edges;
    benchmark::DoNotOptimize(rasterout::TrimLineToBytesOn(kPath, line.data(), 1, &start, &count, &edges));
    benchmark::DoNotOptimize(edges);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}
BENCHMARK(TrimMostlyBlankLine);

// Entirely blank: both scans run the full width.
void TrimBlankLine(benchmark::State &state) {
  Bytes line((kWidestLine + 7) / 8, 0);
  for (auto _ : state) {
    std::int16_t start = 0, count = kWidestLine;
    rasterout::EdgeBytes edges;
    benchmark::DoNotOptimize(rasterout::TrimLineToBytesOn(kPath, line.data(), 1, &start, &count, &edges));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}
BENCHMARK(TrimBlankLine);

void CompressLine(benchmark::State &state, const Bytes &line) {
  Bytes out(static_cast<std::size_t>(rasterout::CompressRunsBound(static_cast<std::int32_t>(line.size()))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        rasterout::CompressRunsOn(kPath, out.data(), line.data(), static_cast<std::int16_t>(line.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}

void CompressRandomLine(benchmark::State &state) {
  std::mt19937 random(1);
  Bytes line(kLineBytes);
  for (std::uint8_t &byte : line) byte = static_cast<std::uint8_t>(random());
  CompressLine(state, line);
}
BENCHMARK(CompressRandomLine);

// Runs of 1 to 300 bytes, as halftoned areas of flat colour give.
void CompressRunHeavyLine(benchmark::State &state) {
  std::mt19937 random(2);
  Bytes line;
  while (line.size() < kLineBytes) {
    const std::size_t run = 1 + random() % 300;
    line.insert(line.end(), run, static_cast<std::uint8_t>(random() % 4));
  }
  line.resize(kLineBytes);
  CompressLine(state, line);
}
BENCHMARK(CompressRunHeavyLine);

// A 4-bit line of levels 0 to 5, the widest a six-level plane has.
void PackSixLevel(benchmark::State &state) {
  std::mt19937 random(3);
  Bytes line(kLineBytes);
  for (std::uint8_t &byte : line) byte = static_cast<std::uint8_t>((random() % 6) << 4 | random() % 6);
  const rasterout::EdgeBytes edges{line.front(), line.back()};
  const auto count = static_cast<std::int16_t>(line.size());
  Bytes out(static_cast<std::size_t>(rasterout::PackSixLevelBound(count, 0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(rasterout::PackSixLevelLineOn(kPath, out.data(), line.data(), count, &edges, 0));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}
BENCHMARK(PackSixLevel);

}  // namespace
