// A progress bar on standard error for long jobs of `rasterout print`.
#pragma once

#include <chrono>
#include <cstdint>

namespace rasterout::tool {

// Draws "page P/N  line L/H  [=====     ]  42%" on one line of standard
// error, redrawn at most ten times a second.  It appears only when standard
// error is a terminal and only once the job has run for half a second, so
// short jobs and redirected output see nothing; Finish() clears the line.
class Progress {
 public:
  explicit Progress(std::int32_t pages);
  ~Progress() { Finish(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Page `page` (from 1) of `lines` raster lines has `done` lines done.
  void Update(std::int32_t page, std::int32_t done, std::int32_t lines);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  std::int32_t pages_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace rasterout::tool
