// Trimming: the documented spans, the argument checks, and random lines
// of every pixel width against a pixel-by-pixel reference, with the span
// rebuilt from its edge bytes and whole bytes.
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::HexBytes;
using testing::PixelAt;
using testing::ReferenceInkedSpan;
using testing::SetPixel;

struct Trimmed {
  std::int16_t status;
  std::int16_t start;
  std::int16_t count;
  EdgeBytes edges;
};

Trimmed Trim(const Bytes &line, std::int16_t bits, std::int16_t start, std::int16_t count) {
  Trimmed t{0, start, count, EdgeBytes{0xAA, 0xAA}};
  t.status = TrimLineToBytesOn(kPath, line.data(), bits, &t.start, &t.count, &t.edges);
  return t;
}

TEST(Trimming, DocumentedCases) {
  struct Row {
    const char *line;
    std::int16_t bits, start, count;
    std::int16_t spanStart, spanCount;   // FindInkedSpan
    std::int16_t byteStart, wholeBytes;  // TrimLineToBytes
    std::uint8_t first, last;
  };
  const std::vector<Row> rows = {
      {"00 00", 1, 0, 16, 0, 0, 0, 0, 0x00, 0x00},
      {"80 01", 1, 0, 16, 0, 16, 0, 1, 0x80, 0x00},
      {"0F", 4, 1, 1, 1, 1, 0, 0, 0x0F, 0x00},
      {"F0", 4, 1, 1, 1, 0, 0, 0, 0x00, 0x00},
      {"12", 2, 1, 2, 1, 1, 0, 0, 0x10, 0x00},
      {"00 3C 00 00 81", 1, 3, 34, 10, 23, 1, 2, 0x3C, 0x80},
      {"07 FF E0", 1, 0, 24, 5, 14, 0, 1, 0x07, 0xE0},
      {"07 FF E0", 1, 6, 10, 6, 10, 0, 1, 0x03, 0x00},
      {"01 23 45", 4, 1, 4, 1, 4, 0, 1, 0x01, 0x40},
      {"00 00 05", 4, 0, 6, 5, 1, 2, 0, 0x05, 0x00},
      // An empty range: FindInkedSpan keeps start, TrimLineToBytes zeroes it.
      {"FF FF", 1, 5, 0, 5, 0, 0, 0, 0x00, 0x00},
      // Eight bits per pixel: the masks never clear anything, last is 0.
      {"00 07 00 09 00", 8, 0, 5, 1, 3, 1, 2, 0x07, 0x00},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.line) + ", b " + std::to_string(row.bits) + ", range " +
                 std::to_string(row.start) + "+" + std::to_string(row.count));
    const Bytes line = HexBytes(row.line);
    std::int16_t start = row.start, count = row.count;
    ASSERT_EQ(FindInkedSpanOn(kPath, line.data(), row.bits, &start, &count), 0);
    EXPECT_EQ(start, row.spanStart);
    EXPECT_EQ(count, row.spanCount);

    const Trimmed t = Trim(line, row.bits, row.start, row.count);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(t.start, row.byteStart);
    EXPECT_EQ(t.count, row.wholeBytes);
    EXPECT_EQ(t.edges.first, row.first);
    EXPECT_EQ(t.edges.last, row.last);
  }
}

