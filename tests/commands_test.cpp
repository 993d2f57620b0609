// The printer command writers and the device data blocks.  Expected bytes
// are those of the documented command set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/format.h"
#include "modes/print_modes.h"
#include "platform/platform.h"

namespace rasterout {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stray write is noticed only when it stores some other value, and a zero fill would hide stray
// zero bytes, which are common in these commands.
constexpr std::uint8_t kCanary = 0xA5;

// A destination filled with canaries; Written checks that the writer
// touched exactly the bytes it reports.
struct Destination {
  // The longest output tested is 1618 bytes, a page header with its device block, so at least 430
  // canaries remain behind it.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(2048, kCanary);

  // Hands back the first n bytes for comparison once the rest is known to hold canaries. Its
  // checks are non-fatal, so the caller's own comparison still runs after a failure.
  Bytes Written(std::int32_t n) const {
    EXPECT_GE(n, 0);
    for (std::size_t i = static_cast<std::size_t>(n); i < bytes.size(); ++i) {
      if (bytes[i] != kCanary) {
        ADD_FAILURE() << "byte " << i << " past the reported end was written";
        break;
      }
    }
    return Bytes(bytes.begin(), bytes.begin() + n);
  }
};

TEST(WriteSkip, CountIsBigEndianAndNothingForNoBands) {
  struct Row {
    std::int16_t count;
    Bytes expected;
  };
  // 258 is 0x0102 and has to appear as 01 02; a little-endian count would give 02 01. Zero and the
  // negative counts down to INT16_MIN must return 0 and leave the destination untouched.
  const std::vector<Row> rows = {
      {0, {}},
      {-1, {}},
      {INT16_MIN, {}},
      {1, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01}},
      {255, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0xFF}},
      {256, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x01, 0x00}},
      {258, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x01, 0x02}},
      {0x7FFF, {0x1B, 0x28, 0x65, 0x02, 0x00, 0x7F, 0xFF}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    Destination out;
    const std::int16_t n = WriteSkip(row.count, out.bytes.data());
    EXPECT_EQ(n, static_cast<std::int16_t>(row.expected.size()));
    EXPECT_EQ(out.Written(n), row.expected);
  }
}

TEST(WriteSkips, SplitsIntoPiecesOf0x7FFFAcrossChunks) {
  // bands -> commands: 0x7FFF while more than 0x7FFF remain, then the rest.
  struct Row {
    std::int32_t bands;
    std::int32_t pieces;
  };
  // INT32_MAX is 65538 * 0x7FFF + 1, hence 65539 commands, the last with a count of 1. At 7 bytes
  // each they take 458773 bytes, which need at least four chunks, so this row also covers commands
  // on both sides of a chunk boundary.
  const std::vector<Row> rows = {
      {INT32_MIN, 0}, {-5, 0},     {0, 0},      {1, 1},          {0x7FFE, 1},         {0x7FFF, 1},
      {0x8000, 2},    {0xFFFE, 2}, {0xFFFF, 3}, {3 * 0x7FFF, 3}, {3 * 0x7FFF + 1, 4}, {INT32_MAX, 65539},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("bands " + std::to_string(row.bands));
    // The head node lives on the stack and only its buffer is allocated. ReleaseChain frees what
    // is linked behind the head, so the buffer is released separately at the end of the row.
    ChunkNode head{static_cast<std::uint8_t *>(AllocateZeroed(kChunkBytes)), nullptr, nullptr};
    ASSERT_NE(head.base, nullptr);
    head.cursor = head.base;
    ASSERT_NE(WriteSkips(row.bands, &head), nullptr);
    // Every command is whole within its chunk, none is empty or over
    // 0x7FFF, all but the last are 0x7FFF, and together they skip `bands`.
    std::int64_t skipped = 0;
    std::int32_t pieces = 0;
    bool shortSeen = false;
    for (const ChunkNode *node = &head; node != nullptr; node = node->next) {
      const std::int64_t used = node->cursor - node->base;
      ASSERT_EQ(used % kSkipCommandBytes, 0);
      for (std::int64_t at = 0; at < used; at += kSkipCommandBytes) {
        const std::uint8_t *command = node->base + at;
        ASSERT_EQ(Bytes(command, command + 5), (Bytes{0x1B, 0x28, 0x65, 0x02, 0x00}));
        const std::int32_t count = command[5] << 8 | command[6];
        EXPECT_TRUE(count >= 1 && count <= kMaxSkipCount) << count;
        // Tested before the flag is updated, so one short piece is accepted as long as nothing
        // follows it. The flag lives outside the chunk loop and therefore holds across chunks too.
        EXPECT_FALSE(shortSeen) << "a short piece before the last";
        shortSeen = count != kMaxSkipCount;
        skipped += count;
        ++pieces;
      }
    }
    EXPECT_EQ(pieces, row.pieces);
    EXPECT_EQ(skipped, row.bands > 0 ? row.bands : 0);
    ReleaseChain(&head);
    ReleaseBlock(head.base);
  }
}

