// Trimming a plane line to its inked span.
//
// Both scans look at pixels one by one only in four bytes: the partial byte
// the range starts in, the first non-zero byte after it, the partial byte
// the range ends in and the last non-zero byte before that.  Everything in
// between is passed over eight bytes at a time, then byte by byte, because
// plane lines are mostly blank and run over the full page width.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "raster/raster.h"

namespace rasterout {
namespace {

constexpr std::int32_t kMaxPixels = 32767;

// log2 of the pixels per byte, indexed by bits per pixel; -1 where the
// pixel width is not one the line format has.
constexpr std::int8_t PixelsPerByteShift[9] = {-1, 3, 2, -1, 1, -1, -1, -1, 0};
static_assert(sizeof PixelsPerByteShift == 9);

bool AllZero8(const std::uint8_t *bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word == 0;
}

// First index i in [from, to) with bytes[i] != 0, or `to`.
std::int32_t SkipZeroBytesForward(const std::uint8_t *bytes, std::int32_t from, std::int32_t to) {
  std::int32_t i = from;
  while (to - i >= 8 && AllZero8(bytes + i)) i += 8;
  while (i < to && bytes[i] == 0) ++i;
  return i;
}

// Last index i in [floor, from] with bytes[i] != 0; the caller knows that
// bytes[floor] is not 0.
std::int32_t SkipZeroBytesBackward(const std::uint8_t *bytes, std::int32_t from, std::int32_t floor) {
  std::int32_t i = from;
  while (i - floor >= 8 && AllZero8(bytes + i - 7)) i -= 8;
  while (bytes[i] == 0) {
    assert(i > floor);
    --i;
  }
  return i;
}

}  // namespace

std::int16_t FindInkedSpan(const std::uint8_t *pixels, std::int16_t bitsPerPixel, std::int16_t *start,
                           std::int16_t *count) {
  // start and count are tested with the line: a null one could only crash.
  if (pixels == nullptr || start == nullptr || count == nullptr) return -1;
  if (bitsPerPixel < 0 || bitsPerPixel > 8 || PixelsPerByteShift[bitsPerPixel] < 0) return -1;
  if (*start < 0 || *count < 0) return -1;
  if (static_cast<std::int32_t>(*start) + *count > kMaxPixels) return -1;
  if (*count == 0) return 0;

  const std::int32_t b = bitsPerPixel;
  const std::int32_t shift = PixelsPerByteShift[bitsPerPixel];
  const std::int32_t ppb = 1 << shift;
  const std::int32_t pixelInByte = ppb - 1;
  const std::uint32_t firstMask = FirstPixelMask[bitsPerPixel];
  const std::int32_t e = static_cast<std::int32_t>(*start) + *count;
  const std::int32_t endByte = e >> shift;

  // Forward: the first inked pixel f.
  std::int32_t p = *start;
  bool found = false;
  if ((p & pixelInByte) != 0) {
    const std::uint32_t byte = pixels[p >> shift];
    std::uint32_t mask = firstMask >> (b * (p & pixelInByte));
    while (mask != 0 && p < e && (byte & mask) == 0) {
      mask >>= b;
      ++p;
    }
    found = mask != 0 && p < e;
  }
  if (!found && p < e) {
    p = SkipZeroBytesForward(pixels, p >> shift, endByte) << shift;
    if (p < e) {
      const std::uint32_t byte = pixels[p >> shift];
      std::uint32_t mask = firstMask;
      while (p < e && (byte & mask) == 0) {
        mask >>= b;
        ++p;
      }
    }
  }
  if (p >= e) {
    *count = 0;
    return 0;
  }
  const std::int32_t f = p;

  // Backward: the last inked pixel l.  Pixel f bounds both searches, so
  // neither looks at a pixel before the range.
  std::int32_t q = e;
  found = false;
  if ((e & pixelInByte) != 0) {
    const std::uint32_t byte = pixels[endByte];
    std::uint32_t mask = firstMask >> (b * ((e & pixelInByte) - 1));
    while ((mask & 0xFFu) != 0 && (byte & mask) == 0) {
      mask <<= b;
      --q;
    }
    found = (mask & 0xFFu) != 0;
    if (!found) q = endByte << shift;
  }
  if (!found) {
    const std::int32_t byteIndex = SkipZeroBytesBackward(pixels, (q >> shift) - 1, f >> shift);
    const std::uint32_t byte = pixels[byteIndex];
    q = (byteIndex + 1) << shift;
    std::uint32_t mask = LastPixelMask[bitsPerPixel];
    while ((byte & mask) == 0) {
      mask <<= b;
      --q;
    }
  }
  const std::int32_t l = q - 1;
  assert(l >= f && l < e);

  *start = static_cast<std::int16_t>(f);
  *count = static_cast<std::int16_t>(l - f + 1);
  return 0;
}

std::int16_t TrimLineToBytes(const std::uint8_t *pixels, std::int16_t bitsPerPixel, std::int16_t *start,
                             std::int16_t *count, EdgeBytes *edges) {
  if (start == nullptr || count == nullptr || edges == nullptr) return -1;
  edges->first = 0;
  edges->last = 0;
  if (FindInkedSpan(pixels, bitsPerPixel, start, count) != 0) return -1;
  if (*count == 0) {
    *start = 0;
    return 0;
  }

  const std::int32_t b = bitsPerPixel;
  const std::int32_t shift = PixelsPerByteShift[bitsPerPixel];
  const std::int32_t pixelInByte = (1 << shift) - 1;
  const std::int32_t f = *start;
  const std::int32_t e = f + *count;
  const std::int32_t firstByte = f >> shift;
  const std::int32_t endByte = e >> shift;

  std::int32_t wholeBytes = endByte - firstByte - 1;
  std::uint32_t first = pixels[firstByte];
  if ((f & pixelInByte) != 0) first &= 0xFFu >> (b * (f & pixelInByte));
  std::uint32_t last = 0;
  if ((e & pixelInByte) != 0) last = pixels[endByte] & (0xFFu << (8 - b * (e & pixelInByte))) & 0xFFu;
  if (wholeBytes < 0) {
    // The span lies inside one byte that it does not fill to its end.
    wholeBytes = 0;
    first &= last;
    last = 0;
  }

  *start = static_cast<std::int16_t>(firstByte);
  *count = static_cast<std::int16_t>(wholeBytes);
  edges->first = static_cast<std::uint8_t>(first);
  edges->last = static_cast<std::uint8_t>(last);
  return 0;
}

}  // namespace rasterout
