/*
 * Turns RGB rows into packed plane lines in three steps. SeparateRow splits a row into ink tones,
 * a Halftoner turns the tones of one plane into levels, and PackLevels writes those levels as
 * bits. A Halftoner carries error and a row count from one Run to the next, so each plane needs
 * its own and its rows must come in order.
 */
#include "separate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rasterout::tool {

void SeparateRow(const std::uint8_t *rgb, std::int32_t width, const std::string &inkLetters,
                 ToneRows &tones) {
  const std::size_t n = static_cast<std::size_t>(width);
  tones.resize(inkLetters.size());
  for (auto &row : tones) row.assign(n, 0.0f);
  const bool lightCyan = inkLetters.find('c') != std::string::npos;
  const bool lightMagenta = inkLetters.find('m') != std::string::npos;

  for (std::size_t x = 0; x < n; ++x) {
    float c = 1.0f - static_cast<float>(rgb[3 * x]) / 255.0f;
    float m = 1.0f - static_cast<float>(rgb[3 * x + 1]) / 255.0f;
    float y = 1.0f - static_cast<float>(rgb[3 * x + 2]) / 255.0f;
    // RGB 51, 102, 153 gives c 0.8, m 0.6, y 0.4. Taking out k = 0.4 leaves 0.4, 0.2 and 0.
    const float k = std::min({c, m, y});
    c -= k;
    m -= k;
    y -= k;
    // Dark and light share of a tone t: dark + light / 2 = t.
    auto dark = [](float t) { return t <= 0.5f ? 0.0f : 2.0f * t - 1.0f; };
    // A tone of 0.75 gives dark 0.5 and light 0.5, and 0.5 + 0.5 / 2 is 0.75 again.
    auto light = [](float t) { return t <= 0.5f ? 2.0f * t : 2.0f - 2.0f * t; };
    for (std::size_t p = 0; p < inkLetters.size(); ++p) {
      float value = 0.0f;
      switch (inkLetters[p]) {
        case 'C': value = lightCyan ? dark(c) : c; break;
        case 'M': value = lightMagenta ? dark(m) : m; break;
        case 'Y': value = y; break;
        case 'k': value = k; break;
        case 'c': value = light(c); break;
        case 'm': value = light(m); break;
        default: break;
      }
      tones[p][x] = value;
    }
  }
}

Halftoner::Halftoner(std::int32_t width_, std::int32_t levels_)
    : width(width_),
      levels(levels_),
      current(static_cast<std::size_t>(width_) + 2, 0.0f),
      next(static_cast<std::size_t>(width_) + 2, 0.0f) {}

void Halftoner::Run(const float *tone, std::uint8_t *levelsOut) {
  // Error arrays carry one guard cell at each end (index x + 1 is pixel x).
  const float top = static_cast<float>(levels - 1);
  const bool leftToRight = (row % 2) == 0;
  std::fill(next.begin(), next.end(), 0.0f);
  for (std::int32_t i = 0; i < width; ++i) {
    const std::int32_t x = leftToRight ? i : width - 1 - i;
    const std::int32_t ahead = leftToRight ? 1 : -1;
    const std::size_t cell = static_cast<std::size_t>(x + 1);
    const float t = tone[x];
    if (t <= 0.0f || t >= 1.0f) {
      levelsOut[x] = static_cast<std::uint8_t>(t <= 0.0f ? 0 : levels - 1);
      // Error that neighbours passed to this pixel is dropped here too, as current[cell] is never
      // read.
      continue;
    }
    const float wanted = t * top + current[cell];
    // With 4 levels, a tone of 0.5 and no carried error, wanted is 1.5. Under the default rounding
    // mode the level is 2, and the error of -0.5 is shared out below.
    const float level = std::clamp(std::nearbyint(wanted), 0.0f, top);
    levelsOut[x] = static_cast<std::uint8_t>(level);
    const float error = wanted - level;
    current[static_cast<std::size_t>(static_cast<std::int32_t>(cell) + ahead)] += error * (7.0f / 16.0f);
    // The offsets follow the direction of travel, so the weights are mirrored on odd rows. At the
    // row ends the shares fall into the guard cells, which no pixel reads.
    next[static_cast<std::size_t>(static_cast<std::int32_t>(cell) - ahead)] += error * (3.0f / 16.0f);
    next[cell] += error * (5.0f / 16.0f);
    next[static_cast<std::size_t>(static_cast<std::int32_t>(cell) + ahead)] += error * (1.0f / 16.0f);
  }
  std::swap(current, next);
  ++row;
}

std::size_t PackedLineBytes(std::int32_t width, std::int32_t bitsPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

void PackLevels(const std::uint8_t *levels, std::int32_t width, std::int32_t bitsPerPixel,
                std::uint8_t *out) {
  const std::size_t bytes = PackedLineBytes(width, bitsPerPixel);
  std::memset(out, 0, bytes);
  const std::int32_t perByte = 8 / bitsPerPixel;
  const std::uint32_t mask = (1u << bitsPerPixel) - 1u;
  for (std::int32_t x = 0; x < width; ++x) {
    // At 2 bits per pixel, pixel 5 is the second in byte 1, so its shift is 8 - 2 * 2 = 4.
    const std::int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
    out[x / perByte] = static_cast<std::uint8_t>(out[x / perByte] | ((levels[x] & mask) << shift));
  }
}

}  // namespace rasterout::tool
