/*
 * Matches one command-line argument at a time against the print-mode options and stores the parsed
 * value in the caller's ModeOptions. A caller loops over its arguments and offers them to
 * ParseModeOption: true means the index has already moved on, false leaves the argument to the
 * caller's own options. Numbers pass through ParseInteger, which turns bad text into a UsageError.
 */
#include "mode_options.h"

#include <charconv>
#include <string>
#include <string_view>

namespace rasterout::tool {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be local to this source.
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
  // from_chars accepts no leading space or plus sign and reports overflow as an error; comparing
  // stop with end refuses trailing text, as in "12a".
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    throw UsageError(std::string(option) + ": expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", found '" + std::string(text) + "'");
  }
  return value;
}

}  // namespace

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
    // "--mode 28" consumes two arguments, "--mode=28" one. "--mode=" yields an empty value, which
    // ParseInteger refuses, and "--modes" matches neither form.
    std::string_view value;
    int consumed = 0;
    if (argument == name) {
      if (index + 1 >= argc) throw UsageError(std::string(name) + ": missing value");
      value = argv[index + 1];
      consumed = 2;
    } else if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
               argument[name.size()] == '=') {
      value = argument.substr(name.size() + 1);
      consumed = 1;
    } else {
      continue;
    }
    if (name == "--mode") {
      options.printModeCode = static_cast<std::int16_t>(ParseInteger(name, value, -32768, 32767));
    } else if (name == "--level") {
      options.levelCode = static_cast<std::int16_t>(ParseInteger(name, value, -32768, 32767));
    } else if (name == "--variant") {
      options.modeVariant = static_cast<std::int16_t>(ParseInteger(name, value, -32768, 32767));
    } else {
      // "600x300" splits at position 3 into "600" and "300"; "600x" leaves an empty second number,
      // which ParseInteger refuses.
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

}  // namespace rasterout::tool
