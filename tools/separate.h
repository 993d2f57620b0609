// Colour separation, halftoning and packing for `rasterout print`: from RGB
// rows to the packed plane lines the module takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rasterout::tool {

// One row of ink coverage per plane, each value 0 (no ink) to 1 (full ink).
using ToneRows = std::vector<std::vector<float>>;

// Separates one RGB row (width pixels, 3 bytes each) into the planes named by
// `inkLetters`, the print mode's colour order, one letter per plane:
//   C M Y  cyan, magenta, yellow after grey removal (c = 1 - R/255, ...,
//          k = min(c, m, y) taken out of all three);
//   k      that grey part, printed with black ink alone;
//   c m    light cyan and light magenta, when the order has them: they take
//          the highlights (tone t <= 1/2 gives light 2t, dark 0) and hand
//          over to the dark ink above (dark 2t - 1, light 2 - 2t), so that
//          dark + light / 2 = t, a light dot counting as half a dark one;
//   any other letter (H, L) receives no ink.
// Sample values are taken as ink coverage directly, without a tone curve.
// `tones` is resized to one row of `width` values per letter.
void SeparateRow(const std::uint8_t *rgb, std::int32_t width, const std::string &inkLetters, ToneRows &tones);

// Floyd-Steinberg error diffusion of one plane, row by row, serpentine
// (left to right on even rows, right to left on odd ones).  A tone of 0 or
// less always gives level 0 and a tone of 1 or more the top level, and
// neither passes error on, so that paper stays white next to ink and solids
// stay solid.
struct Halftoner {
  Halftoner(std::int32_t width, std::int32_t levels);

  // Halftones the next row: tone values in, levels 0..levels-1 out (width each).
  void Run(const float *tone, std::uint8_t *levelsOut);

  std::int32_t width;
  std::int32_t levels;
  std::int64_t row = 0;
  std::vector<float> current;  // error carried into the row being halftoned
  std::vector<float> next;     // error carried into the following row
};

// Bytes of a packed line of `width` pixels at `bitsPerPixel` (1, 2 or 4).
std::size_t PackedLineBytes(std::int32_t width, std::int32_t bitsPerPixel);

// Packs levels into pixels of `bitsPerPixel` bits, the leftmost pixel in a
// byte's most significant bits; the unused low bits of the last byte are 0.
void PackLevels(const std::uint8_t *levels, std::int32_t width, std::int32_t bitsPerPixel, std::uint8_t *out);

}  // namespace rasterout::tool
