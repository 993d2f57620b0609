// print_modes.h -- the print modes: the constant tables a job's print-mode
// fields are looked up in, the one resolver that turns those fields into a
// mode, and the facts every consumer of a mode shares (colour letters, plane
// codings, the no-device-block code).  Everything here is constexpr data and
// pure functions: the render library, the tools, the printer application and
// the tests include this header as data, without linking the module.
#pragma once

#include <cstdint>
#include <string_view>

namespace rasterout {

// One plane of a print mode: bits 0-15 level count, 16-20 bits per pixel,
// 21 packing flag, 24-31 must be 0.  0 = no such plane.
using PlaneDescriptor = std::uint32_t;

// Entries 0-7: the planes; entry 8: device block index (low 16 bits), 7 = none.
struct PrintModeRow {
  std::uint32_t entry[9];
};

inline constexpr std::int32_t kPrintModeIndexes = 27;
inline constexpr std::int32_t kVariantIndexes = 2;
inline constexpr std::int32_t kLevelIndexes = 5;
inline constexpr std::int32_t kPrintModeEntries = kPrintModeIndexes * kVariantIndexes * kLevelIndexes;  // 270

// Descriptor fields.
constexpr std::int16_t DescriptorBitsPerPixel(PlaneDescriptor d) {
  return static_cast<std::int16_t>((d >> 16) & 0x1F);
}
constexpr std::int32_t DescriptorLevels(PlaneDescriptor d) { return static_cast<std::int32_t>(d & 0xFFFF); }
constexpr bool DescriptorPacked(PlaneDescriptor d) { return ((d >> 21) & 1) != 0; }
constexpr bool DescriptorValid(PlaneDescriptor d) { return d < 0x1000000; }

// ---- The source the tables are built from -----------------------------------

namespace modes {

// The five descriptors that occur: bits per pixel and levels, packing flag.
inline constexpr PlaneDescriptor kTwoLevel = 0x10002;      // 1 bit, 2 levels
inline constexpr PlaneDescriptor kFourLevel = 0x20004;     // 2 bits, 4 levels
inline constexpr PlaneDescriptor kNineLevel = 0x40009;     // 4 bits, 9 levels
inline constexpr PlaneDescriptor kSixteenLevel = 0x40010;  // 4 bits, 16 levels
inline constexpr PlaneDescriptor kSixLevel = 0x240006;     // 4 bits, 6 levels, packed

// One of the fourteen different print modes.
struct Pattern {
  char letter;
  PlaneDescriptor planes[8];
  std::uint16_t deviceBlock;  // 0..6, 7 = none
  std::uint8_t colorOrder;    // 0 = no print mode, 7 or 12
  std::uint8_t bandHeight;    // 8 or 16
};

// clang-format off
inline constexpr PlaneDescriptor o = 0;
inline constexpr PlaneDescriptor P2 = kTwoLevel;
inline constexpr PlaneDescriptor P4 = kFourLevel;
inline constexpr PlaneDescriptor P9 = kNineLevel;
inline constexpr PlaneDescriptor P16 = kSixteenLevel;
inline constexpr PlaneDescriptor P6 = kSixLevel;

inline constexpr Pattern kPatterns[] = {
    //     planes 0 to 7                               block order height
    {'A', {o, o, o, o, o, o, o, o},                    7,    0,   16},
    {'B', {P4, P4, P4, P4, P4, P4, P4, P4},            7,   12,   16},
    {'C', {P6, P6, P6, P6, P6, P6, P6, P6},            7,   12,    8},
    {'D', {P16, P16, P16, P16, P16, P16, P16, P16},    7,   12,    8},
    {'E', {P16, P16, P16, P16, P16, P16, P16, P16},    0,   12,    8},
    {'F', {P4, P4, P4, P4, P4, P4, P4, P4},            4,   12,   16},
    {'G', {P6, P6, P6, P6, o, o, o, o},                7,    7,    8},
    {'H', {P9, P9, P9, P9, P9, P9, P9, P9},            7,   12,    8},
    {'I', {P16, P16, P16, P16, P16, P16, P16, P16},    1,   12,    8},
    {'J', {P4, P4, P4, P4, P4, P4, P4, P4},            5,   12,   16},
    {'K', {P2, P2, P2, P2, o, o, o, o},                7,    7,    8},
    {'L', {P16, P16, P16, P16, P16, P16, P16, P16},    2,   12,    8},
    {'M', {P16, P16, P16, P16, P16, P16, P16, P16},    3,   12,    8},
    {'N', {P4, P4, P4, P4, P4, P4, P4, P4},            6,   12,   16},
};
// clang-format on
static_assert(sizeof kPatterns / sizeof kPatterns[0] == 14);

// The pattern of every print mode: one line per variant index v and level
// index l (line v * 5 + l); the k-th letter is print-mode index m = k.
// clang-format off
inline constexpr char kPatternLines[kVariantIndexes * kLevelIndexes][kPrintModeIndexes + 1] = {
    //                                  m = 0         1         2
    //                                      012345678901234567890123456
    /* v 0, l 0 */ "AAAAAAAAAAABAAABBBAAAAAABAA",
    /* v 0, l 1 */ "CDDDCACDDBABDDEBBBFCDDBBBFD",
    /* v 0, l 2 */ "GDDDGCGDDBBHADIHHHJGAAAAHJD",
    /* v 0, l 3 */ "KAAAKAKAAAAAAAAAAAAKAAAAAAA",
    /* v 0, l 4 */ "AAAAAAAAAAAAAAAAAAAAAAAAAAA",
    /* v 1, l 0 */ "AAAAAAAAAAAAAAAAAAAAAAAAAAA",
    /* v 1, l 1 */ "CDDDCACDDAABDDLBBBACDDBBBAD",
    /* v 1, l 2 */ "GDDDGCGDDBBBADMBBBNGAAAABND",
    /* v 1, l 3 */ "KAAAKAKAAAAAAAAAAAAKAAAAAAA",
    /* v 1, l 4 */ "AAAAAAAAAAAAAAAAAAAAAAAAAAA",
};
// clang-format on

// The print-mode code map; every code not listed gives index 0.
struct CodeIndex {
  std::int16_t code;
  std::int16_t index;
};
// clang-format off
inline constexpr CodeIndex kCodeMap[] = {
    {7, 4},   {8, 6},   {16, 2},  {18, 5},  {22, 9},  {27, 3},  {28, 1},  {31, 7},  {32, 8},
    {36, 10}, {42, 11}, {45, 12}, {49, 13}, {50, 15}, {51, 16}, {54, 18}, {56, 19}, {58, 20},
    {59, 21}, {61, 23}, {63, 24}, {64, 22}, {65, 25}, {66, 14}, {67, 17}, {68, 25}, {69, 26},
};
// clang-format on
static_assert(sizeof kCodeMap / sizeof kCodeMap[0] == 27);

constexpr const Pattern &PatternOf(char letter) {
  for (const Pattern &pattern : kPatterns) {
    if (pattern.letter == letter) return pattern;
  }
  return kPatterns[0];  // unreachable: every letter of the lines is checked below
}

constexpr bool PatternLinesAreWellFormed() {
  for (const auto &line : kPatternLines) {
    for (std::int32_t m = 0; m < kPrintModeIndexes; ++m) {
      if (line[m] < 'A' || line[m] > 'N') return false;
    }
    if (line[kPrintModeIndexes] != '\0') return false;
  }
  for (std::int32_t i = 0; i < 14; ++i) {
    if (kPatterns[i].letter != static_cast<char>('A' + i)) return false;
  }
  return true;
}
static_assert(PatternLinesAreWellFormed(), "every pattern line is 27 letters A to N");

// The three tables, generated from the lines and the patterns above.
struct Tables {
  PrintModeRow printMode[kPrintModeEntries];   // at (m * 2 + v) * 5 + l
  std::uint8_t colorOrder[kPrintModeEntries];  // at v * 135 + l * 27 + m
  std::uint8_t bandHeight[kPrintModeEntries];  // at v * 135 + l * 27 + m
};

constexpr Tables BuildTables() {
  Tables tables{};
  for (std::int32_t v = 0; v < kVariantIndexes; ++v) {
    for (std::int32_t l = 0; l < kLevelIndexes; ++l) {
      for (std::int32_t m = 0; m < kPrintModeIndexes; ++m) {
        const Pattern &pattern = PatternOf(kPatternLines[v * kLevelIndexes + l][m]);
        PrintModeRow &row = tables.printMode[(m * kVariantIndexes + v) * kLevelIndexes + l];
        for (std::int32_t k = 0; k < 8; ++k) row.entry[k] = pattern.planes[k];
        row.entry[8] = pattern.deviceBlock;
        const std::int32_t at = v * (kLevelIndexes * kPrintModeIndexes) + l * kPrintModeIndexes + m;
        tables.colorOrder[at] = pattern.colorOrder;
        tables.bandHeight[at] = pattern.bandHeight;
      }
    }
  }
  return tables;
}

inline constexpr Tables kTables = BuildTables();

}  // namespace modes

// ---- The tables -----------------------------------------------------------

// printModeTable at (m * 2 + v) * 5 + l; colorOrderTable (0 = no mode, 7,
// 12) and bandHeightTable (8, 16) at v * 135 + l * 27 + m.
inline constexpr const PrintModeRow (&printModeTable)[kPrintModeEntries] = modes::kTables.printMode;
inline constexpr const std::uint8_t (&colorOrderTable)[kPrintModeEntries] = modes::kTables.colorOrder;
inline constexpr const std::uint8_t (&bandHeightTable)[kPrintModeEntries] = modes::kTables.bandHeight;

// The print-mode index 0..26 of a print-mode code; unknown codes give 0.
[[nodiscard]] constexpr std::int16_t PrintModeIndexOfCode(std::int16_t printModeCode) {
  for (const modes::CodeIndex &pair : modes::kCodeMap) {
    if (pair.code == printModeCode) return pair.index;
  }
  return 0;
}

// Variant index 0..1 of a modeVariant field: 1 for 1, else 0.
[[nodiscard]] constexpr std::int16_t VariantIndexOf(std::int16_t modeVariant) {
  return modeVariant == 1 ? 1 : 0;
}

// Level index 0..4 of a levelCode: 0, 5, 10, 15 give 0..3, anything else 4.
[[nodiscard]] constexpr std::int16_t LevelIndexOf(std::int16_t levelCode) {
  switch (levelCode) {
    case 0: return 0;
    case 5: return 1;
    case 10: return 2;
    case 15: return 3;
    default: return 4;
  }
}

// Plain table reads; the caller passes m in 0..26, v in 0..1, l in 0..4.
[[nodiscard]] constexpr const PrintModeRow &PrintModeRowOf(std::int16_t m, std::int16_t v, std::int16_t l) {
  return printModeTable[(m * kVariantIndexes + v) * kLevelIndexes + l];
}
[[nodiscard]] constexpr std::uint8_t ColorOrderCodeOf(std::int16_t m, std::int16_t v, std::int16_t l) {
  return colorOrderTable[v * (kLevelIndexes * kPrintModeIndexes) + l * kPrintModeIndexes + m];
}
[[nodiscard]] constexpr std::uint8_t BandHeightOf(std::int16_t m, std::int16_t v, std::int16_t l) {
  return bandHeightTable[v * (kLevelIndexes * kPrintModeIndexes) + l * kPrintModeIndexes + m];
}

static_assert(sizeof printModeTable == 270 * 9 * 4);
static_assert(sizeof colorOrderTable == 270 && sizeof bandHeightTable == 270);
static_assert(PrintModeIndexOfCode(65) == 25 && PrintModeIndexOfCode(68) == 25);

// ---- Facts a mode's consumers share -------------------------------------------

// The device-block index of a mode whose page header carries no device block.
inline constexpr std::int16_t kNoDeviceBlock = 7;

// The interface level job setup stores once it has accepted a record; page
// setup reads the page fields from the session's copy only above
// kPageCopyLevelLimit, and that is the case after every successful job setup.
inline constexpr std::int16_t kInterfaceLevel = 512;
inline constexpr std::int16_t kPageCopyLevelLimit = 258;

// How a plane's pixels reach the compressor: as the caller gives them, or
// six-level pixels packed three to two bytes first.
inline constexpr std::int16_t kEncodingPlain = 0;
inline constexpr std::int16_t kEncodingSixLevel = 1;

// The two colour orders: the inks of planes 0 to 3 or 0 to 7, in the letters
// the colour-order command carries.
inline constexpr std::int16_t kFourColourOrder = 7;
inline constexpr std::int16_t kEightColourOrder = 12;
inline constexpr std::string_view kFourColourLetters = "CMYk";
inline constexpr std::string_view kEightColourLetters = "CMYcmkHL";

// The letters of a colour-order code, one per plane; empty for any code but
// 7 and 12.
[[nodiscard]] constexpr std::string_view ColorOrderLetters(std::int32_t colorOrderCode) {
  if (colorOrderCode == kFourColourOrder) return kFourColourLetters;
  if (colorOrderCode == kEightColourOrder) return kEightColourLetters;
  return {};
}

// What a descriptor says about its plane's pixels.  `packed` is the
// six-level packing that job setup applies: the flag together with 4 bits
// per pixel and 6 levels.
struct PlaneCoding {
  std::int16_t bitsPerPixel;
  std::int32_t levels;
  bool packed;
};

[[nodiscard]] constexpr PlaneCoding PlaneCodingOf(PlaneDescriptor d) {
  const std::int16_t bits = DescriptorBitsPerPixel(d);
  const std::int32_t levels = DescriptorLevels(d);
  return {bits, levels, DescriptorPacked(d) && bits == 4 && levels == 6};
}

// ---- The resolver ---------------------------------------------------------------

// The job parameter fields that choose a print mode.
struct ModeRequest {
  std::int16_t printModeCode;
  std::int16_t modeVariant;
  std::int16_t levelCode;
  std::uint16_t resolutionA;
  std::uint16_t resolutionB;
  std::uint16_t formFeedMode;
};

// Why a request gives no usable mode, in the order the checks are made.
enum class ModeProblem : std::uint8_t {
  kNone,               // usable
  kInvalidDescriptor,  // a plane descriptor of 0x1000000 or more
  kNoPlanes,           // the row has no plane
  kNoColorOrder,       // colour-order code 0
  kBadBitsPerPixel,    // plane 0 is not 1, 2 or 4 bits per pixel
};

// What a request selects.  The checks run in job setup's order and the
// resolution stops at the first that fails: the fields it reached are set,
// the rest stay 0 (bandHeight is then the value before the sixteen-level
// rule, planeCount is set from kNoPlanes on).
struct ResolvedMode {
  std::int16_t modeIndex;         // 0..26
  std::int16_t variantIndex;      // 0..1
  std::int16_t levelIndex;        // 0..4
  std::int16_t bandHeight;        // 8 or 16
  std::int16_t planeCount;        // 0 to 8
  std::int16_t colorOrderCode;    // 7 or 12
  std::int16_t bitsPerPixel;      // 1, 2 or 4
  std::int16_t deviceBlockIndex;  // 0..6, kNoDeviceBlock
  PlaneDescriptor planes[8];      // the row's entries 0 to 7
  std::int16_t planeEncoding[8];  // kEncodingPlain or kEncodingSixLevel
  ModeProblem problem;
};

// Resolves a request against the tables.  The band height follows four
// rules, each overriding the one before: the table; 8 for form-feed mode or
// resolutionA 300; 16 for 1200 x 1200; 8 when any plane of the row is
// plain with 16 levels.  Pure: reads only the constant tables.
[[nodiscard]] constexpr ResolvedMode ResolvePrintMode(const ModeRequest &request) {
  ResolvedMode mode{};
  const std::int16_t m = PrintModeIndexOfCode(request.printModeCode);
  const std::int16_t v = VariantIndexOf(request.modeVariant);
  const std::int16_t l = LevelIndexOf(request.levelCode);
  mode.modeIndex = m;
  mode.variantIndex = v;
  mode.levelIndex = l;
  const PrintModeRow &row = PrintModeRowOf(m, v, l);
  for (std::int32_t k = 0; k < 8; ++k) mode.planes[k] = row.entry[k];

  mode.bandHeight = BandHeightOf(m, v, l);
  if (request.formFeedMode == 1 || request.resolutionA == 300) mode.bandHeight = 8;
  if (request.resolutionA == 1200 && request.resolutionB == 1200) mode.bandHeight = 16;

  std::int16_t planes = 0;
  for (std::int32_t k = 0; k < 8; ++k) {
    if (!DescriptorValid(row.entry[k])) {
      mode.problem = ModeProblem::kInvalidDescriptor;
      return mode;
    }
    if (row.entry[k] != 0) ++planes;
  }
  mode.planeCount = planes;
  if (planes == 0) {
    mode.problem = ModeProblem::kNoPlanes;
    return mode;
  }
  mode.colorOrderCode = ColorOrderCodeOf(m, v, l);
  if (mode.colorOrderCode == 0) {
    mode.problem = ModeProblem::kNoColorOrder;
    return mode;
  }
  mode.bitsPerPixel = DescriptorBitsPerPixel(row.entry[0]);
  if (mode.bitsPerPixel != 1 && mode.bitsPerPixel != 2 && mode.bitsPerPixel != 4) {
    mode.problem = ModeProblem::kBadBitsPerPixel;
    return mode;
  }
  for (std::int32_t k = 0; k < 8; ++k) {
    const PlaneCoding coding = PlaneCodingOf(row.entry[k]);
    mode.planeEncoding[k] = coding.packed ? kEncodingSixLevel : kEncodingPlain;
    if (!coding.packed && coding.levels == 16) mode.bandHeight = 8;
  }
  mode.deviceBlockIndex = static_cast<std::int16_t>(row.entry[8] & 0xFFFF);
  return mode;
}

static_assert(ResolvePrintMode({28, 0, 5, 1200, 1200, 0}).bandHeight == 8, "sixteen levels force 8");
static_assert(ResolvePrintMode({0, 0, 10, 1200, 1200, 0}).bandHeight == 16);
static_assert(ResolvePrintMode({28, 0, 20, 600, 600, 0}).problem == ModeProblem::kNoPlanes);

}  // namespace rasterout
