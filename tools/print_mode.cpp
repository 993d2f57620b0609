/*
 * Reads the command-line options that choose a print mode and turns them into a mode record, its
 * text forms and job parameters. ParseModeOption fills a ModeOptions one argument at a time, and
 * DescribePrintMode then looks the codes up in the print-mode table and gathers plane codings, ink
 * letters and band height. A mode that cannot be used comes back with the reason in its problem
 * field rather than as an exception, so callers test usable before relying on the planes.
 * MakeJobParams works from the options alone and does not repeat that check.
 */
#include "print_mode.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "setup/setup.h"

namespace rasterout::tool {

const char kModeOptionsHelp[] =
    "  --mode CODE         print-mode code (printModeCode), default 28\n"
    "  --level N           level code (levelCode: 0, 5, 10, 15), default 5\n"
    "  --variant V         mode variant (modeVariant: 1 selects the second), default 0\n"
    "  --resolution AxB    resolutionA x resolutionB, default 600x600\n"
    "  --form-feed         pages end with a form feed (formFeedMode 1), default off\n";

namespace {

// Parses a whole decimal integer in [low, high]; throws UsageError naming the option.
std::int32_t ParseInteger(std::string_view option, std::string_view text, std::int32_t low,
                          std::int32_t high) {
  std::int32_t value = 0;
  const char *end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no spaces and takes no plus sign, and the test on stop rejects trailing
  // characters, so "12x" fails although 12 was read. A number too large for 32 bits fails through
  // error, before the range test matters.
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    throw UsageError(std::string(option) + ": expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", found '" + std::string(text) + "'");
  }
  return value;
}

}  // namespace

// Tries to read one mode option at argv[index], which must exist. On a match it moves index past
// everything it used and returns true. On an unknown argument it returns false with index and
// options untouched, so the caller can try its other options.
bool ParseModeOption(int argc, char **argv, int &index, ModeOptions &options) {
  const std::string_view argument = argv[index];
  if (argument == "--form-feed") {
    options.formFeedMode = 1;
    options.given = true;
    ++index;
    return true;
  }
  static constexpr std::string_view kValued[] = {"--mode", "--level", "--variant", "--resolution"};
  for (std::string_view name : kValued) {
    std::string_view value;
    int consumed = 0;
    if (argument == name) {
      // The following argument is taken whatever it looks like, so "--level -5" reads as -5, while
      // "--level --mode" fails later in ParseInteger.
      if (index + 1 >= argc) throw UsageError(std::string(name) + ": missing value");
      value = argv[index + 1];
      consumed = 2;
    } else if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
               argument[name.size()] == '=') {
      // The name must be followed directly by '=', so "--level=10" gives "10" but "--levels=10"
      // does not match. An empty value, as in "--mode=", gets through here and is refused by the
      // parser of that option.
      value = argument.substr(name.size() + 1);
      consumed = 1;
    } else {
      continue;
    }
    if (name == "--mode") {
      // The limits passed here are those of the 16-bit field, so the cast loses nothing. Whether
      // the code names a real mode is left to the table lookup in DescribePrintMode.
      options.printModeCode = static_cast<std::int16_t>(ParseInteger(name, value, -32768, 32767));
    } else if (name == "--level") {
      options.levelCode = static_cast<std::int16_t>(ParseInteger(name, value, -32768, 32767));
    } else if (name == "--variant") {
      options.modeVariant = static_cast<std::int16_t>(ParseInteger(name, value, -32768, 32767));
    } else {
      // The split is at the first x, so in "600x600x2" the second number is "600x2", which
      // ParseInteger refuses. resolutionA is stored before the second number is read and keeps its
      // new value if that one throws.
      const std::size_t cross = value.find_first_of("xX");
      if (cross == std::string_view::npos) {
        throw UsageError("--resolution: expected AxB, for example 600x600, found '" + std::string(value) +
                         "'");
      }
      options.resolutionA = static_cast<std::uint16_t>(ParseInteger(name, value.substr(0, cross), 1, 65535));
      options.resolutionB = static_cast<std::uint16_t>(ParseInteger(name, value.substr(cross + 1), 1, 65535));
    }
    options.given = true;
    index += consumed;
    return true;
  }
  return false;
}

// The position of each letter is its plane number. An unknown code gives an empty string, which
// DescribePrintMode reports as a problem because the length does not match the planes.
std::string ColorOrderLetters(std::int32_t colorOrderCode) {
  if (colorOrderCode == 7) return "CMYk";
  if (colorOrderCode == 12) return "CMYcmkHL";
  return "";
}

// Fills in the indexes, band height and colour order first, so they are present even when a later
// check returns early. usable is set only after the last check has passed.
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
  // The later rules win: with a form feed at 1200x1200 the height goes to 8 here and then to 16 on
  // the next line. A 16-level plane in the loop below brings it back to 8.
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
  // The ninth entry of the row is no plane descriptor. Its low 16 bits hold the device block
  // index, which DescribeText shows as "none" when it is 7.
  mode.deviceBlockIndex = static_cast<std::int32_t>(row.entry[8] & 0xFFFF);

  for (std::int32_t k = 0; k < 8; ++k) {
    const PlaneDescriptor d = row.entry[k];
    if (!DescriptorValid(d)) {
      mode.problem = "plane " + std::to_string(k) + " has an invalid descriptor";
      return mode;
    }
    // Empty entries are skipped, so mode.planes is compact: its positions can differ from k, which
    // the message above uses for the table entry.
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
  // The letters are handed out by position below, so there must be exactly one per plane: code 7
  // needs four planes and code 12 needs eight.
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

// Writes the options in the spelling ParseModeOption reads, so the text can be used again on a
// command line.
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
  // Planes may be incomplete and letters unassigned in an unusable mode, so only the reason is
  // printed.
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
  // Clearing the whole structure first leaves every field not assigned below at zero.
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

}  // namespace rasterout::tool
