// One job at a time per printer, each started once.
//
// libpappl 1.3.1 starts a job's thread from every client thread that has just
// received a document and from the end of every job.  It tests the printer's
// current job without holding the printer's lock and leaves the job pending
// until the new thread runs, so two threads can be started for one job, or a
// second job can start in the moment between the first clearing the
// printer's current job and closing its device.  Both then share the one
// device, and whichever finishes first closes and frees it under the other:
// the other's next write fails ("the device did not take the stream") or
// calls through freed memory.
//
// The job thread's entry point, the one a client thread calls to take a
// document and the one it calls to print a raster document as it arrives are
// reached through libpappl's symbol table (the thread's start address is
// taken from it, the calls go through it), so the application defines them,
// and the executable exports them.
// Each start passes through this gate: a second thread for a job already under
// way ends at once, a job thread never takes a raster document (libpappl
// prints those only as they arrive, in the client's thread), one job per
// printer runs at a time, and a job thread prints the printer's oldest
// waiting job, whichever job libpappl started it for; then libpappl's own
// entry point does the work.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  std::set<pappl_job_t *> claimed;                      // jobs with a thread in the gate or past it
  std::set<pappl_printer_t *> printing;                 // printers with a job past the gate
  std::map<pappl_printer_t *, pappl_job_t *> reserved;  // printers held for a raster document
};

// Never destroyed: job threads libpappl does not wait for may still pass
// through the gate while the process exits.
Gate &TheGate() {
  static Gate &gate = *new Gate;
  return gate;
}

bool IsRasterFormat(const char *format) {
  return format != nullptr &&
         (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

// The printer's oldest job that waits to print from a spooled document
// (libpappl would start the newest first), or nothing.
pappl_job_t *OldestSpooledJob(pappl_printer_t *printer) {
  pappl_job_t *oldest = nullptr;
  papplPrinterIterateActiveJobs(
      printer,
      [](pappl_job_t *job, void *data) {
        auto &found = *static_cast<pappl_job_t **>(data);
        if (papplJobGetState(job) == IPP_JSTATE_PENDING && !IsRasterFormat(papplJobGetFormat(job)) &&
            (found == nullptr || papplJobGetID(job) < papplJobGetID(found))) {
          found = job;
        }
      },
      &oldest, 1, 0);
  return oldest;
}

// Claims `job` for the calling thread and waits until its printer is free.
// Returns the job to print then: for a job thread the printer's oldest
// spooled job (so that jobs print in the order they arrived), for a raster
// document `job` itself while it still waits to print; nothing when `job`
// was claimed already or there is nothing left to print (the caller then
// leaves everything alone).  A job returned must be handed to Leave.
pappl_job_t *Enter(pappl_job_t *job, pappl_printer_t *printer, bool oldestFirst) {
  Gate &gate = TheGate();
  std::unique_lock lock(gate.mutex);
  if (!gate.claimed.insert(job).second) return nullptr;
  const int jobId = papplJobGetID(job);
  gate.idle.wait(lock, [&] { return gate.printing.count(printer) == 0; });
  // While this thread waited, the job may have been cancelled, or printed
  // by another thread, and libpappl may even have let it go: it is looked
  // up again by its id before it is touched.
  pappl_job_t *chosen = nullptr;
  if (oldestFirst) {
    chosen = OldestSpooledJob(printer);
  } else if (papplPrinterFindJob(printer, jobId) == job && papplJobGetState(job) == IPP_JSTATE_PENDING) {
    chosen = job;
  }
  if (chosen != job) gate.claimed.erase(job);
  if (chosen == nullptr) return nullptr;
  gate.claimed.insert(chosen);
  gate.printing.insert(printer);
  return chosen;
}

void Leave(pappl_job_t *job, pappl_printer_t *printer) {
  Gate &gate = TheGate();
  {
    const std::lock_guard lock(gate.mutex);
    gate.printing.erase(printer);
    gate.claimed.erase(job);
  }
  gate.idle.notify_all();
}

// Holds `printer` for the raster document of `job` about to be received:
// waits until no job prints there.  False when the job is claimed already.
bool Reserve(pappl_job_t *job, pappl_printer_t *printer) {
  Gate &gate = TheGate();
  std::unique_lock lock(gate.mutex);
  if (!gate.claimed.insert(job).second) return false;
  gate.idle.wait(lock, [&] { return gate.printing.count(printer) == 0; });
  gate.printing.insert(printer);
  gate.reserved[printer] = job;
  return true;
}

bool IsReservedFor(pappl_job_t *job, pappl_printer_t *printer) {
  Gate &gate = TheGate();
  const std::lock_guard lock(gate.mutex);
  const auto found = gate.reserved.find(printer);
  return found != gate.reserved.end() && found->second == job;
}

void Release(pappl_job_t *job, pappl_printer_t *printer) {
  {
    Gate &gate = TheGate();
    const std::lock_guard lock(gate.mutex);
    gate.reserved.erase(printer);
  }
  Leave(job, printer);
}

template <typename Function>
Function Library(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// libpappl's job thread.
void *_papplJobProcess(pappl_job_t *job) {
  using JobProcess = void *(*)(pappl_job_t *);
  static const JobProcess process = Library<JobProcess>("_papplJobProcess");
  if (IsRasterFormat(papplJobGetFormat(job))) return nullptr;
  pappl_printer_t *printer = papplJobGetPrinter(job);
  pappl_job_t *chosen = Enter(job, printer, /*oldestFirst=*/true);
  if (chosen == nullptr) return nullptr;
  void *result = process(chosen);
  Leave(chosen, printer);
  return result;
}

// A document arriving with its request, in the client's thread.  libpappl
// prints a raster document as it arrives, and refuses one for a printer
// that is printing (server-error-busy) by a path that takes the printer's,
// the job's and the system's locks in the order a system-wide reader
// inverts, which can hang the server.  So a raster document first waits in
// the gate until its printer is free, and holds it while it arrives: no job
// prints there meanwhile, and libpappl never refuses it busy.
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
  using CopyDocumentData = void (*)(pappl_client_t *, pappl_job_t *);
  static const CopyDocumentData copy = Library<CopyDocumentData>("_papplJobCopyDocumentData");
  if (!IsRasterFormat(papplJobGetFormat(job))) return copy(client, job);
  pappl_printer_t *printer = papplJobGetPrinter(job);
  const bool reserved = Reserve(job, printer);
  copy(client, job);
  if (reserved) Release(job, printer);
}

// A raster document printed as it arrives, in the client's thread.
void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client) {
  using ProcessRaster = void (*)(pappl_job_t *, pappl_client_t *);
  static const ProcessRaster process = Library<ProcessRaster>("_papplJobProcessRaster");
  pappl_printer_t *printer = papplJobGetPrinter(job);
  if (IsReservedFor(job, printer)) return process(job, client);
  const bool entered = Enter(job, printer, /*oldestFirst=*/false) != nullptr;
  // Not entered (only if the job was cancelled while it waited): libpappl
  // still reads the client's document to its end and finishes the job.
  process(job, client);
  if (entered) Leave(job, printer);
}

}  // extern "C"
