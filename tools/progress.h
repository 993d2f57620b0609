// A progress bar on standard error for long jobs of `rasterout print`.
#pragma once

#include <chrono>
#include <cstdint>

namespace rasterout::tool {

// Draws "page P/N  [=====     ]  42%  1:05 left" on one line of standard
// error, counting the rows of all pages, redrawn at most ten times a
// second.  It appears only when standard error is a terminal and only once
// the job has run for half a second, so short jobs and redirected output
// see nothing; Finish() clears the line.
class Progress {
 public:
  Progress(std::int32_t pages, std::int64_t totalRows);
  ~Progress() { Finish(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Page `page` (from 1) has `rowsDone` of its rows done.
  void Update(std::int32_t page, std::int32_t rowsDone);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  std::int32_t pages_;
  std::int64_t totalRows_;
  std::int32_t page_ = 0;
  std::int64_t rowsBefore_ = 0;  // rows of the pages before page_
  std::int32_t rowsOfPage_ = 0;  // rows done of page_
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace rasterout::tool
