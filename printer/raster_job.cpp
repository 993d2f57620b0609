// The raster callbacks: PAPPL hands over each page's rows, the render
// library separates and halftones them into the module, and every chunk the
// module hands out is written to the printer's device at once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "printer/mode_table.h"
#include "printer/printer.h"
#include "render/render.h"

namespace rasterout::printer {

namespace {

// What one job carries between the callbacks (PAPPL's job data).
struct JobState {
  InkSet inks = InkSet::Four;
  QualityMode quality{};
  // Also tells whether the job can still print: Fail and a cancellation reset it, and WriteLine
  // and EndPage return false without it.
  std::unique_ptr<render::PrintJob> session;  // opened at the first page
  int resolution = 0;                         // of the session's pages
  // Width and height come from the current page's header. The row count starts at 0 on each page
  // and stops at the height.
  std::int32_t width = 0, height = 0, rows = 0;
  render::PixelFormat format = render::PixelFormat::Rgb8;
  // Pages that EndPage has completed; EndJob adds one to it to name the page after them.
  unsigned pages = 0;
  bool failed = false;
  bool cancelled = false;
};

// Null until StartJob has stored the state and again once EndJob has cleared it, so each callback
// checks the result.
JobState *StateOf(pappl_job_t *job) { return static_cast<JobState *>(papplJobGetData(job)); }

// Ends the job's session (a session closed mid-page is a cancel in the
// module) and records why the job failed; the first cause is the one kept.
bool Fail(pappl_job_t *job, JobState &state, const std::string &cause) {
  // Harmless when no session is open, so a page refused before the first session can fail the same
  // way.
  state.session.reset();
  if (!state.failed) {
    state.failed = true;
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", cause.c_str());
    papplJobSetMessage(job, "%s", cause.c_str());
  }
  return false;
}

// The rows PAPPL hands over: 8-bit sRGB or grey, as the driver asks for.
bool RowFormatOf(const cups_page_header2_t &header, render::PixelFormat &format) {
  const cups_cspace_t space = header.cupsColorSpace;
  // Both depths must agree: 24 bits a pixel at 8 a colour is three channels, 8 at 8 is one. A
  // 32-bit CMYK row matches neither case below, and the format stays as it was.
  if (header.cupsBitsPerColor != 8) return false;
  if (header.cupsBitsPerPixel == 24 &&
      (space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_ADOBERGB)) {
    format = render::PixelFormat::Rgb8;
    return true;
  }
  if (header.cupsBitsPerPixel == 8 && (space == CUPS_CSPACE_SW || space == CUPS_CSPACE_W)) {
    format = render::PixelFormat::Gray8;
    return true;
  }
  return false;
}

}  // namespace

// Sets up what later callbacks need but opens no session; that waits for the first page's
// resolution. Failures here set the job's message directly, because Fail needs a JobState and none
// exists yet.
bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  const char *driverName = papplPrinterGetDriverName(papplJobGetPrinter(job));
  const std::optional<Driver> driver = FindDriver(driverName != nullptr ? driverName : "");
  if (!driver) {
    papplJobSetMessage(job, "unknown driver '%s'", driverName != nullptr ? driverName : "");
    return false;  // PAPPL ends the job here, without EndJob: nothing is held yet
  }
  if (const std::string problem = StartFileJob(job, device); !problem.empty()) {
    papplJobSetMessage(job, "cannot open the job's output: %s", problem.c_str());
    return false;
  }
  auto state = std::make_unique<JobState>();
  state->inks = driver->inks;
  // The lookup falls back to normal for an unknown quality. High gives mode 28, level 5 with eight
  // inks, but mode 7, level 10 with four, the same as normal.
  state->quality = FindQualityMode(driver->inks, static_cast<int>(options->print_quality));
  render::ModeOptions mode;
  mode.printModeCode = state->quality.printModeCode;
  mode.levelCode = state->quality.levelCode;
  mode.modeVariant = state->quality.modeVariant;
  const std::string planes = render::PlanesText(render::DescribePrintMode(mode));
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "print mode %d, level %d, variant %d: %s",
              state->quality.printModeCode, state->quality.levelCode, state->quality.modeVariant,
              planes.c_str());
  // Ownership passes to the job as a raw pointer; EndJob takes it back and deletes it. Up to here
  // the unique_ptr frees the state on an early exit.
  papplJobSetData(job, state.release());
  return true;
}

