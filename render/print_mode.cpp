#include "print_mode.h"

#include <cstring>

#include "setup/setup.h"

namespace rasterout::render {

std::string ColorOrderLetters(std::int32_t colorOrderCode) {
  if (colorOrderCode == 7) return "CMYk";
  if (colorOrderCode == 12) return "CMYcmkHL";
  return "";
}

PrintMode DescribePrintMode(const ModeOptions &options) {
  PrintMode mode;
  mode.options = options;
  const std::int16_t m = PrintModeIndexOfCode(options.printModeCode);
  const std::int16_t v = VariantIndexOf(options.modeVariant);
  const std::int16_t l = LevelIndexOf(options.levelCode);
  mode.modeIndex = m;
  mode.variantIndex = v;
  mode.levelIndex = l;
  const PrintModeRow &row = PrintModeRowOf(m, v, l);

  // The band-height rules in job setup's order, each overriding the one before.
  std::int32_t bandHeight = BandHeightOf(m, v, l);
  if (options.formFeedMode == 1 || options.resolutionA == 300) bandHeight = 8;
  if (options.resolutionA == 1200 && options.resolutionB == 1200) bandHeight = 16;
  for (std::int32_t k = 0; k < 8; ++k) {
    const PlaneDescriptor d = row.entry[k];
    const bool sixLevel = DescriptorPacked(d) && DescriptorBitsPerPixel(d) == 4 && DescriptorLevels(d) == 6;
    if (!sixLevel && DescriptorLevels(d) == 16) bandHeight = 8;
  }
  mode.bandHeight = bandHeight;
  mode.colorOrderCode = ColorOrderCodeOf(m, v, l);
  mode.colorOrder = ColorOrderLetters(mode.colorOrderCode);
  mode.deviceBlockIndex = static_cast<std::int32_t>(row.entry[8] & 0xFFFF);

  for (std::int32_t k = 0; k < 8; ++k) {
    const PlaneDescriptor d = row.entry[k];
    if (!DescriptorValid(d)) {
      mode.problem = "plane " + std::to_string(k) + " has an invalid descriptor";
      return mode;
    }
    if (d == 0) continue;
    PlaneCoding plane;
    plane.bitsPerPixel = DescriptorBitsPerPixel(d);
    plane.levels = DescriptorLevels(d);
    plane.packed = DescriptorPacked(d) && plane.bitsPerPixel == 4 && plane.levels == 6;
    mode.planes.push_back(plane);
  }
  if (mode.planes.empty()) {
    mode.problem = "the print-mode table has no planes for this mode";
    return mode;
  }
  if (mode.colorOrder.size() != mode.planes.size()) {
    mode.problem = "colour-order code " + std::to_string(mode.colorOrderCode) + " does not name " +
                   std::to_string(mode.planes.size()) + " planes";
    return mode;
  }
  const std::int32_t bits = mode.planes[0].bitsPerPixel;
  if (bits != 1 && bits != 2 && bits != 4) {
    mode.problem = "plane 0 has " + std::to_string(bits) + " bits per pixel";
    return mode;
  }
  for (std::size_t k = 0; k < mode.planes.size(); ++k) mode.planes[k].letter = mode.colorOrder[k];
  mode.usable = true;
  return mode;
}

std::string OptionsText(const ModeOptions &options) {
  std::string text = "--mode " + std::to_string(options.printModeCode) + " --level " +
                     std::to_string(options.levelCode) + " --variant " + std::to_string(options.modeVariant) +
                     " --resolution " + std::to_string(options.resolutionA) + "x" +
                     std::to_string(options.resolutionB);
  if (options.formFeedMode == 1) text += " --form-feed";
  return text;
}

std::string DescribeText(const PrintMode &mode) {
  std::string text = "print mode " + OptionsText(mode.options) + " (table index " +
                     std::to_string(mode.modeIndex) + ", variant " + std::to_string(mode.variantIndex) +
                     ", level " + std::to_string(mode.levelIndex) + ")\n";
  if (!mode.usable) return text + "  not usable: " + mode.problem + "\n";
  text += "  " + std::to_string(mode.planes.size()) + " planes, colour order " + mode.colorOrder +
          ", band height " + std::to_string(mode.bandHeight) + ", device block " +
          (mode.deviceBlockIndex == 7 ? std::string("none") : std::to_string(mode.deviceBlockIndex)) + "\n";
  for (std::size_t k = 0; k < mode.planes.size(); ++k) {
    const PlaneCoding &plane = mode.planes[k];
    text += "  plane " + std::to_string(k) + " " + plane.letter + ": " + std::to_string(plane.bitsPerPixel) +
            " bits per pixel, " + std::to_string(plane.levels) + " levels" +
            (plane.packed ? ", six-level packing" : "") + "\n";
  }
  return text;
}

PrintParams MakeJobParams(const ModeOptions &options, std::uint16_t pageOptionCode) {
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.paramsVersion = OUTPUT_PARAMS_VERSION;
  params.printModeCode = options.printModeCode;
  params.modeVariant = options.modeVariant;
  params.levelCode = options.levelCode;
  params.resolutionA = options.resolutionA;
  params.resolutionB = options.resolutionB;
  params.formFeedMode = options.formFeedMode;
  params.pageOptionCode = pageOptionCode;
  return params;
}

}  // namespace rasterout::render
