/*
 * Draws the progress line from the row counts passed to Update, which adds up finished pages and
 * estimates the time left from the average rate since construction. Finish wipes the line, and
 * does nothing if none is drawn.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace rasterout::tool {

Progress::Progress(std::int32_t pages, std::int64_t totalRows)
    : enabled_(isatty(STDERR_FILENO) == 1),
      pages_(pages),
      totalRows_(totalRows),
      start_(Clock::now()),
      lastDraw_(start_) {}

void Progress::Update(std::int32_t page, std::int32_t rowsDone) {
  if (!enabled_) return;
  // This comes before the time checks so that pages finished between redraws still count. The last
  // count reported for a page is what gets added for it.
  if (page != page_) {
    rowsBefore_ += rowsOfPage_;
    page_ = page;
  }
  rowsOfPage_ = rowsDone;
  const Clock::time_point now = Clock::now();
  if (now - start_ < std::chrono::milliseconds(500) || now - lastDraw_ < std::chrono::milliseconds(100))
    return;
  lastDraw_ = now;
  const std::int64_t done = rowsBefore_ + rowsOfPage_;
  const double fraction = totalRows_ > 0 ? static_cast<double>(done) / static_cast<double>(totalRows_) : 1.0;
  constexpr int kBarWidth = 30;
  const int filled = static_cast<int>(fraction * kBarWidth);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[kBarWidth] = '\0';
  // The time left at the rate so far.
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // With a quarter done after 10 seconds, 10 * 0.75 / 0.25 gives 30 seconds left.
  const auto left = static_cast<long long>(fraction > 0 ? elapsed * (1 - fraction) / fraction + 0.5 : 0);
  std::fprintf(stderr, "\rpage %d/%d  [%s] %3d%%  %lld:%02lld left ", page, pages_, bar,
               static_cast<int>(fraction * 100), left / 60, left % 60);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);  // erase the bar's line
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace rasterout::tool
