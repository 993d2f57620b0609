// Every code path of the encoders against the plain one: random and
// adversarial lines at every phase, length and alignment, each path that
// this machine runs.  The input sits at the very end of a heap block, so
// that under AddressSanitizer a read past the line's last byte fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/raster_reference.h"

namespace rasterout {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaryBytes = 16;

const char *PathName(CodePath path) {
  switch (path) {
    case CodePath::kPlain: return "plain";
    case CodePath::kPortable: return "portable";
    case CodePath::kSse2: return "sse2";
    case CodePath::kSsse3: return "ssse3";
    case CodePath::kAvx2: return "avx2";
  }
  return "?";
}

// The fast paths this machine runs (the plain one is the reference).
std::vector<CodePath> FastPaths() {
  std::vector<CodePath> paths;
  for (const CodePath path : {CodePath::kPortable, CodePath::kSse2, CodePath::kSsse3, CodePath::kAvx2})
    if (CodePathRuns(path)) paths.push_back(path);
  return paths;
}

TEST(CodePaths, PlainAndPortableRunEverywhereAndTheFastestRuns) {
  EXPECT_TRUE(CodePathRuns(CodePath::kPlain));
  EXPECT_TRUE(CodePathRuns(CodePath::kPortable));
  EXPECT_TRUE(CodePathRuns(FastestCodePath()));
#if defined(__x86_64__)
  EXPECT_TRUE(CodePathRuns(CodePath::kSse2));
  EXPECT_NE(FastestCodePath(), CodePath::kPortable);
#endif
}

// `bytes` placed `offset` bytes into a heap block that ends with them.
class LineAtBlockEnd {
 public:
  LineAtBlockEnd(const Bytes &bytes, std::size_t offset) : block_(offset + bytes.size(), 0x5A) {
    std::copy(bytes.begin(), bytes.end(), block_.begin() + static_cast<std::ptrdiff_t>(offset));
    offset_ = offset;
  }
  const std::uint8_t *data() const { return block_.data() + offset_; }

 private:
  Bytes block_;
  std::size_t offset_;
};

// ---- Trimming ----------------------------------------------------------------

struct Trimmed {
  std::int16_t status, start, count;
  EdgeBytes edges;
  bool operator==(const Trimmed &o) const {
    return status == o.status && start == o.start && count == o.count && edges.first == o.edges.first &&
           edges.last == o.edges.last;
  }
};
std::ostream &operator<<(std::ostream &os, const Trimmed &t) {
  return os << "status " << t.status << " start " << t.start << " count " << t.count << " edges "
            << int{t.edges.first} << "/" << int{t.edges.last};
}

Trimmed TrimOn(CodePath path, const std::uint8_t *line, std::int16_t bits, int start, int count) {
  Trimmed t{0, static_cast<std::int16_t>(start), static_cast<std::int16_t>(count), {0, 0}};
  t.status = TrimLineToBytesOn(path, line, bits, &t.start, &t.count, &t.edges);
  return t;
}

// Lines blank but for at most two inked bytes, at every pair of positions
// around the scans' block sizes, and the range cut anywhere: the scans
// must stop at the same byte on every path, and read nothing outside the
// line (it ends its heap block).
TEST(TrimPaths, EqualThePlainPathWhereverTheInkIs) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (const std::size_t length : {1u, 7u, 16u, 31u, 64u, 65u, 127u, 128u, 129u, 300u, 1238u}) {
      for (int trial = 0; trial < 300; ++trial) {
        Bytes line(length, 0);
        const int inks = static_cast<int>(random() % 3);
        for (int k = 0; k < inks; ++k)
          line[random() % length] = static_cast<std::uint8_t>(1u << (random() % 8));
        const auto bits = static_cast<std::int16_t>(1 << (random() % 4));
        const int pixels = static_cast<int>(length) * 8 / bits;
        const int start = random() % 4 == 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(pixels));
        const int count = random() % 4 == 0
                              ? pixels - start
                              : static_cast<int>(random() % static_cast<unsigned>(pixels - start + 1));
        const LineAtBlockEnd in(line, random() % 32);
        SCOPED_TRACE("length " + std::to_string(length) + ", bits " + std::to_string(bits) + ", range " +
                     std::to_string(start) + "+" + std::to_string(count));
        const Trimmed plain = TrimOn(CodePath::kPlain, in.data(), bits, start, count);
        ASSERT_EQ(TrimOn(path, in.data(), bits, start, count), plain);
        const testing::ReferenceSpan span = testing::ReferenceInkedSpan(line, bits, start, count);
        ASSERT_EQ(plain.edges.first != 0, span.inked);
        if (span.inked) {
          ASSERT_EQ(plain.start, span.first / (8 / bits));
        }
      }
    }
  }
}

