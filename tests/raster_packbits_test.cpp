// PackBits compression: the documented records byte for byte, the simple
// byte-at-a-time encoder as the reference for the word-at-a-time one,
// round trips through a plain decoder, and the output bound with canary
// bytes behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/raster_reference.h"

namespace rasterout {
namespace {

// The documented cases run on the fastest path here; raster_paths_test
// shows that every other path gives the same bytes.
const CodePath kPath = FastestCodePath();

using Bytes = std::vector<std::uint8_t>;
using testing::DecodePackBits;
using testing::HexBytes;
using testing::PackBitsHeaders;
using testing::ReferenceCompressRuns;

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaryBytes = 16;

Bytes Repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }

Bytes Series(int from, int to) {
  Bytes bytes;
  for (int v = from; v <= to; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes &piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// Compresses `in` into a buffer of exactly CompressRunsBound bytes followed
// by canaries, checks the canaries and the bound, and returns the output.
Bytes Compress(const Bytes &in) {
  const std::size_t bound = static_cast<std::size_t>(CompressRunsBound(static_cast<std::int32_t>(in.size())));
  Bytes buffer(bound + kCanaryBytes, kCanary);
  const std::int16_t written =
      CompressRunsOn(kPath, buffer.data(), in.data(), static_cast<std::int16_t>(in.size()));
  EXPECT_GE(written, 0);
  EXPECT_LE(static_cast<std::size_t>(written), bound);
  for (std::size_t i = bound; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], kCanary) << "written past the bound at " << i;
  buffer.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return buffer;
}

// Checks everything one compression must satisfy: the simple encoder's
// bytes, the decoded input, and no 80 header.
void ExpectFaithful(const Bytes &in) {
  const Bytes out = Compress(in);
  EXPECT_EQ(out, ReferenceCompressRuns(in));
  EXPECT_EQ(DecodePackBits(out), in);
  for (const std::uint8_t header : PackBitsHeaders(out)) EXPECT_NE(header, 0x80);
}

TEST(CompressRuns, DocumentedCases) {
  struct Row {
    std::string name;
    Bytes in;
    Bytes out;
  };
  const std::vector<Row> rows = {
      {"run of three", HexBytes("00 00 00"), HexBytes("FE 00")},
      {"three singles", HexBytes("01 02 03"), HexBytes("02 01 02 03")},
      {"one byte", HexBytes("09"), HexBytes("00 09")},
      {"pair alone", HexBytes("09 09"), HexBytes("FF 09")},
      {"pair then single", HexBytes("01 01 02"), HexBytes("FF 01 00 02")},
      {"pair folded at the end", HexBytes("01 02 02"), HexBytes("02 01 02 02")},
      {"pair folded inside", HexBytes("01 02 02 03"), HexBytes("03 01 02 02 03")},
      {"triple closes literal", HexBytes("01 02 02 02"), HexBytes("00 01 FE 02")},
      {"triple between singles", HexBytes("09 07 07 07 08"), HexBytes("00 09 FE 07 00 08")},
      {"three pairs", HexBytes("03 03 04 04 05 05"), HexBytes("FF 03 FF 04 FF 05")},
      {"pairs after single", HexBytes("09 03 03 04 04 05 05"), HexBytes("06 09 03 03 04 04 05 05")},
      {"run 129", Repeat(0x05, 129), HexBytes("81 05 00 05")},
      {"run 130", Repeat(0x05, 130), HexBytes("81 05 FF 05")},
      {"run 256", Repeat(0x07, 256), HexBytes("81 07 81 07")},
      {"run 257", Repeat(0x07, 257), HexBytes("81 07 81 07 00 07")},
      {"pair folded at 125", Join({Series(0x00, 0x7C), HexBytes("EE EE 01")}),
       Join({HexBytes("7F"), Series(0x00, 0x7C), HexBytes("EE EE 01")})},
      {"pair at 126 opens a record", Join({Series(0x00, 0x7D), HexBytes("EE EE 01")}),
       Join({HexBytes("7D"), Series(0x00, 0x7D), HexBytes("02 EE EE 01")})},
      {"pair at 127 opens a record", Join({Series(0x00, 0x7E), HexBytes("EE EE 01")}),
       Join({HexBytes("7E"), Series(0x00, 0x7E), HexBytes("02 EE EE 01")})},
      {"pair after full literal", Join({Series(0x00, 0x7F), HexBytes("01 01")}),
       Join({HexBytes("7F"), Series(0x00, 0x7F), HexBytes("FF 01")})},
      {"literal of 130", Series(0x00, 0x81),
       Join({HexBytes("7F"), Series(0x00, 0x7F), HexBytes("01 80 81")})},
      {"empty", Bytes{}, Bytes{}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Compress(row.in), row.out);
  }
}

TEST(CompressZeros, DocumentedCases) {
  struct Row {
    std::int16_t count;
    Bytes out;
  };
  const std::vector<Row> rows = {
      {1, HexBytes("00 00")},
      {2, HexBytes("FF 00")},
      {3, HexBytes("FE 00")},
      {128, HexBytes("81 00")},
      {129, HexBytes("81 00 00 00")},
      {130, HexBytes("81 00 FF 00")},
      {256, HexBytes("81 00 81 00")},
      {257, HexBytes("81 00 81 00 00 00")},
      {300, HexBytes("81 00 81 00 D5 00")},
      // No records for no bytes: a header for a zero count would be a
      // literal record whose byte is missing.
      {0, Bytes{}},
      {-5, Bytes{}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    Bytes buffer(row.out.size() + kCanaryBytes, kCanary);
    const std::int16_t written = CompressZeros(buffer.data(), row.count);
    ASSERT_EQ(written, static_cast<std::int16_t>(row.out.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + written), row.out);
    EXPECT_EQ(Bytes(buffer.begin() + written, buffer.end()), Bytes(kCanaryBytes, kCanary));
  }
}

TEST(CompressRuns, NegativeCountWritesNothing) {
  std::uint8_t out[4] = {kCanary, kCanary, kCanary, kCanary};
  const std::uint8_t in[1] = {0x11};
  EXPECT_EQ(CompressRunsOn(kPath, out, in, -1), 0);
  EXPECT_EQ(out[0], kCanary);
}

// Every run length from 1 to 300 after every state of the open literal
// record that matters: none, short, and holding 120 to 128 bytes (where a
// pair is folded in, opens a record of its own, or meets a closed record).
TEST(CompressRuns, RunsOfEveryLengthAfterEveryLiteralLength) {
  std::vector<int> literalLengths = {0, 1, 2, 60};
  for (int n = 120; n <= 129; ++n) literalLengths.push_back(n);
  for (const int literal : literalLengths) {
    for (int run = 1; run <= 300; ++run) {
      SCOPED_TRACE("literal " + std::to_string(literal) + ", run " + std::to_string(run));
      // Distinct neighbours: the series never repeats a byte, and neither
      // the run's byte (EE) nor the tail (01 02) meets its neighbour.
      const Bytes in = Join(
          {Series(0x10, 0x10 + literal - 1), Repeat(0xEE, static_cast<std::size_t>(run)), HexBytes("01 02")});
      ExpectFaithful(in);
    }
  }
}

// Random lines built from pieces that stress the record boundaries: runs
// around 128 and 256, pairs, and literal stretches of 120 to 128 bytes.
TEST(CompressRuns, RandomLinesMatchTheReferenceAndRoundTrip) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  for (int trial = 0; trial < 5000; ++trial) {
    Bytes in;
    const std::size_t target = static_cast<std::size_t>(uniform(0, trial % 50 == 0 ? 16384 : 1200));
    const int alphabet = uniform(2, 256);  // small alphabets make chance runs
    while (in.size() < target) {
      const auto value = static_cast<std::uint8_t>(uniform(0, alphabet - 1));
      switch (uniform(0, 5)) {
        case 0:  // a run near a record boundary
          in.insert(in.end(), static_cast<std::size_t>(uniform(0, 1) ? uniform(125, 131) : uniform(254, 259)),
                    value);
          break;
        case 1:  // a short run
          in.insert(in.end(), static_cast<std::size_t>(uniform(1, 4)), value);
          break;
        case 2:  // a literal stretch of 120 to 128 bytes, then a pair
          for (int i = uniform(120, 128); i > 0; --i) {
            std::uint8_t next = static_cast<std::uint8_t>(uniform(0, 255));
            if (!in.empty() && next == in.back()) next = static_cast<std::uint8_t>(next + 1);
            in.push_back(next);
          }
          in.insert(in.end(), 2, static_cast<std::uint8_t>(in.back() + 1));
          break;
        default:  // single random bytes
          for (int i = uniform(1, 40); i > 0; --i)
            in.push_back(static_cast<std::uint8_t>(uniform(0, alphabet - 1)));
          break;
      }
    }
    in.resize(target);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(in.size()) + " bytes");
    ExpectFaithful(in);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(CompressRuns, LongestInputs) {
  // The longest count, all one run: 255 full repeat records and one of 127.
  const Bytes solid = Repeat(0x00, 32767);
  const Bytes out = Compress(solid);
  ASSERT_EQ(out.size(), 512u);
  EXPECT_EQ(DecodePackBits(out), solid);
  // A full-width 4-bit plane line of incompressible bytes.
  Bytes busy;
  for (int i = 0; i < 16384; ++i) busy.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 8)));
  ExpectFaithful(busy);
}

