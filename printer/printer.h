// The printer application's callbacks, which PAPPL's main loop calls.  Each
// job is one module session, opened when its first page starts and closed
// when the job ends, fails or is cancelled; jobs of different printers run
// at once, each in its own session.
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rasterout::printer {

// Fills a printer's driver data for one of kDrivers (mode_table.h): the
// raster callbacks below, resolutions, colour modes, media and margins.
// Returns false, and logs why, for a driver name it does not know.
bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attributes, void *context);

// Finishes a printer PAPPL has just created or loaded: gives it one ink
// supply per ink of its driver's colour order, each of unknown level (the
// printer reports none).
void PrinterCreated(pappl_printer_t *printer, void *context);

// Creates the server's system object from the `-o name=value` options of
// `server`: it listens on loopback only unless listen-hostname names other
// addresses, keeps its spool and state in directories private to the user
// (created 0700), loads the saved printers and saves them on every change.
// Only administrators administer it (ApplyAccessPolicy; options admin-group
// and auth-service), and file:// devices lie in output-directory (default
// "output" in the state directory).  `context` is main()'s AppContext.
// Returns null, after a message on stderr naming the directory or option
// and the cause, when it cannot.
pappl_system_t *SystemCallback(int numOptions, cups_option_t *options, void *context);

// The printer's own document format: its command stream.  Clients may not
// send it (a job in it fails with a message); it only tells PAPPL which
// filters lead to the raster callbacks.
inline constexpr char kCommandStreamFormat[] = "application/vnd.rasterout-commands";

// Fails a job sent in kCommandStreamFormat: the server takes documents only.
bool RefuseCommandStream(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The image filters (image/png and image/jpeg to kCommandStreamFormat):
// each decodes and checks the whole image, then prints it through PAPPL's
// image placement and the raster callbacks.  A damaged, cut or oversized
// image (for JPEG, also one libjpeg only warns about) fails the job, with
// the decoder's reason as its message, before anything reaches the device.
bool FilterPng(pappl_job_t *job, pappl_device_t *device, void *context);
bool FilterJpeg(pappl_job_t *job, pappl_device_t *device, void *context);

// The raster callbacks.  Each returns false once the job has failed (its
// message then says why: a refused print mode or resolution, a device that
// does not take the bytes, a page that ends early); a cancelled job closes
// its session at the next row.  EndJob always releases the job's session.
bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line);
bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// The members a job's `overrides` may hold: the selectors of the documents,
// copies and pages an override applies to, and no attribute, since the
// printer prints every page of a job alike.  The printer advertises them as
// overrides-supported (driver.cpp) and refuses a job whose overrides hold
// anything else (job_overrides.cpp).  "document-number" is the name IPP Everywhere's
// suite asks for, "document-numbers" the one page overrides define.
inline constexpr std::string_view kOverrideSelectors[] = {"document-copies", "document-number",
                                                          "document-numbers", "pages"};

// What main() hands every callback (PAPPL's callback data).
struct AppContext {
  std::string socketPath;      // where PAPPL's main loop puts the local socket
  bool runsServer = false;     // the command is `server` (others make a system too, e.g. `drivers`)
  bool serverCreated = false;  // set once SystemCallback made the server
};

// ---- access (access.cpp) ----------------------------------------------------

// Who administers the server: root, the user it runs as, and the members
// of adminGroup (when one is named); authService names a PAM service for
// HTTP Basic authentication instead of the loopback peer check.
struct AccessPolicy {
  std::string adminGroup;   // the admin group's name ("root" once applied, if none)
  gid_t adminGroupId = 0;   // its id, set by ApplyAccessPolicy
  std::string authService;  // a PAM service, or empty
};

// The folder of root's server's local socket, /run/BASE for the program
// started as `programPath`.  main() hands it to PAPPL (SNAP_COMMON, where
// PAPPL's main loop puts a root server's socket) in every process.
std::string SystemSocketFolder(const char *programPath);

// The path of the local socket PAPPL's main loop makes for user `uid` of
// the program started as `programPath`: in SystemSocketFolder for root,
// else in the temporary folder with the user id in its name.
std::string LocalSocketPath(const char *programPath, uid_t uid);

// Whether a server answers on the local socket `path` within `seconds`
// (polled every 100 ms).  A socket this user may not open counts as one
// that answers: the server is someone else's to refuse the request.
bool LocalServerAnswers(const std::string &path, int seconds);