// ---- Six-level packing ---------------------------------------------------------

// A 4-bit line of levels 0 to 5, with a level of 6 to 15 in a nibble at
// the rate of `badPerMille`.
Bytes SixLevelLine(std::mt19937 &random, std::size_t bytes, int badPerMille) {
  Bytes line(bytes);
  auto nibble = [&] {
    const bool bad = static_cast<int>(random() % 1000) < badPerMille;
    return static_cast<int>(bad ? 6 + random() % 10 : random() % 6);
  };
  for (std::uint8_t &byte : line) byte = static_cast<std::uint8_t>(nibble() << 4 | nibble());
  return line;
}

Bytes PackOn(CodePath path, const Bytes &line, std::size_t offset, EdgeBytes edges,
             std::int16_t firstByteIndex) {
  const LineAtBlockEnd in(line, offset);
  const auto count = static_cast<std::int16_t>(line.size());
  const auto bound = static_cast<std::size_t>(PackSixLevelBound(count, firstByteIndex));
  Bytes out(bound + kCanaryBytes, kCanary);
  const std::int16_t written = PackSixLevelLineOn(path, out.data(), in.data(), count, &edges, firstByteIndex);
  EXPECT_GE(written, 0);
  EXPECT_LE(static_cast<std::size_t>(written), bound);
  for (std::size_t i = written < 0 ? 0 : static_cast<std::size_t>(written); i < out.size(); ++i)
    EXPECT_EQ(out[i], kCanary) << "written past the result at " << i;
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

// Lengths 1 to 100 and around the vector blocks' multiples, every phase,
// eight alignments, levels in range and with bad nibbles rare and common;
// long lines too.
TEST(SixLevelPaths, EqualThePlainPathOnRandomLines) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 100; ++n) lengths.push_back(n);
  for (const std::size_t n : {125u, 126u, 127u, 128u, 129u, 255u, 256u, 257u, 4950u, 16384u})
    lengths.push_back(n);

  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (const std::size_t length : lengths) {
      for (const int bad : {0, 2, 100}) {
        for (const int first : {0, 1, 2, 3, 4, 5, 301}) {
          const auto firstByteIndex = static_cast<std::int16_t>(first);
          const Bytes line = SixLevelLine(random, length, bad);
          const std::size_t offset = random() % 8;
          // The edges as trimming leaves them: masked copies of the ends, or a
          // last edge of 0 when the span ends on a byte boundary.
          const EdgeBytes edges{
              static_cast<std::uint8_t>(line.front() & (random() % 2 ? 0x0F : 0xFF)),
              static_cast<std::uint8_t>(length > 1 && random() % 2 ? line.back() & 0xF0 : 0)};
          SCOPED_TRACE("length " + std::to_string(length) + ", first byte " + std::to_string(firstByteIndex) +
                       ", bad per mille " + std::to_string(bad) + ", offset " + std::to_string(offset));
          const Bytes plain = PackOn(CodePath::kPlain, line, offset, edges, firstByteIndex);
          ASSERT_EQ(PackOn(path, line, offset, edges, firstByteIndex), plain);
          ASSERT_EQ(plain, testing::ReferencePackSixLevel(line.data(), static_cast<int>(length), edges.first,
                                                          edges.last, firstByteIndex));
        }
      }
    }
  }
}

// One bad nibble at every position of a line that spans several vector
// blocks: only the groups its block holds may take the plain way, and the
// group with the bad nibble must clear what the packing rules say.
TEST(SixLevelPaths, EqualThePlainPathWithOneBadLevelAnywhere) {
  std::mt19937 random(7);
  const Bytes clean = SixLevelLine(random, 100, 0);
  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (std::size_t at = 1; at < clean.size(); ++at) {
      for (const int badByte : {0x6F, 0xF0, 0x36, 0x93}) {
        const auto bad = static_cast<std::uint8_t>(badByte);
        Bytes line = clean;
        line[at] = bad;
        SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(bad));
        const EdgeBytes edges{line.front(), 0};
        ASSERT_EQ(PackOn(path, line, 0, edges, 0), PackOn(CodePath::kPlain, line, 0, edges, 0));
      }
    }
  }
}

