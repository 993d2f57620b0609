// The print-mode tables, job setup and page setup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/session.h"
#include "modes/print_modes.h"
#include "platform/platform.h"
#include "support/alloc_guard.h"
#include "support/sessions.h"

namespace rasterout {
namespace {

using testing::JobFields;
using testing::LeakCheck;
using testing::MakeParams;

// Subtracted from the live block count to leave what job setup allocated. It covers the context
// and its six records, so it has to change whenever OutputOpen allocates more or less.
constexpr std::int64_t kOpenBlocks = 7;  // what OutputOpen allocates

// ---- Print-mode tables -------------------------------------------------------

// The tables and lookups are compile-time data, usable without the module.
static_assert(PrintModeIndexOfCode(28) == 1 && PrintModeIndexOfCode(-5) == 0);
// The level codes used here are five times their index: 15 gives 3 and 20 gives 4. Variant 2 falls
// back to index 0, so it selects the same mode as variant 0.
static_assert(LevelIndexOf(15) == 3 && LevelIndexOf(20) == 4 && VariantIndexOf(2) == 0);
static_assert(BandHeightOf(0, 0, 3) == 8 && ColorOrderCodeOf(0, 0, 3) == 7);
// Slots 0 to 7 of a row hold plane descriptors; slot 8 holds the device block, here 2.
static_assert(PrintModeRowOf(14, 1, 1).entry[8] == 2);

TEST(PrintModeCodes, MapToTheirIndexes) {
  struct Row {
    std::int16_t code;
    std::int16_t index;
  };
  const std::vector<Row> rows = {
      {7, 4},
      {8, 6},
      {16, 2},
      {18, 5},
      {22, 9},
      {27, 3},
      {28, 1},
      {31, 7},
      {32, 8},
      {36, 10},
      {42, 11},
      {45, 12},
      {49, 13},
      {50, 15},
      {51, 16},
      {54, 18},
      {56, 19},
      {58, 20},
      {59, 21},
      {61, 23},
      {63, 24},
      {64, 22},
      {65, 25},
      {66, 14},
      {67, 17},
      {68, 25},
      {69, 26},
      // Every other code, negative ones included, is index 0.
      {0, 0},
      {1000, 0},
      {-5, 0},
      {1, 0},
      {6, 0},
      {70, 0},
      {-7, 0},
      {INT16_MIN, 0},
      {INT16_MAX, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    EXPECT_EQ(PrintModeIndexOfCode(row.code), row.index);
  }
  // Twenty-seven codes reach the indexes 1 to 26, each index at least once.
  std::vector<int> hits(kPrintModeIndexes, 0);
  // The counter is 32 bits wide because a 16-bit one could not pass INT16_MAX, and the loop would
  // not end. The sweep covers all 65536 codes, so a code missing from the rows above but mapped to
  // a real index is caught as an extra hit.
  for (std::int32_t code = INT16_MIN; code <= INT16_MAX; ++code) {
    ++hits[static_cast<std::size_t>(PrintModeIndexOfCode(static_cast<std::int16_t>(code)))];
  }
  // Index 0 is left out because it collects the 65509 remaining codes. Index 25 has two hits
  // because codes 65 and 68 share it.
  for (std::int32_t m = 1; m < kPrintModeIndexes; ++m) {
    EXPECT_EQ(hits[static_cast<std::size_t>(m)], m == 25 ? 2 : 1) << "index " << m;
  }
}

TEST(PrintModeTables, RowsAgreeWithTheirColourOrderAndBandHeight) {
  // The row table and the two byte tables use different index formulas;
  // every row must still match the colour order and band height of its
  // pattern: four planes go with "CMYk", eight with "CMYcmkHL", none with
  // no mode; bands are 16 lines only for 4-level planes and empty modes.
  std::int32_t usable = 0;
  // Visits 27 x 2 x 5 = 270 cells, and the count at the end pins how many of them hold a mode.
  for (std::int16_t m = 0; m < kPrintModeIndexes; ++m) {
    for (std::int16_t v = 0; v < kVariantIndexes; ++v) {
      for (std::int16_t l = 0; l < kLevelIndexes; ++l) {
        SCOPED_TRACE("m " + std::to_string(m) + " v " + std::to_string(v) + " l " + std::to_string(l));
        const PrintModeRow &row = PrintModeRowOf(m, v, l);
        std::int32_t planes = 0;
        for (std::int32_t k = 0; k < 8; ++k) {
          if (row.entry[k] != 0) {
            EXPECT_EQ(row.entry[k], row.entry[0]) << "the planes of a mode are alike";
          }
          // An empty slot must count as valid too, so the check runs for zero descriptors as well.
          EXPECT_TRUE(DescriptorValid(row.entry[k]));
          if (row.entry[k] != 0) {
            ++planes;
            // After the increment, planes - 1 is the slot this plane should sit in. With slots 0,
            // 1 and 3 filled, k = 3 meets planes = 3 and the check fails, 3 against 2. Code that
            // loops over the first planeCount slots relies on there being no such gap.
            EXPECT_EQ(k, planes - 1) << "planes come first";
          }
        }
        // Order code 7 stands for the four-letter order and 12 for the eight-letter one; 0 means
        // there is no order.
        EXPECT_EQ(ColorOrderCodeOf(m, v, l), planes == 0 ? 0 : planes == 4 ? 7 : 12);
        EXPECT_TRUE(planes == 0 || planes == 4 || planes == 8);
        // Descriptor 0x20004 means 2 bits and 4 levels per pixel. Looking at plane 0 is enough,
        // since the planes of a row were just checked to be alike.
        const bool sixteenLines = planes == 0 || row.entry[0] == 0x20004;
        EXPECT_EQ(BandHeightOf(m, v, l), sixteenLines ? 16 : 8);
        EXPECT_LE(row.entry[8], 7u);
        // The reverse does not hold: block 7 also appears in usable rows, such as pattern D, so it
        // cannot serve as a test for an empty mode. The plane count is that test.
        if (planes == 0) {
          EXPECT_EQ(row.entry[8], 7u);
        }
        // This rules out 81 of the 270 cells: level index 4 in both variants (54) and level index
        // 0 in variant 1 (27).
        if (l == 4 || (v == 1 && l == 0)) {
          EXPECT_EQ(planes, 0) << "no usable mode here";
        }
        if (planes != 0) ++usable;
      }
    }
  }
  EXPECT_EQ(usable, 104);
}

TEST(PrintModeTables, NamedModes) {
  // (m, v, l) -> descriptor of plane 0, plane count, device block, colour
  // order, band height.
  struct Row {
    const char *name;
    std::int16_t m, v, l;
    PlaneDescriptor plane0;
    std::int32_t planes;
    std::uint32_t block;
    std::uint8_t order, height;
  };
  const std::vector<Row> rows = {
      {"code 0 is pattern C", 0, 0, 1, 0x240006, 8, 7, 12, 8},
      {"E: sixteen levels, block 0", 14, 0, 1, 0x40010, 8, 0, 12, 8},
      {"L: sixteen levels, block 2", 14, 1, 1, 0x40010, 8, 2, 12, 8},
      {"I: block 1", 14, 0, 2, 0x40010, 8, 1, 12, 8},
      {"M: block 3", 14, 1, 2, 0x40010, 8, 3, 12, 8},
      {"K: four 1-bit planes", 0, 0, 3, 0x10002, 4, 7, 7, 8},
      {"G: four six-level planes", 0, 0, 2, 0x240006, 4, 7, 7, 8},
      {"B: four levels", 11, 0, 0, 0x20004, 8, 7, 12, 16},
      {"H: nine levels", 11, 0, 2, 0x40009, 8, 7, 12, 8},
      {"F: block 4", 18, 0, 1, 0x20004, 8, 4, 12, 16},
      {"J: block 5", 18, 0, 2, 0x20004, 8, 5, 12, 16},
      {"N: block 6", 18, 1, 2, 0x20004, 8, 6, 12, 16},
      {"D", 1, 0, 1, 0x40010, 8, 7, 12, 8},
      {"A: B of v 0 is empty in v 1", 11, 1, 0, 0, 0, 7, 0, 16},
      {"A: last index, last level", 26, 1, 4, 0, 0, 7, 0, 16},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Indexes the raw tables instead of calling the lookups, which pins their layout. Rows run by
    // m, then v, then l: (14, 0, 1) is row (14 * 2 + 0) * 5 + 1 = 141.
    const PrintModeRow &entry = printModeTable[(row.m * 2 + row.v) * 5 + row.l];
    std::int32_t planes = 0;
    for (std::int32_t k = 0; k < 8; ++k) {
      // Empty slots are skipped here, so this loop checks the number and value of the planes but
      // not their position; the test before this one covers position.
      if (entry.entry[k] == 0) continue;
      ++planes;
      EXPECT_EQ(entry.entry[k], row.plane0) << "plane " << k;
    }
    EXPECT_EQ(planes, row.planes);
    EXPECT_EQ(entry.entry[8], row.block);
    // The byte tables run by v, then l, then m, where 135 is 5 * 27. The same (14, 0, 1) is entry
    // 0 + 27 + 14 = 41 here, not 141. Both formulas meet at 269 for the last cell, (26, 1, 4), so
    // that cell alone would not show a mix-up.
    EXPECT_EQ(colorOrderTable[row.v * 135 + row.l * 27 + row.m], row.order);
    EXPECT_EQ(bandHeightTable[row.v * 135 + row.l * 27 + row.m], row.height);
  }
}

// This holds as long as both codes share index 25, and would still hold if they got separate
// indexes with equal contents.
TEST(PrintModeTables, Codes65And68AreTheSameMode) {
  const std::int16_t a = PrintModeIndexOfCode(65);
  const std::int16_t b = PrintModeIndexOfCode(68);
  for (std::int16_t v = 0; v < kVariantIndexes; ++v) {
    for (std::int16_t l = 0; l < kLevelIndexes; ++l) {
      EXPECT_EQ(std::memcmp(&PrintModeRowOf(a, v, l), &PrintModeRowOf(b, v, l), sizeof(PrintModeRow)), 0);
      EXPECT_EQ(ColorOrderCodeOf(a, v, l), ColorOrderCodeOf(b, v, l));
      EXPECT_EQ(BandHeightOf(a, v, l), BandHeightOf(b, v, l));
    }
  }
}

TEST(PrintModeTables, DescriptorFields) {
  // The rows fit this layout: the low 16 bits hold the levels, bits 16 to 20 the bits per pixel,
  // bit 21 the packed flag, and the top byte must be zero. For example, 0x240006 splits into 6
  // levels, 4 bits and packed. In 0xFFFFFF the five-bit field reads 31, and the value still counts
  // as valid.
  struct Row {
    PlaneDescriptor d;
    std::int16_t bits;
    std::int32_t levels;
    bool packed, valid;
  };
  const std::vector<Row> rows = {
      {0x10002, 1, 2, false, true},    {0x20004, 2, 4, false, true},      {0x40009, 4, 9, false, true},
      {0x40010, 4, 16, false, true},   {0x240006, 4, 6, true, true},      {0xFFFFFF, 31, 0xFFFF, true, true},
      {0x1000000, 0, 0, false, false}, {0xFF040010, 4, 16, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.d);
    // The field readers work without checking validity: 0xFF040010 still yields 4 bits and 16
    // levels although it is invalid, so a caller has to ask DescriptorValid separately.
    EXPECT_EQ(DescriptorBitsPerPixel(row.d), row.bits);
    EXPECT_EQ(DescriptorLevels(row.d), row.levels);
    EXPECT_EQ(DescriptorPacked(row.d), row.packed);
    EXPECT_EQ(DescriptorValid(row.d), row.valid);
  }
}

// ---- The resolver ---------------------------------------------------------------

TEST(ResolvePrintMode, StopsAtItsFirstFailedCheckLeavingTheLaterFieldsZero) {
  // Level code 20 is pattern A for every code: the band height is the
  // table's under the resolution rules, and nothing after the plane count.
  struct Row {
    const char *name;
    ModeRequest request;
    std::int16_t bandHeight;
  };
  const std::vector<Row> rows = {
      {"table", {28, 0, 20, 600, 600, 0}, 16},
      {"300 dpi", {28, 0, 20, 300, 300, 0}, 8},
      {"form feed, then 1200 x 1200", {7, 1, 20, 1200, 1200, 1}, 16},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The band height is settled before the planes are looked at. Pattern A starts with 16 from
    // the table; 300 dpi turns it into 8. In the last row form feed gives 8 first and 1200 x 1200
    // then raises it to 16.
    const ResolvedMode mode = ResolvePrintMode(row.request);
    EXPECT_EQ(mode.problem, ModeProblem::kNoPlanes);
    EXPECT_EQ(mode.levelIndex, 4);
    EXPECT_EQ(mode.bandHeight, row.bandHeight);
    EXPECT_EQ(mode.planeCount, 0);
    EXPECT_EQ(mode.colorOrderCode, 0);
    EXPECT_EQ(mode.bitsPerPixel, 0);
    EXPECT_EQ(mode.deviceBlockIndex, 0);
    // The encodings keep their plain default, since the resolver stops before it reaches the
    // planes.
    for (const std::int16_t encoding : mode.planeEncoding) EXPECT_EQ(encoding, kEncodingPlain);
  }
  EXPECT_TRUE(ColorOrderLetters(0).empty());
  EXPECT_EQ(ColorOrderLetters(kFourColourOrder), "CMYk");
  EXPECT_EQ(ColorOrderLetters(kEightColourOrder), "CMYcmkHL");
}

// ---- Job setup: what it selects ---------------------------------------------

// Blocks the context holds for the job; a failed job setup must leave none
// that the context does not point to.
std::int64_t JobBlocksHeld(const OutputContext *context) {
  // The result is at most 10: packing buffer, head chunk and eight band buffers. Callers compare
  // it with the live block count less kOpenBlocks; a difference means a block that the context no
  // longer points to.
  std::int64_t held =
      (context->encodeBuffer != nullptr ? 1 : 0) + (context->headChunk.base != nullptr ? 1 : 0);
  for (const BandStore &store : context->bandStore) held += store.buffer != nullptr ? 1 : 0;
  return held;
}

// The cases are filled by position, so the order of these members must match the column heading of
// the case table.
struct JobCase {
  const char *name;
  // The record and the version.
  std::int16_t printModeCode, modeVariant, levelCode;
  std::uint16_t resolutionA, resolutionB, formFeedMode;
  std::uint16_t version;
  // What job setup leaves.
  std::int16_t state, bandHeight, planeCount, bitsPerPixel, encoding, colorOrderCode, deviceBlockIndex;
};

constexpr std::int16_t P = kEncodingPlain;
// In the cases below this goes with patterns C and G, whose planes carry the packed six-level
// descriptor 0x240006. The other modes, including those that also use 4 bits, stay plain.
constexpr std::int16_t S = kEncodingSixLevel;

// The cases pin how the band height rules override each other. The table value comes first, 300 in
// resolution A or form feed gives 8, then 1200 in both resolutions gives 16, and sixteen-level
// modes end at 8 regardless. Pattern B goes 16, 8, 16 with form feed at 1200 x 1200, while L under
// the same settings ends at 8.
TEST(OutputInitTwo, SelectsThePrintMode) {
  // clang-format off
  const std::vector<JobCase> cases = {
      // name                                 code var lvl  resA  resB  ff  ver   st  bh  pl bpp enc ord blk
      {"28/0/5: D, 16 levels force 8",          28, 0, 5,   600,  600, 0, 409,   2,  8, 8, 4, P, 12, 7},
      {"D at 1200 x 1200 stays 8",              28, 0, 5,  1200, 1200, 0, 409,   2,  8, 8, 4, P, 12, 7},
      {"0/0/10: G from the table",               0, 0, 10,  600,  600, 0, 409,   2,  8, 4, 4, S,  7, 7},
      {"G at 1200 x 1200",                       0, 0, 10, 1200, 1200, 0, 409,   2, 16, 4, 4, S,  7, 7},
      {"G, form feed, 1200 x 1200",              0, 0, 10, 1200, 1200, 1, 409,  10, 16, 4, 4, S,  7, 7},
      {"C, form feed, 1200 x 1200",           1000, 0, 5,  1200, 1200, 1, 409,  10, 16, 8, 4, S, 12, 7},
      {"C from code -5",                        -5, 0, 5,   600,  600, 0, 409,   2,  8, 8, 4, S, 12, 7},
      {"66/0/10: I, block 1",                   66, 0, 10, 1200, 1200, 0, 409,   2,  8, 8, 4, P, 12, 1},
      {"66/0/5: E, block 0",                    66, 0, 5,   600,  600, 0, 409,   2,  8, 8, 4, P, 12, 0},
      {"variant 2 is variant 0",                66, 2, 5,   600,  600, 0, 409,   2,  8, 8, 4, P, 12, 0},
      {"66/1/5: L, block 2",                    66, 1, 5,  1200, 1200, 1, 409,  10,  8, 8, 4, P, 12, 2},
      {"66/1/10: M, block 3",                   66, 1, 10,  600,  600, 0, 409,   2,  8, 8, 4, P, 12, 3},
      {"B from the table",                      42, 0, 0,   600,  600, 0, 409,   2, 16, 8, 2, P, 12, 7},
      {"B at 300",                              42, 0, 0,   300,  600, 0, 409,   2,  8, 8, 2, P, 12, 7},
      {"B at 1200 x 600",                       42, 0, 0,  1200,  600, 0, 409,   2, 16, 8, 2, P, 12, 7},
      {"B at 600 x 300 (only A counts)",        42, 0, 0,   600,  300, 0, 409,   2, 16, 8, 2, P, 12, 7},
      {"B with form feed",                      42, 0, 0,   600,  600, 1, 409,  10,  8, 8, 2, P, 12, 7},
      {"B, form feed, then 1200 x 1200 wins",   42, 0, 0,  1200, 1200, 1, 409,  10, 16, 8, 2, P, 12, 7},
      {"H: nine levels take 1200 x 1200",       42, 0, 10, 1200, 1200, 0, 409,   2, 16, 8, 4, P, 12, 7},
      {"F, block 4",                            54, 0, 5,   600,  600, 0, 409,   2, 16, 8, 2, P, 12, 4},
      {"J, block 5",                            54, 0, 10,  600,  600, 0, 409,   2, 16, 8, 2, P, 12, 5},
      {"N, block 6",                            54, 1, 10,  600,  600, 0, 409,   2, 16, 8, 2, P, 12, 6},
      {"K: four 1-bit planes",                   0, 0, 15,  600,  600, 0, 409,   2,  8, 4, 1, P,  7, 7},
      {"68 is 65: F",                           68, 0, 5,   600,  600, 0, 409,   2, 16, 8, 2, P, 12, 4},
      // Failures return 0 and stay in the initial state.
      {"level 20: no planes",                   28, 0, 20,  600,  600, 0, 409,   1, 16, 0, 0, P,  0, 0},
      {"level 7 is level 20",                   28, 0, 7,   300,  600, 0, 409,   1,  8, 0, 0, P,  0, 0},
      {"v 1, l 0 has no mode",                  42, 1, 0,  1200, 1200, 1, 409,   9, 16, 0, 0, P,  0, 0},
      {"version 408",                           28, 0, 5,   600,  600, 0, 408,   1,  0, 0, 0, P,  0, 0},
      {"version 408, form feed",                28, 0, 5,   600,  600, 1, 408,   9,  0, 0, 0, P,  0, 0},
  };
  // clang-format on

  for (const JobCase &c : cases) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
    JobFields fields;
    fields.printModeCode = c.printModeCode;
    fields.modeVariant = c.modeVariant;
    fields.levelCode = c.levelCode;
    fields.resolutionA = c.resolutionA;
    fields.resolutionB = c.resolutionB;
    fields.formFeedMode = c.formFeedMode;
    PrintParams params = MakeParams(fields);
    // A junk version word in the record shows that the version is judged, and later stored, from
    // the argument: the context must hold 409, not 0xBEEF.
    params.paramsVersion = 0xBEEF;
    params.reserved96[7] = 0x5A;

    const std::int64_t bytesBefore = leaks.Bytes();
    // Success and failure share the answer 0; only the state tells them apart, 2 or 10 for a
    // committed job against 1 or 9 for a failed one.
    EXPECT_EQ(OutputInitTwo(&handle, &params, c.version), 0);
    const OutputContext &ctx = *handle;
    EXPECT_EQ(ctx.sequenceState->state, c.state);
    // The sequence is chosen even when the setup then fails: version 408 with form feed ends in
    // state 9 of table 1, though nothing of the record is copied.
    EXPECT_EQ(ctx.sequenceState->table, c.formFeedMode == 1 ? 1 : 0);
    EXPECT_EQ(ctx.bandHeight, c.bandHeight);
    EXPECT_EQ(ctx.planeCount, c.planeCount);
    EXPECT_EQ(ctx.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(ctx.colorOrderCode, c.colorOrderCode);
    EXPECT_EQ(ctx.deviceBlockIndex, c.deviceBlockIndex);
    // Slots beyond the plane count must read plain, so a four-plane mode is checked in slots 4 to
    // 7 as well.
    for (std::int32_t k = 0; k < RASTEROUT_MAX_PLANES; ++k) {
      EXPECT_EQ(ctx.planeEncoding[k], k < c.planeCount ? c.encoding : P) << "plane " << k;
    }

    const bool copied = c.version == 409;
    EXPECT_EQ(ctx.interfaceLevel, copied ? 512 : 0);
    EXPECT_EQ(ctx.printParams.paramsVersion, copied ? 409 : 0);
    EXPECT_EQ(ctx.printParams.reserved96[7], copied ? 0x5A : 0) << "the whole record is copied";
    EXPECT_EQ(ctx.printParams.levelCode, copied ? c.levelCode : 0);
    // The list already counts one chunk for a mode without planes, so a count of 1 is no sign of a
    // committed job.
    EXPECT_EQ(ctx.outputResult->list->count, copied ? 1 : 0);

    // A committed job holds the packing buffer, one band buffer per plane
    // with empty slots, and the head chunk; a mode without planes only the
    // packing buffer.
    const bool committed = c.state == 2 || c.state == 10;
    EXPECT_EQ(ctx.encodeBuffer != nullptr, copied);
    EXPECT_EQ(ctx.headChunk.base != nullptr, committed);
    // Holds in both outcomes: an unused head chunk has both pointers null, and a fresh one starts
    // writing at its base.
    EXPECT_EQ(ctx.headChunk.cursor, ctx.headChunk.base);
    EXPECT_EQ(ctx.headChunk.next, nullptr);
    for (std::int32_t k = 0; k < RASTEROUT_MAX_PLANES; ++k) {
      EXPECT_EQ(ctx.bandStore[k].buffer != nullptr, committed && k < c.planeCount) << "plane " << k;
      for (std::int16_t length : ctx.bandStore[k].lineLength) EXPECT_EQ(length, 0);
    }
    // Compares what is allocated with what the context can reach, so a block lost by a failed
    // setup shows up here before close.
    EXPECT_EQ(leaks.Blocks() - kOpenBlocks, JobBlocksHeld(&ctx));
    if (committed) {
      // For pattern D this is 8 + 2 = 10 blocks, for G 4 + 2 = 6.
      EXPECT_EQ(leaks.Blocks() - kOpenBlocks, c.planeCount + 2);
      EXPECT_EQ(leaks.Bytes() - bytesBefore,
                kEncodeBufferBytes + c.planeCount * std::int64_t{kBandBufferBytes} + kChunkBytes);
    }

    // Page setup follows only a committed job setup.
    EXPECT_EQ(OutputInitPart(&handle, &params), committed ? 0 : -256);
    OutputClose(&handle);
  }
}

TEST(OutputInitTwo, AcceptsExactly104Modes) {
  // Every (m, v, l) through the entry point, with a code of each index.
  const std::int16_t codeOfIndex[kPrintModeIndexes] = {0,  28, 16, 27, 7,  18, 8,  31, 32, 22, 36, 42, 45, 49,
                                                       66, 50, 51, 67, 54, 56, 58, 59, 64, 61, 63, 65, 69};
  const std::int16_t levelCodes[kLevelIndexes] = {0, 5, 10, 15, 20};
  std::int32_t accepted = 0;
  for (std::int16_t m = 0; m < kPrintModeIndexes; ++m) {
    ASSERT_EQ(PrintModeIndexOfCode(codeOfIndex[m]), m);
    for (std::int16_t v = 0; v < kVariantIndexes; ++v) {
      for (std::int16_t l = 0; l < kLevelIndexes; ++l) {
        SCOPED_TRACE("m " + std::to_string(m) + " v " + std::to_string(v) + " l " + std::to_string(l));
        LeakCheck leaks;
        OutputHandle handle = nullptr;
        ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
        // At 600 x 600 without form feed no rule alters the band height, so it can be compared
        // with the table below. At 1200 x 1200 pattern G would give 16 where the table says 8.
        const PrintParams params = MakeParams(JobFields{codeOfIndex[m], v, levelCodes[l], 600, 600, 0, 10});
        EXPECT_EQ(OutputInitTwo(&handle, &params, 409), 0);
        const bool usable = handle->sequenceState->state == 2;
        // A refused mode must leave the plane count at 0, so the count and the state tell the same
        // story for each of the 270 cells.
        EXPECT_EQ(usable, handle->planeCount != 0);
        if (usable) {
          ++accepted;
          EXPECT_EQ(handle->colorOrderCode, ColorOrderCodeOf(m, v, l));
          EXPECT_EQ(handle->bandHeight, BandHeightOf(m, v, l));
          EXPECT_EQ(handle->deviceBlockIndex, static_cast<std::int16_t>(PrintModeRowOf(m, v, l).entry[8]));
        }
        OutputClose(&handle);
      }
    }
  }
  EXPECT_EQ(accepted, 104);
}

// ---- Job setup: refusals and failures ----------------------------------------

TEST(OutputInitTwo, RefusalsChangeNothing) {
  LeakCheck leaks;
  const PrintParams params = MakeParams(JobFields{});
  OutputHandle handle = nullptr;
  EXPECT_EQ(OutputInitTwo(&handle, &params, 409), -128);

  ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  ASSERT_EQ(OutputInitTwo(&handle, &params, 409), 0);
  ASSERT_EQ(handle->sequenceState->state, 2);
  std::vector<std::uint8_t> before(sizeof(OutputContext));
  // A byte image of the context catches any changed field, pointers included. The sequence record
  // lies behind a pointer, outside that image, so it is saved and compared on its own.
  std::memcpy(before.data(), handle, sizeof(OutputContext));
  const SequenceState sequenceBefore = *handle->sequenceState;
  const std::int64_t blocks = leaks.Blocks();

  // Differs from the first record in mode, resolution and form feed, so even a partly executed
  // second setup would leave a visible change, for instance in the table or the band height.
  PrintParams other = MakeParams(JobFields{0, 0, 10, 1200, 1200, 1, 1});
  EXPECT_EQ(OutputInitTwo(&handle, &other, 409), -1) << "a second job setup";
  EXPECT_EQ(std::memcmp(before.data(), handle, sizeof(OutputContext)), 0);
  EXPECT_EQ(handle->sequenceState->state, sequenceBefore.state);
  EXPECT_EQ(handle->sequenceState->table, sequenceBefore.table);
  EXPECT_EQ(leaks.Blocks(), blocks);

  // Without a sequence record the session is never in its initial state.
  SequenceState *sequence = handle->sequenceState;
  handle->sequenceState = nullptr;
  EXPECT_EQ(OutputInitTwo(&handle, &params, 409), -1);
  // Put back before the close, which needs the pointer to release the record; left null, the block
  // would be lost.
  handle->sequenceState = sequence;
  OutputClose(&handle);
}

TEST(OutputInitTwo, EveryFailedAllocationLeavesWhatCloseReleases) {
  // Mode D has eight band buffers, G four: allocations are the packing
  // buffer, the band buffers in plane order, then the head chunk.
  struct Mode {
    const char *name;
    JobFields fields;
    std::int16_t planes;
  };
  const std::vector<Mode> modes = {{"D", JobFields{28, 0, 5, 600, 600, 0, 10}, 8},
                                   {"G, sequence B", JobFields{0, 0, 10, 600, 600, 1, 10}, 4}};
  for (const Mode &mode : modes) {
    const PrintParams params = MakeParams(mode.fields);
    // The loop ends at the first k that is past the last allocation. Pattern D makes 1 + 8 + 1 =
    // 10, so k = 11 commits; G makes 6, so k = 7 does.
    for (std::int64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(mode.name) + ": allocation " + std::to_string(k) + " fails");
      LeakCheck leaks;
      OutputHandle handle = nullptr;
      ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
      seam::FailAllocation(k);
      EXPECT_EQ(OutputInitTwo(&handle, &params, 409), 0);
      seam::FailAllocation(0);
      const OutputContext &ctx = *handle;
      const bool committed = ctx.sequenceState->state == 2 || ctx.sequenceState->state == 10;
      if (committed) {
        EXPECT_EQ(k, mode.planes + 3) << "job setup makes planeCount + 2 allocations";
        OutputClose(&handle);
        break;
      }
      ASSERT_LE(k, mode.planes + 2);
      // The sequence is chosen before the first allocation, so state 9 appears even when the
      // packing buffer is what fails.
      EXPECT_EQ(ctx.sequenceState->state, mode.fields.formFeedMode == 1 ? 9 : 1);
      // Steps before the failed allocation stay.
      EXPECT_EQ(ctx.interfaceLevel, 512);
      EXPECT_EQ(ctx.printParams.paramsVersion, 409);
      // With k = 1 the packing buffer itself fails, and the mode fields below are still zero: the
      // mode is stored only after that buffer exists.
      EXPECT_EQ(ctx.encodeBuffer != nullptr, k > 1);
      EXPECT_EQ(ctx.bandHeight, k > 1 ? 8 : 0);
      EXPECT_EQ(ctx.planeCount, k > 1 ? mode.planes : 0);
      EXPECT_EQ(ctx.outputResult->list->count, k > 1 ? 1 : 0);
      for (std::int64_t plane = 0; plane < RASTEROUT_MAX_PLANES; ++plane) {
        // Allocation 1 is the packing buffer, so plane p takes allocation p + 2. With k = 5 plane
        // 3 fails, and planes 0, 1 and 2 keep their buffers.
        EXPECT_EQ(ctx.bandStore[plane].buffer != nullptr, plane < k - 2) << "plane " << plane;
      }
      EXPECT_EQ(ctx.headChunk.base, nullptr);
      // The k - 1 allocations before the failure are kept rather than undone: at k = 5 the packing
      // buffer and three band buffers, 4 blocks. Close is what releases them, through the
      // context's pointers.
      EXPECT_EQ(leaks.Blocks() - kOpenBlocks, k - 1);
      EXPECT_EQ(JobBlocksHeld(&ctx), k - 1);
      EXPECT_EQ(OutputInitPart(&handle, &params), -256);
      OutputClose(&handle);  // LeakCheck: close released what the failure left
    }
  }
}

TEST(OutputInitTwo, RetriesInSequenceAOrphanNothing) {
  // Tries that fail part way, with modes of eight, four and no planes, then
  // one that succeeds.  After each try the context holds every block the
  // session has allocated, and close releases them all.
  struct Try {
    const char *name;
    JobFields fields;
    // A value of -1 arms no failure either; it marks the try that passes version 408.
    std::int64_t failAt;  // 0: no failure
    std::int16_t state;
    std::int64_t held;
  };
  const JobFields eight{28, 0, 5, 600, 600, 0, 10};
  const JobFields four{0, 0, 10, 600, 600, 0, 10};
  const JobFields none{28, 0, 20, 600, 600, 0, 10};
  const std::vector<std::vector<Try>> scenarios = {
      {{"eight planes, band buffer 6 fails", eight, 8, 1, 7},
       {"four planes, head chunk fails", four, 6, 1, 5},
       {"no planes", none, 0, 1, 1},
       {"four planes", four, 0, 2, 6}},
      {{"eight planes, head chunk fails", eight, 10, 1, 9},
       {"four planes, packing buffer fails", four, 1, 1, 0},
       {"eight planes", eight, 0, 2, 10}},
      {{"eight planes, band buffer 8 fails", eight, 9, 1, 8},
       {"version 408 keeps what is there", eight, -1, 1, 8},
       {"no planes", none, 0, 1, 1}},
  };
  // The first scenario loses allocation 8, which leaves the packing buffer and six band buffers, 7
  // blocks. The next try holds 5, not 12, so it gave the earlier blocks back first. In the second
  // scenario the held count falls from 9 to 0 when the packing buffer fails, so that release comes
  // before the first new allocation.
  for (const std::vector<Try> &tries : scenarios) {
    LeakCheck leaks;
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
    for (const Try &attempt : tries) {
      SCOPED_TRACE(attempt.name);
      const PrintParams params = MakeParams(attempt.fields);
      if (attempt.failAt > 0) seam::FailAllocation(attempt.failAt);
      // Version 408 is turned down before the earlier blocks are released, which is why the third
      // scenario still holds 8 blocks after it.
      EXPECT_EQ(OutputInitTwo(&handle, &params, attempt.failAt < 0 ? 408 : 409), 0);
      // Cleared after each try, so the count for one try cannot run on into the next or into the
      // close.
      seam::FailAllocation(0);
      EXPECT_EQ(handle->sequenceState->state, attempt.state);
      EXPECT_EQ(JobBlocksHeld(handle), attempt.held);
      EXPECT_EQ(leaks.Blocks() - kOpenBlocks, attempt.held) << "no block outside the context";
    }
    OutputClose(&handle);
  }
}

// ---- Page setup -----------------------------------------------------------------

// A session whose job setup succeeded, in sequence A or B.
OutputHandle OpenJob(const JobFields &fields) {
  // The caller owns the returned session and has to close it. The checks are EXPECT because the
  // ASSERT macros need a function that returns void. As job setup answers 0 on failure too, a job
  // that was not committed shows only in the caller's next steps.
  OutputHandle handle = nullptr;
  EXPECT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  const PrintParams params = MakeParams(fields);
  EXPECT_EQ(OutputInitTwo(&handle, &params, 409), 0);
  return handle;
}

// Puts values into every per-page field that page setup must reset.
void SoilPageFields(OutputContext *context) {
  context->lastLine = 77;
  context->currentLine = 78;
  // Most fields are reset to 0 and are soiled with other values. This flag, headerPending and
  // colorOrderPending are reset to 1, 1 and -1, so for them 0 is the value that reveals a missing
  // reset.
  context->firstLinePending = 0;
  context->headerPending = 0;
  context->blankBands = 5;
  context->bandLine = 3;
  std::memset(context->planeHasData, 1, sizeof context->planeHasData);
  context->colorOrderPending = 0;
  context->pageOptionCode = 99;
}

TEST(OutputInitPart, ResetsThePageAndKeepsTheVersionWord) {
  for (std::uint16_t formFeedMode : std::initializer_list<std::uint16_t>{0, 1}) {
    SCOPED_TRACE("form feed mode " + std::to_string(formFeedMode));
    LeakCheck leaks;
    OutputHandle handle = OpenJob(JobFields{28, 0, 5, 600, 600, formFeedMode, 10});
    SoilPageFields(handle);
    PrintParams page = MakeParams(JobFields{28, 0, 5, 600, 600, formFeedMode, 2});
    // Page setup accepts a record with another version word, but the context must keep the 409
    // that job setup stored there.
    page.paramsVersion = 408;
    page.reserved192[0] = 0x77;
    const std::int64_t blocks = leaks.Blocks();

    EXPECT_EQ(OutputInitPart(&handle, &page), 0);
    const OutputContext &ctx = *handle;
    // The states of sequence B seen in these tests are those of sequence A plus 8: 9, 10 and 11
    // for initial, job and page.
    EXPECT_EQ(ctx.sequenceState->state, formFeedMode == 1 ? 11 : 3);
    EXPECT_EQ(ctx.printParams.paramsVersion, 409);
    EXPECT_EQ(ctx.printParams.reserved192[0], 0x77) << "the rest of the record is copied";
    EXPECT_EQ(ctx.lastLine, 0);
    EXPECT_EQ(ctx.currentLine, 0);
    EXPECT_EQ(ctx.firstLinePending, 1);
    EXPECT_EQ(ctx.headerPending, 1);
    EXPECT_EQ(ctx.blankBands, 0);
    EXPECT_EQ(ctx.bandLine, 0);
    for (std::uint8_t flag : ctx.planeHasData) EXPECT_EQ(flag, 0);
    EXPECT_EQ(ctx.colorOrderPending, -1);
    // The job was opened with option 10, so a 2 can only come from the page's own record.
    EXPECT_EQ(ctx.pageOptionCode, 2);
    EXPECT_EQ(leaks.Blocks(), blocks) << "page setup allocates nothing";
    OutputClose(&handle);
  }
}

TEST(OutputInitPart, RefusedCallsChangeNothing) {
  LeakCheck leaks;
  const PrintParams params = MakeParams(JobFields{});
  OutputHandle handle = nullptr;
  EXPECT_EQ(OutputInitPart(&handle, &params), -128);

  // Before job setup, and after a failed one.
  ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  EXPECT_EQ(OutputInitPart(&handle, &params), -256);
  // The answer 0 does not mean the job exists: the state stays 1, and the page setup after it is
  // refused with the same -256 as before any job setup.
  EXPECT_EQ(OutputInitTwo(&handle, &params, 408), 0);
  EXPECT_EQ(OutputInitPart(&handle, &params), -256);
  EXPECT_EQ(handle->sequenceState->state, 1);
  OutputClose(&handle);

  // A second page setup without a page end, and one after the job end of
  // sequence B.
  for (std::uint16_t formFeedMode : std::initializer_list<std::uint16_t>{0, 1}) {
    SCOPED_TRACE("form feed mode " + std::to_string(formFeedMode));
    handle = OpenJob(JobFields{28, 0, 5, 600, 600, formFeedMode, 1});
    PrintParams page = MakeParams(JobFields{0, 1, 10, 300, 300, formFeedMode, 2});
    if (formFeedMode == 0) {
      ASSERT_EQ(OutputInitPart(&handle, &params), 0);
    } else {
      ChunkList *list = nullptr;
      // Flushing straight after job setup, with no page open, ends the job in sequence B, so a
      // page is no longer admitted.
      ASSERT_EQ(OutputFlushThree(&handle, &list), 0);
    }
    // Soiled only after the permitted calls. In sequence A the page fields were just reset, so a
    // refused call that reset them again would otherwise leave no trace.
    SoilPageFields(handle);
    std::vector<std::uint8_t> before(sizeof(OutputContext));
    std::memcpy(before.data(), handle, sizeof(OutputContext));
    const std::int16_t state = handle->sequenceState->state;
    // The page differs from the job in mode, resolution and option, so copying its record despite
    // the refusal would change the context's bytes.
    EXPECT_EQ(OutputInitPart(&handle, &page), -256);
    EXPECT_EQ(std::memcmp(before.data(), handle, sizeof(OutputContext)), 0);
    EXPECT_EQ(handle->sequenceState->state, state);
    OutputClose(&handle);
  }
}

TEST(OutputInitPart, TakesEachPagesOptionAndNothingOfItsMode) {
  LeakCheck leaks;
  OutputHandle handle = OpenJob(JobFields{0, 0, 10, 600, 600, 0, 10});  // G: four six-level planes
  // A plain copy for comparison: its pointers are the session's own, so nothing may be released or
  // written through it.
  const OutputContext job = *handle;

  // Each page record asks for another mode at offsets 2, 16, 22, 24, 26
  // and 94; only its page option is taken.
  const std::vector<JobFields> pages = {{28, 1, 5, 300, 300, 1, 1},
                                        {66, 0, 15, 1200, 1200, 0, 10},
                                        {42, 2, 20, 600, 1200, 1, 2},
                                        {0, 0, 10, 600, 600, 0, 3}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const PrintParams page = MakeParams(pages[i]);
    ASSERT_EQ(OutputInitPart(&handle, &page), 0);
    const OutputContext &ctx = *handle;
    EXPECT_EQ(ctx.pageOptionCode, static_cast<std::int16_t>(pages[i].pageOptionCode));
    // After page setup the stored record describes the page's request, not the job's mode. Code
    // that needs the mode in force has to read the context's own fields, such as planeCount and
    // bandHeight.
    EXPECT_EQ(ctx.printParams.printModeCode, pages[i].printModeCode) << "the record is copied";
    EXPECT_EQ(ctx.bandHeight, job.bandHeight);
    EXPECT_EQ(ctx.planeCount, job.planeCount);
    EXPECT_EQ(ctx.bitsPerPixel, job.bitsPerPixel);
    EXPECT_EQ(ctx.colorOrderCode, job.colorOrderCode);
    EXPECT_EQ(ctx.deviceBlockIndex, job.deviceBlockIndex);
    EXPECT_EQ(ctx.interfaceLevel, job.interfaceLevel);
    EXPECT_EQ(ctx.encodeBuffer, job.encodeBuffer);
    EXPECT_EQ(ctx.headChunk.base, job.headChunk.base);
    // Two of the page records carry form feed mode 1, yet the session must stay in sequence A:
    // only job setup chooses the table.
    EXPECT_EQ(ctx.sequenceState->table, 0);
    for (std::int32_t k = 0; k < RASTEROUT_MAX_PLANES; ++k) {
      EXPECT_EQ(ctx.planeEncoding[k], job.planeEncoding[k]);
      EXPECT_EQ(ctx.bandStore[k].buffer, job.bandStore[k].buffer);
    }
    ChunkList *list = nullptr;
    // Flush and then release bring the session back to where the next page setup is admitted;
    // without them the second round would be refused with -256.
    ASSERT_EQ(OutputFlushThree(&handle, &list), 0);
    ASSERT_EQ(OutputCompleteThree(&handle), 0);
  }
  OutputClose(&handle);
}

TEST(OutputInitPart, BelowInterfaceLevel259ReadsTheCallersRecordInPlace) {
  LeakCheck leaks;
  OutputHandle handle = OpenJob(JobFields{});
  // Job setup leaves 512 here, so the older path is reached only by overwriting the level; 258 is
  // the highest value that still takes it.
  handle->interfaceLevel = 258;
  const PrintParams kept = handle->printParams;
  const PrintParams page = MakeParams(JobFields{0, 1, 10, 300, 300, 0, 1});
  ASSERT_EQ(OutputInitPart(&handle, &page), 0);
  EXPECT_EQ(handle->pageOptionCode, 1);
  // On this path the option comes straight from the caller's record, and the stored one keeps the
  // job's values. At level 512 page setup would have copied the page over it.
  EXPECT_EQ(std::memcmp(&handle->printParams, &kept, sizeof(PrintParams)), 0);
  OutputClose(&handle);
}

}  // namespace
}  // namespace rasterout
