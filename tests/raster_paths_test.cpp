// Every code path of the encoders against the plain one: random and
// adversarial lines at every phase, length and alignment, each path that
// this machine runs.  The input sits at the very end of a heap block, so
// that under AddressSanitizer a read past the line's last byte fails.
#include <gtest/gtest.h>

#include <cstdint>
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
  const std::int16_t written =
      PackSixLevelLineOn(path, out.data(), in.data(), count, nullptr, &edges, firstByteIndex);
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

}  // namespace
}  // namespace rasterout
