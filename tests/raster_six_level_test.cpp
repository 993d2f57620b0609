// Six-level dot packing: lines worked out by hand byte for byte, the
// placement of one byte into the group accumulators, and random lines of
// every phase and length, with out-of-range levels, against a
// pixel-by-pixel reference.  The input sits in an exact-size heap block
// whose first byte (and the group's bytes before it) are poisoned under
// AddressSanitizer, so that reading in[0], anything before it or anything
// after in[count - 1] fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "reader/levels.h"
#include "support/raster_reference.h"

#if defined(__SANITIZE_ADDRESS__)
#define RASTEROUT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RASTEROUT_TEST_ASAN 1
#endif
#endif
#if defined(RASTEROUT_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace rasterout {
namespace {

// The documented cases run on the fastest path here; raster_paths_test
// shows that every other path gives the same bytes.
const CodePath kPath = FastestCodePath();

using Bytes = std::vector<std::uint8_t>;
using testing::HexBytes;
using testing::ReferencePackSixLevel;

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaryBytes = 8;

// The line bytes in[0..count) in a heap block of exactly 7 + count bytes:
// in[0] is the last byte of the block's first 8-byte granule, which is
// poisoned with the 7 bytes before it.  in[0] also holds a value that
// differs from the first edge byte, so that reading it shows in the result
// even without AddressSanitizer.
class GuardedLine {
 public:
  GuardedLine(const Bytes &bytes, std::uint8_t edgeFirst) : block_(7 + bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), block_.begin() + 7);
    block_[7] = static_cast<std::uint8_t>(edgeFirst ^ 0x99);
    for (std::size_t i = 0; i < 7; ++i) block_[i] = 0x77;
#if defined(RASTEROUT_TEST_ASAN)
    ASAN_POISON_MEMORY_REGION(block_.data(), 8);
#endif
  }
  ~GuardedLine() {
#if defined(RASTEROUT_TEST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(block_.data(), 8);
#endif
  }
  GuardedLine(const GuardedLine &) = delete;
  GuardedLine &operator=(const GuardedLine &) = delete;
  const std::uint8_t *in() const { return block_.data() + 7; }

 private:
  Bytes block_;
};

// Packs with the output in a buffer of PackSixLevelBound bytes and
// canaries; checks that nothing past the result was written and returns
// the bytes written.
Bytes Pack(const Bytes &line, EdgeBytes edges, std::int16_t firstByteIndex) {
  const auto count = static_cast<std::int16_t>(line.size());
  const GuardedLine guarded(line, edges.first);
  const auto bound = static_cast<std::size_t>(PackSixLevelBound(count, firstByteIndex));
  Bytes out(bound + kCanaryBytes, kCanary);
  const std::int16_t written =
      PackSixLevelLineOn(kPath, out.data(), guarded.in(), count, &edges, firstByteIndex);
  EXPECT_GE(written, 0);
  EXPECT_LE(static_cast<std::size_t>(written), bound);
  const std::size_t used = written < 0 ? 0 : static_cast<std::size_t>(written);
  for (std::size_t i = used; i < out.size(); ++i)
    EXPECT_EQ(out[i], kCanary) << "written past the result at " << i;
  out.resize(used);
  return out;
}

