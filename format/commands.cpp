// The printer command writers.  Every command is 1B 28, a letter, a 16-bit
// little-endian parameter length and the parameters; the writers keep no
// state and make no room test, their callers size the destination.
#include <cstring>
#include <string_view>

#include "format/format.h"

namespace rasterout {
namespace {

template <std::size_t N>
std::int16_t Put(const std::uint8_t (&bytes)[N], std::uint8_t *out) {
  std::memcpy(out, bytes, N);
  return static_cast<std::int16_t>(N);
}

constexpr std::uint8_t kPrintStart[] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01};      // ESC ( I
constexpr std::uint8_t kBandHeightHead[] = {0x1B, 0x28, 0x4A, 0x01, 0x00};        // ESC ( J + height
constexpr std::uint8_t kNoDeviceData[] = {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x00};    // ESC ( m: none follows
constexpr std::uint8_t kDeviceDataNext[] = {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x01};  // ESC ( m: ESC ( U follows
constexpr std::uint8_t kPageOptionHead[] = {0x1B, 0x28, 0x72, 0x02, 0x00, 0x62};  // ESC ( r + value
constexpr std::uint8_t kSkipHead[] = {0x1B, 0x28, 0x65, 0x02, 0x00};              // ESC ( e + count
constexpr std::uint8_t kColorOrderHead[] = {0x1B, 0x28, 0x4C};  // ESC ( L + length + letters

static_assert(sizeof kPrintStart + sizeof kBandHeightHead + 1 + sizeof kNoDeviceData == kPageHeaderBytes);
static_assert(sizeof kPageOptionHead + 1 == kPageOptionBytes);
static_assert(sizeof kSkipHead + 2 == kSkipCommandBytes);
static_assert(sizeof kColorOrderHead + 2 + RASTEROUT_MAX_PLANES == kColorOrderRoom, "eight letters at most");

}  // namespace

std::int16_t WriteSkip(std::int16_t count, std::uint8_t *out) {
  if (count <= 0) return 0;
  std::int16_t n = Put(kSkipHead, out);
  // The skip count is big-endian, unlike every length field.
  out[n++] = static_cast<std::uint8_t>((count >> 8) & 0xFF);
  out[n++] = static_cast<std::uint8_t>(count & 0xFF);
  return n;
}

std::int16_t WritePageOption(std::int16_t optionCode, std::uint8_t *out) {
  std::int16_t n = Put(kPageOptionHead, out);
  out[n++] = optionCode == 1 ? 0x01 : optionCode == 2 ? 0x03 : 0x00;
  return n;
}

std::int16_t WritePageHeader(std::int16_t bandHeight, const std::uint8_t *deviceBlock, std::uint8_t *out) {
  std::int16_t n = Put(kPrintStart, out);
  n = static_cast<std::int16_t>(n + Put(kBandHeightHead, out + n));
  out[n++] = static_cast<std::uint8_t>(bandHeight & 0xFF);
  if (deviceBlock == nullptr) return static_cast<std::int16_t>(n + Put(kNoDeviceData, out + n));
  n = static_cast<std::int16_t>(n + Put(kDeviceDataNext, out + n));
  std::memcpy(out + n, deviceBlock, kDeviceBlockBytes);
  return static_cast<std::int16_t>(n + kDeviceBlockBytes);
}

std::int16_t WriteColorOrderBytes(std::string_view letters, std::uint8_t *out) {
  if (letters.empty()) return 0;
  std::int16_t n = Put(kColorOrderHead, out);
  out[n++] = static_cast<std::uint8_t>(letters.size());
  out[n++] = 0x00;
  std::memcpy(out + n, letters.data(), letters.size());
  return static_cast<std::int16_t>(n + static_cast<std::int16_t>(letters.size()));
}

}  // namespace rasterout
