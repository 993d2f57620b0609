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
//
// The fast paths find the equal neighbours of a whole block at once (the
// block compared with itself shifted by one byte).  Mostly they go from one
// run of three or more to the next, writing the singles and pairs between
// as whole blocks (CompressSegments); near a record's 128-byte limit, in
// runs longer than a block and after a line's last run of three or more
// they keep the state machine, run by run or a window of singles and pairs
// at a time.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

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

// One run of `a` bytes of value v, by the rules at the top: a single
// or a pair joins the open literal record (a pair only while it holds at
// most 125 bytes), anything longer closes it.
[[gnu::always_inline]] inline void EmitRun(std::uint8_t *out, std::int32_t &o, std::int32_t &literal,
                                           std::uint8_t v, std::int32_t a) {
  if (literal != kNoRecord) {
    if (a == 1) {
      out[o++] = v;
      out[literal] = static_cast<std::uint8_t>(out[literal] + 1);
      if (out[literal] == 0x7F) literal = kNoRecord;  // full
      return;
    }
    if (a == 2) {
      if (out[literal] >= 125) {
        literal = o;
        out[o++] = 0x01;
      } else {
        out[literal] = static_cast<std::uint8_t>(out[literal] + 2);
      }
      out[o++] = v;
      out[o++] = v;
      return;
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

// The plain encoder: run by run, singles gathered eight at a time.
std::int16_t CompressRunsPlain(std::uint8_t *out, const std::uint8_t *in, std::int16_t count) {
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
    }
    EmitRun(out, o, literal, v, a);
  }
  assert(o <= CompressRunsBound(n));
  return static_cast<std::int16_t>(o);
}

// Eight bytes of leading pairs as repeat records: every other byte, the
// first of each pair, becomes the header FF.
void MarkPairs8(std::uint8_t *to, const std::uint8_t *from) {
  constexpr std::uint64_t kPairHeaders = std::endian::native == std::endian::little
                                             ? UINT64_C(0x00FF00FF00FF00FF)
                                             : UINT64_C(0xFF00FF00FF00FF00);
  std::uint64_t word;
  std::memcpy(&word, from, sizeof word);
  word |= kPairHeaders;
  std::memcpy(to, &word, sizeof word);
}

// Block scanners: kWidth bytes at a time.  EqualNext(p) has bit j set
// when p[j] == p[j + 1], for j below kWidth (it reads p[0..kWidth]);
// RunEnd is as above.
struct PortableScan {
  static constexpr std::int32_t kWidth = 8;
  static std::uint32_t EqualNext(const std::uint8_t *p) {
    if constexpr (std::endian::native != std::endian::little) {
      std::uint32_t mask = 0;
      for (std::int32_t j = 0; j < kWidth; ++j) mask |= static_cast<std::uint32_t>(p[j] == p[j + 1]) << j;
      return mask;
    } else {
      std::uint64_t here, next;
      std::memcpy(&here, p, sizeof here);
      std::memcpy(&next, p + 1, sizeof next);
      const std::uint64_t differ = here ^ next;
      constexpr std::uint64_t kLow7 = UINT64_C(0x7F7F7F7F7F7F7F7F);
      // High bit of each byte that is 0 in `differ`, exactly (no borrow
      // crosses a byte), then those eight bits gathered into the top byte.
      const std::uint64_t zero = ~(((differ & kLow7) + kLow7) | differ) & ~kLow7;
      return static_cast<std::uint32_t>(((zero >> 7) * UINT64_C(0x0102040810204080)) >> 56);
    }
  }
  static std::int32_t RunEnd(const std::uint8_t *in, std::int32_t from, std::int32_t count,
                             std::uint8_t value) {
    return rasterout::RunEnd(in, from, count, value);
  }
  static std::int64_t TrailingZeros(std::uint64_t mask) { return std::countr_zero(mask); }
  static void Copy64(std::uint8_t *to, const std::uint8_t *from) { std::memcpy(to, from, 64); }
  static void Copy32(std::uint8_t *to, const std::uint8_t *from) { std::memcpy(to, from, 32); }
  static void MarkPairs16(std::uint8_t *to, const std::uint8_t *from) {
    for (std::int32_t k = 0; k < 16; k += 8) MarkPairs8(to + k, from + k);
  }
};

#if defined(__x86_64__) || defined(_M_X64)
struct Sse2Scan {
  static constexpr std::int32_t kWidth = 16;
  static std::uint32_t EqualNext(const std::uint8_t *p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
  }
  static std::int32_t RunEnd(const std::uint8_t *in, std::int32_t from, std::int32_t count,
                             std::uint8_t value) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
    std::int32_t i = from;
    for (; count - i >= 16; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
      const std::uint32_t differ =
          ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, pattern))) & 0xFFFFu;
      if (differ != 0) return i + std::countr_zero(differ);
    }
    while (i < count && in[i] == value) ++i;
    return i;
  }
  static std::int64_t TrailingZeros(std::uint64_t mask) { return std::countr_zero(mask); }
  static void Copy32(std::uint8_t *to, const std::uint8_t *from) {
    for (std::int32_t k = 0; k < 32; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k)));
  }
  static void Copy64(std::uint8_t *to, const std::uint8_t *from) {
    for (std::int32_t k = 0; k < 64; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k)));
  }
  static void MarkPairs16(std::uint8_t *to, const std::uint8_t *from) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_or_si128(block, _mm_set1_epi16(0x00FF)));
  }
};