// Checks the whole page header before it touches the session, so a job whose first page is refused
// never opens one.
bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
  JobState *state = StateOf(job);
  if (state == nullptr || state->failed) return false;
  const cups_page_header2_t &header = options->header;
  const int xdpi = static_cast<int>(header.HWResolution[0]), ydpi = static_cast<int>(header.HWResolution[1]);

  if (!RowFormatOf(header, state->format)) {
    return Fail(job, *state,
                "page " + std::to_string(page) + ": rows of " + std::to_string(header.cupsBitsPerPixel) +
                    " bits a pixel (cupsBitsPerPixel), " + std::to_string(header.cupsBitsPerColor) +
                    " a colour (cupsBitsPerColor), in colour space " +
                    std::to_string(static_cast<int>(header.cupsColorSpace)) +
                    " (cupsColorSpace) are not 8-bit sRGB or grey");
  }
  // Both directions must match, so 600x300 is refused although each value is offered. This is why
  // the code below can keep xdpi alone, and why its casts to 16 bits lose nothing.
  if (!IsOfferedResolution(xdpi, ydpi)) {
    return Fail(job, *state,
                "page " + std::to_string(page) + ": resolution " + std::to_string(xdpi) + "x" +
                    std::to_string(ydpi) + " dpi is not one this printer offers (" +
                    OfferedResolutionsText() + ")");
  }
  // Each dimension at fault is named, with its limit.
  constexpr std::uint32_t kMaxPageHeight = 0x7FFFFFFFu;  // rows are counted in 31 bits
  const std::string pageSize =
      std::to_string(header.cupsWidth) + " x " + std::to_string(header.cupsHeight) + " dots";
  if (header.cupsWidth == 0 || header.cupsWidth > render::kMaxLineWidth) {
    return Fail(job, *state,
                "page " + std::to_string(page) + " of " + pageSize + ": its width (cupsWidth) must be 1 to " +
                    std::to_string(render::kMaxLineWidth) + " dots");
  }
  // Checked while still unsigned: a height of 0x80000000 would turn negative in the cast to int32
  // below, and WriteLine would then take every row for padding.
  if (header.cupsHeight == 0 || header.cupsHeight > kMaxPageHeight) {
    return Fail(job, *state,
                "page " + std::to_string(page) + " of " + pageSize +
                    ": its height (cupsHeight) must be 1 to " + std::to_string(kMaxPageHeight) + " rows");
  }

  try {
    if (!state->session) {
      // One session for the whole job, at the resolution of its first page.
      render::JobSettings settings;
      settings.mode.printModeCode = state->quality.printModeCode;
      settings.mode.levelCode = state->quality.levelCode;
      settings.mode.modeVariant = state->quality.modeVariant;
      settings.mode.resolutionA = static_cast<std::uint16_t>(xdpi);
      settings.mode.resolutionB = static_cast<std::uint16_t>(ydpi);
      state->resolution = xdpi;
      // The callback holds the bare device pointer, so the session must end before the device
      // closes; EndJob is the latest point. A short write or an error (-1) differs from the size
      // and reports false.
      state->session =
          std::make_unique<render::PrintJob>(settings, [device](const std::uint8_t *data, std::size_t size) {
            return papplDeviceWrite(device, data, size) == static_cast<ssize_t>(size);
          });
    } else if (xdpi != state->resolution) {
      return Fail(job, *state,
                  "page " + std::to_string(page) + ": resolution " + std::to_string(xdpi) +
                      " dpi differs from the job's first page (" + std::to_string(state->resolution) +
                      " dpi); a job prints at one resolution");
    }
    state->width = static_cast<std::int32_t>(header.cupsWidth);
    state->height = static_cast<std::int32_t>(header.cupsHeight);
    // Without this reset, a second page as long as the first would start with the count at its
    // height, and all its rows would be skipped.
    state->rows = 0;
    state->session->StartPage(state->width, state->height, state->format);
  } catch (const render::Error &error) {
    return Fail(job, *state, "page " + std::to_string(page) + ": " + error.what());
  } catch (const std::bad_alloc &) {
    return Fail(job, *state, "page " + std::to_string(page) + ": out of memory");
  }
  return true;
}

