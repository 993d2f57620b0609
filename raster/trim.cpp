// Trimming a plane line to its inked span.
//
// Both scans look at pixels one by one only in four bytes: the partial byte
// the range starts in, the first non-zero byte after it, the partial byte
// the range ends in and the last non-zero byte before that.  Everything in
// between is passed over a block at a time (8 bytes on the plain path, 32,
// 64 or 128 on the others), then in smaller blocks, because plane lines are
// mostly blank and run over the full page width.  The vector paths look at
// the last bytes as one more small block that overlaps the ones before it;
// they go byte by byte only in a range shorter than that block.
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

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

// The zero scans of one code path.  Forward: first index i in [from, to)
// with bytes[i] != 0, or `to`.  Backward: last index i in [floor, from]
// with bytes[i] != 0; the caller knows that bytes[floor] is not 0.  Both
// read only bytes inside their range.
struct ZeroScans {
  std::int32_t (*forward)(const std::uint8_t *bytes, std::int32_t from, std::int32_t to);
  std::int32_t (*backward)(const std::uint8_t *bytes, std::int32_t from, std::int32_t floor);
};

// The plain scans: eight bytes at a time, then byte by byte.
std::int32_t SkipZeroBytesForward(const std::uint8_t *bytes, std::int32_t from, std::int32_t to) {
  std::int32_t i = from;
  while (to - i >= 8 && AllZero8(bytes + i)) i += 8;
  while (i < to && bytes[i] == 0) ++i;
  return i;
}

std::int32_t SkipZeroBytesBackward(const std::uint8_t *bytes, std::int32_t from, std::int32_t floor) {
  std::int32_t i = from;
  while (i - floor >= 8 && AllZero8(bytes + i - 7)) i -= 8;
  while (bytes[i] == 0) {
    assert(i > floor);
    --i;
  }
  return i;
}

// The portable scans: 32 bytes a step, four words ORed, then the plain
// scans for the block that holds the first non-zero byte.
bool AllZero32(const std::uint8_t *bytes) {
  std::uint64_t w[4];
  std::memcpy(w, bytes, sizeof w);
  return (w[0] | w[1] | w[2] | w[3]) == 0;
}

std::int32_t SkipZeroBytesForwardPortable(const std::uint8_t *bytes, std::int32_t from, std::int32_t to) {
  std::int32_t i = from;
  while (to - i >= 32 && AllZero32(bytes + i)) i += 32;
  return SkipZeroBytesForward(bytes, i, to);
}

std::int32_t SkipZeroBytesBackwardPortable(const std::uint8_t *bytes, std::int32_t from, std::int32_t floor) {
  std::int32_t i = from;
  while (i - floor >= 32 && AllZero32(bytes + i - 31)) i -= 32;
  return SkipZeroBytesBackward(bytes, i, floor);
}

#if defined(__x86_64__) || defined(_M_X64)
// SSE2: 64 bytes a step, then 16-byte blocks whose mask names the byte.
std::uint32_t NonZero16(const std::uint8_t *bytes) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()))) & 0xFFFFu;
}
bool AllZero64(const std::uint8_t *bytes) {
  auto load = [bytes](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * k)); };
  const __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(1)), _mm_or_si128(load(2), load(3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

std::int32_t SkipZeroBytesForwardSse2(const std::uint8_t *bytes, std::int32_t from, std::int32_t to) {
  std::int32_t i = from;
  while (to - i >= 64 && AllZero64(bytes + i)) i += 64;
  for (; to - i >= 16; i += 16) {
    const std::uint32_t inked = NonZero16(bytes + i);
    if (inked != 0) return i + std::countr_zero(inked);
  }
  // The last bytes as the block that ends the range, where the range holds
  // a whole block: its bytes before i are known to be zero.
  if (i < to && to - from >= 16) {
    const std::uint32_t inked = NonZero16(bytes + to - 16);
    return inked != 0 ? to - 16 + std::countr_zero(inked) : to;
  }
  return SkipZeroBytesForward(bytes, i, to);
}

std::int32_t SkipZeroBytesBackwardSse2(const std::uint8_t *bytes, std::int32_t from, std::int32_t floor) {
  std::int32_t end = from + 1;  // one past the bytes still to look at
  while (end - floor >= 64 && AllZero64(bytes + end - 64)) end -= 64;
  for (; end - floor >= 16; end -= 16) {
    const std::uint32_t inked = NonZero16(bytes + end - 16);
    if (inked != 0) return end - 16 + 31 - std::countl_zero(inked);
  }
  // The block that starts at floor, where the range holds a whole block:
  // its bytes from end on are known to be zero, bytes[floor] is not.
  if (from + 1 - floor >= 16) return floor + 31 - std::countl_zero(NonZero16(bytes + floor));
  return SkipZeroBytesBackward(bytes, end - 1, floor);
}

// AVX2: 128 bytes a step, then 32-byte blocks whose mask names the byte.
// These scans use no SSE2 code: a call from AVX code into code built
// without VEX encodings would mix the two instruction encodings in one loop,
// which some processors pay for on every switch, so each path keeps to one.
#define RASTEROUT_AVX2 __attribute__((target("avx2")))
RASTEROUT_AVX2 inline __m256i Load32(const std::uint8_t *bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes));
}
RASTEROUT_AVX2 inline bool AllZero128(const std::uint8_t *bytes) {
  const __m256i any = _mm256_or_si256(_mm256_or_si256(Load32(bytes), Load32(bytes + 32)),
                                      _mm256_or_si256(Load32(bytes + 64), Load32(bytes + 96)));
  return _mm256_testz_si256(any, any) != 0;
}
RASTEROUT_AVX2 inline std::uint32_t NonZero32(const std::uint8_t *bytes) {
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load32(bytes), _mm256_setzero_si256())));
}

