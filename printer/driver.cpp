// The drivers' capabilities: what a printer of each ink set tells IPP
// clients it can do.
#include <cstring>
#include <string>
#include <vector>

#include "printer/mode_table.h"
#include "printer/printer.h"
#include "render/print_mode.h"

namespace rasterout::printer {

namespace {

// The printer has no light, sound or display; identifying it is logged.
void Identify(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message) {
  (void)actions;
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message != nullptr ? message : "");
}

void CopyText(char *destination, std::size_t size, std::string_view text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

// The printer attributes libpappl does not derive from the driver data.
// Each says only what the printer does: the render library applies no
// colour management, so the one rendering intent is "auto"; the printer
// prints one side, so the back of a sheet is never turned ("normal"); it
// answers with all its attributes whatever a client prefers; an override
// may select pages but change nothing on them.
ipp_t *DescriptionAttributes() {
  ipp_t *attributes = ippNew();
  std::vector<const char *> selectors;
  for (std::string_view selector : kOverrideSelectors) selectors.push_back(selector.data());
  ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported",
                static_cast<int>(selectors.size()), nullptr, selectors.data());
  ippAddBoolean(attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
               "auto");
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr,
               "auto");
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
               "normal");
  return attributes;
}

// The supply of each ink letter of a colour order.  The printer reports
// no levels, so each is given as unknown (-2, as printers' supply tables
// write it); the H and L inks get nothing from the render library and no
// colour name, so they are left out.
struct InkSupply {
  char letter;
  pappl_supply_color_t color;
  const char *description;
};
constexpr InkSupply kInkSupplies[] = {
    {'C', PAPPL_SUPPLY_COLOR_CYAN, "Cyan ink"},
    {'M', PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta ink"},
    {'Y', PAPPL_SUPPLY_COLOR_YELLOW, "Yellow ink"},
    {'k', PAPPL_SUPPLY_COLOR_BLACK, "Black ink"},
    {'c', PAPPL_SUPPLY_COLOR_LIGHT_CYAN, "Light cyan ink"},
    {'m', PAPPL_SUPPLY_COLOR_LIGHT_MAGENTA, "Light magenta ink"},
};
constexpr int kUnknownLevel = -2;

}  // namespace

void PrinterCreated(pappl_printer_t *printer, void *context) {
  (void)context;
  const char *driverName = papplPrinterGetDriverName(printer);
  const std::optional<Driver> driver = FindDriver(driverName != nullptr ? driverName : "");
  if (!driver) return;
  const QualityMode row = FindQualityMode(driver->inks, static_cast<int>(Quality::Normal));
  render::ModeOptions options;
  options.printModeCode = row.printModeCode;
  options.levelCode = row.levelCode;
  options.modeVariant = row.modeVariant;
  const render::PrintMode mode = render::DescribePrintMode(options);

  std::vector<pappl_supply_t> supplies;
  for (char letter : mode.colorOrder) {
    for (const InkSupply &ink : kInkSupplies) {
      if (ink.letter != letter) continue;
      pappl_supply_t supply{};
      supply.color = ink.color;
      CopyText(supply.description, sizeof supply.description, ink.description);
      supply.is_consumed = true;
      supply.level = kUnknownLevel;
      supply.type = PAPPL_SUPPLY_TYPE_INK;
      supplies.push_back(supply);
    }
  }
  papplPrinterSetSupplies(printer, static_cast<int>(supplies.size()), supplies.data());
}

bool RefuseCommandStream(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  (void)options, (void)device;
  papplJobSetMessage(job, "command streams are not accepted: send PWG raster, Apple raster, JPEG or PNG");
  return false;
}

bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                    const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attributes, void *context) {
  (void)deviceId, (void)context;
  const std::optional<Driver> driver = FindDriver(driverName != nullptr ? driverName : "");
  if (!driver) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName != nullptr ? driverName : "");
    return false;
  }
  // A file device is checked here, as the printer is added (and loaded):
  // PAPPL itself only asks whether its path is writable.
  if (deviceUri != nullptr && std::strncmp(deviceUri, "file:", 5) == 0) {
    if (const std::string problem = CheckFileDevice(deviceUri); !problem.empty()) {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Refused the device '%s': %s.", deviceUri, problem.c_str());
      return false;
    }
  }

  data->identify_cb = Identify;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->printfile_cb = RefuseCommandStream;
  data->format = kCommandStreamFormat;

  CopyText(data->make_and_model, sizeof data->make_and_model, driver->description);
  data->ppm = 8;
  data->ppm_color = 5;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = PAPPL_COLOR_MODE_AUTO;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->scaling_default = PAPPL_SCALING_AUTO;
  // 8-bit sRGB and grey rows are what the render library separates.
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;

  data->num_resolution = 0;
  for (int dpi : kResolutions) {
    data->x_resolution[data->num_resolution] = dpi;
    data->y_resolution[data->num_resolution] = dpi;
    ++data->num_resolution;
  }
  data->x_default = data->y_default = kDefaultResolution;

  data->borderless = false;
  data->left_right = kMarginHundredthsMm;
  data->bottom_top = kMarginHundredthsMm;
  data->num_media = 0;
  for (std::string_view media : kMedia) data->media[data->num_media++] = media.data();
  data->num_source = 1;
  data->source[0] = "main";
  data->num_type = 2;
  data->type[0] = "stationery";
  data->type[1] = "photographic";

  pappl_media_col_t &ready = data->media_ready[0];
  std::memset(&ready, 0, sizeof ready);
  CopyText(ready.size_name, sizeof ready.size_name, kDefaultMedia);
  if (const pwg_media_t *pwg = pwgMediaForPWG(ready.size_name)) {
    ready.size_width = pwg->width;
    ready.size_length = pwg->length;
  }
  ready.left_margin = ready.right_margin = kMarginHundredthsMm;
  ready.top_margin = ready.bottom_margin = kMarginHundredthsMm;
  CopyText(ready.source, sizeof ready.source, "main");
  CopyText(ready.type, sizeof ready.type, "stationery");
  data->media_default = ready;
  *attributes = DescriptionAttributes();
  return true;
}

}  // namespace rasterout::printer