// ---- PackBits ----------------------------------------------------------------

Bytes CompressOn(CodePath path, const Bytes &in, std::size_t offset) {
  const LineAtBlockEnd line(in, offset);
  const auto bound = static_cast<std::size_t>(CompressRunsBound(static_cast<std::int32_t>(in.size())));
  Bytes out(bound + kCanaryBytes, kCanary);
  const std::int16_t written =
      CompressRunsOn(path, out.data(), line.data(), static_cast<std::int16_t>(in.size()));
  EXPECT_GE(written, 0);
  EXPECT_LE(static_cast<std::size_t>(written), bound);
  for (std::size_t i = bound; i < out.size(); ++i)
    EXPECT_EQ(out[i], kCanary) << "written past the bound at " << i;
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

// A line of pieces that meet the record rules at their edges: stretches of
// singles and pairs of 120 to 130 bytes (a pair arriving as a literal record
// holds 124 to 128 bytes), runs of 2 to 4 and around 128 and 256 bytes, and
// error-diffusion-like stretches from a small alphabet, and stretches of pairs
// after a longer run.
Bytes AdversarialLine(std::mt19937 &random, std::size_t target) {
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  Bytes in;
  auto push = [&](int value) { in.push_back(static_cast<std::uint8_t>(value)); };
  auto fresh = [&] {  // a byte unlike the one before
    return in.empty() ? uniform(0, 255) : (in.back() + uniform(1, 255)) & 0xFF;
  };
  while (in.size() < target) {
    switch (uniform(0, 5)) {
      case 0: {  // singles and pairs, then a pair or a triple at the record's edge
        const int stretch = uniform(120, 130);
        while (static_cast<int>(in.size() % 1024) < stretch && in.size() < target) {
          const int value = fresh();
          push(value);
          if (uniform(0, 5) == 0) push(value);
        }
        const int value = fresh();
        for (int k = uniform(2, 3); k > 0; --k) push(value);
        break;
      }
      case 1: {  // a run near a record boundary
        const int value = fresh();
        for (int k = uniform(0, 1) ? uniform(125, 131) : uniform(254, 259); k > 0; --k) push(value);
        break;
      }
      case 2: {  // a short run
        const int value = fresh();
        for (int k = uniform(1, 4); k > 0; --k) push(value);
        break;
      }
      case 4: {  // a run of three, then a stretch of pairs (repeat records) up to
                 // past a block's width, then singles and pairs
        const int value = fresh();
        for (int k = 0; k < 3; ++k) push(value);
        for (int k = uniform(1, 40); k > 0; --k) {
          const int pair = fresh();
          push(pair);
          push(pair);
        }
        for (int k = uniform(0, 40); k > 0; --k) {
          const int single = fresh();
          push(single);
          if (uniform(0, 3) == 0) push(single);
        }
        break;
      }
      default:  // chance runs from a small alphabet, as error diffusion gives
        for (int k = uniform(1, 64); k > 0; --k) push(uniform(0, 2) * 0x11);
        break;
    }
  }
  in.resize(target);
  return in;
}

// Every length from 0 to 300 at several alignments, then random lengths
// up to a 4-bit plane line's, each path against the plain encoder and
// through the decoder.
TEST(PackBitsPaths, EqualThePlainPathOnAdversarialLines) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (int k = 0; k < 200; ++k) lengths.push_back(random() % 16500);
  lengths.push_back(32767);

  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (const std::size_t length : lengths) {
      const Bytes in = AdversarialLine(random, length);
      const std::size_t offset = random() % 32;
      SCOPED_TRACE("length " + std::to_string(length) + ", offset " + std::to_string(offset));
      const Bytes plain = CompressOn(CodePath::kPlain, in, offset);
      ASSERT_EQ(CompressOn(path, in, offset), plain);
      ASSERT_EQ(testing::DecodePackBits(plain), in);
    }
  }
}