// Makes `system` refuse administrative requests (adding, changing and
// deleting printers, system settings, shutdown; on IPP and the web pages)
// to everyone but the administrators; printing and status stay open.
// For root, makes the socket's folder first (0700, or 0750 and the admin
// group's); narrows `socketPath` (empty: none) to 0600, or 0660 and the
// admin group, once PAPPL creates it.  `policy` must outlive the system.  Returns
// false, after a message on stderr, for an admin group that does not exist
// or a socket folder it cannot make.
bool ApplyAccessPolicy(pappl_system_t *system, AccessPolicy &policy, const std::string &socketPath);

// ---- the file:// device (file_device.cpp) -------------------------------------

// Sets the folder every file:// device must lie in (absolute, without
// symbolic links, no trailing slash).  Called once, before any thread.
void SetOutputFolder(std::string folder);

// Returns why `uri` cannot be a file:// device (outside the output folder,
// reached through a symbolic link or "..", neither a folder nor a
// character device), or an empty string when it can.
std::string CheckFileDevice(const char *uri);

// Registers the file:// scheme with PAPPL; must run before PAPPL's own
// schemes are registered (see RegisterDeviceSchemes).
void AddFileScheme();

// A job name as a file name: letters, digits, '.', '-' and '_' kept, any
// other run of bytes one '_', no leading dot, at most 96 bytes, "job" if
// nothing is left.
std::string SafeJobName(std::string_view name);

// Starts the job's own file on a folder device, under the hidden name
// ".ID-NAME.prn.part" (truncating the file of an earlier run of the same
// job); does nothing on other devices.  Returns the cause when the file
// cannot be made.
std::string StartFileJob(pappl_job_t *job, pappl_device_t *device);

// Gives the completed job's file its name "ID-NAME.prn".  A file not so
// named is removed when the device closes or the next job starts (a failed
// or cancelled job leaves none).  Returns the cause when it cannot be.
std::string KeepFileJob(pappl_job_t *job, pappl_device_t *device);

// ---- devices and the command line ---------------------------------------------

// Registers the file:// device and PAPPL's other schemes, with a stand-in
// for DNS-SD when no DNS-SD daemon answers (see device_schemes.cpp).  Call
// once, before the main loop, in the processes that list or open devices.
void RegisterDeviceSchemes();

// The `delete` sub-command (PAPPL's main loop callback): sends
// Delete-Printer to the printer's own URI (-u, narrowed by -d; or -d over
// the local socket).  Returns 0 once the server deleted it, else 1 after a
// message on stderr.  `data` is main()'s AppContext.
int DeleteCommand(const char *baseName, int numOptions, cups_option_t *options, int numFiles, char **files,
                  void *data);

// The server's side of it (PAPPL's operation callback): Delete-Printer on
// a printer URI deletes that printer, for administrators only, and only
// while it has no active job (else server-error-busy).  Returns false for
// any other request, which PAPPL then answers.
bool DeletePrinterOperation(pappl_client_t *client, void *data);

// Returns the arguments with a printer-addressing sub-command's `-u URI`
// narrowed to the printer `-d NAME` names, when the URI names only the
// service or its default printer; other arguments are returned unchanged.
std::vector<std::string> NarrowPrinterUri(std::vector<std::string> arguments);

// What to tell the user of a failed `add` whose device is file:// (PAPPL
// itself only says the driver cannot be used): where such a device may
// lie.  Empty for any other command line.
std::string AddFailureHint(const std::vector<std::string> &arguments);

// Whether the sub-command talks to the server over the local socket (it
// names no printer URI with -u), where libpappl's main loop would start a
// private server of its own, with the default folders and none of the
// administrator's options, when it finds none.
bool NeedsLocalServer(const std::vector<std::string> &arguments);

// What `drivers` prints: a line `NAME "DESCRIPTION" ""` per driver, in the
// main loop's format, or a message and status 1 for an argument it cannot
// take.  Empty for any other command line and for --help.  Never makes a
// server, a folder or a file.
struct DriverListing {
  int status = 0;
  std::string out, err;
};
std::optional<DriverListing> ListDrivers(const std::vector<std::string> &arguments);

}  // namespace rasterout::printer
