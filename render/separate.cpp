/*
 * Turns a pixel row into ink coverage in two steps: Rgb or Grey fills four scratch rows with cyan,
 * magenta, yellow and black, then Spread copies or maps one of them into each plane according to
 * the role its letter was given at construction. The scratch rows belong to the object and are
 * overwritten from row to row, so one Separator must not serve two threads at once.
 */
#include "separate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rasterout::render {

namespace {

// Dark and light shares of a tone t, with dark + light / 2 = t.
constexpr std::array<std::uint8_t, 256> MakeDark() {
  std::array<std::uint8_t, 256> table{};
  // Tone 200 gives dark 145 here and light 110 in the other table: 145 + 110 / 2 = 200. Both
  // tables must change together to keep that sum.
  for (int t = 0; t < 256; ++t)
    table[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(t <= 127 ? 0 : 2 * t - 255);
  return table;
}
constexpr std::array<std::uint8_t, 256> MakeLight() {
  std::array<std::uint8_t, 256> table{};
  // Light peaks at 254 for tones 127 and 128, where dark goes from 0 to 1, so the handover has no
  // jump; at 255 it is back to 0.
  for (int t = 0; t < 256; ++t)
    table[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(t <= 127 ? 2 * t : 510 - 2 * t);
  return table;
}
constexpr std::array<std::uint8_t, 256> kDark = MakeDark();
constexpr std::array<std::uint8_t, 256> kLight = MakeLight();

}  // namespace

Separator::Separator(const std::string &inkLetters) {
  // Looked up before the loop because a dark ink's role depends on its light partner, which may
  // come later in the order.
  const bool lightCyan = inkLetters.find('c') != std::string::npos;
  const bool lightMagenta = inkLetters.find('m') != std::string::npos;
  // Every letter adds a role, even an unknown one, so that roles_[p] stays in step with tones[p].
  for (const char letter : inkLetters) {
    switch (letter) {
      case 'C': roles_.push_back(lightCyan ? Role::DarkCyan : Role::Cyan); break;
      case 'M': roles_.push_back(lightMagenta ? Role::DarkMagenta : Role::Magenta); break;
      case 'Y': roles_.push_back(Role::Yellow); break;
      case 'k': roles_.push_back(Role::Black); break;
      case 'c': roles_.push_back(Role::LightCyan); break;
      case 'm': roles_.push_back(Role::LightMagenta); break;
      default: roles_.push_back(Role::None); break;
    }
  }
}

void Separator::Rgb(const std::uint8_t *rgb, std::int32_t width, std::uint8_t *const *tones) {
  const auto n = static_cast<std::size_t>(width);
  // White paper, the commonest row of all, takes no ink anywhere.
  if (rgb[0] == 255 && std::memcmp(rgb, rgb + 1, n * 3 - 1) == 0) {
    // Comparing the row with itself one byte along shows that all bytes equal the first, 255. The
    // planes are still cleared, since the buffers may hold earlier values.
    for (std::size_t p = 0; p < roles_.size(); ++p) std::memset(tones[p], 0, n);
    return;
  }
  for (auto &row : cmyk_) row.resize(n);
  std::uint8_t *c = cmyk_[0].data(), *m = cmyk_[1].data(), *y = cmyk_[2].data(), *k = cmyk_[3].data();
  for (std::size_t x = 0; x < n; ++x) {
    const auto cc = static_cast<std::uint8_t>(255 - rgb[3 * x]);
    const auto mm = static_cast<std::uint8_t>(255 - rgb[3 * x + 1]);
    const auto yy = static_cast<std::uint8_t>(255 - rgb[3 * x + 2]);
    // For example, RGB 200, 100, 50 gives 55, 155, 205; the smallest, 55, becomes black and leaves
    // 0, 100, 150.
    const std::uint8_t kk = std::min(cc, std::min(mm, yy));
    c[x] = static_cast<std::uint8_t>(cc - kk);
    m[x] = static_cast<std::uint8_t>(mm - kk);
    y[x] = static_cast<std::uint8_t>(yy - kk);
    k[x] = kk;
  }
  Spread(width, tones);
}

void Separator::Grey(const std::uint8_t *grey, std::int32_t width, std::uint8_t *const *tones) {
  const auto n = static_cast<std::size_t>(width);
  // Zeroes the colour rows as well, which may still hold an earlier Rgb row.
  for (auto &row : cmyk_) row.assign(n, 0);
  std::uint8_t *k = cmyk_[3].data();
  for (std::size_t x = 0; x < n; ++x) k[x] = static_cast<std::uint8_t>(255 - grey[x]);
  Spread(width, tones);
}

void Separator::Spread(std::int32_t width, std::uint8_t *const *tones) const {
  const auto n = static_cast<std::size_t>(width);
  for (std::size_t p = 0; p < roles_.size(); ++p) {
    std::uint8_t *out = tones[p];
    // A null `from` means no ink for the plane; a null `table` means the coverage is copied
    // unchanged.
    const std::uint8_t *table = nullptr;
    const std::uint8_t *from = nullptr;
    switch (roles_[p]) {
      case Role::Cyan: from = cmyk_[0].data(); break;
      case Role::Magenta: from = cmyk_[1].data(); break;
      case Role::Yellow: from = cmyk_[2].data(); break;
      case Role::Black: from = cmyk_[3].data(); break;
      case Role::DarkCyan: from = cmyk_[0].data(), table = kDark.data(); break;
      case Role::DarkMagenta: from = cmyk_[1].data(), table = kDark.data(); break;
      case Role::LightCyan: from = cmyk_[0].data(), table = kLight.data(); break;
      case Role::LightMagenta: from = cmyk_[1].data(), table = kLight.data(); break;
      case Role::None: break;
    }
    if (from == nullptr) {
      std::memset(out, 0, n);
    } else if (table == nullptr) {
      std::memcpy(out, from, n);
    } else {
      for (std::size_t x = 0; x < n; ++x) out[x] = table[from[x]];
    }
  }
}

}  // namespace rasterout::render
