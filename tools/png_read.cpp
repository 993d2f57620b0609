/*
 * Loads a whole PNG image into memory and hands it back as packed RGB. ReadPng opens the file,
 * checks the signature and owns every buffer, while ReadRows makes the libpng calls that can jump
 * out on an error. The jump ends in ReadRows, which returns false, and ReadPng then throws with
 * the saved message. Images with alpha are blended over white in a last pass.
 */
#include "png_read.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace rasterout::tool {

namespace {

// libpng reports errors by longjmp; the message is kept here and turned into
// an exception once control is back in C++ code, never thrown through libpng.
struct ErrorState {
  std::jmp_buf jump;
  char message[256] = {};
};

void OnError(png_structp png, png_const_charp message) {
  auto *state = static_cast<ErrorState *>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  // libpng does not allow an error handler to return. The jump lands at the setjmp in ReadRows,
  // whose frame must still be active.
  std::longjmp(state->jump, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also runs when creation failed halfway: libpng ignores a null read struct, and a missing info
  // struct is passed as a null pointer.
  ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Reads the image into `data` (RGB or RGBA rows).  Returns false after a
// libpng error.  It owns no object with a destructor, since the longjmp out
// of libpng would skip it: the buffers belong to the caller.
bool ReadRows(Reader &reader, ErrorState &state, std::FILE *file, std::int32_t &width, std::int32_t &height,
              std::int32_t &channels, std::vector<std::uint8_t> &data, std::vector<png_bytep> &rows) {
  // setjmp returns 0 when the jump point is set and 1 after OnError jumps. No local is read after
  // the jump.
  if (setjmp(state.jump) != 0) return false;
  png_init_io(reader.png, file);
  // ReadPng has already consumed the 8 signature bytes, so libpng must be told not to expect them
  // again.
  png_set_sig_bytes(reader.png, 8);
  png_read_info(reader.png, reader.info);
  png_set_expand(reader.png);  // palette -> RGB, grey below 8 bits -> 8, tRNS -> alpha
  png_set_strip_16(reader.png);
  png_set_gray_to_rgb(reader.png);
  (void)png_set_interlace_handling(reader.png);
  // Applies the conversions requested above to the info struct. The channel count and row size
  // read below describe the converted rows, so this must come before them.
  png_read_update_info(reader.png, reader.info);
  width = static_cast<std::int32_t>(png_get_image_width(reader.png, reader.info));
  height = static_cast<std::int32_t>(png_get_image_height(reader.png, reader.info));
  channels = static_cast<std::int32_t>(png_get_channels(reader.png, reader.info));
  const std::size_t rowBytes = png_get_rowbytes(reader.png, reader.info);
  data.resize(rowBytes * static_cast<std::size_t>(height));
  rows.resize(static_cast<std::size_t>(height));
  // The row pointers point into data, which must not be resized after this. Interlaced images
  // visit their rows in several passes, so all rows have to be in memory.
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = data.data() + y * rowBytes;
  png_read_image(reader.png, rows.data());
  // Reads on to the end of the image, so an error in the chunks after the pixels also fails the
  // read.
  png_read_end(reader.png, nullptr);
  return true;
}

}  // namespace

RgbImage ReadPng(const std::string &path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  png_byte signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
  // A read error is told apart from a short file, which falls through to the signature test and is
  // reported as no PNG.
  if (std::ferror(file.get())) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
    throw std::runtime_error(path + ": not a PNG image");

  // Declared before reader so that it is destroyed after it: libpng holds a pointer to state for
  // as long as the read struct exists.
  ErrorState state;
  Reader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (reader.png == nullptr) throw std::runtime_error(path + ": cannot start the PNG reader");
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) throw std::runtime_error(path + ": cannot start the PNG reader");

  std::int32_t width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> data;
  std::vector<png_bytep> rows;
  if (!ReadRows(reader, state, file.get(), width, height, channels, data, rows))
    throw std::runtime_error(path + ": corrupt PNG image: " + state.message);
  if (width <= 0 || height <= 0) throw std::runtime_error(path + ": the image has no pixels");
  if (channels != 3 && channels != 4)
    throw std::runtime_error(path + ": unexpected PNG layout (" + std::to_string(channels) + " channels)");

  RgbImage image;
  image.width = width;
  image.height = height;
  // Widened before multiplying, since 50000 x 50000 pixels would overflow 32 bits.
  const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (channels == 3) {
    // Rows of 8-bit RGB have no padding, so the buffer already has RgbImage's layout and can be
    // moved instead of copied.
    image.pixels = std::move(data);
    return image;
  }
  image.pixels.resize(pixelCount * 3);
  for (std::size_t i = 0; i < pixelCount; ++i) {
    const std::uint32_t alpha = data[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Over white: value * alpha + 255 * (1 - alpha), rounded.
      const std::uint32_t value = data[i * 4 + c] * alpha + 255u * (255u - alpha);
      // Adding 127 rounds to the nearest. Value 100 at alpha 51 gives 5100 + 52020 = 57120, hence
      // 224; alpha 0 gives 255 whatever the colour, and alpha 255 gives the value itself.
      image.pixels[i * 3 + c] = static_cast<std::uint8_t>((value + 127u) / 255u);
    }
  }
  return image;
}

}  // namespace rasterout::tool
