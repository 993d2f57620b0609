// PNG documents.  The whole image is decoded and checked before the first
// row goes to the printer, so a damaged file fails its job with libpng's
// reason and nothing on the device; then PAPPL scales, rotates and places
// it on the page as it does for JPEG.
#include <png.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "printer/printer.h"

namespace rasterout::printer {

namespace {

// Far above any photo, low enough that a hostile header cannot make the
// server allocate without bound (3 bytes a pixel: 768 MiB).
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

struct ImageReader {
  png_image image{};
  ImageReader() { image.version = PNG_IMAGE_VERSION; }
  ~ImageReader() { png_image_free(&image); }
};

bool Abort(pappl_job_t *job, const std::string &cause) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", cause.c_str());
  papplJobSetMessage(job, "%s", cause.c_str());
  return false;
}

}  // namespace

bool FilterPng(pappl_job_t *job, pappl_device_t *device, void *context) {
  (void)context;
  const char *filename = papplJobGetFilename(job);
  ImageReader reader;
  if (filename == nullptr || !png_image_begin_read_from_file(&reader.image, filename)) {
    return Abort(job, std::string("not a readable PNG image: ") + reader.image.message);
  }
  const std::uint64_t pixels = std::uint64_t{reader.image.width} * reader.image.height;
  if (pixels == 0 || pixels > kMaxPixels) {
    return Abort(job, "PNG image of " + std::to_string(reader.image.width) + "x" +
                          std::to_string(reader.image.height) + " pixels is empty or too large");
  }
  const bool color = (reader.image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  reader.image.format = color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  const int depth = color ? 3 : 1;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(PNG_IMAGE_SIZE(reader.image)));
  // Transparent pixels are composed over white paper.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&reader.image, &white, data.data(), 0, nullptr)) {
    return Abort(job, std::string("damaged PNG image: ") + reader.image.message);
  }
  papplJobSetImpressions(job, 1);
  pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, color);
  const bool printed =
      papplJobFilterImage(job, device, options, data.data(), static_cast<int>(reader.image.width),
                          static_cast<int>(reader.image.height), depth, /*ppi=*/0,
                          /*smoothing=*/true);
  papplJobDeletePrintOptions(options);
  return printed;
}

}  // namespace rasterout::printer
