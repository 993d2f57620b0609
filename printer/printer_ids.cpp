// A new printer's printer-id, the same over IPP as in the state file.
//
// libpappl 1.3.1 creates a printer added while the server runs (IPP
// Create-Printer, the web page's Add Printer) with printer-id 0: it writes
// the id it was given (0, "a new one") into the printer's attributes, and
// only then does _papplSystemAddPrinter assign the real id from the
// system's next printer id and advance that.  The state file and the spool
// files get the real id, IPP clients 0 until the server restarts.  Giving
// papplPrinterCreate an id of our own would set the attribute, but with an
// explicit id libpappl does not advance the next id, and the next id cannot
// be set once the server runs, so the next printer would get the same one.
//
// Both functions are reached through libpappl's symbol table (its callers
// call them through the PLT), so the application defines them, the
// executable exports them, and each calls libpappl's own.  A creation
// without an id (every one at run time) is given the system's next id N,
// so the attribute says N; when libpappl then adds that printer with N, it
// is added with 0 instead, so libpappl assigns next id N itself and
// advances the counter.  One mutex around every creation keeps the next id
// from changing between the two.  A creation that fails before the printer
// is added (a name that exists, a driver that refuses) takes no id.
// Explicit ids (printers loaded from the state file) pass straight through.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <mutex>

namespace {

// Never destroyed: a client thread may still be creating a printer while
// the process exits.
std::mutex &CreationMutex() {
  static std::mutex &mutex = *new std::mutex;
  return mutex;
}

// The id this thread's papplPrinterCreate chose and passed on, while libpappl
// creates that printer; 0 otherwise.
thread_local int pendingId = 0;

template <typename Function>
Function Library(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

pappl_printer_t *papplPrinterCreate(pappl_system_t *system, int printerId, const char *printerName,
                                    const char *driverName, const char *deviceId, const char *deviceUri) {
  using Create =
      pappl_printer_t *(*)(pappl_system_t *, int, const char *, const char *, const char *, const char *);
  static const Create create = Library<Create>("papplPrinterCreate");
  const std::lock_guard lock(CreationMutex());
  if (printerId != 0 || system == nullptr) {
    return create(system, printerId, printerName, driverName, deviceId, deviceUri);
  }
  const int id = papplSystemGetNextPrinterID(system);
  pendingId = id;
  pappl_printer_t *printer = create(system, id, printerName, driverName, deviceId, deviceUri);
  pendingId = 0;
  if (printer != nullptr && papplPrinterGetID(printer) != id) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR,
             "Printer '%s' has printer-id %d but reports %d over IPP; name it by its name or URI.",
             printerName, papplPrinterGetID(printer), id);
  }
  return printer;
}

void _papplSystemAddPrinter(pappl_system_t *system, pappl_printer_t *printer, int printerId) {
  using Add = void (*)(pappl_system_t *, pappl_printer_t *, int);
  static const Add add = Library<Add>("_papplSystemAddPrinter");
  if (printerId != 0 && printerId == pendingId) {
    pendingId = 0;
    printerId = 0;  // libpappl assigns the next id, the one chosen, and advances it
  }
  add(system, printer, printerId);
}

}  // extern "C"
