/*
 * Turns a job's print-mode fields into a description of the mode they select, its text and a job
 * parameter record. DescribePrintMode puts the fields through ResolvePrintMode and either fills in
 * the planes and sets usable, or returns early with a problem text. PlanesText and DescribeText
 * read that result and test usable before they touch the planes. MakeJobParams does not go through
 * the resolver and works from the options alone. The functions share no state, so the only order
 * is to describe a mode before asking for its text.
 */
#include "print_mode.h"

#include <cstring>

#include "modes/print_modes.h"

namespace rasterout::render {

std::string ColorOrderLetters(std::int32_t colorOrderCode) {
  // The qualified name reaches the function of the outer namespace; unqualified, the call would
  // find this one and recurse without end.
  return std::string(rasterout::ColorOrderLetters(colorOrderCode));
}

PrintMode DescribePrintMode(const ModeOptions &options) {
  PrintMode mode;
  mode.options = options;
  const ResolvedMode resolved =
      ResolvePrintMode({options.printModeCode, options.modeVariant, options.levelCode, options.resolutionA,
                        options.resolutionB, options.formFeedMode});
  // Copied before the problem is looked at, so that DescribeText can still print the indices of an
  // unusable mode.
  mode.modeIndex = resolved.modeIndex;
  mode.variantIndex = resolved.variantIndex;
  mode.levelIndex = resolved.levelIndex;
  mode.bandHeight = resolved.bandHeight;
  mode.colorOrderCode = resolved.colorOrderCode;
  mode.colorOrder = ColorOrderLetters(resolved.colorOrderCode);

  switch (resolved.problem) {
    case ModeProblem::kNone: break;
    case ModeProblem::kInvalidDescriptor:
      mode.problem = "a plane of the print-mode table has an invalid descriptor";
      return mode;
    case ModeProblem::kNoPlanes:
      mode.problem = "the print-mode table has no planes for this mode";
      return mode;
    case ModeProblem::kNoColorOrder:
      mode.problem = "the print-mode table has no colour order for this mode";
      return mode;
    case ModeProblem::kBadBitsPerPixel:
      mode.problem = "plane 0 has " + std::to_string(resolved.bitsPerPixel) + " bits per pixel";
      return mode;
  }
  // The loop below takes one letter per plane by index, so the counts must agree: code 7 gives
  // "CMYk", four letters, and passes only with four planes. A code without letters gives an empty
  // string and stops here when there are planes.
  if (mode.colorOrder.size() != static_cast<std::size_t>(resolved.planeCount)) {
    mode.problem = "colour-order code " + std::to_string(mode.colorOrderCode) + " does not name " +
                   std::to_string(resolved.planeCount) + " planes";
    return mode;
  }
  for (std::int32_t k = 0; k < resolved.planeCount; ++k) {
    const rasterout::PlaneCoding coding = PlaneCodingOf(resolved.planes[k]);
    PlaneCoding plane;
    plane.bitsPerPixel = coding.bitsPerPixel;
    plane.levels = coding.levels;
    plane.packed = coding.packed;
    plane.letter = mode.colorOrder[static_cast<std::size_t>(k)];
    mode.planes.push_back(plane);
  }
  mode.deviceBlockIndex = resolved.deviceBlockIndex;
  // Set last, so that every early return above leaves the mode unusable with no planes.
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

std::string PlanesText(const PrintMode &mode) {
  if (!mode.usable) return "";
  // Plane 0 speaks for the whole mode here; DescribeText gives each plane's own coding.
  const PlaneCoding &plane = mode.planes[0];
  std::string text = std::to_string(mode.planes.size()) + " planes, ";
  if (plane.packed) return text + "six levels packed";
  text += std::to_string(plane.bitsPerPixel) + (plane.bitsPerPixel == 1 ? " bit, " : " bits, ");
  return text + std::to_string(plane.levels) + " levels";
}

std::string DescribeText(const PrintMode &mode) {
  std::string text = "print mode " + OptionsText(mode.options) + " (table index " +
                     std::to_string(mode.modeIndex) + ", variant " + std::to_string(mode.variantIndex) +
                     ", level " + std::to_string(mode.levelIndex) + ")\n";
  if (!mode.usable) return text + "  not usable: " + mode.problem + "\n";
  text += "  " + std::to_string(mode.planes.size()) + " planes, colour order " + mode.colorOrder +
          ", band height " + std::to_string(mode.bandHeight) + ", device block " +
          (mode.deviceBlockIndex == kNoDeviceBlock ? std::string("none")
                                                   : std::to_string(mode.deviceBlockIndex)) +
          "\n";
  for (std::size_t k = 0; k < mode.planes.size(); ++k) {
    const PlaneCoding &plane = mode.planes[k];
    // The letter is a char and is appended as a character: plane 3 of "CMYk" starts "plane 3 k:".
    text += "  plane " + std::to_string(k) + " " + plane.letter + ": " + std::to_string(plane.bitsPerPixel) +
            " bits per pixel, " + std::to_string(plane.levels) + " levels" +
            (plane.packed ? ", six-level packing" : "") + "\n";
  }
  return text;
}

PrintParams MakeJobParams(const ModeOptions &options, std::uint16_t pageOptionCode) {
  PrintParams params;
  // Has to come before the assignments, which it would wipe; any field not set below stays 0.
  std::memset(&params, 0, sizeof params);
  params.paramsVersion = OUTPUT_PARAMS_VERSION;
  // The codes go in as given, not as the resolver's table indices, so a mode that
  // DescribePrintMode finds unusable still yields a record.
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