// Literal records cut off at 126 bytes by pairs: the costliest input, one
// header per 126 bytes.  The bound must hold it exactly.
TEST(CompressRunsBound, IsReachedByLiteralsCutOffByPairs) {
  // Lengths that do not end one byte into a record (a lone byte there
  // would join the record before it).
  for (const int n : {126, 128, 252, 254, 1000, 8704, 16384}) {
    SCOPED_TRACE("length " + std::to_string(n));
    Bytes in;
    std::uint8_t value = 0;  // each new byte differs from the one before
    auto singles = [&](int k) {
      for (; k > 0; --k) in.push_back(++value);
    };
    singles(126);
    while (static_cast<int>(in.size()) < n) {
      ++value;
      in.insert(in.end(), 2, value);
      singles(124);
    }
    in.resize(static_cast<std::size_t>(n));
    const Bytes out = Compress(in);
    EXPECT_EQ(static_cast<std::int32_t>(out.size()), CompressRunsBound(n));
    EXPECT_EQ(DecodePackBits(out), in);
  }
}

TEST(CompressZeros, RoundTripsAtEveryLengthUpTo1000AndAtRandom) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  std::vector<int> counts;
  for (int n = 1; n <= 1000; ++n) counts.push_back(n);
  for (int i = 0; i < 200; ++i) counts.push_back(std::uniform_int_distribution<int>(1001, 32767)(random));
  counts.push_back(32767);
  for (const int n : counts) {
    SCOPED_TRACE("count " + std::to_string(n));
    const std::size_t bound = static_cast<std::size_t>(CompressZerosBound(n));
    Bytes buffer(bound + kCanaryBytes, kCanary);
    const std::int16_t written = CompressZeros(buffer.data(), static_cast<std::int16_t>(n));
    ASSERT_EQ(static_cast<std::size_t>(written), bound);
    EXPECT_EQ(Bytes(buffer.begin() + written, buffer.end()), Bytes(kCanaryBytes, kCanary));
    buffer.resize(bound);
    EXPECT_EQ(DecodePackBits(buffer), Bytes(static_cast<std::size_t>(n), 0));
    for (const std::uint8_t header : PackBitsHeaders(buffer)) EXPECT_NE(header, 0x80);
  }
}

}  // namespace
}  // namespace rasterout
