// raster.h -- stateless encoders for one plane line: trimming to the inked
// span, PackBits compression and six-level dot packing.
//
// Pixels are packed most significant bits first, b = 1, 2, 4 or 8 bits each;
// a pixel is inked when it is not 0.  Counts, positions and lengths are
// signed 16-bit, and a line has at most 32767 pixels.  None of these
// functions allocates, keeps state, or writes outside the buffer its caller
// sized with the bounds given here.
#pragma once

#include <cstdint>

namespace rasterout {

// ---- Code paths ----------------------------------------------------------------

// The ways the encoders can run.  Every path writes exactly the bytes of
// the plain one, which stays as the reference.  The portable path builds
// everywhere; the others exist on x86-64 only: SSE2 always runs there,
// SSSE3 and AVX2 only where the processor has them.
enum class CodePath : std::uint8_t { kPlain, kPortable, kSse2, kSsse3, kAvx2 };

// True when this build has the path and this processor can run it.
[[nodiscard]] bool CodePathRuns(CodePath path);

// The fastest path that runs here, asked of the processor on each call.
// A session asks once and passes the answer down.
[[nodiscard]] CodePath FastestCodePath();

// ---- Trimming ----------------------------------------------------------------

// The masked first and last bytes of a trimmed span.
struct EdgeBytes {
  std::uint8_t first;  // byte of the first inked pixel, earlier pixels cleared; 0 = no ink
  std::uint8_t last;   // byte of the last inked pixel, later pixels cleared, when
                       // it is another byte than `first` and the span ends inside
                       // it; 0 otherwise
};

// Masks of the first (leftmost) and last (rightmost) pixel of a byte,
// indexed by bits per pixel.
inline constexpr std::uint8_t FirstPixelMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
inline constexpr std::uint8_t LastPixelMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Narrows the pixel range [*start, *start + *count) to its first and last
// inked pixel, on `path` (one that CodePathRuns; every path gives the same
// results).  No ink: *count = 0, *start unchanged.  Returns 0, or -1 for
// a null line (or null start or count), b not 1/2/4/8, a negative start or
// count, or a range ending past pixel 32767 (then nothing changes).  Reads
// only bytes that hold pixels of the range; tests pixel by pixel only in
// the range's partial end bytes and the first and last non-zero bytes.
[[nodiscard]] std::int16_t FindInkedSpanOn(CodePath path, const std::uint8_t *pixels,
                                           std::int16_t bitsPerPixel, std::int16_t *start,
                                           std::int16_t *count);

// As FindInkedSpanOn, restated in bytes: *start = index of the first inked
// byte, *count = whole bytes after it up to the span's end, *edges = the
// masked edge bytes (both 0 without ink, then *start = 0).  Returns 0, or
// -1 on a bad argument (null start, count or edges included).
[[nodiscard]] std::int16_t TrimLineToBytesOn(CodePath path, const std::uint8_t *pixels,
                                             std::int16_t bitsPerPixel, std::int16_t *start,
                                             std::int16_t *count, EdgeBytes *edges);

// ---- PackBits ----------------------------------------------------------------

// Worst-case output of CompressRunsOn for n input bytes.  A literal record
// costs one header byte, and a literal record that a pair of equal bytes
// cuts off may hold as few as 126 bytes (records cut off by a longer run pay
// for their header with the run's saving), so the worst case is one header
// per 126 input bytes, not per 128.
constexpr std::int32_t CompressRunsBound(std::int32_t n) { return n + (n + 125) / 126; }
// Output of CompressZeros for n >= 1 zero bytes: two bytes per 128.
constexpr std::int32_t CompressZerosBound(std::int32_t n) { return 2 * ((n + 127) / 128); }

// PackBits records for in[0..count) at out, in one forward pass on `path`
// (one that CodePathRuns; the same bytes on every path); returns
// the bytes written (0 for count 0 or less, and then neither pointer is
// used).  count is 0 to 32767; out holds CompressRunsBound(count), all of
// which the encoder may use: the bytes past its result are left
// unspecified, never those past the bound.  The
// result is 16-bit: the caller keeps a piece's output below 32768 bytes
// (any count up to 32500 does).  Never writes the header 80.
[[nodiscard]] std::int16_t CompressRunsOn(CodePath path, std::uint8_t *out, const std::uint8_t *in,
                                          std::int16_t count);

// PackBits records for `count` (>= 1) zero bytes, without reading any;
// returns the bytes written, CompressZerosBound(count).  A count of 0 or
// less writes nothing and returns 0 (a record for no bytes does not exist).
[[nodiscard]] std::int16_t CompressZeros(std::uint8_t *out, std::int16_t count);

// ---- Six-level packing -------------------------------------------------------

// Level 0..5 -> 3-bit code 4h + d (h: level >= 3, d: level - 3h).
inline constexpr std::uint8_t SixLevelCode[8] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0xFF, 0xFF};

