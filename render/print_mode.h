// A job's print-mode fields and what they select, for people and for the
// render library's planes: the module's print-mode resolver's answer with
// each plane's coding and ink letter, and its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modes/print_modes.h"
#include "rasterout.h"

namespace rasterout::render {

// The job parameter fields that choose a print mode, as the user gave them.
struct ModeOptions {
  std::int16_t printModeCode = 28;  // --mode CODE
  std::int16_t levelCode = 5;       // --level N
  std::int16_t modeVariant = 0;     // --variant V
  std::uint16_t resolutionA = 600;  // --resolution AxB
  std::uint16_t resolutionB = 600;
  std::uint16_t formFeedMode = 0;  // --form-feed: 1
  bool given = false;              // at least one of the options was on the command line
};

// One plane of a print mode.
struct PlaneCoding {
  std::int32_t bitsPerPixel = 0;
  std::int32_t levels = 0;
  bool packed = false;  // six levels, three pixels to a byte before compression
  char letter = '?';    // the plane's ink in the colour order
};

// What a set of options selects.  When usable is false, problem says why
// job setup would refuse the mode and the other fields may be partial.
struct PrintMode {
  ModeOptions options;
  std::int32_t modeIndex = 0, variantIndex = 0, levelIndex = 0;
  std::vector<PlaneCoding> planes;
  std::int32_t colorOrderCode = 0;
  std::string colorOrder;  // one letter per plane: "CMYk" or "CMYcmkHL"
  std::int32_t bandHeight = 8;
  std::int32_t deviceBlockIndex = kNoDeviceBlock;  // the page header has no device block
  bool usable = false;
  std::string problem;
};

// The module's resolver's answer for the options (the planes only of a usable
// mode).  Never throws.
PrintMode DescribePrintMode(const ModeOptions &options);

// The letters of a colour-order code: "CMYk" for 7, "CMYcmkHL" for 12,
// empty for any other code.
std::string ColorOrderLetters(std::int32_t colorOrderCode);

// "--mode 28 --level 5 --variant 0 --resolution 600x600", with
// " --form-feed" when set: the options as a user would type them.
std::string OptionsText(const ModeOptions &options);

// What the planes of a usable mode carry, in one line: "4 planes, 1 bit,
// 2 levels", "8 planes, six levels packed"; empty for an unusable mode.
std::string PlanesText(const PrintMode &mode);

// A few lines describing the mode: its options, planes, colour order,
// band height and device block, or why it is not usable.
std::string DescribeText(const PrintMode &mode);

// A job parameter record carrying the options, all other bytes 0, and the
// page option code given.
PrintParams MakeJobParams(const ModeOptions &options, std::uint16_t pageOptionCode);

}  // namespace rasterout::render
