// The subcommands of the rasterout tool.  Each takes its own argument
// vector (argv[0] is the subcommand's name) and returns the exit status:
// 0 success, 1 failure (message on stderr), 2 bad usage.
#pragma once

namespace rasterout::tool {

int RunInspect(int argc, char **argv);
int RunDiff(int argc, char **argv);  // 0 same, 1 different, 2 failure or bad usage
int RunPrint(int argc, char **argv);

}  // namespace rasterout::tool
