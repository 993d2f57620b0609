#include "halftone.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace rasterout::render {

namespace {

// Error carried in from the row above is held within this bound; the error
// passed ahead then stays within kAheadBound (7/16 of the largest error,
// which is kCarryBound + kAheadBound), so wanted values stay within
// kReach of the levels' range.
constexpr std::int32_t kCarryBound = 1024;
constexpr std::int32_t kAheadBound = 800;
constexpr std::int32_t kReach = kCarryBound + kAheadBound;

// All-ones for the tones that take and pass on error, zero for 0 and 255,
// worked out so that loops over tones can be made wide.
constexpr std::int32_t Passes(std::int32_t tone) {
  return -static_cast<std::int32_t>(static_cast<std::uint32_t>(tone - 1) < 254u);
}

// The nearest level of a wanted value (a level is 255 units; no half falls
// on a whole unit), clamped to the levels: (w + 128) * 257 / 65536, rounded
// down, is exact for every level up to 256.
constexpr std::int32_t LevelOf(std::int32_t wanted, std::int32_t top) {
  return std::clamp(((wanted + 128) * 257) >> 16, 0, top);
}

// The shares of an error: ahead, behind below, below; the one ahead and
// below is what is left.  Arithmetic shifts round them.
constexpr std::int32_t Ahead(std::int32_t error) { return (7 * error + 8) >> 4; }
constexpr std::int32_t BehindBelow(std::int32_t error) { return (3 * error + 8) >> 4; }
constexpr std::int32_t Below(std::int32_t error) { return (5 * error + 8) >> 4; }
constexpr std::int32_t Rest(std::int32_t error) {
  return error - Ahead(error) - BehindBelow(error) - Below(error);
}

static_assert(Ahead(kReach) <= kAheadBound && Ahead(-kReach) >= -kAheadBound);

}  // namespace

Halftoner::Halftoner(std::int32_t width, std::int32_t levels)
    : width_(width),
      top_(std::clamp(levels, 2, 256) - 1),
      current_(static_cast<std::size_t>(width) + 2, 0),
      next_(static_cast<std::size_t>(width) + 2, 0) {}

void Halftoner::Run(const std::uint8_t *tone, std::uint8_t *levelsOut) {
  // Error rows carry a guard cell at each end: cell x + 1 is pixel x.
  std::fill(next_.begin(), next_.end(), 0);
  const bool leftToRight = row_ % 2 == 0;
  const std::int32_t step = leftToRight ? 1 : -1;
  std::int32_t ahead = 0;
  for (std::int32_t i = 0; i < width_; ++i) {
    const std::int32_t x = leftToRight ? i : width_ - 1 - i;
    const auto cell = static_cast<std::size_t>(x + 1);
    const std::int32_t t = tone[x];
    const std::int32_t level = [&] {
      if (t == 0 || t == 255) return t == 0 ? 0 : top_;
      const std::int32_t wanted = t * top_ + std::clamp(current_[cell], -kCarryBound, kCarryBound) + ahead;
      const std::int32_t nearest = LevelOf(wanted, top_);
      const std::int32_t error = wanted - 255 * nearest;
      ahead = Ahead(error);
      next_[cell - static_cast<std::size_t>(step)] += BehindBelow(error);
      next_[cell] += Below(error);
      next_[cell + static_cast<std::size_t>(step)] +=
          error - Ahead(error) - BehindBelow(error) - Below(error);
      return nearest;
    }();
    if (t == 0 || t == 255) ahead = 0;
    levelsOut[x] = static_cast<std::uint8_t>(level);
  }
  std::swap(current_, next_);
  ++row_;
}

// ---- The fast path ------------------------------------------------------------

// One plane: its top level, its error rows and the share passed ahead of
// every wanted value from -kReach to 255 x top + kReach, then a band of
// zeros (see ZeroBand), a table shared by the planes with the same levels
// so that it stays in the nearest cache.
struct PlaneSetHalftoner::Plane {
  std::int32_t top = 1;
  std::vector<std::int32_t> current, next;
  std::vector<std::int32_t> work;  // a row of wanted values, then errors, with two guard cells each end
  bool currentBlank = true, nextBlank = true;  // the error row holds zeros only
  std::shared_ptr<const std::vector<std::int16_t>> ahead;
};