TEST(WritePageOption, ValueByteFromTheCode) {
  struct Row {
    std::int16_t code;
    std::uint8_t value;
  };
  // 257 has 1 in its low byte and must still give 00, which shows that the whole 16-bit code is
  // compared. Code 10 gives 00 as well: leaving the command out is the caller's part, not the
  // writer's.
  const std::vector<Row> rows = {{0, 0x00},  {1, 0x01},  {2, 0x03},  {3, 0x00},
                                 {10, 0x00}, {-1, 0x00}, {257, 0x00}};
  for (const Row &row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    Destination out;
    const std::int16_t n = WritePageOption(row.code, out.bytes.data());
    EXPECT_EQ(n, kPageOptionBytes);
    EXPECT_EQ(out.Written(n), (Bytes{0x1B, 0x28, 0x72, 0x02, 0x00, 0x62, row.value}));
  }
}

TEST(WriteColorOrderBytes, FourAndEightPlaneOrders) {
  // The letters come from the print modes' colour-order codes.
  struct Row {
    std::int16_t code;
    Bytes expected;
  };
  const std::vector<Row> rows = {
      {7, {0x1B, 0x28, 0x4C, 0x04, 0x00, 'C', 'M', 'Y', 'k'}},
      {12, {0x1B, 0x28, 0x4C, 0x08, 0x00, 'C', 'M', 'Y', 'c', 'm', 'k', 'H', 'L'}},
      {0, {}},
      {8, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    Destination out;
    // The colour-order code is first turned into its letters, and those go to the writer. Codes 0
    // and 8 have no order, so nothing is written for them.
    const std::int16_t n = WriteColorOrderBytes(ColorOrderLetters(row.code), out.bytes.data());
    EXPECT_EQ(n, static_cast<std::int16_t>(row.expected.size()));
    // The room test reserves kColorOrderRoom before the order is known, so no order may exceed it;
    // the eight-plane one uses it fully, with 5 + 8 = 13 bytes.
    EXPECT_LE(n, kColorOrderRoom);
    EXPECT_EQ(out.Written(n), row.expected);
  }
}

TEST(WritePageHeader, WithoutADeviceBlock) {
  // The header is three commands of 6 bytes. The last byte is 00 here and 01 when a device block
  // follows.
  for (std::int16_t bandHeight : {std::int16_t{8}, std::int16_t{16}}) {
    SCOPED_TRACE("band height " + std::to_string(bandHeight));
    Destination out;
    const std::int16_t n = WritePageHeader(bandHeight, nullptr, out.bytes.data());
    EXPECT_EQ(n, 18);
    EXPECT_EQ(out.Written(n), (Bytes{0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,                                   //
                                     0x1B, 0x28, 0x4A, 0x01, 0x00, static_cast<std::uint8_t>(bandHeight),  //
                                     0x1B, 0x28, 0x6D, 0x01, 0x00, 0x00}));
  }
}

TEST(WritePageHeader, WithEachDeviceBlock) {
  for (std::int16_t index = 0; index < kDeviceBlocks; ++index) {
    SCOPED_TRACE("device block " + std::to_string(index));
    Destination out;
    const std::int16_t n = WritePageHeader(8, DeviceBlock(index), out.bytes.data());
    // Fatal, because the slices below rely on the full length being there.
    ASSERT_EQ(n, 1618);
    const Bytes written = out.Written(n);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 18),
              (Bytes{0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08,  //
                     0x1B, 0x28, 0x6D, 0x01, 0x00, 0x01}));
    const std::uint8_t *block = DeviceBlock(index);
    // The block is copied as it stands, its own five command bytes included; the header adds no
    // length or framing around it.
    EXPECT_EQ(Bytes(written.begin() + 18, written.end()), Bytes(block, block + kDeviceBlockBytes));
  }
}

TEST(DeviceBlocks, AreCompleteEscUCommandsAndDistinct) {
  for (std::int16_t index = 0; index < kDeviceBlocks; ++index) {
    SCOPED_TRACE("device block " + std::to_string(index));
    const std::uint8_t *block = DeviceBlock(index);
    // ESC ( U with the length 0x063B = 1595, the payload that follows.
    EXPECT_EQ(Bytes(block, block + 5), (Bytes{0x1B, 0x28, 0x55, 0x3B, 0x06}));
    EXPECT_EQ(block[3] | block[4] << 8, kDeviceBlockBytes - 5);
    // Comparing each block with the lower indexes covers every pair once. The five command bytes
    // are the same in all blocks, so only the payloads are compared.
    for (std::int16_t other = 0; other < index; ++other) {
      EXPECT_NE(std::memcmp(block + 5, DeviceBlock(other) + 5, kDeviceBlockPayloadBytes), 0)
          << "block " << other;
    }
  }
}

}  // namespace
}  // namespace rasterout
