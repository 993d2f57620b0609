// Plain, obviously-right references for the raster encoders, written a
// pixel or a byte at a time from the formats' rules.  Tests compare
// the module's word-at-a-time and table-driven code against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rasterout::testing {

// Seed for a randomised test: RASTEROUT_TEST_SEED when set, else a fresh
// one.  Tests print it (SCOPED_TRACE) so that a failure can be replayed.
std::uint32_t RandomTestSeed();

// Bytes from a string of hex pairs separated by spaces, "1B 28 4E".
std::vector<std::uint8_t> HexBytes(const char *text);

// ---- PackBits ------------------------------------------------------------

// Decodes PackBits records as a printer does: header 0..127 copies the
// next h + 1 bytes, 129..255 repeats the next byte 257 - h times, 128 is
// skipped.  A record cut short by the end of the data decodes as far as
// its bytes go (a repeat without its byte gives nothing), so a truncated
// stream shows up as a short result.
std::vector<std::uint8_t> DecodePackBits(const std::uint8_t *data, std::size_t size);
inline std::vector<std::uint8_t> DecodePackBits(const std::vector<std::uint8_t> &data) {
  return DecodePackBits(data.data(), data.size());
}

// The line encoder's PackBits output for `in`, one byte at a time: runs
// counted byte by byte, one open literal record, pairs folded into it
// while it holds at most 125 bytes.
std::vector<std::uint8_t> ReferenceCompressRuns(const std::vector<std::uint8_t> &in);

// The header bytes of the records in `data`, in order (the headers a
// decoder would read).
std::vector<std::uint8_t> PackBitsHeaders(const std::vector<std::uint8_t> &data);

// ---- Packed pixel lines ------------------------------------------------------

// Value of pixel i of a line of b-bit pixels, most significant bits first.
int PixelAt(const std::vector<std::uint8_t> &line, int bitsPerPixel, int i);
void SetPixel(std::vector<std::uint8_t> &line, int bitsPerPixel, int i, int value);

// First and last inked pixel of [start, start + count), pixel by pixel;
// inked false when the range holds none.
struct ReferenceSpan {
  bool inked;
  int first;
  int last;
};
ReferenceSpan ReferenceInkedSpan(const std::vector<std::uint8_t> &line, int bitsPerPixel, int start,
                                 int count);

// ---- Six-level packing ---------------------------------------------------------

// The packed bytes that the six-level packer writes for a line whose
// bytes are in[0..count) (in[0] is ignored: edgeFirst stands for it),
// pixel by pixel: each pixel's level split into a high part and a base-3
// digit by arithmetic, out-of-range bytes clearing what their group has
// gathered for one output byte, as the packing rules say.
std::vector<std::uint8_t> ReferencePackSixLevel(const std::uint8_t *in, int count, std::uint8_t edgeFirst,
                                                std::uint8_t edgeLast, int firstByteIndex);

}  // namespace rasterout::testing