RASTEROUT_AVX2 std::int32_t SkipZeroBytesForwardAvx2(const std::uint8_t *bytes, std::int32_t from,
                                                     std::int32_t to) {
  std::int32_t i = from;
  while (to - i >= 128 && AllZero128(bytes + i)) i += 128;
  for (; to - i >= 32; i += 32) {
    const std::uint32_t inked = NonZero32(bytes + i);
    if (inked != 0) return i + std::countr_zero(inked);
  }
  if (i < to && to - from >= 32) {  // as on the SSE2 path
    const std::uint32_t inked = NonZero32(bytes + to - 32);
    return inked != 0 ? to - 32 + std::countr_zero(inked) : to;
  }
  while (i < to && bytes[i] == 0) ++i;
  return i;
}

RASTEROUT_AVX2 std::int32_t SkipZeroBytesBackwardAvx2(const std::uint8_t *bytes, std::int32_t from,
                                                      std::int32_t floor) {
  std::int32_t end = from + 1;  // one past the bytes still to look at
  while (end - floor >= 128 && AllZero128(bytes + end - 128)) end -= 128;
  for (; end - floor >= 32; end -= 32) {
    const std::uint32_t inked = NonZero32(bytes + end - 32);
    if (inked != 0) return end - 32 + 31 - std::countl_zero(inked);
  }
  if (from + 1 - floor >= 32) return floor + 31 - std::countl_zero(NonZero32(bytes + floor));  // as on SSE2
  std::int32_t i = end - 1;
  while (bytes[i] == 0) {
    assert(i > floor);
    --i;
  }
  return i;
}
#undef RASTEROUT_AVX2
#endif

ZeroScans ScansFor(CodePath path) {
  switch (path) {
    case CodePath::kPlain: return {SkipZeroBytesForward, SkipZeroBytesBackward};
#if defined(__x86_64__) || defined(_M_X64)
    case CodePath::kSse2:
    case CodePath::kSsse3: return {SkipZeroBytesForwardSse2, SkipZeroBytesBackwardSse2};
    case CodePath::kAvx2: return {SkipZeroBytesForwardAvx2, SkipZeroBytesBackwardAvx2};
#endif
    default: break;
  }
  return {SkipZeroBytesForwardPortable, SkipZeroBytesBackwardPortable};
}

}  // namespace

std::int16_t FindInkedSpanOn(CodePath path, const std::uint8_t *pixels, std::int16_t bitsPerPixel,
                             std::int16_t *start, std::int16_t *count) {
  // start and count are tested with the line: a null one could only crash.
  if (pixels == nullptr || start == nullptr || count == nullptr) return -1;
  if (bitsPerPixel < 0 || bitsPerPixel > 8 || PixelsPerByteShift[bitsPerPixel] < 0) return -1;
  if (*start < 0 || *count < 0) return -1;
  if (static_cast<std::int32_t>(*start) + *count > kMaxPixels) return -1;
  if (*count == 0) return 0;

  const ZeroScans scans = ScansFor(path);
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
    p = scans.forward(pixels, p >> shift, endByte) << shift;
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
    const std::int32_t byteIndex = scans.backward(pixels, (q >> shift) - 1, f >> shift);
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

std::int16_t TrimLineToBytesOn(CodePath path, const std::uint8_t *pixels, std::int16_t bitsPerPixel,
                               std::int16_t *start, std::int16_t *count, EdgeBytes *edges) {
  if (start == nullptr || count == nullptr || edges == nullptr) return -1;
  edges->first = 0;
  edges->last = 0;
  if (FindInkedSpanOn(path, pixels, bitsPerPixel, start, count) != 0) return -1;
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
