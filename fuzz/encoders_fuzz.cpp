// The raster encoders against their plain references, on lines taken from
// the input, on every code path this machine runs: PackBits output equals
// the plain path's and the byte-at-a-time encoder's and decodes back, never
// passing its bound; trimming finds the pixel-by-pixel span; six-level
// packing equals the plain path's and the pixel reference and writes
// nothing past its result.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "raster/raster.h"
#include "support/raster_reference.h"

namespace {

using rasterout::fuzz::FuzzInput;
namespace ref = rasterout::testing;

// Aborts rather than using assert, so the checks still work in builds that define NDEBUG, and the
// fuzzer reports the abort as a crash.
void Require(bool condition) {
  if (!condition) std::abort();
}

// Fills output buffers before each call, so a byte that no longer holds this value shows a write
// where none is allowed.
constexpr std::uint8_t kCanary = 0xA5;

// A path missing from this table is never checked; those the machine cannot run are skipped in
// each loop.
constexpr rasterout::CodePath kPaths[] = {rasterout::CodePath::kPlain, rasterout::CodePath::kPortable,
                                          rasterout::CodePath::kSse2, rasterout::CodePath::kSsse3,
                                          rasterout::CodePath::kAvx2};

void CheckCompressRuns(const std::vector<std::uint8_t> &line) {
  const auto count = static_cast<std::int16_t>(line.size());
  const std::size_t bound = static_cast<std::size_t>(rasterout::CompressRunsBound(count));
  const std::vector<std::uint8_t> reference = ref::ReferenceCompressRuns(line);
  // The reference is proved to decode back first, so a path whose output equals it needs no
  // decoding of its own.
  Require(ref::DecodePackBits(reference) == line);
  for (const rasterout::CodePath path : kPaths) {
    if (!rasterout::CodePathRuns(path)) continue;
    std::vector<std::uint8_t> out(bound + 16, kCanary);
    const std::int16_t written = rasterout::CompressRunsOn(path, out.data(), line.data(), count);
    Require(written >= 0 && static_cast<std::size_t>(written) <= bound);
    // Checked from the bound, not from the written length: bytes between the two may be used as
    // working space.
    for (std::size_t i = bound; i < out.size(); ++i) Require(out[i] == kCanary);
    out.resize(static_cast<std::size_t>(written));
    Require(out == reference);
  }
}

void CheckTrim(const std::vector<std::uint8_t> &line, FuzzInput &input) {
  if (line.empty()) return;  // a null line is an argument error, tested elsewhere
  static const std::int16_t kDepths[] = {1, 2, 4, 8};
  const std::int16_t bits = kDepths[input.Byte() % 4];
  const int pixels = static_cast<int>(line.size()) * 8 / bits;
  const int start = pixels == 0 ? 0 : input.Word() % (pixels + 1);
  // Start and count together never pass the line's end. Three bytes at 2 bits give 12 pixels; a
  // start of 5 leaves a count of 0 to 7.
  const int count = pixels - start == 0 ? 0 : input.Word() % (pixels - start + 1);
  // The call overwrites both: they go in as pixels, and the start comes back as a byte index. Each
  // path therefore needs fresh copies.
  std::int16_t s = static_cast<std::int16_t>(start);
  std::int16_t c = static_cast<std::int16_t>(count);
  rasterout::EdgeBytes edges{};
  Require(rasterout::TrimLineToBytesOn(rasterout::CodePath::kPlain, line.data(), bits, &s, &c, &edges) == 0);
  for (const rasterout::CodePath path : kPaths) {
    if (!rasterout::CodePathRuns(path)) continue;
    std::int16_t pathStart = static_cast<std::int16_t>(start), pathCount = static_cast<std::int16_t>(count);
    rasterout::EdgeBytes pathEdges{};
    Require(rasterout::TrimLineToBytesOn(path, line.data(), bits, &pathStart, &pathCount, &pathEdges) == 0);
    Require(pathStart == s && pathCount == c && pathEdges.first == edges.first &&
            pathEdges.last == edges.last);
  }
  // Only the plain path's result is held against the reference, since the loop has shown the other
  // paths equal to it.
  const ref::ReferenceSpan span = ref::ReferenceInkedSpan(line, bits, start, count);
  if (!span.inked) {
    Require(edges.first == 0 && edges.last == 0 && s == 0 && c == 0);
    return;
  }
  const int perByte = 8 / bits;
  // At 2 bits a byte holds 4 pixels, so a first inked pixel of 9 must give byte 2.
  Require(s == span.first / perByte);
  Require(edges.first != 0);
}

void CheckPack(const std::vector<std::uint8_t> &line, FuzzInput &input) {
  if (line.empty()) return;
  const auto firstByteIndex = static_cast<std::int16_t>(input.Byte());
  const std::uint8_t first = input.Byte();
  // A one-byte line has no separate last byte, so its last edge is 0 and no input is used for it.
  const std::uint8_t last = line.size() > 1 ? input.Byte() : 0;
  const rasterout::EdgeBytes edges{first, last};
  const auto count = static_cast<std::int16_t>(line.size());
  const std::size_t bound = static_cast<std::size_t>(rasterout::PackSixLevelBound(count, firstByteIndex));
  const std::vector<std::uint8_t> reference =
      ref::ReferencePackSixLevel(line.data(), count, first, last, firstByteIndex);
  for (const rasterout::CodePath path : kPaths) {
    if (!rasterout::CodePathRuns(path)) continue;
    std::vector<std::uint8_t> out(bound + 16, kCanary);
    const std::int16_t written =
        rasterout::PackSixLevelLineOn(path, out.data(), line.data(), count, &edges, firstByteIndex);
    Require(written >= 0 && static_cast<std::size_t>(written) <= bound);
    // Stricter than the PackBits check: even the room between the result and the bound must stay
    // untouched.
    for (std::size_t i = static_cast<std::size_t>(written); i < out.size(); ++i) Require(out[i] == kCanary);
    out.resize(static_cast<std::size_t>(written));
    Require(out == reference);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput input(data, size);
  // At most 4095 bytes, which is 32760 pixels at 1 bit each, so byte and pixel counts both fit a
  // signed 16-bit value.
  const std::size_t length = input.Word() % 4096;
  std::vector<std::uint8_t> line(length);
  for (auto &byte : line) byte = input.Byte();
  CheckCompressRuns(line);
  // Both checks draw their choices from what the line left of the input, so swapping them changes
  // what a saved input tests.
  CheckTrim(line, input);
  CheckPack(line, input);
  return 0;
}
