// rasterout: inspect or compare printer command streams, or print through the module.
#include <cstdio>
#include <cstring>
#include <exception>

#include "commands.h"

namespace {

void Usage(std::FILE *to) {
  std::fputs(
      "usage: rasterout <command> [options]\n"
      "\n"
      "commands:\n"
      "  inspect   check a command stream, list it, decode it, show its pages as PNG\n"
      "  diff      show where two command streams differ: page, band, plane, line, dot\n"
      "  print     print PNG images, or the built-in test page, through the module\n"
      "\n"
      "Run 'rasterout <command> --help' for the options of a command.\n",
      to);
}

}  // namespace

// Exit status 2 means the command line was not understood and 1 that a command let an exception
// out; otherwise the status is the command's own. Requested help counts as success and goes to
// standard output, while a mistake puts the usage on standard error.
int main(int argc, char **argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  const char *command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    Usage(stdout);
    return 0;
  }
  try {
    // The command sees its own name as argv[0]: for "rasterout print a.png", argc is 3 here and
    // RunPrint gets 2, with the image at argv[1].
    if (std::strcmp(command, "inspect") == 0) return rasterout::tool::RunInspect(argc - 1, argv + 1);
    if (std::strcmp(command, "diff") == 0) return rasterout::tool::RunDiff(argc - 1, argv + 1);
    if (std::strcmp(command, "print") == 0) return rasterout::tool::RunPrint(argc - 1, argv + 1);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "rasterout: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "rasterout: unknown command '%s'\n", command);
  Usage(stderr);
  return 2;
}
