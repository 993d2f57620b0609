// rasterout-printer: an IPP Everywhere printer that prints through the module.
// PAPPL's main loop gives it the standard sub-commands (server, add, submit,
// jobs, status, shutdown, ...); everything else is the driver table and the
// callbacks in printer.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer/mode_table.h"
#include "printer/printer.h"

namespace {
constexpr int kServerWaitSeconds = 15;
}  // namespace

int main(int argc, char *argv[]) {
  // Spool files, saved state and file-device output stay private to the user.
  umask(077);

  std::vector<std::string> arguments =
      rasterout::printer::NarrowPrinterUri(std::vector<std::string>(argv, argv + argc));
  // libpappl puts a root server's socket in SNAP_COMMON when that is set,
  // else straight in /run; a folder of its own lets the server gate the
  // socket from the moment it exists.  Every process looks there.
  setenv("SNAP_COMMON", rasterout::printer::SystemSocketFolder(argv[0]).c_str(), 1);
  std::vector<char *> args;
  for (std::string &argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  const std::string socketPath = rasterout::printer::LocalSocketPath(argv[0], getuid());
  // A sub-command run just after `server &` may come before the server's
  // socket: it waits for the socket a while, and when no server comes it
  // says so, instead of libpappl's private server with default settings.
  if (rasterout::printer::NeedsLocalServer(arguments) &&
      !rasterout::printer::LocalServerAnswers(socketPath, kServerWaitSeconds)) {
    std::fprintf(stderr, "%s: no server answers on %s; start one with '%s server' (see --help)\n",
                 arguments[0].c_str(), socketPath.c_str(), arguments[0].c_str());
    return 1;
  }
  if (const auto listing = rasterout::printer::ListDrivers(arguments)) {
    std::fputs(listing->out.c_str(), stdout);
    std::fputs(listing->err.c_str(), stderr);
    return listing->status;
  }
  if (command == "server" || command == "devices") rasterout::printer::RegisterDeviceSchemes();

  std::vector<pappl_pr_driver_t> drivers;
  for (const rasterout::printer::Driver &driver : rasterout::printer::kDrivers) {
    // The table's names are string literals, so their data is NUL-terminated.
    drivers.push_back({driver.name.data(), driver.description.data(), nullptr, nullptr});
  }
  rasterout::printer::AppContext context;
  context.socketPath = socketPath;
  context.runsServer = command == "server";
  // The web pages need a footer: libpappl 1.3.1 crashes serving a page
  // when none is set.
  static constexpr char kFooter[] = "rasterout-printer: prints through the rasterout output module";
  const int status = papplMainloop(
      static_cast<int>(arguments.size()), args.data(), "0.1.0", kFooter, static_cast<int>(drivers.size()),
      drivers.data(), /*autoadd_cb=*/nullptr, rasterout::printer::DriverCallback, "delete",
      rasterout::printer::DeleteCommand, rasterout::printer::SystemCallback, /*usage_cb=*/nullptr, &context);
  if (status != 0) {
    if (const std::string hint = rasterout::printer::AddFailureHint(arguments); !hint.empty()) {
      std::fprintf(stderr, "%s: %s\n", arguments[0].c_str(), hint.c_str());
    }
  }
  // libpappl leaves its local socket behind; the server that made it
  // removes it.
  struct stat info {};
  if (context.runsServer && context.serverCreated && lstat(context.socketPath.c_str(), &info) == 0 &&
      S_ISSOCK(info.st_mode) && info.st_uid == geteuid()) {
    unlink(context.socketPath.c_str());
    if (geteuid() == 0) rmdir(rasterout::printer::SystemSocketFolder(argv[0]).c_str());
  }
  return status;
}
