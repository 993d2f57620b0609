// Error diffusion of one plane to its number of levels, in integers.
#pragma once

#include <cstdint>
#include <vector>

namespace rasterout::render {

// Floyd-Steinberg error diffusion, row by row, serpentine (left to right on
// even rows, right to left on odd ones), in whole tone units: a tone of 0
// to 255 asks for tone x (levels - 1) / 255 of a level, the quantisation
// error is split 7/16, 3/16, 5/16 and the remainder, so that no error is
// lost.  A tone of 0 always gives level 0 and 255 the top level, and
// neither passes error on, so that paper stays white next to ink and solids
// stay solid.  The result depends only on the tones, never on timing.
class Halftoner {
 public:
  Halftoner(std::int32_t width, std::int32_t levels);

  // Halftones the next row: `width` tones in, levels 0..levels-1 out.
  void Run(const std::uint8_t *tone, std::uint8_t *levelsOut);

 private:
  std::int32_t width_;
  std::int32_t top_;
  std::int64_t row_ = 0;
  std::vector<std::int32_t> current_;   // error carried into the row being halftoned
  std::vector<std::int32_t> next_;      // error carried into the following row
  std::vector<std::uint8_t> quantise_;  // level of each wanted value, offset by kReach
};

}  // namespace rasterout::render
