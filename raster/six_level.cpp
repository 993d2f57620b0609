// Six-level dot packing: three line bytes (six 4-bit levels 0..5) become
// two bytes of three pixels each, high-part bits in bits 7 to 5 and the
// base-3 value of the three digits in bits 4 to 0.
//
// Groups are aligned to the whole line, so a line that starts inside a
// group is packed with the group's earlier bytes as 0, and the packed
// bytes of every group land at the offset the whole line would give them.
// The line's first byte always comes from the edge bytes (trimming has
// cleared its pixels before the span); its last byte does too when the
// span ends inside it.
#include <cassert>
#include <cstdint>

#include "raster/raster.h"

namespace rasterout {
namespace {

struct PackedPair {
  std::uint8_t byte0;
  std::uint8_t byte1;
};

// The high part and digit of both pixels of x, or false after clearing
// what x's out-of-range nibble clears.  The range tests come first, so
// that SixLevelCode is only ever indexed by a level of 0 to 5.
struct PixelPair {
  std::uint32_t hA, dA, hB, dB;
};
inline bool SplitInRange(GroupAccumulators &acc, std::uint8_t x, PixelPair &pair) {
  const std::uint32_t high = x >> 4;
  const std::uint32_t low = x & 0x0Fu;
  if (high > 5) {
    acc.bits0 = 0;
    acc.digits0 = 0;
    return false;
  }
  if (low > 5) {
    acc.bits1 = 0;
    acc.digits1 = 0;
    return false;
  }
  const std::uint32_t codeA = SixLevelCode[high], codeB = SixLevelCode[low];
  pair = PixelPair{codeA >> 2, codeA & 3u, codeB >> 2, codeB & 3u};
  return true;
}

// Position 1: p0 and p1, both in output byte 0.
inline void PlaceFirst(GroupAccumulators &acc, std::uint8_t x) {
  PixelPair p;
  if (!SplitInRange(acc, x, p)) return;
  acc.bits0 = static_cast<std::uint8_t>((acc.bits0 & 0x3Fu) | p.hA << 7 | p.hB << 6);
  acc.digits0 = static_cast<std::uint8_t>((acc.digits0 & 0xC3u) | p.dA << 4 | p.dB << 2);
}

// Position 2: p2 closes output byte 0, p3 opens output byte 1.
inline void PlaceMiddle(GroupAccumulators &acc, std::uint8_t x) {
  PixelPair p;
  if (!SplitInRange(acc, x, p)) return;
  acc.bits0 = static_cast<std::uint8_t>((acc.bits0 & 0xDFu) | p.hA << 5);
  acc.digits0 = static_cast<std::uint8_t>((acc.digits0 & 0xFCu) | p.dA);
  acc.bits1 = static_cast<std::uint8_t>((acc.bits1 & 0x7Fu) | p.hB << 7);
  acc.digits1 = static_cast<std::uint8_t>((acc.digits1 & 0xCFu) | p.dB << 4);
}

// Position 3: p4 and p5, both in output byte 1.
inline void PlaceLast(GroupAccumulators &acc, std::uint8_t x) {
  PixelPair p;
  if (!SplitInRange(acc, x, p)) return;
  acc.bits1 = static_cast<std::uint8_t>((acc.bits1 & 0x9Fu) | p.hA << 6 | p.hB << 5);
  acc.digits1 = static_cast<std::uint8_t>((acc.digits1 & 0xF0u) | p.dA << 2 | p.dB);
}

// Encodes the group (x1, x2, x3) and leaves the translated values in the
// accumulators, where rebuilding the line's last byte finds them.
inline PackedPair EncodeGroup(GroupAccumulators &acc, std::uint8_t x1, std::uint8_t x2, std::uint8_t x3) {
  acc = GroupAccumulators{0, 0, 0, 0};
  PlaceFirst(acc, x1);
  PlaceMiddle(acc, x2);
  PlaceLast(acc, x3);
  assert(acc.digits0 < sizeof DigitTripleValue && acc.digits1 < sizeof DigitTripleValue);
  acc.digits0 = DigitTripleValue[acc.digits0];
  acc.digits1 = DigitTripleValue[acc.digits1];
  return PackedPair{static_cast<std::uint8_t>(acc.digits0 | acc.bits0),
                    static_cast<std::uint8_t>(acc.digits1 | acc.bits1)};
}

}  // namespace

void PlaceSixLevelByte(GroupAccumulators &acc, std::uint8_t x, std::int16_t position) {
  switch (position) {
    case 1: PlaceFirst(acc, x); break;
    case 2: PlaceMiddle(acc, x); break;
    case 3: PlaceLast(acc, x); break;
    default: assert(false && "a group has three byte positions"); break;
  }
}

std::int16_t PackSixLevelLine(std::uint8_t *out, const std::uint8_t *in, std::int16_t count,
                              const OutputContext *context, const EdgeBytes *edges,
                              std::int16_t firstByteIndex) {
  static_cast<void>(context);
  if (count < 1 || firstByteIndex < 0) return 0;
  assert(out != nullptr && edges != nullptr);

  const std::int32_t c = count;
  const std::int32_t k = firstByteIndex % 3;  // bytes of the first group before in[0]
  const std::int32_t n = c + k;
  const std::uint8_t lastEdge = edges->last;
  // in[0] is never read; in[c - 1] is replaced by a non-zero edges->last.
  const bool lastFromEdge = c >= 2 && lastEdge != 0;

  // First group: line index j - k for its byte j.
  std::uint8_t group[3];
  for (std::int32_t j = 0; j < 3; ++j) {
    const std::int32_t index = j - k;
    if (index < 0 || index >= c)
      group[j] = 0;
    else if (index == 0)
      group[j] = edges->first;
    else if (index == c - 1 && lastFromEdge)
      group[j] = lastEdge;
    else
      group[j] = in[index];
  }
  if (n < 3 && (group[0] | group[1] | group[2]) == 0) return 0;

  GroupAccumulators acc;
  PackedPair packed = EncodeGroup(acc, group[0], group[1], group[2]);
  out[0] = packed.byte0;
  out[1] = packed.byte1;
  std::int32_t o = 2;
  if (n <= 3) return 2;

  // Whole groups, from the line as it stands (its last byte included).
  std::int32_t s = 3 - k;
  for (; c - s >= 3; s += 3) {
    packed = EncodeGroup(acc, in[s], in[s + 1], in[s + 2]);
    out[o] = packed.byte0;
    out[o + 1] = packed.byte1;
    o += 2;
  }

  switch (c - s) {  // n mod 3
    case 0:
      if (lastEdge != 0) {
        // Only output byte 1 holds pixels of the last byte.  The
        // accumulators are as the last group left them.
        PlaceMiddle(acc, in[c - 2]);
        PlaceLast(acc, lastEdge);
        assert(acc.digits1 < sizeof DigitTripleValue);
        out[o - 1] = static_cast<std::uint8_t>(DigitTripleValue[acc.digits1] | acc.bits1);
      }
      break;
    case 1: {
      const std::uint8_t x = lastFromEdge ? lastEdge : in[c - 1];
      if (x != 0) {
        packed = EncodeGroup(acc, x, 0, 0);
        out[o++] = packed.byte0;
      }
      break;
    }
    default: {
      const std::uint8_t x = in[c - 2];
      const std::uint8_t y = lastFromEdge ? lastEdge : in[c - 1];
      if ((x | y) != 0) {
        packed = EncodeGroup(acc, x, y, 0);
        out[o++] = packed.byte0;
        if (packed.byte1 != 0) out[o++] = packed.byte1;
      }
      break;
    }
  }
  assert(o <= PackSixLevelBound(c, firstByteIndex));
  return static_cast<std::int16_t>(o);
}

}  // namespace rasterout
