// The print-mode options shared by the subcommands (--mode, --level,
// --variant, --resolution, --form-feed), read into the render library's
// ModeOptions.
#pragma once

#include <stdexcept>

#include "reader/print_mode_facts.h"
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

// What the stream reader expects of a usable mode (DescribePrintMode says
// whether it is usable, and why not).
inline reader::ModeFacts ReaderFacts(const ModeOptions &options) {
  bool usable = false;
  return reader::FactsOf({options.printModeCode, options.modeVariant, options.levelCode, options.resolutionA,
                          options.resolutionB, options.formFeedMode},
                         OptionsText(options), usable);
}

}  // namespace rasterout::tool