namespace {

using Plane = PlaneSetHalftoner::Plane;

// Where a pixel that neither takes nor passes on error points in a plane's
// table of shares passed ahead: the middle of a band of zeros past the
// wanted values, as wide as the share that may come into it.
constexpr std::int32_t ZeroBand(std::int32_t top) { return 255 * top + 2 * kReach + 1 + kAheadBound; }

// One plane's row in direction Step, in three passes, so that only the
// chain from pixel to pixel runs serially: each pixel's tone and the error
// from the row above first (any order), then the share passed ahead, which
// is an add and a table load from one pixel to the next, then the levels
// and the shares for the next row (any order again).  The chain indexes the
// table with the wanted value plus kReach, so that it never goes below 0,
// and a pixel of tone 0 or 255 with the zero band, so that the share coming
// into it is dropped and none goes out.
template <int Step>
[[gnu::always_inline]] inline void DiffuseSpan(std::int32_t first, std::int32_t last, Plane &plane,
                                               const std::uint8_t *tone, std::uint8_t *out) {
  const std::int32_t *current = plane.current.data() + 1;
  std::int32_t *next = plane.next.data() + 1;
  std::int32_t *work = plane.work.data() + 2;  // cells -2 .. width + 1
  const std::int16_t *aheadOf = plane.ahead->data();
  const std::int32_t top = plane.top, zero = ZeroBand(top);
  for (std::int32_t x = first; x <= last; ++x) {
    const std::int32_t t = tone[x];
    const std::int32_t passes = Passes(t);
    const std::int32_t index = t * top + std::clamp(current[x], -kCarryBound, kCarryBound) + kReach;
    work[x] = (index & passes) | (zero & ~passes);
  }
  // Unsigned, so that the index needs no widening on the chain.
  std::uint32_t ahead = 0;
  for (std::int32_t i = first, x = Step > 0 ? first : last; i <= last; ++i, x += Step) {
    const std::uint32_t index = static_cast<std::uint32_t>(work[x]) + ahead;
    work[x] = static_cast<std::int32_t>(index);
    ahead = static_cast<std::uint32_t>(static_cast<std::int32_t>(aheadOf[index]));
  }
  // From here on work holds each pixel's error, zero beyond the span.
  for (std::int32_t x = first; x <= last; ++x) {
    const std::int32_t t = tone[x];
    const std::int32_t passes = Passes(t);
    const std::int32_t wanted = ((work[x] - kReach) & passes) | (t * top & ~passes);
    const std::int32_t level = LevelOf(wanted, top);
    out[x] = static_cast<std::uint8_t>(level);
    work[x] = wanted - 255 * level;
  }
  work[first - 2] = work[first - 1] = work[last + 1] = work[last + 2] = 0;
  // A cell of the next row takes the behind-below share of the pixel after
  // it in the row's direction, the below share of its own pixel and what is
  // left of the pixel before it.
  for (std::int32_t x = first - 1; x <= last + 1; ++x) {
    const std::int32_t before = work[x - Step], after = work[x + Step];
    next[x] = BehindBelow(after) + Below(work[x]) + Rest(before);
  }
}

template <int Step>
void DiffuseSpanPortable(std::int32_t first, std::int32_t last, Plane &plane, const std::uint8_t *tone,
                         std::uint8_t *out) {
  DiffuseSpan<Step>(first, last, plane, tone, out);
}

// The same passes built for AVX2, which makes the passes around the chain
// twice as wide: a third off a row on the processors that have it.
#if defined(__x86_64__) && !defined(_WIN32)
#define RASTEROUT_HALFTONE_AVX2 1
template <int Step>
__attribute__((target("avx2"))) void DiffuseSpanAvx2(std::int32_t first, std::int32_t last, Plane &plane,
                                                     const std::uint8_t *tone, std::uint8_t *out) {
  DiffuseSpan<Step>(first, last, plane, tone, out);
}
#endif

bool HasAvx2() {
#ifdef RASTEROUT_HALFTONE_AVX2
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// The first pixel of the row with ink, width if none: eight at a time.
std::int32_t FirstInked(const std::uint8_t *tone, std::int32_t width) {
  std::int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, tone + x, sizeof word);
    if (word != 0) break;
  }
  while (x < width && tone[x] == 0) ++x;
  return x;
}