struct Avx2Scan {
  static constexpr std::int32_t kWidth = 32;
  __attribute__((target("avx2"))) static std::uint32_t EqualNext(const std::uint8_t *p) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
  }
  __attribute__((target("avx2"))) static std::int32_t RunEnd(const std::uint8_t *in, std::int32_t from,
                                                             std::int32_t count, std::uint8_t value) {
    const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
    std::int32_t i = from;
    // Solid ink makes runs of whole lines: 128 bytes a step first.
    for (; count - i >= 128; i += 128) {
      const auto *block = reinterpret_cast<const __m256i *>(in + i);
      const __m256i same =
          _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(block), pattern),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(block + 1), pattern)),
                           _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(block + 2), pattern),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(block + 3), pattern)));
      if (_mm256_movemask_epi8(same) != -1) break;
    }
    for (; count - i >= 32; i += 32) {
      const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
      const std::uint32_t differ =
          ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, pattern)));
      if (differ != 0) return i + std::countr_zero(differ);
    }
    return Sse2Scan::RunEnd(in, i, count, value);
  }
  __attribute__((target("avx2"))) static void Copy64(std::uint8_t *to, const std::uint8_t *from) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), high);
  }
  // tzcnt gives 64 for an empty mask, so no test for it is needed.
  __attribute__((target("bmi"))) static std::int64_t TrailingZeros(std::uint64_t mask) {
    return static_cast<std::int64_t>(_tzcnt_u64(mask));
  }
  __attribute__((target("avx2"))) static void Copy32(std::uint8_t *to, const std::uint8_t *from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
  }
  __attribute__((target("avx2"))) static void MarkPairs16(std::uint8_t *to, const std::uint8_t *from) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_or_si128(block, _mm_set1_epi16(0x00FF)));
  }
};
#endif

// The windows of CompressSegments and CompressBusyWindows: 64 bytes on
// every path.  A window reads in[i, i + 2W) and writes below o + 2W + 2 (a
// window's records hold at most one byte more than its input), so one
// starts only where both fit.
constexpr std::int32_t kWindow = 64;
constexpr bool WindowFits(std::ptrdiff_t inputLeft, std::ptrdiff_t roomLeft) {
  // Both differences are at least 0 when it fits, so their OR is too:
  // one test for the two bounds.
  return ((inputLeft - (2 * kWindow + 1)) | (roomLeft - (3 * kWindow + 2))) >= 0;
}

// A window's equal-neighbour mask: bit j says p[j] == p[j + 1] (it reads
// p[0..kWindow]); bit j comes from the scanner's block holding byte j.
template <typename Scan>
[[gnu::always_inline]] inline std::uint64_t WindowMask(const std::uint8_t *p) {
  static_assert(kWindow % Scan::kWidth == 0);
  std::uint64_t equal = 0;
  for (std::int32_t k = 0; k < kWindow; k += Scan::kWidth)
    equal |= std::uint64_t{Scan::EqualNext(p + k)} << k;
  return equal;
}

