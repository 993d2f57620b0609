#include "halftone.h"

#include <algorithm>
#include <array>

namespace rasterout::render {

namespace {

// Wanted values beyond the levels' range by more than this are clamped
// before the table look-up; carried error stays far inside it.
constexpr std::int32_t kReach = 1024;

// All-ones for the tones that take and pass on error, zero for 0 and 255.
constexpr std::array<std::int32_t, 256> MakePasses() {
  std::array<std::int32_t, 256> table{};
  for (int t = 1; t < 255; ++t) table[static_cast<std::size_t>(t)] = -1;
  return table;
}
constexpr std::array<std::int32_t, 256> kPasses = MakePasses();

}  // namespace

Halftoner::Halftoner(std::int32_t width, std::int32_t levels)
    : width_(width),
      top_(std::max(levels, 2) - 1),
      current_(static_cast<std::size_t>(width) + 2, 0),
      next_(static_cast<std::size_t>(width) + 2, 0) {
  // Nearest level of each wanted value, halves rounded up, clamped to the levels.
  const std::int32_t span = 255 * top_ + 2 * kReach + 1;
  quantise_.resize(static_cast<std::size_t>(span));
  for (std::int32_t i = 0; i < span; ++i) {
    const std::int32_t wanted = i - kReach;
    const std::int32_t level = wanted < 0 ? 0 : (2 * wanted + 255) / 510;
    quantise_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min(level, top_));
  }
}

namespace {

// One row in one direction.  The error passed ahead and the two next-row
// cells still collecting shares stay in registers, so each pixel reads one
// error cell and writes one.
template <int Step>
void DiffuseRow(const std::uint8_t *tone, std::uint8_t *levelsOut, std::int32_t width, std::int32_t top,
                const std::uint8_t *quantise, const std::int32_t *current, std::int32_t *next) {
  const std::int32_t highest = 255 * top + kReach;
  std::int32_t x = Step > 0 ? 0 : width - 1;
  std::int32_t ahead = 0;     // error for pixel x from the one before it
  std::int32_t pending = 0;   // next row, cell x - Step: shares of the two pixels before
  std::int32_t pending2 = 0;  // next row, cell x: share of the pixel before
  for (std::int32_t i = 0; i < width; ++i, x += Step) {
    const std::uint8_t t = tone[x];
    const std::int32_t passes = kPasses[t];
    const std::int32_t wanted = std::clamp(t * top + ((current[x] + ahead) & passes), -kReach, highest);
    const std::uint8_t level = quantise[wanted];
    levelsOut[x] = level;
    const std::int32_t error = (wanted - 255 * level) & passes;
    // Arithmetic shifts round each share; the last share takes what is left.
    const std::int32_t toAhead = (7 * error + 8) >> 4;
    const std::int32_t toBehindBelow = (3 * error + 8) >> 4;
    const std::int32_t toBelow = (5 * error + 8) >> 4;
    next[x - Step] = pending + toBehindBelow;
    pending = pending2 + toBelow;
    pending2 = error - toAhead - toBehindBelow - toBelow;
    ahead = toAhead;
  }
  next[x - Step] = pending;
  next[x] = pending2;
}

}  // namespace

void Halftoner::Run(const std::uint8_t *tone, std::uint8_t *levelsOut) {
  // Error rows carry one guard cell at each end (cell x + 1 is pixel x);
  // every cell of `next` is written, so it needs no clearing.
  const std::uint8_t *quantise = quantise_.data() + kReach;
  if (row_ % 2 == 0) {
    DiffuseRow<1>(tone, levelsOut, width_, top_, quantise, current_.data() + 1, next_.data() + 1);
  } else {
    DiffuseRow<-1>(tone, levelsOut, width_, top_, quantise, current_.data() + 1, next_.data() + 1);
  }
  std::swap(current_, next_);
  ++row_;
}

}  // namespace rasterout::render