TEST(Trimming, BadArgumentsChangeNothing) {
  const Bytes line(4096, 0xFF);
  struct Row {
    std::string name;
    const std::uint8_t *pixels;
    std::int16_t bits, start, count;
  };
  const std::vector<Row> rows = {
      {"null line", nullptr, 1, 0, 8},
      {"b 0", line.data(), 0, 0, 8},
      {"b 3", line.data(), 3, 0, 8},
      {"b 16", line.data(), 16, 0, 8},
      {"b -1", line.data(), -1, 0, 8},
      {"negative start", line.data(), 1, -1, 8},
      {"negative count", line.data(), 1, 0, -1},
      {"range ends at 32768", line.data(), 1, 32767, 1},
      {"range ends at 32768, from 16384", line.data(), 1, 16384, 16384},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::int16_t start = row.start, count = row.count;
    EXPECT_EQ(FindInkedSpanOn(kPath, row.pixels, row.bits, &start, &count), -1);
    EXPECT_EQ(start, row.start);
    EXPECT_EQ(count, row.count);

    EdgeBytes edges{0xAA, 0xAA};
    EXPECT_EQ(TrimLineToBytesOn(kPath, row.pixels, row.bits, &start, &count, &edges), -1);
    EXPECT_EQ(start, row.start);
    EXPECT_EQ(count, row.count);
    EXPECT_EQ(edges.first, 0);
    EXPECT_EQ(edges.last, 0);
  }

  // Null outputs.
  std::int16_t start = 0, count = 8;
  EdgeBytes edges{0xAA, 0xAA};
  EXPECT_EQ(TrimLineToBytesOn(kPath, line.data(), 1, nullptr, &count, &edges), -1);
  EXPECT_EQ(TrimLineToBytesOn(kPath, line.data(), 1, &start, nullptr, &edges), -1);
  EXPECT_EQ(TrimLineToBytesOn(kPath, line.data(), 1, &start, &count, nullptr), -1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(edges.first, 0xAA) << "edges untouched when start or count is null";
  EXPECT_EQ(FindInkedSpanOn(kPath, line.data(), 1, nullptr, &count), -1);
  EXPECT_EQ(FindInkedSpanOn(kPath, line.data(), 1, &start, nullptr), -1);

  // The longest valid range.
  start = 0;
  count = 32767;
  ASSERT_EQ(FindInkedSpanOn(kPath, line.data(), 1, &start, &count), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 32767);
}

// Random lines: mostly blank with a few inked pixels (so that the blank
// stretches run over many words, ending at every offset), or busy.  The
// line holds exactly the bytes up to the range's end, so that a read past
// the range's last byte is a heap overflow.
TEST(Trimming, RandomLinesMatchThePixelReference) {
  const std::uint32_t seed = testing::RandomTestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set RASTEROUT_TEST_SEED to replay)");
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const int widths[4] = {1, 2, 4, 8};

  for (int trial = 0; trial < 20000; ++trial) {
    const int b = widths[uniform(0, 3)];
    const int ppb = 8 / b;
    const int maxPixel = trial % 100 == 0 ? 32767 : uniform(1, 2000);
    const int count = uniform(0, 3) == 0 ? maxPixel : uniform(1, maxPixel);
    const int start = uniform(0, maxPixel - count);
    const int end = start + count;
    Bytes line(static_cast<std::size_t>((end + ppb - 1) / ppb), 0);
    if (uniform(0, 4) == 0) {
      for (std::uint8_t &byte : line)
        byte = static_cast<std::uint8_t>(uniform(0, 3) == 0 ? uniform(0, 255) : 0);
    } else {
      // A few inked pixels, some of them just outside the range.
      for (int dots = uniform(0, 4); dots > 0; --dots) {
        const int lowest = std::max(0, start - ppb);
        const int pixel = uniform(lowest, static_cast<int>(line.size()) * ppb - 1);
        SetPixel(line, b, pixel, uniform(1, (1 << b) - 1));
      }
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ": b " + std::to_string(b) + ", range " +
                 std::to_string(start) + "+" + std::to_string(count));

    const testing::ReferenceSpan span = ReferenceInkedSpan(line, b, start, count);
    const auto bits = static_cast<std::int16_t>(b);
    std::int16_t spanStart = static_cast<std::int16_t>(start), spanCount = static_cast<std::int16_t>(count);
    ASSERT_EQ(FindInkedSpanOn(kPath, line.data(), bits, &spanStart, &spanCount), 0);
    const Trimmed t = Trim(line, bits, static_cast<std::int16_t>(start), static_cast<std::int16_t>(count));
    ASSERT_EQ(t.status, 0);

    if (!span.inked) {
      EXPECT_EQ(spanStart, start);
      EXPECT_EQ(spanCount, 0);
      EXPECT_EQ(t.start, 0);
      EXPECT_EQ(t.count, 0);
      EXPECT_EQ(t.edges.first, 0);
      EXPECT_EQ(t.edges.last, 0);
      if (::testing::Test::HasFailure()) return;
      continue;
    }
    EXPECT_EQ(spanStart, span.first);
    EXPECT_EQ(spanCount, span.last - span.first + 1);

    // The span in bytes: edges.first, `count` whole bytes, then edges.last
    // when it is not 0.  Rebuilt into a blank line it must give the line
    // with every pixel outside [first, last] cleared.
    const int firstByte = span.first / ppb, lastByte = span.last / ppb;
    EXPECT_EQ(t.start, firstByte);
    EXPECT_NE(t.edges.first, 0);
    const bool endsInsideAnotherByte = (span.last + 1) % ppb != 0 && lastByte != firstByte;
    EXPECT_EQ(t.edges.last != 0, endsInsideAnotherByte);
    Bytes expected(line.size(), 0), rebuilt(line.size(), 0);
    for (int i = span.first; i <= span.last; ++i) SetPixel(expected, b, i, PixelAt(line, b, i));
    ASSERT_EQ(t.start + t.count + (t.edges.last != 0 ? 1 : 0), lastByte);
    rebuilt[static_cast<std::size_t>(t.start)] = t.edges.first;
    for (int i = 1; i <= t.count; ++i)
      rebuilt[static_cast<std::size_t>(t.start + i)] = line[static_cast<std::size_t>(t.start + i)];
    if (t.edges.last != 0) rebuilt[static_cast<std::size_t>(t.start + t.count + 1)] = t.edges.last;
    EXPECT_EQ(rebuilt, expected);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace rasterout