// A literal record of `length` bytes (below kWindow) from `from`, its
// header at `header`; a length of 0 writes bytes that the next record
// overwrites.  Most literals are short: 32 bytes are copied always, 32 more
// only when needed.  The copy reaches two bytes past the literal, where the
// run that follows it, if any, puts its record: its second byte, the run's
// value, is then in place already.
template <typename Scan>
[[gnu::always_inline]] inline void WriteLiteral(std::uint8_t *header, const std::uint8_t *from,
                                                std::int64_t length) {
  *header = static_cast<std::uint8_t>(length - 1);
  Scan::Copy32(header + 1, from);
  if (length > 30) [[unlikely]]
    Scan::Copy32(header + 33, from + 32);
}

// The windows of a busy line that start with no record open and hold a
// run of three or more: each ends right after its last such run, so that
// the next starts with none open again.  Each segment's pieces come from
// three masks walked in step, so that no position waits for the one
// before: the longer runs' starts, their last bytes, and each segment's
// first single (or its end, when it holds pairs only).  The window starts
// at a run's start, so a byte equal to the two before it ends a longer run
// where the next byte differs.  The first stop at or after each segment's
// start is the bit that the subtraction's borrow clears; no borrow reaches
// the next segment, as each stops at its segment's longer run at the
// latest.  Stops at the first window that is not of this kind, leaving it
// to the caller with its mask in `equal` (true), or where no window fits
// (false).
template <typename Scan>
[[gnu::always_inline]] inline bool CompressBusyWindows(std::uint8_t *out, const std::uint8_t *in,
                                                       std::int32_t n, std::int32_t room, std::int32_t &i,
                                                       std::int32_t &o, std::uint64_t &equal) {
  const std::uint8_t *from = in + i;
  std::uint8_t *to = out + o;
  bool stopped = false;
  while (WindowFits((in + n) - from, (out + room) - to)) {
    const std::uint64_t mask = WindowMask<Scan>(from);
    const std::uint64_t differ = ~mask;
    // The longer runs that end inside the window, by their last bytes; a
    // run that starts in it and goes on past it has a start but no last
    // byte, and the walk below stops before it.
    std::uint64_t runLast = differ & (mask << 1) & (mask << 2);
    if (runLast == 0) {
      equal = mask;
      stopped = true;
      break;
    }
    const std::uint64_t starts = (differ << 1) | 1u;
    std::uint64_t runStarts = starts & mask & (mask >> 1);
    const std::uint64_t stops = (starts & differ) | runStarts;
    std::uint64_t firsts = stops & ~(stops - ((runLast << 1) | 1u));
    std::int64_t p = 0;
    do {
      const std::int64_t q = Scan::TrailingZeros(firsts);
      const std::int64_t s = Scan::TrailingZeros(runStarts);
      const std::int64_t last = Scan::TrailingZeros(runLast);
      firsts &= firsts - 1;
      runStarts &= runStarts - 1;
      runLast &= runLast - 1;
      // Leading pairs are few: 16 bytes of them are written always, the
      // rest only when there are more.  Then the literal [q, s), if any,
      // and the run's record, whose value byte the literal's copy has put
      // in place.
      Scan::MarkPairs16(to, from + p);
      if (q - p > 16) [[unlikely]]
        for (std::int32_t k = 16; k < kWindow; k += 16) Scan::MarkPairs16(to + k, from + p + k);
      std::uint8_t *const literalAt = to + (q - p);
      const std::int64_t length = s - q;
      WriteLiteral<Scan>(literalAt, from + q, length);
      const std::int64_t held = (length + 63) >> 6;  // 1 when there is a literal: it is below 64 bytes
      std::uint8_t *const runAt = literalAt + length + held;
      *runAt = static_cast<std::uint8_t>(s - last);  // 1 - (last - s + 1)
      to = runAt + 2;
      p = last + 1;
    } while (runLast != 0);
    from += p;
  }
  i = static_cast<std::int32_t>(from - in);
  o = static_cast<std::int32_t>(to - out);
  return stopped;
}