// Ignores the row number PAPPL passes and keeps its own count, so rows must arrive in order from
// the top.
bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line) {
  (void)options, (void)device, (void)y;
  JobState *state = StateOf(job);
  if (state == nullptr || state->failed || !state->session) return false;
  if (papplJobIsCanceled(job)) {
    // PAPPL goes on to pad the page; the session is closed now, mid-page.
    state->session.reset();
    // Kept apart from failed so that EndPage and EndJob return true and leave the message below in
    // place.
    state->cancelled = true;
    papplJobSetMessage(job, "cancelled at row %d of %d", state->rows, state->height);
    return false;
  }
  // With a height of 100, calls 1 to 100 are written and call 101 succeeds without reaching the
  // session.
  if (state->rows >= state->height) return true;  // PAPPL's padding past a page the document cut short
  try {
    state->session->WriteRow(line);
    // Counted only after the write succeeds, so an error message names the failing row counted
    // from 0, and EndPage sees complete rows only.
    ++state->rows;
  } catch (const render::Error &error) {
    return Fail(job, *state, "row " + std::to_string(state->rows) + ": " + error.what());
  } catch (const std::bad_alloc &) {
    return Fail(job, *state, "row " + std::to_string(state->rows) + ": out of memory");
  }
  return true;
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
  (void)options, (void)device;
  JobState *state = StateOf(job);
  if (state == nullptr) return false;
  // Must come before the session check, since a cancelled job has no session and would be reported
  // as failed.
  if (state->cancelled) return true;  // PAPPL marks the job cancelled
  if (state->failed || !state->session) return false;
  // A page of 3300 rows that got 2000 fails here, and Fail closes the session mid-page instead of
  // completing a short page.
  if (state->rows < state->height) {
    return Fail(job, *state,
                "page " + std::to_string(page) + ": the document ends after " + std::to_string(state->rows) +
                    " of the page's " + std::to_string(state->height) + " rows");
  }
  try {
    state->session->EndPage();
    ++state->pages;
  } catch (const render::Error &error) {
    return Fail(job, *state, "page " + std::to_string(page) + ": " + error.what());
  }
  return true;
}

bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  (void)options;
  // Takes the state back from the job, so every return below frees it along with any session still
  // open; clearing the job's data then leaves no dangling pointer.
  std::unique_ptr<JobState> state(StateOf(job));
  papplJobSetData(job, nullptr);
  if (!state) return false;
  if (state->cancelled) return true;
  // Cancelled and failed jobs leave before KeepFileJob, so their output file never gets its final
  // name.
  if (state->failed) return false;
  // A string_view must not be built from a null pointer, hence the fallback to an empty format.
  const std::string_view format = papplJobGetFormat(job) != nullptr ? papplJobGetFormat(job) : "";
  if (papplJobGetState(job) == IPP_JSTATE_ABORTED &&
      (format == "image/pwg-raster" || format == "image/urf")) {
    // PAPPL refused a page header before any callback saw it and only logged
    // why; the job's message names the fields it checks.
    const std::string page = "page " + std::to_string(state->pages + 1) + ": ";
    if ((papplJobGetReasons(job) & PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR) != 0) {
      return Fail(job, *state, page + "colour rows (cupsBitsPerPixel above 8) for a printer without colour");
    }
    return Fail(
        job, *state,
        page +
            "the page header has a zero width or height (cupsWidth, cupsHeight), bits per colour "
            "(cupsBitsPerColor) other than 1 or 8, a colour order (cupsColorOrder) other than chunked, "
            "or bytes per line (cupsBytesPerLine) that do not match the width");
  }
  try {
    if (state->session) {
      state->session->Finish();
      // The totals are read after Finish has ended the stream and before the session is destroyed;
      // the flush follows once nothing more can be written through the callback.
      const render::JobStats stats = state->session->Stats();
      state->session.reset();
      papplDeviceFlush(device);
      papplJobSetMessage(job, "printed %d pages, %s bytes", stats.pages,
                         std::to_string(stats.streamBytes).c_str());
    }
  } catch (const render::Error &error) {
    return Fail(job, *state, std::string("job end: ") + error.what());
  }
  // Comes last, so the file gets its final name only after the session has finished without an
  // error. A failure here still fails the job, replacing the message about printed pages.
  if (const std::string problem = KeepFileJob(job, device); !problem.empty()) {
    return Fail(job, *state, "job end: " + problem);
  }
  return true;
}

}  // namespace rasterout::printer
