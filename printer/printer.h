// The printer application's callbacks, which PAPPL's main loop calls.  Each
// job is one module session, opened when its first page starts and closed
// when the job ends, fails or is cancelled; jobs of different printers run
// at once, each in its own session.
#pragma once

#include <pappl/pappl.h>

namespace rasterout::printer {

// Fills a printer's driver data for one of kDrivers (mode_table.h): the
// raster callbacks below, resolutions, colour modes, media and margins.
// Returns false, and logs why, for a driver name it does not know.
bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attributes, void *context);

// Creates the server's system object from the `-o name=value` options of
// `server`: it listens on loopback only unless listen-hostname names other
// addresses, keeps its spool and state in directories private to the user
// (created 0700), loads the saved printers and saves them on every change.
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

}  // namespace rasterout::printer