// The busy windows of a line's last 2W bytes, which the windows cannot
// read in place (they read 2W ahead): read from a copy that goes on past
// the line's end with bytes that repeat neither each other nor the line's
// last byte.  No run reaches into them, so every run the windows find ends
// inside the line, and the line's end ends the last one as it should.
// Wants no record open, n >= 2W and i >= n - 2W; leaves the bytes after
// the last run of three or more to the caller.
template <typename Scan>
[[gnu::always_inline]] inline void CompressLineEnd(std::uint8_t *out, const std::uint8_t *in, std::int32_t n,
                                                   std::int32_t room, std::int32_t &i, std::int32_t &o) {
  constexpr std::int32_t W = kWindow;
  std::uint8_t end[4 * W + 1];
  std::memcpy(end, in + n - 2 * W, 2 * W);
  const std::uint8_t last = in[n - 1];
  for (std::int32_t k = 0; k <= 2 * W; ++k) end[2 * W + k] = static_cast<std::uint8_t>(last + 1 + k);
  std::int32_t at = i - (n - 2 * W);
  std::uint64_t unused = 0;
  CompressBusyWindows<Scan>(out, end, 4 * W + 1, room, at, o, unused);
  i = n - 2 * W + at;
}

// Segments of singles and pairs between runs of three or more, a window of
// W bytes at a time, with no branch on the data inside the window but the
// loop over its longer runs.  From the window's equal-neighbour mask come
// its run starts, its singles and the starts of its longer runs.  After a
// longer run no literal record is open, so a segment's leading pairs are
// repeat records ("FF v": the input bytes with every other one replaced by
// FF) and the rest, from its first single, one literal record; a segment
// that meets an open record joins it.  Every piece is written as a whole
// block and the output index moves by what it holds.  Windows that start
// with no record open and hold a longer run (most windows on busy lines) go
// through CompressBusyWindows.  Any other window whose last longer run ends
// past its middle ends after that run too, so that the next starts with no
// record open again; any other window ends at its last run's start, leaving
// a run that may reach past it to the next.  A record about to fill up goes
// run by run, and a window that is one run and the line's last 2W bytes go
// back to the caller.  The window is the same on every path (kWindow), so
// that its fixed costs (the mask, the loop's exit) are paid once per 64
// bytes.
template <typename Scan>
[[gnu::always_inline]] inline void CompressSegments(std::uint8_t *out, const std::uint8_t *in, std::int32_t n,
                                                    std::int32_t room, std::int32_t &i, std::int32_t &o,
                                                    std::int32_t &literal) {
  constexpr std::int32_t W = kWindow;
  while (true) {
    std::uint64_t equal = 0;
    if (literal != kNoRecord || !CompressBusyWindows<Scan>(out, in, n, room, i, o, equal)) {
      if (!WindowFits(n - i, room - o)) return;
      equal = WindowMask<Scan>(in + i);
    }
    const std::uint64_t differ = ~equal;
    if (differ == 0) return;  // one run: the caller finds its end
    // Runs starting below c end inside the window; c starts a run.
    const std::int64_t c = 64 - std::countl_zero(differ);
    const std::uint64_t below = ~UINT64_C(0) >> (64 - c);
    const std::uint64_t starts = ((~equal << 1) | 1u) & below;
    const std::uint64_t singles = starts & differ;
    const std::uint64_t longer = starts & equal & (equal >> 1);
    // Where segments end: the longer runs' starts, then c (no bit when c
    // is 64, which the bit scan of an empty mask gives).
    std::uint64_t ends = longer | (below + 1);
    std::uint64_t rest = singles;  // the singles from p on, once p passes 0
    // The first segment may meet an open record; after a longer run none
    // is open, so the rest go without looking at the record.
    std::int64_t e = Scan::TrailingZeros(ends);  // the segment is [p, e)
    std::int64_t p = 0;
    const std::uint8_t *from = in + i;
    std::uint8_t *to = out + o;
    std::uint8_t *header = nullptr;  // the last segment's literal header
    std::int64_t r = 0;              // and its length
    const auto closedSegment = [&] {
      const std::int64_t q = Scan::TrailingZeros(rest | ends);  // the first single, or e
      // Leading pairs are few: 16 bytes of them are written always, the
      // rest only when there are more.
      Scan::MarkPairs16(to, from + p);
      if (q - p > 16) [[unlikely]]
        for (std::int32_t k = 16; k < W; k += 16) Scan::MarkPairs16(to + k, from + p + k);
      to += q - p;
      r = e - q;
      header = to;
      WriteLiteral<Scan>(to, from + q, r);
      to += r + (r > 0);
    };
    // The run of three or more at e, then the next segment's end.
    const auto longRun = [&] {
      const std::int64_t a = Scan::TrailingZeros(differ >> e) + 1;  // 3 to W, ends below c
      to[0] = static_cast<std::uint8_t>(1 - a);  // to[1] holds from[e + 1], the run's value
      to += 2;
      p = e + a;
      rest &= ~(ends ^ (ends - 1));  // no single lies inside the run
      ends &= ends - 1;
      e = Scan::TrailingZeros(ends);
    };
    if (literal != kNoRecord && out[literal] + e > 126) {
      // The record fills up inside the segment: it takes what keeps it
      // at most 127 bytes long without splitting a pair, then the runs
      // go one by one until it closes or a pair opens the next record.
      std::int32_t cut = 126 - out[literal];  // below e
      cut -= static_cast<std::int32_t>(((starts >> cut) & 1u) ^ 1u);
      Scan::Copy64(out + o, in + i);
      o += cut;
      out[literal] = static_cast<std::uint8_t>(out[literal] + cut);
      const std::int32_t record = literal;
      for (p = cut; p < e && literal == record;) {
        const std::int32_t a = p + 1 < e && in[i + p] == in[i + p + 1] ? 2 : 1;
        EmitRun(out, o, literal, in[i + p], a);
        p += a;
      }
      rest &= p < 64 ? ~UINT64_C(0) << p : 0;
    }
    if (literal != kNoRecord) {
      // The open record takes the rest whole: at most 127 bytes then.
      Scan::Copy64(out + o, in + i + p);
      out[literal] = static_cast<std::uint8_t>(out[literal] + (e - p));
      o += static_cast<std::int32_t>(e - p);
      p = e;
    }
    // [p, e) with no record open: its leading pairs are repeat records,
    // the rest, from its first single, one literal record of up to W
    // bytes, to which no record rule applies.  The output goes through a
    // pointer and the literal's header is kept for after the loop, so
    // that a segment has no branch on its data.
    to = out + o;
    if (literal == kNoRecord) closedSegment();
    if (e < c) {
      // A window whose last longer run ends past its middle ends right
      // after it, as the busy windows do, so that the next starts with no
      // record open; ending earlier would make short windows on lines of
      // few such runs.
      while (true) {
        longRun();
        if (e >= c) break;
        closedSegment();
      }
      if (p >= W / 2) {
        literal = kNoRecord;
        o = static_cast<std::int32_t>(to - out);
        i += static_cast<std::int32_t>(p);
        continue;
      }
      closedSegment();
    }
    if (header != nullptr) literal = r > 0 ? static_cast<std::int32_t>(header - out) : kNoRecord;
    o = static_cast<std::int32_t>(to - out);
    i += static_cast<std::int32_t>(c);
  }
}

