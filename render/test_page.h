// The built-in test page: generated plane by plane,
// with no image, so that a fresh machine can print something at once.
#pragma once

#include <cstdint>
#include <string>

namespace rasterout::render {

inline constexpr std::int32_t kTestPageWidth = 2400;  // dots: 4 x 5.3 in at 600 dpi
inline constexpr std::int32_t kTestPageHeight = 3200;

// Ink coverage of row y (0 <= y < kTestPageHeight) of the test page for a
// print mode with the planes `inkLetters` (its colour order).  Top to
// bottom, with blank stretches of many bands between the sections:
//   corner marks touching the top and both side edges;
//   one strip per plane: a solid tab at each edge and a 0-to-1 ramp between;
//   hairlines: vertical lines every 12 dots (plane by plane), diagonals,
//   horizontal lines every 6 rows;
//   text-like strokes: a 5 x 7 dot font drawn 6 times larger, the title,
//   `caption` (upper-case letters, digits, '-', space) and a row of digits
//   set against the right edge;
//   solid blocks (one per plane, then half-tone blocks, then every plane at
//   once across the full width);
//   corner marks touching the bottom and both side edges, up to the last row.
// `tones` receives kTestPageWidth coverage values (0 to 255) per letter,
// plane after plane; they are 0, 128, 255 or a ramp, so halftoning makes
// the levels.
void TestPageRow(std::int32_t y, const std::string &inkLetters, const std::string &caption,
                 std::uint8_t *tones);

}  // namespace rasterout::render