// A literal record that reaches 120 to 128 bytes and is then met by a pair,
// a triple or a single, with the line ending anywhere after it: the block
// copy must hand over to the run-by-run rules at the same byte.
TEST(PackBitsPaths, EqualThePlainPathAtTheLiteralRecordsEdge) {
  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (int singles = 110; singles <= 130; ++singles) {
      for (int run = 1; run <= 4; ++run) {
        for (int tail = 0; tail <= 40; ++tail) {
          Bytes in;
          for (int k = 0; k < singles; ++k)
            in.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? 0x10 + k : 0x90 + k));
          in.insert(in.end(), static_cast<std::size_t>(run), 0xEE);
          for (int k = 0; k < tail; ++k)
            in.push_back(static_cast<std::uint8_t>(k % 3 == 0 ? 0x01 : 0x02 + k));
          SCOPED_TRACE("singles " + std::to_string(singles) + ", run " + std::to_string(run) + ", tail " +
                       std::to_string(tail));
          ASSERT_EQ(CompressOn(path, in, 0), CompressOn(CodePath::kPlain, in, 0));
        }
      }
    }
  }
}

// Literals of every length a window holds between two runs of three or
// more, after leading pairs or none, starting anywhere in a window, the
// runs short or reaching past a window: the fast paths copy literals in
// blocks and let that copy place the value byte of the run that follows.
TEST(PackBitsPaths, EqualThePlainPathForLiteralsBetweenRuns) {
  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (int shift = 0; shift < 64; ++shift) {
      for (int pairs = 0; pairs <= 2; ++pairs) {
        for (int literal = 0; literal <= 64; ++literal) {
          for (const int run : {3, 4, 40}) {
            Bytes in;
            for (int k = 0; k < shift; ++k) in.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? 0x11 : 0x22));
            in.insert(in.end(), static_cast<std::size_t>(run), 0xAA);
            for (int k = 0; k < pairs; ++k) in.insert(in.end(), 2, static_cast<std::uint8_t>(0x50 + k));
            for (int k = 0; k < literal; ++k)
              in.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? 0x33 : 0x44));
            in.insert(in.end(), static_cast<std::size_t>(run), 0xBB);
            for (int k = 0; k < 200; ++k) in.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? 0x11 : 0x22));
            SCOPED_TRACE("shift " + std::to_string(shift) + ", pairs " + std::to_string(pairs) +
                         ", literal " + std::to_string(literal) + ", run " + std::to_string(run));
            ASSERT_EQ(CompressOn(path, in, 0), CompressOn(CodePath::kPlain, in, 0));
          }
        }
      }
    }
  }
}

// Lines whose last two windows are busy (singles, pairs and short runs)
// and which end in a single, a pair or a run of three or more, at every
// length around two windows and at three phases of the pattern: the fast
// paths read a line's end from a copy padded past it, and the run at the
// end must end where the line does.  A blank start leaves the output the
// room that the block writes near the end want.
TEST(PackBitsPaths, EqualThePlainPathWhereBusyLinesEnd) {
  constexpr std::uint8_t kBusy[] = {0x10, 0x21, 0x21, 0x32, 0x32, 0x32, 0x43, 0x54, 0x54, 0x54, 0x54, 0x65};
  for (const CodePath path : FastPaths()) {
    SCOPED_TRACE(PathName(path));
    for (std::size_t busy = 100; busy <= 300; ++busy) {
      for (std::size_t phase = 0; phase < std::size(kBusy); phase += 5) {
        for (const std::size_t endRun : {1u, 2u, 3u, 5u, 70u}) {
          Bytes in(300, 0x00);
          for (std::size_t k = 0; in.size() + endRun < 300 + busy; ++k)
            in.push_back(kBusy[(k + phase) % std::size(kBusy)]);
          in.insert(in.end(), endRun, 0x77);  // a value the pattern does not hold
          SCOPED_TRACE("length " + std::to_string(in.size()) + ", phase " + std::to_string(phase) +
                       ", end run " + std::to_string(endRun));
          ASSERT_EQ(CompressOn(path, in, 0), CompressOn(CodePath::kPlain, in, 0));
        }
      }
    }
  }
}

}  // namespace
}  // namespace rasterout
