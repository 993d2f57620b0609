// Reading PNG images row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rasterout::render {

// Reads any PNG that libpng reads (grey, grey + alpha, RGB, RGBA, palette,
// 1 to 16 bits) as 8-bit RGB rows, top to bottom; 16-bit samples are cut to
// their high byte and alpha (also a palette's or a tRNS colour's) is
// composed over white paper.  A non-interlaced image is decoded one row at
// a time, holding one row; an interlaced one is decoded whole when it is
// opened, since its passes spread every row over the file.  Every failure
// (missing, unreadable, not a PNG, corrupt or truncated) throws
// std::runtime_error naming the file and the cause.
class PngReader {
 public:
  // Reads the header (and the whole image when it is interlaced, unless
  // only the header is wanted; such a reader reads no rows).
  explicit PngReader(const std::string &path, bool headerOnly = false);
  ~PngReader();
  PngReader(const PngReader &) = delete;
  PngReader &operator=(const PngReader &) = delete;

  std::int32_t Width() const;
  std::int32_t Height() const;
  bool Interlaced() const;
  // The next row, Width() * 3 bytes, into `rgb`; at most Height() times.
  void ReadRow(std::uint8_t *rgb);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rasterout::render