// The fast encoder over one scanner; see the top of the file.  It walks a
// window of W + 1 input bytes whose equal-neighbour mask it holds: bit j
// says in[base + j] == in[base + j + 1].  Every step starts at the start of
// a run; the run's length is the count of set bits from there, as long as
// the run ends inside the window, else the window moves up to the run.
// Inlined into each path's entry, so that a wider path's scanner is
// compiled into it.
template <typename Scan>
[[gnu::always_inline]] inline std::int16_t CompressRunsWith(std::uint8_t *out, const std::uint8_t *in,
                                                            std::int16_t count) {
  constexpr std::int32_t W = Scan::kWidth;
  static_assert(W <= 32);
  const std::int32_t n = count;
  if (n <= 0) return 0;
  const std::int32_t room = CompressRunsBound(n);  // what the caller sized `out` for
  std::int32_t i = 0;
  std::int32_t o = 0;
  std::int32_t literal = kNoRecord;

  // The line's end goes through CompressLineEnd once, the first time the
  // windows stop near it with no record open.
  bool endPadded = false;
  while (n - i > W) {
    CompressSegments<Scan>(out, in, n, room, i, o, literal);
    if (!endPadded && literal == kNoRecord && n - i <= 2 * kWindow && n >= 2 * kWindow) {
      endPadded = true;
      CompressLineEnd<Scan>(out, in, n, room, i, o);
    }
    if (n - i <= W) break;
    const std::uint64_t equal = Scan::EqualNext(in + i);
    const std::uint64_t triple = equal & (equal >> 1);  // bit j: a run of three or more from j
    std::int32_t j = 0;
    while (true) {
      if (literal != kNoRecord) {
        // Singles and pairs up to the next run of three or more, or up to
        // the window's end (before a pair that its last byte begins), join
        // the record whole while it stays at most 125 bytes.
        const std::uint64_t ahead = triple >> j << j;
        const std::int32_t stop =
            ahead != 0 ? std::countr_zero(ahead) : W - static_cast<std::int32_t>((equal >> (W - 1)) & 1u);
        const std::int32_t take = stop - j;
        if (take > 0 && out[literal] + 1 + take <= 125) {
          // A whole block is copied where both ends have room for it; the
          // bytes past `take` are written over later or lie past the result.
          if (o + W <= room && n - (i + j) >= W)
            std::memcpy(out + o, in + i + j, W);
          else
            std::memcpy(out + o, in + i + j, static_cast<std::size_t>(take));
          o += take;
          out[literal] = static_cast<std::uint8_t>(out[literal] + take);
          j = stop;
        }
      }
      const std::int32_t ones = std::countr_one(equal >> j);
      if (j + ones >= W) break;  // the run may go on past the window
      const std::uint8_t v = in[i + j];
      const std::int32_t a = ones + 1;  // at most W, so one record
      if (literal == kNoRecord) {
        // A single opens a literal record (header 00), a longer run is a
        // repeat record (header 1 - a): the same two bytes either way.
        out[o] = static_cast<std::uint8_t>(1 - a);
        out[o + 1] = v;
        literal = a == 1 ? o : kNoRecord;
        o += 2;
      } else {
        EmitRun(out, o, literal, v, a);
      }
      j += a;
    }
    if (j == 0) {
      // The whole window is one run: find its end a block at a time.
      const std::uint8_t v = in[i];
      const std::int32_t a = Scan::RunEnd(in, i + W, n, v) - i;
      EmitRun(out, o, literal, v, a);
      i += a;
    } else {
      i += j;
    }
  }

  // The last bytes, run by run.
  while (i < n) {
    const std::uint8_t v = in[i];
    std::int32_t a = 1;
    while (i + a < n && in[i + a] == v) ++a;
    EmitRun(out, o, literal, v, a);
    i += a;
  }
  assert(o <= room);
  return static_cast<std::int16_t>(o);
}

#if defined(__x86_64__) || defined(_M_X64)
__attribute__((target("avx2,bmi,bmi2"), flatten)) std::int16_t CompressRunsAvx2(std::uint8_t *out,
                                                                                const std::uint8_t *in,
                                                                                std::int16_t count) {
  return CompressRunsWith<Avx2Scan>(out, in, count);
}
#endif

}  // namespace

std::int16_t CompressRunsOn(CodePath path, std::uint8_t *out, const std::uint8_t *in, std::int16_t count) {
  switch (path) {
    case CodePath::kPlain: return CompressRunsPlain(out, in, count);
#if defined(__x86_64__) || defined(_M_X64)
    case CodePath::kSse2:
    case CodePath::kSsse3: return CompressRunsWith<Sse2Scan>(out, in, count);
    case CodePath::kAvx2: return CompressRunsAvx2(out, in, count);
#endif
    default: break;
  }
  return CompressRunsWith<PortableScan>(out, in, count);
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
