// Writes the documents the printer tests submit: a PNG or JPEG image, or a
// PWG or Apple raster made with libcups's raster writer.  Every page is
// white with a colour wedge and a black frame on its outermost dots, so that
// the printed page's decoded planes reach the page's full width and height.
//
//   make_document png|jpeg FILE WIDTH HEIGHT
//   make_document pwg|urf FILE WIDTH HEIGHT DPI srgb|sgray PAGES [truncate]
//     truncate: the last page stops half-way, as a client that died would
//   make_document pwg-header FILE WIDTH HEIGHT [padded]
//     one 600-dpi sRGB page header of any 32-bit size, and one row: a hostile
//     or broken client's page; padded: its bytes per line are one pixel more
//     than its width needs
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Row y of the test picture, 3 bytes a pixel.
void PictureRow(int width, int height, int y, std::vector<std::uint8_t> &rgb) {
  // Resets the row to white at its full size, so callers can pass the same vector for each row and
  // the code below only has to set the dots that are not white.
  rgb.assign(static_cast<std::size_t>(width) * 3, 255);
  for (int x = 0; x < width; ++x) {
    std::uint8_t *p = &rgb[static_cast<std::size_t>(x) * 3];
    // The frame is two dots thick on each side. In a picture of four dots or fewer in either
    // direction the frame covers everything.
    const bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
    if (frame) {
      p[0] = p[1] = p[2] = 0;
    } else if (y > height / 4 && y < height * 3 / 4) {
      // A wedge through cyan, magenta, yellow and grey, each fading to white.
      const int band = x * 4 / width;
      // The + 1 keeps the divisor above zero for widths under 4 and the fade below 255. At width
      // 400 the divisor is 101, so x = 50 gives 255 * 50 / 101 = 126, a mid cyan of (126, 255,
      // 255).
      const auto fade = static_cast<std::uint8_t>(255 * (x % (width / 4 + 1)) / (width / 4 + 1));
      // Lowering one RGB channel alone yields its complement: less red is cyan, less green
      // magenta, less blue yellow. Band 3 then lowers all three together for grey.
      p[0] = band == 0 ? fade : 255;
      p[1] = band == 1 ? fade : 255;
      p[2] = band == 2 ? fade : 255;
      if (band == 3) p[0] = p[1] = p[2] = fade;
    }
  }
}

