#include "png_write.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <stdexcept>

namespace rasterout::tool {

// libpng reports errors by longjmp; each member below that calls into it
// sets the jump point first and turns a jump into an exception only after
// setjmp has returned, so no C++ frame is ever skipped.
struct PngWriter::State {
  OutputFile file;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = "";
  std::int32_t rowsLeft = 0;

  explicit State(const std::string &path) : file(path) {}
  ~State() { png_destroy_write_struct(&png, &info); }

  [[noreturn]] void Throw() const {
    throw std::runtime_error(file.Path() + ": cannot write PNG: " + message);
  }
};

namespace {

void OnError(png_structp png, png_const_charp text) {
  auto *message = static_cast<char *>(png_get_error_ptr(png));
  std::snprintf(message, 200, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

}  // namespace

PngWriter::PngWriter(const std::string &path, std::int32_t width, std::int32_t height, std::int32_t channels)
    : state_(std::make_unique<State>(path)) {
  if (width < 1 || height < 1) throw std::runtime_error(path + ": cannot write an empty PNG");
  State &s = *state_;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.message, OnError, OnWarning);
  if (s.png == nullptr) throw std::runtime_error(path + ": cannot write PNG: out of memory");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::runtime_error(path + ": cannot write PNG: out of memory");
  if (setjmp(png_jmpbuf(s.png))) s.Throw();
  png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_init_io(s.png, s.file.Stream());
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Halftoned planes are long runs of few values: the fastest zlib level
  // with run-length matching and no row filter compress them nearly as well
  // as the defaults, several times faster.
  png_set_compression_level(s.png, 1);
  png_set_compression_strategy(s.png, Z_RLE);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(s.png, s.info);
  s.rowsLeft = height;
}

PngWriter::~PngWriter() = default;

void PngWriter::WriteRow(const std::uint8_t *row) {
  State &s = *state_;
  if (s.rowsLeft <= 0) throw std::logic_error(s.file.Path() + ": more PNG rows than its height");
  if (setjmp(png_jmpbuf(s.png))) s.Throw();
  png_write_row(s.png, row);
  --s.rowsLeft;
}

void PngWriter::Finish() {
  State &s = *state_;
  if (s.rowsLeft != 0) throw std::logic_error(s.file.Path() + ": fewer PNG rows than its height");
  if (setjmp(png_jmpbuf(s.png))) s.Throw();
  png_write_end(s.png, s.info);
  s.file.Commit();
}

}  // namespace rasterout::tool
