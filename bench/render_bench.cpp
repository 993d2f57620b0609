// The print path through the render library: its steps one by one, and a
// photo-like A4 page at 1200 dpi with 1 to 8 threads (compare the times of
// one run: the stream is the same for every thread count).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "render/halftone.h"
#include "render/pack.h"
#include "render/render.h"
#include "render/separate.h"
#include "render/worker_pool.h"

namespace {

namespace render = rasterout::render;

constexpr std::int32_t kWidth = 9921;  // A4 across at 1200 dpi

// Photo-like tones: a slow ramp with fine grain.
std::vector<std::uint8_t> Tones(std::int32_t width, std::uint32_t seed) {
  std::vector<std::uint8_t> tones(static_cast<std::size_t>(width));
  for (std::int32_t x = 0; x < width; ++x) {
    seed = seed * 1664525u + 1013904223u;
    const std::int32_t value = 30 + x * 190 / width + static_cast<std::int32_t>(seed >> 28);
    tones[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(value);
  }
  return tones;
}

void Reference(benchmark::State &state) {
  const std::vector<std::uint8_t> tones = Tones(kWidth, 1);
  std::vector<std::uint8_t> levels(kWidth);
  render::Halftoner halftoner(kWidth, 16);
  for (auto _ : state) {
    halftoner.Run(tones.data(), levels.data());
    benchmark::DoNotOptimize(levels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(Reference);

// Planes halftoned together on one thread, per plane-pixel.
void PlaneSet(benchmark::State &state) {
  const auto planes = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<std::uint8_t>> tones, levels;
  std::vector<const std::uint8_t *> in;
  std::vector<std::uint8_t *> out;
  for (std::size_t p = 0; p < planes; ++p) {
    tones.push_back(Tones(kWidth, static_cast<std::uint32_t>(p + 1)));
    levels.emplace_back(kWidth);
  }
  for (std::size_t p = 0; p < planes; ++p) {
    in.push_back(tones[p].data());
    out.push_back(levels[p].data());
  }
  render::PlaneSetHalftoner halftoner(kWidth, std::vector<std::int32_t>(planes, 16));
  for (auto _ : state) {
    halftoner.Run(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * static_cast<std::int64_t>(planes));
}
BENCHMARK(PlaneSet)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

void Pack(benchmark::State &state) {
  const std::vector<std::uint8_t> levels(kWidth, 9);
  std::vector<std::uint8_t> packed(render::PackedLineBytes(kWidth, 4));
  for (auto _ : state) {
    render::PackLevels(levels.data(), kWidth, 4, packed.data());
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(Pack);

void Separate(benchmark::State &state) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::vector<std::uint8_t>> tones(8, std::vector<std::uint8_t>(kWidth));
  std::vector<std::uint8_t *> out;
  for (auto &row : tones) out.push_back(row.data());
  render::Separator separator("CMYcmkHL");
  for (auto _ : state) {
    separator.Rgb(rgb.data(), kWidth, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(Separate);

// The photo page, written once per run into a temporary folder.
const std::string &PhotoPath() {
  static const std::string path = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "rasterout-render-bench";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "photo.png").string();
    rasterout::bench::WritePhoto(file);
    return file;
  }();
  return path;
}

// `rasterout print --fit a4 --resolution 1200x1200 photo.png` in mode 28,
// level 5, with range(0) threads; the stream goes nowhere.
void PhotoPage(benchmark::State &state) {
  const std::string &path = PhotoPath();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    render::JobSettings settings;
    settings.mode.resolutionA = settings.mode.resolutionB = 1200;
    settings.threads = static_cast<int>(state.range(0));
    render::PrintJob job(settings, [&bytes](const std::uint8_t *, std::size_t size) {
      bytes += size;
      return true;
    });
    render::ImagePage page(path, render::ParsePaper("a4"), settings.mode);
    render::PrintImagePage(job, page);
    job.Finish();
  }
  state.counters["stream_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(PhotoPage)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The photo page on one thread and on the processors this process may use,
// in one run, beside its serial floor: the larger of the module's own time
// (on the thread that drives it) and the one-thread time shared out evenly.
// floor_ratio is the many-thread time over that floor.  A shared machine
// moves the one-thread time by a fifth from print to print, and the ratio
// with it, so the two are printed in turn kPairs times and each figure is
// the median of its prints; floor_ratio_worst is the largest ratio of a
// single pair.
void PhotoPageFloor(benchmark::State &state) {
  constexpr std::size_t kPairs = 3;
  const std::string &path = PhotoPath();
  const int threads = render::DefaultThreadCount();
  const auto print = [&path](int count) {
    render::JobSettings settings;
    settings.mode.resolutionA = settings.mode.resolutionB = 1200;
    settings.threads = count;
    render::PrintJob job(settings, [](const std::uint8_t *, std::size_t) { return true; });
    const auto start = std::chrono::steady_clock::now();
    render::ImagePage page(path, render::ParsePaper("a4"), settings.mode);
    render::PrintImagePage(job, page);
    job.Finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::pair{seconds, job.Stats().moduleSeconds};
  };
  const auto floorRatio = [threads](double manySeconds, double moduleSeconds, double oneSeconds) {
    return manySeconds / std::max(moduleSeconds, oneSeconds / threads);
  };
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (auto _ : state) {
    std::vector<double> oneThread, oneThreadModule, many, module, ratios;
    for (std::size_t pair = 0; pair < kPairs; ++pair) {
      const auto [one, oneModule] = print(1);
      const auto [all, allModule] = print(threads);
      oneThread.push_back(one);
      oneThreadModule.push_back(oneModule);
      many.push_back(all);
      module.push_back(allModule);
      ratios.push_back(floorRatio(all, allModule, one));
    }
    const double manySeconds = median(many), moduleSeconds = median(module), oneSeconds = median(oneThread);
    state.SetIterationTime(manySeconds);
    state.counters["threads"] = threads;
    state.counters["one_thread_s"] = oneSeconds;
    state.counters["module_s"] = moduleSeconds;
    state.counters["one_thread_module_s"] = median(oneThreadModule);
    state.counters["threads_s"] = manySeconds;
    state.counters["floor_ratio"] = floorRatio(manySeconds, moduleSeconds, oneSeconds);
    state.counters["floor_ratio_worst"] = *std::max_element(ratios.begin(), ratios.end());
  }
}
BENCHMARK(PhotoPageFloor)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
