// PackBits compression of byte strings and of zero runs.
//
// CompressRuns is one forward pass that looks at each run of equal bytes
// once.  It keeps a single piece of state, the open literal record (the
// output index of its header); a run of one or two bytes may join it, a
// longer run closes it.  The rules for pairs are what the printer's stream
// has always carried and are kept byte for byte: a pair outside a literal
// record is a repeat record, a pair inside one is folded in while the
// record holds at most 125 bytes, and otherwise opens a literal record of
// its own.
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "raster/raster.h"

namespace rasterout {
namespace {

constexpr std::int32_t kNoRecord = -1;
constexpr std::uint8_t kFullRepeat = 0x81;  // repeat record for 128 bytes

// Index of the first byte at or after `from` that differs from `value`,
// or `count`.  Compares eight bytes at a time: long runs of blank or solid
// ink are common in raster lines.
std::int32_t RunEnd(const std::uint8_t *in, std::int32_t from, std::int32_t count, std::uint8_t value) {
  const std::uint64_t pattern = UINT64_C(0x0101010101010101) * static_cast<std::uint64_t>(value);
  std::int32_t i = from;
  while (count - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    const std::uint64_t differ = word ^ pattern;
    if (differ != 0) {
      const int bit =
          std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      return i + (bit >> 3);
    }
    i += 8;
  }
  while (i < count && in[i] == value) ++i;
  return i;
}

// True when each of in[0..8) differs from the byte after it, that is when
// all eight are singles: no byte of the two words' difference is zero.
bool NoEqualNeighbours8(const std::uint8_t *in) {
  std::uint64_t here, next;
  std::memcpy(&here, in, sizeof here);
  std::memcpy(&next, in + 1, sizeof next);
  const std::uint64_t differ = here ^ next;
  constexpr std::uint64_t kLow = UINT64_C(0x0101010101010101), kHigh = UINT64_C(0x8080808080808080);
  return ((differ - kLow) & ~differ & kHigh) == 0;
}

}  // namespace

std::int16_t CompressRuns(std::uint8_t *out, const std::uint8_t *in, std::int16_t count) {
  const std::int32_t n = count;
  if (n <= 0) return 0;
  std::int32_t i = 0;
  std::int32_t o = 0;
  std::int32_t literal = kNoRecord;  // output index of the open literal header

  while (i < n) {
    const std::uint8_t v = in[i];
    // Most bytes of a busy line stand alone: test the next byte before
    // searching a word at a time.
    std::int32_t a = 1;
    if (i + 1 < n && in[i + 1] == v) a = RunEnd(in, i + 2, n, v) - i;
    i += a;

    if (literal != kNoRecord) {
      if (a == 1) {
        // Take this single and the singles after it in one go, up to the
        // record's 128 bytes; a byte is a single when the next one differs.
        std::int32_t held = out[literal] + 2;
        out[o++] = v;
        while (held <= 120 && n - i >= 9 && NoEqualNeighbours8(in + i)) {
          std::memcpy(out + o, in + i, 8);
          o += 8;
          i += 8;
          held += 8;
        }
        while (held < 128 && i < n && (i + 1 == n || in[i + 1] != in[i])) {
          out[o++] = in[i++];
          ++held;
        }
        out[literal] = static_cast<std::uint8_t>(held - 1);
        if (held == 128) literal = kNoRecord;  // full
        continue;
      }
      if (a == 2) {
        if (out[literal] >= 125) {
          // A full-length literal record cannot take the pair.
          literal = o;
          out[o++] = 0x01;
        } else {
          out[literal] = static_cast<std::uint8_t>(out[literal] + 2);
        }
        out[o++] = v;
        out[o++] = v;
        continue;
      }
      literal = kNoRecord;
    }

    while (a > 128) {
      out[o++] = kFullRepeat;
      out[o++] = v;
      a -= 128;
    }
    if (a >= 2) {
      out[o++] = static_cast<std::uint8_t>(1 - a);
      out[o++] = v;
    } else {
      literal = o;
      out[o++] = 0x00;
      out[o++] = v;
    }
  }
  assert(o <= CompressRunsBound(n));
  return static_cast<std::int16_t>(o);
}

std::int16_t CompressZeros(std::uint8_t *out, std::int16_t count) {
  std::int32_t remaining = count;
  std::int32_t o = 0;
  if (remaining <= 0) return 0;
  while (remaining > 128) {
    out[o++] = kFullRepeat;
    out[o++] = 0x00;
    remaining -= 128;
  }
  // A single zero byte is a literal record: header 00, then the byte.
  out[o++] = static_cast<std::uint8_t>(1 - remaining);
  out[o++] = 0x00;
  return static_cast<std::int16_t>(o);
}

}  // namespace rasterout