TEST(PackSixLevelLine, DocumentedCases) {
  struct Row {
    std::string name;
    const char *line;
    std::uint8_t first, last;
    std::int16_t firstByteIndex;
    const char *out;
  };
  const std::vector<Row> rows = {
      {"one whole group", "12 34 50", 0x12, 0x00, 0, "2F CF"},
      {"all level 5", "55 55 55", 0x55, 0x00, 0, "FA FA"},
      {"phase 1", "01 23", 0x01, 0x00, 4, "00 2F"},
      {"phase 2, one byte", "45", 0x45, 0x00, 5, "00 65"},
      {"phase 2, two-byte end", "45 23 13", 0x45, 0x10, 8, "00 65 53"},
      {"ends inside the first group", "10", 0x10, 0x00, 0, "09 00"},
      {"blank inside the first group", "00", 0x00, 0x00, 0, ""},
      {"blank, fills the first group", "00", 0x00, 0x00, 2, "00 00"},
      {"first edge stands for in[0]", "33 44", 0x03, 0x00, 0, "61 89"},
      {"one-byte end", "12 34 50 30", 0x12, 0x00, 0, "2F CF 80"},
      {"two-byte end, second byte 0", "12 34 50 30 20", 0x12, 0x00, 0, "2F CF 82"},
      {"two-byte end", "12 34 50 30 23", 0x12, 0x00, 0, "2F CF 82 80"},
      {"masked last byte, whole group", "12 34 50 01 23 45", 0x12, 0x40, 0, "2F CF 05 C3"},
      {"unmasked last byte, whole group", "12 34 50 01 23 45", 0x12, 0x00, 0, "2F CF 05 E5"},
      {"masked last byte, phase 1", "01 23 45", 0x01, 0x40, 7, "00 2F 89"},
      {"masked last byte, two-byte end", "12 34 50 01 23 45 35 24", 0x12, 0x20, 0, "2F CF 05 E5 C8"},
      {"low nibble out of range", "12 36 45", 0x12, 0x00, 0, "0F 65"},
      {"high nibble out of range, third byte", "12 34 65", 0x12, 0x00, 0, "00 89"},
      {"high nibble out of range, first byte", "72 12 34", 0x72, 0x00, 0, "01 73"},
      {"one-byte end out of range", "12 34 50 37", 0x12, 0x00, 0, "2F CF 00"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Pack(HexBytes(row.line), EdgeBytes{row.first, row.last}, row.firstByteIndex),
              HexBytes(row.out));
  }
}

TEST(PackSixLevelLine, OutsideItsRangeWritesNothing) {
  const Bytes line = HexBytes("12 34 50");
  const EdgeBytes edges{0x12, 0x00};
  std::uint8_t out[4] = {kCanary, kCanary, kCanary, kCanary};
  EXPECT_EQ(PackSixLevelLineOn(kPath, out, line.data(), 0, &edges, 0), 0);
  EXPECT_EQ(PackSixLevelLineOn(kPath, out, line.data(), -3, &edges, 0), 0);
  EXPECT_EQ(PackSixLevelLineOn(kPath, out, line.data(), 3, &edges, -1), 0);
  EXPECT_EQ(out[0], kCanary);
}

