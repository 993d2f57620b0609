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
//
// The line framework (first group, end cases, the rebuild of the last
// byte) is one piece of code for every path; the paths differ only in how
// they pack the run of whole groups between the first and the last whole
// group.  The plain path places byte by byte through the accumulators.
// The portable path looks each output byte up by its three nibbles.  The
// vector paths look up all nibbles of a block at once and add the three
// contributions of each output byte.  A block that holds a level above 5
// goes the plain way, whose clearing rules a look-up cannot follow.  The
// last whole group always goes the plain way, because rebuilding the
// line's last byte starts from the accumulators it leaves.
#include <cassert>
#include <cstdint>
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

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

// What one pixel of `level` adds to its output byte at slot 0, 1 or 2:
// its high part at bit 7, 6 or 5 and its digit times 9, 3 or 1.  The three
// contributions of a byte never carry into each other.
constexpr std::uint8_t SlotContribution(std::int32_t slot, std::int32_t level) {
  const std::int32_t h = level >= 3 ? 1 : 0, d = level - 3 * h;
  constexpr std::int32_t kBit[3] = {0x80, 0x40, 0x20}, kDigit[3] = {9, 3, 1};
  return static_cast<std::uint8_t>(h * kBit[slot] + d * kDigit[slot]);
}

// True when one of the six nibbles of the group (x1 << 16 | x2 << 8 | x3)
// is above 5: a nibble is 8 or more, or its low three bits plus 2 reach 8.
constexpr bool GroupHasBadLevel(std::uint32_t group) {
  return ((((group & 0x777777u) + 0x222222u) | group) & 0x888888u) != 0;
}

// An output byte by its three nibbles (first pixel's in bits 11 to 8):
// index a << 8 | b << 4 | c.  Entries with a level above 5 are never used
// and hold 0.
struct TripleTable {
  std::uint8_t value[4096];
};
constexpr TripleTable MakeTripleTable() {
  TripleTable table{};
  for (std::int32_t index = 0; index < 4096; ++index) {
    const std::int32_t a = index >> 8, b = (index >> 4) & 15, c = index & 15;
    if (a > 5 || b > 5 || c > 5) continue;
    table.value[index] =
        static_cast<std::uint8_t>(SlotContribution(0, a) + SlotContribution(1, b) + SlotContribution(2, c));
  }
  return table;
}
constexpr TripleTable kTripleValue = MakeTripleTable();
static_assert(kTripleValue.value[0x123] == 0x2F && kTripleValue.value[0x450] == 0xCF);

// Packs `groups` whole groups at in[0..3 * groups) into out[0..2 * groups).
// `readable` bytes from `in` may be read (at least 3 * groups).
using GroupPacker = void (*)(std::uint8_t *out, const std::uint8_t *in, std::int32_t groups,
                             std::int32_t readable);

void PackGroupsPlain(std::uint8_t *out, const std::uint8_t *in, std::int32_t groups, std::int32_t) {
  GroupAccumulators acc;
  for (std::int32_t g = 0; g < groups; ++g, in += 3, out += 2) {
    const PackedPair packed = EncodeGroup(acc, in[0], in[1], in[2]);
    out[0] = packed.byte0;
    out[1] = packed.byte1;
  }
}

void PackGroupsPortable(std::uint8_t *out, const std::uint8_t *in, std::int32_t groups, std::int32_t) {
  for (std::int32_t g = 0; g < groups; ++g, in += 3, out += 2) {
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    if (GroupHasBadLevel(group)) {
      PackGroupsPlain(out, in, 1, 3);
      continue;
    }
    out[0] = kTripleValue.value[group >> 12];
    out[1] = kTripleValue.value[group & 0xFFFu];
  }
}

#if defined(__x86_64__) || defined(_M_X64)

// The vector paths work on blocks of four groups, twelve bytes in a
// 16-byte register (or one block in each half of a 32-byte one).  Per
// line byte i they look up the contributions of both nibbles at every
// slot, P (bytes 3g: slots 0, 1), Q (bytes 3g + 1: slot 2 of the high
// nibble), R (bytes 3g + 1: slot 0 of the low nibble) and S (bytes
// 3g + 2: slots 1, 2); output byte 2g is P[3g] + Q[3g + 1] and output byte
// 2g + 1 is R[3g + 1] + S[3g + 2].
// The tables, each 16 bytes; `widen` makes a register of the path's width.
#define RASTEROUT_SIX_LEVEL_TABLES(widen)                                                             \
  const auto slot0 = widen(_mm_setr_epi8(0, 9, 18, -128, -119, -110, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));  \
  const auto slot1 = widen(_mm_setr_epi8(0, 3, 6, 64, 67, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));         \
  const auto slot2 = widen(_mm_setr_epi8(0, 1, 2, 32, 33, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));         \
  const auto firstOfGroup = widen(_mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0)); \
  const auto compact = widen(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, -1, -1, -1, -1, -1, -1, -1, -1))
#define RASTEROUT_SAME_WIDTH(x) (x)

