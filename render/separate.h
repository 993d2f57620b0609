// Colour separation: from RGB or grey rows to one row of ink coverage per
// plane of the print mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rasterout::render {

// Separates rows into the planes named by `inkLetters`, the print mode's
// colour order, one letter per plane.  Coverage is 0 (no ink) to 255 (full
// ink), taken from the samples directly, without a tone curve:
//   C M Y  cyan, magenta, yellow after grey removal (c = 255 - R, ...,
//          k = min(c, m, y) taken out of all three);
//   k      that grey part, printed with black ink alone;
//   c m    light cyan and light magenta, when the order has them: they take
//          the highlights (tone t <= 127 gives light 2t, dark 0) and hand
//          over to the dark ink above (dark 2t - 255, light 510 - 2t), so
//          that dark + light / 2 = t, a light dot counting as half a dark one;
//   any other letter (H, L) receives no ink.
// Never allocates after construction except to grow its scratch rows.
class Separator {
 public:
  explicit Separator(const std::string &inkLetters);

  // One row of `width` pixels, 3 bytes each (Rgb) or 1 byte, 0 black (Grey),
  // into tones[p][0..width-1] for every plane p.
  void Rgb(const std::uint8_t *rgb, std::int32_t width, std::uint8_t *const *tones);
  void Grey(const std::uint8_t *grey, std::int32_t width, std::uint8_t *const *tones);

 private:
  enum class Role : std::uint8_t {
    Cyan,
    Magenta,
    Yellow,
    Black,
    DarkCyan,
    DarkMagenta,
    LightCyan,
    LightMagenta,
    None
  };
  void Spread(std::int32_t width, std::uint8_t *const *tones) const;

  std::vector<Role> roles_;
  std::vector<std::uint8_t> cmyk_[4];  // c, m, y, k of the current row
};

}  // namespace rasterout::render