// Each placement replaces exactly the bits of its two pixels; an
// out-of-range byte clears one output byte's gatherings and places nothing.
TEST(PlaceSixLevelByte, ReplacesOnlyTheBitsOfItsPixels) {
  struct Row {
    std::string name;
    std::uint8_t before;  // all four accumulators
    std::uint8_t x;
    std::int16_t position;
    GroupAccumulators after;
  };
  // 0x12: levels 1 and 2 (high parts 0, digits 1 and 2).
  // 0x45: levels 4 and 5 (high parts 1, digits 1 and 2).
  const std::vector<Row> rows = {
      {"p0 p1 into ones", 0xFF, 0x12, 1, {0x3F, 0xFF, 0xDB, 0xFF}},
      {"p2 p3 into ones", 0xFF, 0x12, 2, {0xDF, 0x7F, 0xFD, 0xEF}},
      {"p4 p5 into ones", 0xFF, 0x12, 3, {0xFF, 0x9F, 0xFF, 0xF6}},
      {"p0 p1 into zeros", 0x00, 0x45, 1, {0xC0, 0x00, 0x18, 0x00}},
      {"p2 p3 into zeros", 0x00, 0x45, 2, {0x20, 0x80, 0x01, 0x20}},
      {"p4 p5 into zeros", 0x00, 0x45, 3, {0x00, 0x60, 0x00, 0x06}},
      {"high nibble 6 clears byte 0", 0xFF, 0x62, 3, {0x00, 0xFF, 0x00, 0xFF}},
      {"high nibble F wins over low F", 0xFF, 0xFF, 1, {0x00, 0xFF, 0x00, 0xFF}},
      {"low nibble 6 clears byte 1", 0xFF, 0x26, 1, {0xFF, 0x00, 0xFF, 0x00}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    GroupAccumulators acc{row.before, row.before, row.before, row.before};
    PlaceSixLevelByte(acc, row.x, row.position);
    EXPECT_EQ(acc.bits0, row.after.bits0);
    EXPECT_EQ(acc.bits1, row.after.bits1);
    EXPECT_EQ(acc.digits0, row.after.digits0);
    EXPECT_EQ(acc.digits1, row.after.digits1);
  }
}

// A random line byte: mostly levels 0..5 in both nibbles, some blank,
// some with an out-of-range nibble.
std::uint8_t RandomLineByte(std::mt19937 &random, int outOfRangePercent) {
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const int roll = uniform(0, 99);
  if (roll < outOfRangePercent) return static_cast<std::uint8_t>(uniform(0, 255));
  if (roll < outOfRangePercent + 15) return 0;
  return static_cast<std::uint8_t>(uniform(0, 5) << 4 | uniform(0, 5));
}

TEST(PackSixLevelLine, RandomLinesMatchThePixelReference) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  // Every phase with every line length up to 40 (every end case after
  // every first group), many times over, then some long lines.
  std::vector<int> counts;
  for (int repeat = 0; repeat < 60; ++repeat)
    for (int count = 1; count <= 40; ++count) counts.push_back(count);
  for (int i = 0; i < 200; ++i) counts.push_back(uniform(41, 16384));

  for (std::size_t trial = 0; trial < counts.size(); ++trial) {
    const int count = counts[trial];
    const int firstByteIndex = uniform(0, 3) == 0 ? static_cast<int>(trial % 3) : uniform(0, 16000);
    const int outOfRange = uniform(0, 2) == 0 ? 0 : uniform(1, 30);
    Bytes line(static_cast<std::size_t>(count));
    for (std::uint8_t &byte : line) byte = RandomLineByte(random, outOfRange);
    // Edge bytes as trimming leaves them (a masked copy of the end bytes),
    // or arbitrary.
    EdgeBytes edges{RandomLineByte(random, outOfRange), 0};
    if (count >= 2 && uniform(0, 1) == 0) edges.last = RandomLineByte(random, outOfRange);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": count " + std::to_string(count) + ", firstByteIndex " +
                 std::to_string(firstByteIndex) + ", edges " + std::to_string(edges.first) + " " +
                 std::to_string(edges.last));

    const Bytes expected = ReferencePackSixLevel(line.data(), count, edges.first, edges.last, firstByteIndex);
    EXPECT_EQ(Pack(line, edges, static_cast<std::int16_t>(firstByteIndex)), expected);
    if (::testing::Test::HasFailure()) return;
  }
}

// With every level in range, a packed line decodes back to the levels of
// the line from the first group's start to its end, the edge bytes in
// place of the end bytes: an independent check on the reference itself.
TEST(PackSixLevelLine, InRangeLinesUnpackToTheirLevels) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  for (int trial = 0; trial < 3000; ++trial) {
    const int count = uniform(1, 60);
    const int phase = uniform(0, 2);
    Bytes line(static_cast<std::size_t>(count));
    for (std::uint8_t &byte : line) byte = RandomLineByte(random, 0);
    EdgeBytes edges{RandomLineByte(random, 0), 0};
    if (count >= 2 && uniform(0, 1) == 0) edges.last = RandomLineByte(random, 0);
    SCOPED_TRACE("trial " + std::to_string(trial));

    // The bytes the packed groups stand for.
    Bytes bytes(static_cast<std::size_t>(phase), 0);
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes[static_cast<std::size_t>(phase)] = edges.first;
    if (count >= 2 && edges.last != 0) bytes.back() = edges.last;

    const Bytes packed = Pack(line, edges, static_cast<std::int16_t>(phase + 3 * uniform(0, 5)));
    // Unpack every output byte into three levels; bytes not written stand
    // for pixels that are all 0.
    for (const std::uint8_t byte : packed) ASSERT_LE(byte & 0x1F, 26);
    Bytes levels;
    reader::LineLevels(packed, reader::PlaneFacts{4, 6, true, 'C'}, levels);
    Bytes pixels;
    for (const std::uint8_t byte : bytes) {
      pixels.push_back(static_cast<std::uint8_t>(byte >> 4));
      pixels.push_back(static_cast<std::uint8_t>(byte & 0x0F));
    }
    ASSERT_LE(levels.size(), (pixels.size() + 5) / 6 * 6) << "more groups than the line has";
    levels.resize(std::max(levels.size(), pixels.size()), 0);
    pixels.resize(levels.size(), 0);
    EXPECT_EQ(levels, pixels);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace rasterout
