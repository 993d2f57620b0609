// How the IPP job attributes a client sends choose the module's print mode.
// This table is the whole mapping.  Colour mode needs no row of its own:
// "monochrome" makes the server hand over grey rows, which the render
// library puts on the black ink alone, in the same print mode.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace rasterout::printer {

enum class InkSet { Four, Eight };

// print-quality values (IPP enums: draft 3, normal 4, high 5).
enum class Quality : int { Draft = 3, Normal = 4, High = 5 };

struct Driver {
  std::string_view name;         // the driver name given to `add -m`
  std::string_view description;  // printer-make-and-model
  InkSet inks;
};

inline constexpr Driver kDrivers[] = {
    // name             description                                  inks
    {"rasterout_4ink", "rasterout inkjet, four inks (CMYk)", InkSet::Four},
    {"rasterout_8ink", "rasterout inkjet, eight inks (CMYcmkHL)", InkSet::Eight},
};

struct QualityMode {
  InkSet inks;
  Quality quality;
  std::int16_t printModeCode;
  std::int16_t levelCode;
  std::int16_t modeVariant;
};

// The four-ink modes have two dot depths only, so high quality prints as normal.
// clang-format off
inline constexpr QualityMode kQualityModes[] = {
    // inks         quality          mode level variant
    {InkSet::Four,  Quality::Draft,     7,   15,   0},
    {InkSet::Four,  Quality::Normal,    7,   10,   0},
    {InkSet::Four,  Quality::High,      7,   10,   0},
    {InkSet::Eight, Quality::Draft,    22,    5,   0},
    {InkSet::Eight, Quality::Normal,   18,   10,   0},
    {InkSet::Eight, Quality::High,     28,    5,   0},
};
// clang-format on

// printer-resolution values every driver offers (square dots), lowest
// first.  Clients pick a resolution for a quality from this list alone:
// libpappl gives draft the first and high the last; a queue that CUPS sets
// up from the printer's attributes reads the Apple raster range (the last
// two), prints draft and normal at its lower end and high at its upper.
// With these two, draft is 300 dpi and high 600 dpi for every client; the
// module's 1200 dpi is left out because no list with it gives draft the
// same resolution in both.
inline constexpr int kResolutions[] = {300, 600};
inline constexpr int kDefaultResolution = 600;

// Media sizes every driver offers, with the margins the heads cannot reach.
inline constexpr std::string_view kMedia[] = {
    "na_letter_8.5x11in", "na_legal_8.5x14in", "iso_a4_210x297mm",   "iso_a5_148x210mm",
    "na_index-4x6_4x6in", "na_5x7_5x7in",      "na_index-3x5_3x5in",
};
inline constexpr std::string_view kDefaultMedia = "iso_a4_210x297mm";
inline constexpr int kMarginHundredthsMm = 300;  // 3 mm on every side

// The driver of a name, or nothing.
inline std::optional<Driver> FindDriver(std::string_view name) {
  for (const Driver &driver : kDrivers) {
    if (driver.name == name) return driver;
  }
  return std::nullopt;
}

// The mode of an ink set and quality; an unknown quality is normal.
inline QualityMode FindQualityMode(InkSet inks, int quality) {
  for (const QualityMode &row : kQualityModes) {
    if (row.inks == inks && static_cast<int>(row.quality) == quality) return row;
  }
  return FindQualityMode(inks, static_cast<int>(Quality::Normal));
}

// Whether a resolution is one the drivers offer.
inline bool IsOfferedResolution(int x, int y) {
  if (x != y) return false;
  for (int r : kResolutions) {
    if (r == x) return true;
  }
  return false;
}

// The offered resolutions for a message: "300 or 600 dpi".
inline std::string OfferedResolutionsText() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kResolutions); ++i) {
    if (i > 0) text += i + 1 == std::size(kResolutions) ? " or " : ", ";
    text += std::to_string(kResolutions[i]);
  }
  return text + " dpi";
}

}  // namespace rasterout::printer