// Pixels of tone 0 neither take nor pass on error, so only the span from
// the first to the last inked pixel needs diffusing: outside it the levels
// are 0 and the next row's error is 0 but for the two cells the span's last
// pixel reaches.  A blank row costs a scan.
template <int Step>
void DiffuseRow(std::int32_t width, Plane &plane, const std::uint8_t *tone, std::uint8_t *out, bool avx2) {
  const std::int32_t first = FirstInked(tone, width);
  std::int32_t last = width - 1;
  while (last >= first && tone[last] == 0) --last;
  std::int32_t *next = plane.next.data() + 1;  // cells -1 .. width
  if (first > last) {
    std::fill(out, out + width, std::uint8_t{0});
    if (!plane.nextBlank) std::fill(next - 1, next + width + 1, 0);
    plane.nextBlank = true;
    return;
  }
  plane.nextBlank = false;
  std::fill(out, out + first, std::uint8_t{0});
  std::fill(out + last + 1, out + width, std::uint8_t{0});
  // Cells the span does not write: before first - 1 and after last + 1.
  std::fill(next - 1, next + first - 1, 0);
  std::fill(next + last + 2, next + width + 1, 0);
#ifdef RASTEROUT_HALFTONE_AVX2
  if (avx2) {
    DiffuseSpanAvx2<Step>(first, last, plane, tone, out);
    return;
  }
#else
  (void)avx2;
#endif
  DiffuseSpanPortable<Step>(first, last, plane, tone, out);
}

}  // namespace

PlaneSetHalftoner::PlaneSetHalftoner(std::int32_t width, const std::vector<std::int32_t> &levels, bool wide)
    : width_(width), avx2_(wide && HasAvx2()) {
  for (const std::int32_t count : levels) {
    Plane plane;
    plane.top = std::clamp(count, 2, 256) - 1;
    plane.current.assign(static_cast<std::size_t>(width) + 2, 0);
    plane.next.assign(static_cast<std::size_t>(width) + 2, 0);
    plane.work.assign(static_cast<std::size_t>(width) + 4, 0);
    for (const Plane &other : planes_)
      if (other.top == plane.top) plane.ahead = other.ahead;
    if (!plane.ahead) {
      const std::int32_t span = 255 * plane.top + 2 * kReach + 1;
      auto ahead = std::make_shared<std::vector<std::int16_t>>(
          static_cast<std::size_t>(ZeroBand(plane.top) + kAheadBound + 1), std::int16_t{0});
      for (std::int32_t i = 0; i < span; ++i) {
        const std::int32_t wanted = i - kReach;
        (*ahead)[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(Ahead(wanted - 255 * LevelOf(wanted, plane.top)));
      }
      plane.ahead = std::move(ahead);
    }
    planes_.push_back(std::move(plane));
  }
}

PlaneSetHalftoner::~PlaneSetHalftoner() = default;
PlaneSetHalftoner::PlaneSetHalftoner(PlaneSetHalftoner &&) noexcept = default;
PlaneSetHalftoner &PlaneSetHalftoner::operator=(PlaneSetHalftoner &&) noexcept = default;

void PlaneSetHalftoner::Run(const std::uint8_t *const *tones, std::uint8_t *const *levels) {
  const bool leftToRight = row_ % 2 == 0;
  for (std::size_t k = 0; k < planes_.size(); ++k) {
    Plane &plane = planes_[k];
    if (leftToRight) {
      DiffuseRow<1>(width_, plane, tones[k], levels[k], avx2_);
    } else {
      DiffuseRow<-1>(width_, plane, tones[k], levels[k], avx2_);
    }
    std::swap(plane.current, plane.next);
    std::swap(plane.currentBlank, plane.nextBlank);
  }
  ++row_;
}

}  // namespace rasterout::render
