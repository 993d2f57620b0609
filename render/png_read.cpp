/*
 * Decodes PNG files through libpng into 8-bit RGB rows. The constructor checks the signature, sets
 * up the conversions so that each decoded row is RGB or RGBA, and decodes an interlaced image at
 * once. ReadRow then takes the next row from the file or from that decoded image, and removes
 * alpha if there is any. A single row counter in the state serves both ways and stops reads past
 * the end.
 */
#include "png_read.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace rasterout::render {

namespace {

// libpng requires that an error handler never return, so this saves the message and jumps. The
// pointer is State::message, handed over when the read struct was created; 256 is its size, and
// longer messages are cut.
void OnError(png_structp png, png_const_charp message) {
  auto *text = static_cast<char *>(png_get_error_ptr(png));
  std::snprintf(text, 256, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on; libpng's default handler would print them.
void OnWarning(png_structp, png_const_charp) {}

}  // namespace

// libpng reports errors by longjmp; each member below that calls into it sets
// the jump point first and turns a jump into an exception only once setjmp
// has returned, so no C++ frame is ever skipped.  All buffers are allocated
// before the jump point is set.
struct PngReader::State {
  std::string path;
  std::FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};
  std::int32_t width = 0, height = 0, channels = 0;
  bool interlaced = false;
  std::int32_t rowsRead = 0;
  std::vector<std::uint8_t> row;    // one decoded row (RGB or RGBA)
  std::vector<std::uint8_t> whole;  // an interlaced image, all rows
  std::vector<png_bytep> rows;

  // Also runs when the PngReader constructor throws, because state_ is complete by then, so the
  // failure paths there need no cleanup of their own. libpng accepts a null read struct here.
  ~State() {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
  // Called only after a jump, when OnError has filled `message`.
  [[noreturn]] void Corrupt() const { throw std::runtime_error(path + ": corrupt PNG image: " + message); }
};

PngReader::PngReader(const std::string &path, bool headerOnly) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.path = path;
  s.file = std::fopen(path.c_str(), "rb");
  if (s.file == nullptr) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
  png_byte signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof signature, s.file);
  if (std::ferror(s.file)) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  // A file shorter than 8 bytes ends up here too; a read error has been told apart just before.
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
    throw std::runtime_error(path + ": not a PNG image");
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s.message, OnError, OnWarning);
  if (s.png == nullptr) throw std::runtime_error(path + ": cannot start the PNG reader");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::runtime_error(path + ": cannot start the PNG reader");

  std::size_t rowBytes = 0;
  if (setjmp(png_jmpbuf(s.png)) != 0) s.Corrupt();
  png_init_io(s.png, s.file);
  // The signature has already been consumed; without this call libpng would look for it again at
  // the wrong place.
  png_set_sig_bytes(s.png, 8);
  png_read_info(s.png, s.info);
  png_set_expand(s.png);  // palette -> RGB, grey below 8 bits -> 8, tRNS -> alpha
  png_set_strip_16(s.png);
  // Together with the expansion above, this leaves only 3 or 4 channels: grey becomes RGB, and
  // grey with alpha becomes RGBA.
  png_set_gray_to_rgb(s.png);
  // The call returns the number of passes, 7 for an interlaced image and 1 otherwise. It must come
  // before the info update.
  s.interlaced = png_set_interlace_handling(s.png) > 1;
  // Applies the conversions to the info struct, so that the channels and row bytes read below
  // describe the decoded rows rather than those in the file.
  png_read_update_info(s.png, s.info);
  s.width = static_cast<std::int32_t>(png_get_image_width(s.png, s.info));
  s.height = static_cast<std::int32_t>(png_get_image_height(s.png, s.info));
  s.channels = static_cast<std::int32_t>(png_get_channels(s.png, s.info));
  rowBytes = png_get_rowbytes(s.png, s.info);

  if (s.width <= 0 || s.height <= 0) throw std::runtime_error(path + ": the image has no pixels");
  if (s.channels != 3 && s.channels != 4)
    throw std::runtime_error(path + ": unexpected PNG layout (" + std::to_string(s.channels) + " channels)");
  if (headerOnly) {
    // Marks every row as read, so that ReadRow on a header-only reader throws instead of using
    // buffers that were not allocated.
    s.rowsRead = s.height;
    return;
  }
  if (!s.interlaced) {
    s.row.resize(rowBytes);
    return;
  }
  s.whole.resize(rowBytes * static_cast<std::size_t>(s.height));
  s.rows.resize(static_cast<std::size_t>(s.height));
  // The row pointers refer into `whole`, which must not be resized afterwards.
  for (std::size_t y = 0; y < s.rows.size(); ++y) s.rows[y] = s.whole.data() + y * rowBytes;
  if (setjmp(png_jmpbuf(s.png)) != 0) s.Corrupt();
  png_read_image(s.png, s.rows.data());
  png_read_end(s.png, nullptr);
}

PngReader::~PngReader() = default;

std::int32_t PngReader::Width() const { return state_->width; }
std::int32_t PngReader::Height() const { return state_->height; }
bool PngReader::Interlaced() const { return state_->interlaced; }

void PngReader::ReadRow(std::uint8_t *rgb) {
  State &s = *state_;
  if (s.rowsRead >= s.height) throw std::logic_error(s.path + ": read past the last row");
  const std::uint8_t *decoded = nullptr;
  if (s.interlaced) {
    decoded = s.rows[static_cast<std::size_t>(s.rowsRead)];
  } else {
    if (setjmp(png_jmpbuf(s.png)) != 0) s.Corrupt();
    png_read_row(s.png, s.row.data(), nullptr);
    // The end of the image data is checked too, so that a cut file fails.
    if (s.rowsRead + 1 == s.height) png_read_end(s.png, nullptr);
    decoded = s.row.data();
  }
  ++s.rowsRead;
  const auto n = static_cast<std::size_t>(s.width);
  if (s.channels == 3) {
    std::memcpy(rgb, decoded, n * 3);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t alpha = decoded[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Over white: value * alpha + 255 * (1 - alpha), rounded.
      const std::uint32_t value = decoded[i * 4 + c] * alpha + 255u * (255u - alpha);
      // For value 100 and alpha 128 the sum is 12800 + 32385 = 45185, and (45185 + 127) / 255
      // gives 177. The sum is at most 255 * 255, so the result fits a byte; alpha 0 gives 255,
      // plain white.
      rgb[i * 3 + c] = static_cast<std::uint8_t>((value + 127u) / 255u);
    }
  }
}

}  // namespace rasterout::render
