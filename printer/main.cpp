// rasterout-printer: an IPP Everywhere printer that prints through the module.
// PAPPL's main loop gives it the standard sub-commands (server, add, submit,
// jobs, status, shutdown, ...); everything else is the driver table and the
// callbacks in printer.h.
#include <sys/stat.h>

#include <vector>

#include "printer/mode_table.h"
#include "printer/printer.h"

int main(int argc, char *argv[]) {
  // Spool files, saved state and file-device output stay private to the user.
  umask(077);

  std::vector<pappl_pr_driver_t> drivers;
  for (const rasterout::printer::Driver &driver : rasterout::printer::kDrivers) {
    // The table's names are string literals, so their data is NUL-terminated.
    drivers.push_back({driver.name.data(), driver.description.data(), nullptr, nullptr});
  }
  // The web pages need a footer: libpappl 1.3.1 crashes serving a page
  // when none is set.
  static constexpr char kFooter[] = "rasterout-printer: prints through the rasterout output module";
  return papplMainloop(argc, argv, "0.1.0", kFooter, static_cast<int>(drivers.size()), drivers.data(),
                       /*autoadd_cb=*/nullptr, rasterout::printer::DriverCallback,
                       /*subcmd_name=*/nullptr, /*subcmd_cb=*/nullptr, rasterout::printer::SystemCallback,
                       /*usage_cb=*/nullptr, /*data=*/nullptr);
}