// Three base-3 digits -> their value: index 16*d0 + 4*d1 + d2 holds
// 9*d0 + 3*d1 + d2.  An index with a two-bit field of 3 is no digit triple
// and holds FF.
inline constexpr std::uint8_t DigitTripleValue[48] = {
    //  d2: 0     1     2     -          d1
    0x00, 0x01, 0x02, 0xFF,  //  d0 = 0    0
    0x03, 0x04, 0x05, 0xFF,  //            1
    0x06, 0x07, 0x08, 0xFF,  //            2
    0xFF, 0xFF, 0xFF, 0xFF,  //            -
    0x09, 0x0A, 0x0B, 0xFF,  //  d0 = 1    0
    0x0C, 0x0D, 0x0E, 0xFF,  //            1
    0x0F, 0x10, 0x11, 0xFF,  //            2
    0xFF, 0xFF, 0xFF, 0xFF,  //            -
    0x12, 0x13, 0x14, 0xFF,  //  d0 = 2    0
    0x15, 0x16, 0x17, 0xFF,  //            1
    0x18, 0x19, 0x1A, 0xFF,  //            2
    0xFF, 0xFF, 0xFF, 0xFF,  //            -
};
static_assert(sizeof DigitTripleValue == 48);

// The table above, generated: the value of the digit triple, FF where a
// field is 3.
constexpr bool DigitTripleValueIsGenerated() {
  for (int index = 0; index < 48; ++index) {
    const int d0 = index >> 4, d1 = (index >> 2) & 3, d2 = index & 3;
    const int value = (d0 == 3 || d1 == 3 || d2 == 3) ? 0xFF : 9 * d0 + 3 * d1 + d2;
    if (DigitTripleValue[index] != value) return false;
  }
  return true;
}
static_assert(DigitTripleValueIsGenerated());

// What has been gathered of one group's two output bytes: the high-part
// bits (bits 7 to 5) and the DigitTripleValue index (first pixel's digit in
// bits 5-4, second in 3-2, third in 1-0) of output bytes 0 and 1.
struct GroupAccumulators {
  std::uint8_t bits0;
  std::uint8_t bits1;
  std::uint8_t digits0;
  std::uint8_t digits1;
};

// Places the two pixels of line byte x, the group's byte at `position`
// (1, 2 or 3), into the accumulators, replacing only the bits those pixels
// own.  A high nibble above 5 instead clears bits0 and digits0, else a low
// nibble above 5 clears bits1 and digits1; either way x places nothing, so
// no table look-up ever sees a level above 5.  Other positions place nothing.
void PlaceSixLevelByte(GroupAccumulators &acc, std::uint8_t x, std::int16_t position);

// Bytes written by PackSixLevelLineOn at most: two per group of three line
// bytes, counted from the group that holds the line's first byte.
constexpr std::int32_t PackSixLevelBound(std::int32_t count, std::int32_t firstByteIndex) {
  return 2 * ((count + firstByteIndex % 3 + 2) / 3);
}

// Packs, on `path` (one that CodePathRuns; the same bytes on every path),
// the line bytes in[0..count) (byte in[0] standing for line byte
// firstByteIndex and replaced by edges->first; the last byte by edges->last
// when that is not 0), six 4-bit levels 0..5 into two bytes per group of
// three line bytes aligned to the whole line.  `out` is where the packed
// group of firstByteIndex goes.  Returns the bytes written, all of them at
// out[0..result), at most PackSixLevelBound(count, firstByteIndex); 0 when
// the line yields nothing.  Reads in[1] to in[count - 1] only, never in[0]
// nor the group's bytes before it.  count >= 1, firstByteIndex >= 0 (else
// nothing is written and the result is 0).
[[nodiscard]] std::int16_t PackSixLevelLineOn(CodePath path, std::uint8_t *out, const std::uint8_t *in,
                                              std::int16_t count, const EdgeBytes *edges,
                                              std::int16_t firstByteIndex);

}  // namespace rasterout