// Streams the picture row by row, so only one row is in memory whatever the height. Failures are
// thrown for main to report.
void WritePng(const char *path, int width, int height) {
  FILE *file = std::fopen(path, "wb");
  if (file == nullptr) throw std::runtime_error(std::string(path) + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error handlers were given at creation, so libpng reports a fatal error by jumping back here
  // with a nonzero result. This must come before the first write call, which may already fail.
  if (setjmp(png_jmpbuf(png))) {
    std::fclose(file);
    throw std::runtime_error(std::string(path) + ": libpng failed");
  }
  png_init_io(png, file);
  // Eight bits and RGB match the 3 bytes a pixel that PictureRow produces.
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row;
  for (int y = 0; y < height; ++y) {
    PictureRow(width, height, y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Same row loop as WritePng, but through libjpeg, so the decoded colours are only close to
// PictureRow's because JPEG is lossy.
void WriteJpeg(const char *path, int width, int height) {
  FILE *file = std::fopen(path, "wb");
  if (file == nullptr) throw std::runtime_error(std::string(path) + ": " + std::strerror(errno));
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // Installed before the compressor is created, since creation can already report errors. These
  // default handlers print a message and end the process on a fatal error instead of returning
  // one.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. The quality follows,
  // because this call would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row;
  for (int y = 0; y < height; ++y) {
    PictureRow(width, height, y, row);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Needs all image_height rows to have been written, which the loop guarantees.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

void WritePwg(const char *path, int width, int height, int dpi, bool gray, int pages, bool truncate,
              bool apple) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error(std::string(path) + ": " + std::strerror(errno));
  cups_raster_t *raster = cupsRasterOpen(fd, apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  // The page size in points follows from the dots and the resolution.
  pwg_media_t *media = pwgMediaForSize(width * 2540 / dpi, height * 2540 / dpi);
  // The sizes passed above are in hundredths of a millimetre: 2550 dots at 300 dpi give 21590, or
  // 215.9 mm. Number's limit of 100000 keeps the product with 2540 inside an int.
  cups_page_header2_t header;
  // The order matters: the header is set up only once both the raster and the media are known to
  // exist.
  if (raster == nullptr || media == nullptr ||
      !cupsRasterInitPWGHeader(&header, media, gray ? "sgray_8" : "srgb_8", dpi, dpi, "one-sided", nullptr)) {
    close(fd);
    throw std::runtime_error(std::string(path) + ": cannot set up the raster: " + cupsLastErrorString());
  }
  // The header was filled from the media size, whose rounding can differ by a dot, so the exact
  // size asked for replaces it. Bytes per line must equal the length of the rows written below.
  header.cupsWidth = static_cast<unsigned>(width);
  header.cupsHeight = static_cast<unsigned>(height);
  header.cupsBytesPerLine = static_cast<unsigned>(width * (gray ? 1 : 3));
  header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages);
  std::vector<std::uint8_t> rgb, out;
  for (int page = 1; page <= pages; ++page) {
    if (!cupsRasterWriteHeader2(raster, &header)) throw std::runtime_error("cannot write a page header");
    // Only the last page is cut, and its header still announces the full height: of 101 rows, 50
    // are written.
    const int rows = truncate && page == pages ? height / 2 : height;
    for (int y = 0; y < rows; ++y) {
      PictureRow(width, height, y, rgb);
      if (gray) {
        out.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
          const std::uint8_t *p = &rgb[static_cast<std::size_t>(x) * 3];
          // Integer luminance with weights 3, 6 and 1 that sum to 10, so white stays 255. The cyan
          // (126, 255, 255) becomes 2163 / 10 = 216.
          out[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((p[0] * 3 + p[1] * 6 + p[2]) / 10);
        }
      } else {
        out = rgb;
      }
      if (cupsRasterWritePixels(raster, out.data(), static_cast<unsigned>(out.size())) != out.size()) {
        throw std::runtime_error("cannot write a row");
      }
    }
  }
  // Closing the raster leaves the descriptor open, so the raster goes first and the descriptor
  // after it.
  cupsRasterClose(raster);
  close(fd);
}

// Takes unsigned sizes so that the header can claim any 32-bit height, while just one row is
// handed to the writer.
void WritePwgHeader(const char *path, unsigned width, unsigned height, bool padded) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error(std::string(path) + ": " + std::strerror(errno));
  cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  cups_page_header2_t header;
  // Letter paper only supplies a well-formed starting header; the dimensions are replaced below.
  if (raster == nullptr || !cupsRasterInitPWGHeader(&header, pwgMediaForPWG("na_letter_8.5x11in"), "srgb_8",
                                                    600, 600, "one-sided", nullptr)) {
    close(fd);
    throw std::runtime_error(std::string(path) + ": cannot set up the raster: " + cupsLastErrorString());
  }
  header.cupsWidth = width;
  header.cupsHeight = height;
  // A width of 10 gives 30 bytes, or 33 when padded. The row buffer takes its length from this
  // field, so it includes the padding.
  header.cupsBytesPerLine = width * 3 + (padded ? 3 : 0);
  header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
  const std::vector<std::uint8_t> row(header.cupsBytesPerLine, 255);
  if (!cupsRasterWriteHeader2(raster, &header) ||
      cupsRasterWritePixels(raster, const_cast<std::uint8_t *>(row.data()),
                            static_cast<unsigned>(row.size())) != row.size()) {
    throw std::runtime_error("cannot write the page");
  }
  cupsRasterClose(raster);
  close(fd);
}

// Accepts plain decimal digits only. "12px" stops early, "-1" and empty text match nothing, and
// 4294967296 is out of range; each throws.
unsigned Dimension(const char *text) {
  unsigned value = 0;
  const char *end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (stop == text || stop != end || error != std::errc() || value == 0) {
    throw std::runtime_error(std::string("not a dimension from 1 to 4294967295: ") + text);
  }
  return value;
}

// Parses like Dimension, but the upper limit also keeps the int arithmetic on sizes in the writers
// from overflowing.
int Number(const char *text) {
  int value = 0;
  const char *end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (stop == text || stop != end || error != std::errc() || value < 1 || value > 100000) {
    throw std::runtime_error(std::string("not a number from 1 to 100000: ") + text);
  }
  return value;
}

}  // namespace

// Exits with 0 on success, 1 when a writer or an argument check throws, and 2 for a wrong form of
// command line.
int main(int argc, char **argv) {
  try {
    const std::string kind = argc > 1 ? argv[1] : "";
    if ((kind == "png" || kind == "jpeg") && argc == 5) {
      (kind == "png" ? WritePng : WriteJpeg)(argv[2], Number(argv[3]), Number(argv[4]));
    } else if ((kind == "pwg" || kind == "urf") && (argc == 8 || argc == 9)) {
      const std::string space = argv[6];
      if (space != "srgb" && space != "sgray") throw std::runtime_error("colour space: srgb or sgray");
      WritePwg(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), space == "sgray", Number(argv[7]),
               argc == 9 && std::string(argv[8]) == "truncate", kind == "urf");
    } else if (kind == "pwg-header" && (argc == 5 || argc == 6)) {
      const unsigned width = Dimension(argv[3]);
      // The width sets the size of a real buffer, at most 300003 bytes here, whereas the height is
      // only a number in the header and needs no such limit.
      if (width > 100000) throw std::runtime_error("the one row is at most 100000 dots wide");
      WritePwgHeader(argv[2], width, Dimension(argv[4]), argc == 6 && std::string(argv[5]) == "padded");
    } else {
      std::fprintf(stderr,
                   "usage: make_document png|jpeg FILE WIDTH HEIGHT\n"
                   "       make_document pwg|urf FILE WIDTH HEIGHT DPI srgb|sgray PAGES [truncate]\n"
                   "       make_document pwg-header FILE WIDTH HEIGHT [padded]\n");
      return 2;
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "make_document: %s\n", error.what());
    return 1;
  }
  return 0;
}
