// Reading a fuzz input as a stream of small numbers; past its end every
// read gives 0, so any input is a complete program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rasterout::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t Long32() {
    return static_cast<std::uint32_t>(Word()) | static_cast<std::uint32_t>(Word()) << 16;
  }
  bool Done() const { return at_ >= size_; }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace rasterout::fuzz
