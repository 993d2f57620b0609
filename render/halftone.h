// Error diffusion of planes to their number of levels, in integers.
#pragma once

#include <cstdint>
#include <vector>

namespace rasterout::render {

// Floyd-Steinberg error diffusion of one plane, row by row, serpentine (left
// to right on even rows, right to left on odd ones), in whole tone units: a
// tone t of 0 to 255 asks for t x (levels - 1) tone units, a level is 255
// of them, and the quantisation error is split 7/16 ahead, 3/16, 5/16 and
// the remainder below, so that none is lost.  A tone of 0 always gives level
// 0 and 255 the top level, and neither takes or passes on error, so that
// paper stays white next to ink and solids stay solid.  Error carried into a
// pixel from the row above is held within +-1024.  This is the plain
// reference: PlaneSetHalftoner gives the same levels faster.
class Halftoner {
 public:
  Halftoner(std::int32_t width, std::int32_t levels);

  // Halftones the next row: `width` tones in, levels 0..levels-1 out.
  void Run(const std::uint8_t *tone, std::uint8_t *levelsOut);

 private:
  std::int32_t width_;
  std::int32_t top_;
  std::int64_t row_ = 0;
  std::vector<std::int32_t> current_;  // error carried into the row being halftoned
  std::vector<std::int32_t> next_;     // error carried into the following row
};

// The same error diffusion as one Halftoner per plane, for a set of planes
// halftoned together on one thread: the chain from pixel to pixel is cut to
// an add and a table load, and no error row is cleared.
class PlaneSetHalftoner {
 public:
  // `wide`: the processor's widest code where it has one (AVX2); false,
  // the portable code, which gives the same levels.
  PlaneSetHalftoner(std::int32_t width, const std::vector<std::int32_t> &levels, bool wide = true);
  ~PlaneSetHalftoner();
  PlaneSetHalftoner(PlaneSetHalftoner &&) noexcept;
  PlaneSetHalftoner &operator=(PlaneSetHalftoner &&) noexcept;

  // Halftones the next row of every plane: tones[k] in, levels[k] out;
  // levels[k] may be tones[k], which halftones the row in place.
  void Run(const std::uint8_t *const *tones, std::uint8_t *const *levels);

  struct Plane;

 private:
  std::int32_t width_;
  bool avx2_;
  std::int64_t row_ = 0;
  std::vector<Plane> planes_;
};

}  // namespace rasterout::render
