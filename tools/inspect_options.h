// The options of `rasterout inspect` and its help text.
#pragma once

#include <cstdint>
#include <string>

#include "mode_options.h"

namespace rasterout::tool {

struct InspectOptions {
  std::string stream;  // a path, or "-" for standard input
  bool list = false;
  std::string pngDir;
  std::string planesDir;
  std::int32_t width = -1;   // -1: each page's longest line
  std::int32_t threads = 0;  // 0: the machine's cores
  ModeOptions mode;

  bool Decodes() const { return !pngDir.empty() || !planesDir.empty(); }
};

// The help text; its %s takes kModeOptionsHelp.
extern const char kInspectHelp[];

// Reads the command line (argv[0] is the subcommand).  Sets help and returns
// at -h or --help.  Throws UsageError on anything it cannot use.
InspectOptions ParseInspectOptions(int argc, char **argv, bool &help);

}  // namespace rasterout::tool