// One block of four groups, or false when one of its levels is not a
// six-level one.  Inlined into each vector path, so that the AVX2 path
// keeps it in its own (VEX) encoding: a call from AVX code into code built
// without VEX would mix the two encodings, which some processors pay for.
[[gnu::always_inline]] __attribute__((target("ssse3"))) inline bool PackBlockSsse3(std::uint8_t *out,
                                                                                   const std::uint8_t *in) {
  RASTEROUT_SIX_LEVEL_TABLES(RASTEROUT_SAME_WIDTH);
  const __m128i nibble = _mm_set1_epi8(0x0F), five = _mm_set1_epi8(5);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  const __m128i low = _mm_and_si128(x, nibble);
  // Only the twelve bytes of the block count; bytes 12 to 15 belong to the next one.
  if ((_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_max_epu8(high, low), five)) & 0x0FFF) != 0) return false;
  const __m128i p = _mm_add_epi8(_mm_shuffle_epi8(slot0, high), _mm_shuffle_epi8(slot1, low));
  const __m128i q = _mm_shuffle_epi8(slot2, high);
  const __m128i r = _mm_shuffle_epi8(slot0, low);
  const __m128i s = _mm_add_epi8(_mm_shuffle_epi8(slot1, high), _mm_shuffle_epi8(slot2, low));
  const __m128i pq = _mm_add_epi8(p, _mm_srli_si128(q, 1));
  const __m128i rs = _mm_add_epi8(r, _mm_srli_si128(s, 1));
  const __m128i z = _mm_or_si128(_mm_and_si128(firstOfGroup, pq), _mm_andnot_si128(firstOfGroup, rs));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(z, compact));
  return true;
}

__attribute__((target("ssse3"))) void PackGroupsSsse3(std::uint8_t *out, const std::uint8_t *in,
                                                      std::int32_t groups, std::int32_t readable) {
  std::int32_t g = 0;
  for (; g + 4 <= groups && 3 * g + 16 <= readable; g += 4)
    if (!PackBlockSsse3(out + 2 * g, in + 3 * g)) PackGroupsPlain(out + 2 * g, in + 3 * g, 4, 12);
  PackGroupsPortable(out + 2 * g, in + 3 * g, groups - g, readable - 3 * g);
}

__attribute__((target("avx2"))) void PackGroupsAvx2(std::uint8_t *out, const std::uint8_t *in,
                                                    std::int32_t groups, std::int32_t readable) {
  RASTEROUT_SIX_LEVEL_TABLES(_mm256_broadcastsi128_si256);
  const __m256i nibble = _mm256_set1_epi8(0x0F), five = _mm256_set1_epi8(5);
  std::int32_t g = 0;
  for (; g + 8 <= groups && 3 * g + 28 <= readable; g += 8) {
    const std::uint8_t *block = in + 3 * g;
    const __m256i x = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 12)), 1);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    const __m256i low = _mm256_and_si256(x, nibble);
    if ((static_cast<std::uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_max_epu8(high, low), five))) &
         0x0FFF0FFFu) != 0) {
      PackGroupsPlain(out + 2 * g, block, 8, 24);
      continue;
    }
    const __m256i p = _mm256_add_epi8(_mm256_shuffle_epi8(slot0, high), _mm256_shuffle_epi8(slot1, low));
    const __m256i q = _mm256_shuffle_epi8(slot2, high);
    const __m256i r = _mm256_shuffle_epi8(slot0, low);
    const __m256i s = _mm256_add_epi8(_mm256_shuffle_epi8(slot1, high), _mm256_shuffle_epi8(slot2, low));
    const __m256i pq = _mm256_add_epi8(p, _mm256_srli_si256(q, 1));
    const __m256i rs = _mm256_add_epi8(r, _mm256_srli_si256(s, 1));
    const __m256i z =
        _mm256_or_si256(_mm256_and_si256(firstOfGroup, pq), _mm256_andnot_si256(firstOfGroup, rs));
    // Eight output bytes at the front of each half, brought together.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(z, compact), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * g), _mm256_castsi256_si128(packed));
  }
  for (; g + 4 <= groups && 3 * g + 16 <= readable; g += 4)
    if (!PackBlockSsse3(out + 2 * g, in + 3 * g)) PackGroupsPlain(out + 2 * g, in + 3 * g, 4, 12);
  // The compiler clears the upper halves at a return but not before a
  // tail call: without this the caller's SSE code would run with them set.
  _mm256_zeroupper();
  PackGroupsPortable(out + 2 * g, in + 3 * g, groups - g, readable - 3 * g);
}
#undef RASTEROUT_SIX_LEVEL_TABLES
#undef RASTEROUT_SAME_WIDTH

#endif

GroupPacker PackerFor(CodePath path) {
  switch (path) {
    case CodePath::kPlain: return PackGroupsPlain;
    case CodePath::kPortable: return PackGroupsPortable;
#if defined(__x86_64__) || defined(_M_X64)
    case CodePath::kSse2: return PackGroupsPortable;  // no byte shuffle in SSE2
    case CodePath::kSsse3: return PackGroupsSsse3;
    case CodePath::kAvx2: return PackGroupsAvx2;
#else
    default: break;
#endif
  }
  return PackGroupsPortable;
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

std::int16_t PackSixLevelLineOn(CodePath path, std::uint8_t *out, const std::uint8_t *in, std::int16_t count,
                                const EdgeBytes *edges, std::int16_t firstByteIndex) {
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

  // Whole groups, from the line as it stands (its last byte included):
  // all but the last by the path's packer, the last through the
  // accumulators, which the rebuild of the last byte starts from.
  std::int32_t s = 3 - k;
  const std::int32_t wholeGroups = (c - s) / 3;
  if (wholeGroups > 1) {
    PackerFor(path)(out + o, in + s, wholeGroups - 1, c - s);
    s += 3 * (wholeGroups - 1);
    o += 2 * (wholeGroups - 1);
  }
  if (wholeGroups > 0) {
    packed = EncodeGroup(acc, in[s], in[s + 1], in[s + 2]);
    out[o] = packed.byte0;
    out[o + 1] = packed.byte1;
    o += 2;
    s += 3;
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
