// The print-mode options shared by the subcommands (--mode, --level,
// --variant, --resolution, --form-feed), read into the render library's
// ModeOptions.
#pragma once

#include <stdexcept>

#include "render/print_mode.h"

namespace rasterout::tool {

using render::ColorOrderLetters;
using render::DescribePrintMode;
using render::DescribeText;
using render::MakeJobParams;
using render::ModeOptions;
using render::OptionsText;
using render::PlaneCoding;
using render::PrintMode;

// A command line the user got wrong: the subcommand prints the message and
// exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Help text of the options, one line each, indented by two spaces.
extern const char kModeOptionsHelp[];

// If argv[index] is one of the options (as "--mode 28" or "--mode=28"),
// stores its value, advances index past what it consumed and returns true;
// otherwise returns false and changes nothing.  Throws UsageError on a
// missing or malformed value.
bool ParseModeOption(int argc, char **argv, int &index, ModeOptions &options);

}  // namespace rasterout::tool
