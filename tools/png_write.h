// Writing PNG images row by row, so that a page of any height is written
// without holding it in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"

namespace rasterout::tool {

// An 8-bit greyscale (channels 1) or RGB (channels 3) PNG at path, written
// whole or not at all: the file appears only when Finish() succeeds.  Every
// failure throws std::runtime_error naming the file and the cause.
class PngWriter {
 public:
  PngWriter(const std::string &path, std::int32_t width, std::int32_t height, std::int32_t channels);
  ~PngWriter();
  PngWriter(const PngWriter &) = delete;
  PngWriter &operator=(const PngWriter &) = delete;

  // One row of width * channels bytes; exactly height rows, top to bottom.
  void WriteRow(const std::uint8_t *row);
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rasterout::tool
