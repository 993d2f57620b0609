// Deleting a printer.  libpappl 1.3.1's `delete` sub-command asks for the
// printer's printer-id, which a printer added since the server started
// reported as 0 until printer_ids.cpp gave it its own, so it failed for
// new printers; and given -u it ignores -d and deletes the printer the
// URI names (the default one for /ipp/print).  The server takes
// Delete-Printer addressed to the printer's own URI instead, and the
// sub-command sends that.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "printer/printer.h"

namespace rasterout::printer {

bool DeletePrinterOperation(pappl_client_t *client, void *data) {
  (void)data;
  if (papplClientGetOperation(client) != IPP_OP_DELETE_PRINTER) return false;
  pappl_printer_t *printer = papplClientGetPrinter(client);
  if (printer == nullptr) return false;  // PAPPL answers "not supported"
  if (const http_status_t status = papplClientIsAuthorized(client); status != HTTP_STATUS_CONTINUE) {
    papplClientRespond(client, status, nullptr, nullptr, 0, 0);
    return true;
  }
  // A printer at work is left alone: PAPPL deletes it only between jobs.
  if (papplPrinterGetNumberOfActiveJobs(printer) > 0) {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_BUSY,
                          "The printer has jobs; cancel them or wait for them to end.");
    return true;
  }
  papplPrinterDelete(printer);
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  return true;
}

int DeleteCommand(const char *baseName, int numOptions, cups_option_t *options, int numFiles, char **files,
                  void *data) {
  (void)files;
  const auto &app = *static_cast<const AppContext *>(data);
  if (numFiles > 0) {
    std::fprintf(stderr, "%s: delete takes no files\n", baseName);
    return 1;
  }
  const char *uri = cupsGetOption("printer-uri", numOptions, options);
  const char *name = cupsGetOption("printer-name", numOptions, options);
  std::string printerUri;
  http_t *http = nullptr;
  if (uri != nullptr) {
    // main() has narrowed a service URI to the -d printer's own.
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        (std::string(scheme) != "ipp" && std::string(scheme) != "ipps")) {
      std::fprintf(stderr, "%s: %s: not an ipp:// or ipps:// printer URI\n", baseName, uri);
      return 1;
    }
    printerUri = uri;
    http = httpConnect2(host, port, nullptr, AF_UNSPEC,
                        std::string(scheme) == "ipps" ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED,
                        1, 30000, nullptr);
  } else {
    if (name == nullptr) {
      std::fprintf(stderr, "%s: delete needs -d PRINTER (or -u PRINTER-URI)\n", baseName);
      return 1;
    }
    // The server's local socket: the user's own, else the system's.
    const std::string systemSocket = LocalSocketPath(baseName, 0);
    for (const std::string &path : {app.socketPath, systemSocket}) {
      http =
          httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
      if (http != nullptr) break;
    }
    const std::vector<std::string> narrowed =
        NarrowPrinterUri({baseName, "delete", "-u", "ipp://localhost/ipp/print", "-d", name});
    printerUri = narrowed[3];
  }
  if (http == nullptr) {
    std::fprintf(stderr, "%s: cannot reach the server: %s\n", baseName, cupsLastErrorString());
    return 1;
  }
  ipp_t *request = ippNewRequest(IPP_OP_DELETE_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, printerUri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                      sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    std::snprintf(resource, sizeof resource, "/");
  }
  ippDelete(cupsDoRequest(http, request, resource));
  const bool deleted = cupsLastError() == IPP_STATUS_OK;
  if (!deleted) std::fprintf(stderr, "%s: cannot delete the printer: %s\n", baseName, cupsLastErrorString());
  httpClose(http);
  return deleted ? 0 : 1;
}

}  // namespace rasterout::printer
