// Sub-command arguments the server's users write that libpappl 1.3.1
// misreads: given a printer URI (-u) and a printer name (-d), its
// sub-commands act on the URI alone, so `delete -u ipp://host/ipp/print
// -d NAME` deleted the default printer.  The URI is narrowed to the named
// printer's own before the main loop sees it.  `drivers` is answered here
// from the driver table: libpappl's own would make a whole server for it
// (folders, a log, the saved state rewritten under the running server's
// feet) and crashes when asked for a device id with no auto-add.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printer/mode_table.h"
#include "printer/printer.h"

namespace rasterout::printer {

namespace {

// The resource path PAPPL gives a printer of this name.
std::string PrinterResource(std::string_view name) {
  std::string path = std::isdigit(static_cast<unsigned char>(name.empty() ? 'a' : name[0])) ? "_" : "";
  for (const char c : name) {
    const bool reserved = static_cast<unsigned char>(c) <= ' ' || std::strchr("\177/\\'\"?#", c) != nullptr;
    const char out = reserved ? '_' : c;
    if (out == '_' && !path.empty() && path.back() == '_') continue;
    path += out;
  }
  while (!path.empty() && path.back() == '_') path.pop_back();
  return "/ipp/print/" + path;
}

}  // namespace

std::vector<std::string> NarrowPrinterUri(std::vector<std::string> arguments) {
  static constexpr std::string_view kPrinterCommands[] = {"cancel", "delete", "jobs",  "modify",
                                                          "pause",  "resume", "submit"};
  if (arguments.size() < 2) return arguments;
  bool addressesPrinter = false;
  for (const std::string_view command : kPrinterCommands) addressesPrinter |= arguments[1] == command;
  if (!addressesPrinter) return arguments;
  std::size_t uri = 0, name = 0;
  for (std::size_t i = 2; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-u") uri = i + 1;
    if (arguments[i] == "-d") name = i + 1;
  }
  if (uri == 0 || name == 0) return arguments;
  std::string &target = arguments[uri];
  const std::size_t authority = target.find("://");
  if (authority == std::string::npos) return arguments;
  const std::size_t path = target.find('/', authority + 3);
  const std::string_view resource =
      path == std::string::npos ? std::string_view() : std::string_view(target).substr(path);
  // Only a URI that names the whole service (or its default printer) is
  // narrowed; one that names a printer already is left as it is.
  if (resource.empty() || resource == "/" || resource == "/ipp/print" || resource == "/ipp/print/") {
    target = target.substr(0, path) + PrinterResource(arguments[name]);
  }
  return arguments;
}

std::string AddFailureHint(const std::vector<std::string> &arguments) {
  if (arguments.size() < 2 || arguments[1] != "add") return "";
  for (std::size_t i = 2; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-v" && arguments[i + 1].compare(0, 5, "file:") == 0) {
      // The server's refusal does not say what it refused (a name in use
      // fails here too), so the hint says when it applies.
      return "if the device was refused: a file:// device must be a folder, or a character device, inside "
             "the server's output folder (server -o output-directory=DIR), reached without symbolic links; "
             "the server's log names the cause";
    }
  }
  return "";
}

bool NeedsLocalServer(const std::vector<std::string> &arguments) {
  // The sub-commands that start a server when none answers; status and
  // shutdown only report that none runs, and autoadd is refused before any
  // connection (the application picks no driver by device id).
  static constexpr std::string_view kStarting[] = {"add",     "cancel", "default",  "jobs",   "modify",
                                                   "options", "pause",  "printers", "resume", "submit"};
  if (arguments.size() < 2) return false;
  bool starting = false;
  for (const std::string_view command : kStarting) starting |= arguments[1] == command;
  for (std::size_t i = 2; starting && i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--help" || argument == "--version" || argument.compare(0, 2, "-u") == 0) return false;
  }
  return starting;
}

std::optional<DriverListing> ListDrivers(const std::vector<std::string> &arguments) {
  if (arguments.size() < 2 || arguments[1] != "drivers") return std::nullopt;
  const std::string program = arguments[0].substr(arguments[0].rfind('/') + 1);
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--help" || argument == "--version") return std::nullopt;  // libpappl's usage
    std::string option;
    if (argument == "-o" && i + 1 < arguments.size()) {
      option = arguments[++i];
    } else if (argument.size() > 2 && argument.compare(0, 2, "-o") == 0) {
      option = argument.substr(2);
    } else {
      return DriverListing{
          1, "",
          program + ": drivers: unexpected argument '" + argument + "'; it takes only -o name=value\n"};
    }
    // The server's options (folders, ports, logging) do not change the list.
    if (option.compare(0, 10, "device-id=") == 0) {
      return DriverListing{1, "",
                           program + ": drivers: no driver is chosen by device id here; " +
                               "name one with -m (the list: " + program + " drivers)\n"};
    }
  }
  DriverListing listing;
  for (const Driver &driver : kDrivers) {
    listing.out += std::string(driver.name) + " \"" + std::string(driver.description) + "\" \"\"\n";
  }
  return listing;
}

}  // namespace rasterout::printer
