// PNG and JPEG documents.  The whole image is decoded and checked before the
// first row goes to the printer, so a damaged file fails its job with the
// decoder's reason and nothing on the device; then PAPPL scales, rotates and
// places it on the page.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "printer/printer.h"

namespace rasterout::printer {

namespace {

// Far above any photo, low enough that a hostile header cannot make the
// server allocate without bound (3 bytes a pixel: 768 MiB).
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

bool Abort(pappl_job_t *job, const std::string &cause) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", cause.c_str());
  papplJobSetMessage(job, "%s", cause.c_str());
  return false;
}

bool SizeIsPrintable(pappl_job_t *job, const char *kind, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width * height > kMaxPixels) {
    return Abort(job, std::string(kind) + " image of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels is empty or too large");
  }
  return true;
}

// One page of 8-bit RGB (3 bytes a pixel) or grey (1 byte) rows.
bool PrintImage(pappl_job_t *job, pappl_device_t *device, std::vector<std::uint8_t> &pixels, int width,
                int height, bool color, int ppi) {
  papplJobSetImpressions(job, 1);
  pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, color);
  const bool printed = papplJobFilterImage(job, device, options, pixels.data(), width, height, color ? 3 : 1,
                                           ppi, /*smoothing=*/true);
  papplJobDeletePrintOptions(options);
  return printed;
}

struct PngReader {
  png_image image{};
  PngReader() { image.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&image); }
};

// libjpeg reports through these: an error ends the decode, and so does a
// warning (a file cut short or a corrupt segment, which libjpeg would fill
// with grey and carry on through); the first message is kept.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  if (errors->message[0] == '\0') info->err->format_message(info, errors->message);
  std::longjmp(errors->escape, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  if (level < 0) JpegErrorExit(info);  // level -1 is a warning; above 0, trace output
}

struct JpegFile {
  std::FILE *file = nullptr;
  ~JpegFile() {
    if (file != nullptr) std::fclose(file);
  }
};

// Decodes the file into `pixels` as RGB or grey rows.  Returns an empty
// string, or the cause of the failure.  No C++ object lives between setjmp
// and a longjmp: the caller owns the file and the buffer.
std::string DecodeJpeg(std::FILE *file, std::vector<std::uint8_t> &pixels, JDIMENSION &width,
                       JDIMENSION &height, bool &color, int &ppi) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegErrorExit;
  errors.manager.emit_message = JpegMessage;
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    return errors.message;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  width = info.image_width, height = info.image_height;
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    return "image of " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels is empty or too large";
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  color = info.jpeg_color_space != JCS_GRAYSCALE;
  info.out_color_space = cmyk ? JCS_CMYK : color ? JCS_RGB : JCS_GRAYSCALE;
  if (info.density_unit == 1) ppi = info.X_density;
  if (info.density_unit == 2) ppi = info.X_density * 254 / 100;
  jpeg_start_decompress(&info);
  const std::size_t depth = color ? 3 : 1;
  pixels.resize(std::size_t{width} * height * depth + (cmyk ? std::size_t{width} : 0));
  while (info.output_scanline < info.output_height) {
    // CMYK rows are read one pixel wider apart and turned into RGB in place.
    std::uint8_t *row = pixels.data() + std::size_t{info.output_scanline} * width * depth;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk) {
      // Adobe's CMYK JPEGs store inverted inks: each value is already 255 - ink.
      const bool inverted = info.saw_Adobe_marker;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t *in = row + x * 4;
        const unsigned white = inverted ? in[3] : 255u - in[3];  // the light black leaves
        std::uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
          const unsigned light = inverted ? in[c] : 255u - in[c];
          rgb[c] = static_cast<std::uint8_t>(light * white / 255);
        }
        std::copy(rgb, rgb + 3, row + x * 3);
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  pixels.resize(std::size_t{width} * height * depth);
  return "";
}

}  // namespace

bool FilterPng(pappl_job_t *job, pappl_device_t *device, void *context) {
  (void)context;
  const char *filename = papplJobGetFilename(job);
  PngReader reader;
  if (filename == nullptr || !png_image_begin_read_from_file(&reader.image, filename)) {
    return Abort(job, std::string("not a readable PNG image: ") + reader.image.message);
  }
  if (!SizeIsPrintable(job, "PNG", reader.image.width, reader.image.height)) return false;
  const bool color = (reader.image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  reader.image.format = color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(PNG_IMAGE_SIZE(reader.image)));
  // Transparent pixels are composed over white paper.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&reader.image, &white, data.data(), 0, nullptr)) {
    return Abort(job, std::string("damaged PNG image: ") + reader.image.message);
  }
  return PrintImage(job, device, data, static_cast<int>(reader.image.width),
                    static_cast<int>(reader.image.height), color, /*ppi=*/0);
}

bool FilterJpeg(pappl_job_t *job, pappl_device_t *device, void *context) {
  (void)context;
  const char *filename = papplJobGetFilename(job);
  JpegFile input;
  if (filename == nullptr || (input.file = std::fopen(filename, "rb")) == nullptr) {
    return Abort(job, "the JPEG document cannot be read from the spool");
  }
  std::vector<std::uint8_t> pixels;
  JDIMENSION width = 0, height = 0;
  bool color = true;
  int ppi = 0;
  if (const std::string problem = DecodeJpeg(input.file, pixels, width, height, color, ppi);
      !problem.empty()) {
    return Abort(job, "damaged JPEG image: " + problem);
  }
  return PrintImage(job, device, pixels, static_cast<int>(width), static_cast<int>(height), color, ppi);
}

}  // namespace rasterout::printer
