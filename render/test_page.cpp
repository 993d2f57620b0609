#include "test_page.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rasterout::render {

namespace {

constexpr std::int32_t W = kTestPageWidth;
constexpr std::int32_t H = kTestPageHeight;
constexpr std::uint8_t kFull = 255;
constexpr std::uint8_t kHalf = 128;

// 5 x 7 dot glyphs, one row per entry, bit 4 the leftmost dot.
struct Glyph {
  char letter;
  std::array<std::uint8_t, 7> rows;
};

// clang-format off
constexpr Glyph kFont[] = {
  {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
  {'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
  {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
  {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
  {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
  {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
  {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
  {'N', {0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001, 0b10001}},
  {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
  {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
  {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
  {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
  {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
  {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
  {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
  {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
  {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
  {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
  {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
  {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
  {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
  {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
  {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
  {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
  {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
  {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
};
// clang-format on

const Glyph *GlyphOf(char letter) {
  for (const Glyph &glyph : kFont)
    if (glyph.letter == letter) return &glyph;
  return nullptr;  // a space, or a letter the font lacks: left blank
}

constexpr std::int32_t kGlyphAdvance = 6;  // columns per letter: 5 dots and a gap

std::int32_t TextWidth(const std::string &text, std::int32_t scale) {
  return static_cast<std::int32_t>(text.size()) * kGlyphAdvance * scale - scale;
}

// Sets row y of `text`, drawn `scale` times larger with its top-left corner
// at (x0, y0), to full ink in `tone`.
void DrawText(std::int32_t y, const std::string &text, std::int32_t x0, std::int32_t y0, std::int32_t scale,
              std::uint8_t *tone) {
  if (y < y0 || y >= y0 + 7 * scale) return;
  const std::int32_t glyphRow = (y - y0) / scale;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph *glyph = GlyphOf(text[i]);
    if (glyph == nullptr) continue;
    const std::uint8_t bits = glyph->rows[static_cast<std::size_t>(glyphRow)];
    for (std::int32_t column = 0; column < 5; ++column) {
      if ((bits & (0x10 >> column)) == 0) continue;
      const std::int32_t left = x0 + (static_cast<std::int32_t>(i) * kGlyphAdvance + column) * scale;
      for (std::int32_t x = std::max(left, 0); x < std::min(left + scale, W); ++x) tone[x] = kFull;
    }
  }
}

void Fill(std::uint8_t *tone, std::int32_t from, std::int32_t to, std::uint8_t value) {
  for (std::int32_t x = std::max(from, 0); x < std::min(to, W); ++x) tone[x] = value;
}

// Row y of an L-shaped mark, 200 dots long and 8 wide, in one corner of the page.
void CornerMark(std::int32_t y, bool top, bool left, std::uint8_t *tone) {
  const std::int32_t fromEdge = top ? y : H - 1 - y;
  if (fromEdge >= 200) return;
  const std::int32_t length = fromEdge < 8 ? 200 : 8;
  if (left) {
    Fill(tone, 0, length, kFull);
  } else {
    Fill(tone, W - length, W, kFull);
  }
}

}  // namespace

void TestPageRow(std::int32_t y, const std::string &inkLetters, const std::string &caption,
                 std::uint8_t *tones) {
  const auto planes = static_cast<std::int32_t>(inkLetters.size());
  std::memset(tones, 0, static_cast<std::size_t>(W) * inkLetters.size());
  if (planes == 0) return;
  const std::size_t foundKey = inkLetters.find('k');
  const std::size_t key = foundKey == std::string::npos ? inkLetters.size() - 1 : foundKey;
  auto plane = [&](std::int32_t p) { return tones + static_cast<std::size_t>(p % planes) * W; };
  std::uint8_t *const keyPlane = tones + key * W;

  // Corner marks: rows 0-199 and 3000-3199.
  if (y < 200 || y >= H - 200) {
    CornerMark(y, y < 200, true, keyPlane);
    CornerMark(y, y < 200, false, keyPlane);
  }

  // One strip of 80 rows per plane from row 300, 100 rows apart: solid tabs
  // at both edges, a ramp from no ink to full ink between them.
  if (y >= 300 && y < 300 + planes * 100 && (y - 300) % 100 < 80) {
    std::uint8_t *tone = plane((y - 300) / 100);
    Fill(tone, 0, 16, kFull);
    Fill(tone, W - 16, W, kFull);
    for (std::int32_t x = 16; x < W - 16; ++x) tone[x] = static_cast<std::uint8_t>((x - 16) * 255 / (W - 33));
  }

  // Hairlines, rows 1200-1599.
  if (y >= 1200 && y < 1400) {
    for (std::int32_t x = 0; x < W; x += 12) plane(x / 12)[x] = kFull;
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t x = k * 600 + (y - 1200) * 2;
      Fill(plane(k), x, x + 1, kFull);
    }
  }
  if (y >= 1400 && y < 1600 && (y - 1400) % 6 == 0) Fill(plane((y - 1400) / 6), 0, W, kFull);

  // Text-like strokes, rows 1720-2219.
  DrawText(y, "RASTEROUT TEST PAGE", 0, 1720, 6, keyPlane);
  DrawText(y, caption, 0, 1790, 6, plane(0));
  const std::string digits = "0123456789";
  DrawText(y, digits, W - TextWidth(digits, 6), 1860, 6, plane(1));
  for (std::int32_t p = 0; p < planes; ++p)
    DrawText(y, "PLANE " + std::to_string(p), p * 200, 1940 + p * 36, 4, plane(p));

  // Solid blocks, rows 2400-2899: one per plane side by side, then half-tone
  // blocks, then every plane at full ink across the page.
  const std::int32_t blockWidth = W / planes;
  if (y >= 2400 && y < 2600) {
    for (std::int32_t p = 0; p < planes; ++p) Fill(plane(p), p * blockWidth, (p + 1) * blockWidth, kFull);
  } else if (y >= 2600 && y < 2750) {
    for (std::int32_t p = 0; p < planes; ++p) Fill(plane(p), p * blockWidth, (p + 1) * blockWidth, kHalf);
  } else if (y >= 2750 && y < 2900) {
    for (std::int32_t p = 0; p < planes; ++p) Fill(plane(p), 0, W, kFull);
  }
}

}  // namespace rasterout::render
