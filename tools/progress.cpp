#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace rasterout::tool {

Progress::Progress(std::int32_t pages)
    : enabled_(isatty(STDERR_FILENO) == 1), pages_(pages), start_(Clock::now()), lastDraw_(start_) {}

void Progress::Update(std::int32_t page, std::int32_t done, std::int32_t lines) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < std::chrono::milliseconds(500) || now - lastDraw_ < std::chrono::milliseconds(100))
    return;
  lastDraw_ = now;
  const double fraction =
      (static_cast<double>(page - 1) + (lines > 0 ? static_cast<double>(done) / lines : 1.0)) / pages_;
  constexpr int kBarWidth = 30;
  const int filled = static_cast<int>(fraction * kBarWidth);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\rpage %d/%d  line %d/%d  [%s] %3d%%", page, pages_, done, lines, bar,
               static_cast<int>(fraction * 100));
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
