// Pages end to end: line submission, band assembly, page ends and the chunk
// lists, checked against the test-side stream decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/bands.h"
#include "engine/session.h"
#include "format/format.h"
#include "support/alloc_guard.h"
#include "support/sessions.h"
#include "support/stream_decoder.h"

namespace rasterout {
namespace {

using testing::Concatenate;
using testing::DecodedPage;
using testing::DecodedStream;
using testing::DecodeStream;
using testing::JobFields;
using testing::LeakCheck;
using testing::MakeParams;
using testing::UnpackSixLevel;

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes &piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// ---- Driving a session --------------------------------------------------------

// One plane line as the caller holds it: the pixels in a heap block of
// exactly their size, so that a read past them is caught by the sanitizers.
struct PlaneInput {
  // Shared, so that copies of a line set refer to the same pixels and a page can still be compared
  // with the decoded stream after it was submitted.
  std::shared_ptr<std::uint8_t[]> pixels;
  std::size_t bytes = 0;
  std::int16_t width = 0;
  std::int16_t leftMargin = 0;
  std::int16_t rightMargin = 0;
};

// The width counts pixels and the block size follows from `bytes` alone; the two are not checked
// against each other. Tests use this to pass blocks longer than the line and margins that are
// negative or overlap.
PlaneInput MakePlane(const Bytes &bytes, std::int16_t width, std::int16_t left = 0, std::int16_t right = 0) {
  PlaneInput plane;
  plane.bytes = bytes.size();
  plane.pixels.reset(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), plane.pixels.get());
  plane.width = width;
  plane.leftMargin = left;
  plane.rightMargin = right;
  return plane;
}

struct LineInput {
  std::int32_t number = 0;
  std::vector<PlaneInput> planes;  // missing planes are null
};

// The set borrows the pixel pointers, so `input` has to outlive each call that reads the set.
// Value-initialisation leaves the planes beyond input.planes with null pixels, the form in which a
// plane is left out.
RasterLineSet ToLineSet(const LineInput &input) {
  RasterLineSet set{};
  set.lineNumber = input.number;
  for (std::size_t p = 0; p < input.planes.size() && p < RASTEROUT_MAX_PLANES; ++p) {
    set.planes[p].pixels = input.planes[p].pixels.get();
    set.planes[p].width = input.planes[p].width;
    set.planes[p].leftMargin = input.planes[p].leftMargin;
    set.planes[p].rightMargin = input.planes[p].rightMargin;
  }
  return set;
}

// A session with its job set up; every producing call's output is
// appended to `stream` and released at once.
class Session {
 public:
  // A status of 0 does not prove that the job was accepted: job setup returns it too when the mode
  // is refused or memory runs out. Tests that depend on the mode therefore look at the context,
  // for instance at planeCount, and page setup is refused after such a job setup.
  explicit Session(const JobFields &fields) : fields_(fields) {
    EXPECT_EQ(OutputOpen(&handle_), OUTPUT_STATUS_OPENED);
    const PrintParams params = MakeParams(fields);
    EXPECT_EQ(OutputInitTwo(&handle_, &params, OUTPUT_PARAMS_VERSION), 0);
  }
  ~Session() { OutputClose(&handle_); }
  // A copy would close the same handle a second time.
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  OutputContext *context() { return handle_; }
  OutputHandle *handle() { return &handle_; }
  bool sequenceB() const { return fields_.formFeedMode == 1; }

  // The record repeats the job's fields because page setup takes nothing but the page option from
  // it. The default of 10 is kNoPageOption, which leaves the option command out of the stream.
  std::int16_t BeginPage(std::uint16_t pageOption = 10) {
    JobFields page = fields_;
    page.pageOptionCode = pageOption;
    const PrintParams params = MakeParams(page);
    return OutputInitPart(&handle_, &params);
  }

  std::int16_t Produce(const LineInput &input) {
    const RasterLineSet set = ToLineSet(input);
    ChunkList *list = nullptr;
    const std::int16_t status = OutputProduceThree(&handle_, &set, &list);
    // A failed call hands out no list and is not committed, so there is nothing to copy and a
    // release would be refused.
    if (status == 0) Take(list);
    return status;
  }

  // In sequence B a page ends with a form feed and the flush is left for the end of the job; in
  // sequence A the flush ends the page.
  std::int16_t EndPage() {
    if (sequenceB()) {
      OutputResult *result = nullptr;
      const std::int16_t status = OutputFormFeedThree(&handle_, &result);
      // Taken whatever the status is: a page end commits and hands out its list even when it ran
      // out of memory, and that list has to be released like any other.
      if (result != nullptr) Take(result->list);
      return status;
    }
    return Flush();
  }

  std::int16_t Flush() {
    ChunkList *list = nullptr;
    const std::int16_t status = OutputFlushThree(&handle_, &list);
    if (list != nullptr) Take(list);
    return status;
  }

  Bytes stream;
  // A shallow copy. The entries stay in the session's chunk array, which the next producing call
  // fills anew, and the data of every chunk but the head's is gone once the output is released.
  ChunkList lastList{};
  Bytes lastOutput;

 private:
  void Take(const ChunkList *list) {
    lastList = *list;
    // The bytes are copied before OutputCompleteThree, because that call frees the chunks chained
    // behind the head.
    lastOutput = Concatenate(*list);
    stream.insert(stream.end(), lastOutput.begin(), lastOutput.end());
    EXPECT_EQ(OutputCompleteThree(&handle_), 0);
  }

  JobFields fields_;
  OutputHandle handle_ = nullptr;
};

// ---- Expected planes ------------------------------------------------------------

// The line as the stream must carry it: pixels outside the considered
// range cleared, nothing after the last inked byte.  Empty when the plane
// has no ink there (or is skipped).
Bytes ExpectedLine(const PlaneInput &plane, int bitsPerPixel) {
  // A plane with null pixels or a negative margin is skipped as a whole, whatever ink it holds.
  if (plane.pixels == nullptr || plane.leftMargin < 0 || plane.rightMargin < 0) return {};
  const int last = plane.width - plane.rightMargin;  // one past the considered range
  // When the margins meet exactly, last equals leftMargin: the loop below does not run and the
  // zero line is trimmed to nothing, the same result as here.
  if (last < plane.leftMargin) return {};
  const int perByte = 8 / bitsPerPixel;
  Bytes line(plane.bytes, 0);
  for (int i = plane.leftMargin; i < last; ++i) {
    // The leftmost pixel sits in the highest bits. With 2 bits per pixel, pixel 1 has shift 8 - 2
    // * 2 = 4 and mask 0x30. Margins 1 and 2 on eight inked pixels keep pixels 1 to 5, which gives
    // 3F F0.
    const int shift = 8 - bitsPerPixel * (i % perByte + 1);
    const int mask = ((1 << bitsPerPixel) - 1) << shift;
    line[static_cast<std::size_t>(i / perByte)] |=
        static_cast<std::uint8_t>(plane.pixels[i / perByte] & mask);
  }
  while (!line.empty() && line.back() == 0) line.pop_back();
  return line;
}

// Decoded lines may end in zero bytes that the expected lines have lost, so both sides are brought
// to the same form before they are compared.
Bytes TrimZeros(Bytes bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// Checks a decoded page against the lines submitted, line y of the page
// being the set numbered y.
void ExpectPageHolds(const DecodedPage &page, const std::vector<LineInput> &lines,
                     const OutputContext *context) {
  ASSERT_EQ(page.bandHeight, context->bandHeight);
  // One map per plane, keyed by line number. A later set with the same number would replace the
  // earlier one, so this check suits pages whose numbers do not repeat.
  std::vector<std::map<std::int64_t, Bytes>> expected(static_cast<std::size_t>(context->planeCount));
  for (const LineInput &line : lines) {
    for (std::size_t p = 0; p < line.planes.size() && p < expected.size(); ++p) {
      Bytes bytes = ExpectedLine(line.planes[p], context->bitsPerPixel);
      if (!bytes.empty()) expected[p][line.number] = bytes;
    }
  }
  bool inked = false;
  for (const auto &plane : expected) inked |= !plane.empty();
  // Without ink there is no colour order to give the decoded page its planes, so the plane count
  // below is checked for inked pages only.
  if (!inked) {
    EXPECT_EQ(page.bandsWritten, 0);
    return;
  }
  ASSERT_EQ(page.planes.size(), expected.size()) << "one letter of colour order per plane";
  for (std::size_t p = 0; p < expected.size(); ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    std::map<std::int64_t, Bytes> decoded;
    for (const auto &[y, bytes] : page.planes[p]) {
      // Six-level planes travel in packed groups and are unpacked to the caller's pixel bytes
      // first; the other codings compare directly.
      decoded[y] = TrimZeros(context->planeEncoding[p] == kEncodingSixLevel ? UnpackSixLevel(bytes) : bytes);
    }
    // Together with the lookup of each expected line below, equal sizes rule out decoded lines
    // that nobody submitted.
    EXPECT_EQ(decoded.size(), expected[p].size());
    for (const auto &[y, bytes] : expected[p]) {
      auto found = decoded.find(y);
      ASSERT_NE(found, decoded.end()) << "line " << y << " missing";
      ASSERT_EQ(found->second, bytes) << "line " << y;
    }
  }
}

// ---- Random pages --------------------------------------------------------------------

struct ModeUnderTest {
  std::int16_t code, variant, level;
};

// Every usable print mode, by a code that maps to its index.
std::vector<ModeUnderTest> UsableModes() {
  // For each mode index the search takes the lowest code from 0 to 100 that maps to it, since job
  // setup accepts codes and not indexes.
  std::vector<ModeUnderTest> modes;
  for (std::int16_t m = 0; m < kPrintModeIndexes; ++m) {
    std::int16_t code = -1;
    for (std::int16_t c = 0; c <= 100 && code < 0; ++c) {
      if (PrintModeIndexOfCode(c) == m) code = c;
    }
    for (std::int16_t v = 0; v < kVariantIndexes; ++v) {
      for (std::int16_t l = 0; l < kLevelIndexes; ++l) {
        // A combination without a colour order is not usable. Level codes lie 5 apart, so level
        // index 2 is passed as code 10.
        if (ColorOrderCodeOf(m, v, l) != 0) modes.push_back({code, v, static_cast<std::int16_t>(5 * l)});
      }
    }
  }
  return modes;
}

class PageGenerator {
 public:
  // The seed fixes the engine's numbers, but the standard leaves the distribution's algorithm
  // open, so a seed repeats a page only with the same standard library.
  explicit PageGenerator(std::uint32_t seed) : random_(seed) {}

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A plane line of random width, margins and ink; six-level planes hold
  // levels 0 to 5 only.
  PlaneInput Plane(int bitsPerPixel, bool sixLevel, bool allowLong) {
    // Out of 100 plane lines about 40 are up to 64 pixels wide, 57 up to 1200 and 3 very long, the
    // last only while long lines are allowed.
    const int choice = Between(0, 99);
    int width = choice < 40                 ? Between(1, 64)
                : choice < 97 || !allowLong ? Between(65, 1200)
                                            : Between(17000, 32767);
    const int perByte = 8 / bitsPerPixel;
    // Rounded up to whole bytes: 5 pixels of 2 bits need 2 bytes. The unused bits of the last byte
    // may receive ink, which must not reach the stream.
    Bytes bytes(static_cast<std::size_t>((width + perByte - 1) / perByte), 0);
    const int density = Between(0, 2);  // blank, sparse, dense
    for (auto &byte : bytes) {
      // A dense line inks three bytes in four and a sparse one about one in 41, so that both
      // literal stretches and long blank runs occur.
      const bool ink = density == 2 ? Between(0, 3) != 0 : density == 1 && Between(0, 40) == 0;
      if (!ink) continue;
      if (sixLevel) {
        // Each half byte is one pixel. Values above 5 are not levels of this coding and could not
        // come back from a round trip.
        byte = static_cast<std::uint8_t>(Between(0, 5) << 4 | Between(0, 5));
      } else {
        byte = static_cast<std::uint8_t>(Between(1, 255));
      }
    }
    const int left = Between(0, 3) == 0 ? Between(0, width) : 0;
    // Drawn from what the left margin leaves, so the two margins never exceed the width together.
    // They may use it up, which makes the plane blank.
    const int right = Between(0, 3) == 0 ? Between(0, width - left) : 0;
    return MakePlane(bytes, static_cast<std::int16_t>(width), static_cast<std::int16_t>(left),
                     static_cast<std::int16_t>(right));
  }

  std::vector<LineInput> Page(const OutputContext *context) {
    std::vector<LineInput> lines;
    // About a quarter of the pages start at a random line up to 200, which puts blank bands before
    // the first ink.
    std::int32_t number = Between(0, 3) == 0 ? Between(0, 200) : 0;
    const int sets = Between(1, 50);
    bool longDone = false;
    for (int s = 0; s < sets; ++s) {
      LineInput line;
      line.number = number;
      for (int p = 0; p < context->planeCount; ++p) {
        if (Between(0, 5) == 0) {
          line.planes.emplace_back();  // null pixels
          continue;
        }
        // At most one plane line of a page is wider than 17000 pixels; once it has been drawn, the
        // remaining ones stay at 1200 or below.
        const bool allowLong = !longDone;
        line.planes.push_back(
            Plane(context->bitsPerPixel, context->planeEncoding[p] == kEncodingSixLevel, allowLong));
        longDone |= line.planes.back().width > 17000;
      }
      lines.push_back(std::move(line));
      const int gap = Between(0, 9);
      // The number grows by at least 1 each time, so no line repeats, as ExpectPageHolds needs.
      // Most steps go to the next line, some cross a few bands and about one in ten leaves
      // hundreds of lines blank.
      number += gap < 6 ? 1 : gap < 9 ? Between(2, 40) : Between(100, 5000);
    }
    return lines;
  }

 private:
  std::mt19937 random_;
};

TEST(PagesEndToEnd, EveryUsableModeRoundTripsInBothSequences) {
  const std::vector<ModeUnderTest> modes = UsableModes();
  // Guards the enumeration itself: with an empty or shortened list the loop below would pass
  // without having tested much.
  ASSERT_EQ(modes.size(), 104u);
  // A new seed for every run; the trace prints it with a failure, so that the same pages can be
  // generated again.
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  PageGenerator generate(seed);

  for (const ModeUnderTest &mode : modes) {
    for (std::uint16_t formFeed : {std::uint16_t{0}, std::uint16_t{1}}) {
      SCOPED_TRACE("code " + std::to_string(mode.code) + " variant " + std::to_string(mode.variant) +
                   " level " + std::to_string(mode.level) + (formFeed ? " sequence B" : " sequence A"));
      // Declared before the session and therefore destroyed after it, when OutputClose has already
      // run. The other tests keep the same order.
      LeakCheck leaks;
      JobFields fields;
      fields.printModeCode = mode.code;
      fields.modeVariant = mode.variant;
      fields.levelCode = mode.level;
      fields.formFeedMode = formFeed;
      const int resolution = generate.Between(0, 2);
      fields.resolutionA = fields.resolutionB = resolution == 0 ? 300 : resolution == 1 ? 600 : 1200;
      Session session(fields);
      // Shows that job setup accepted the mode, which its status alone does not tell.
      ASSERT_GT(session.context()->planeCount, 0);

      std::vector<std::vector<LineInput>> pages;
      std::vector<int> options;
      const int pageCount = generate.Between(1, 3);
      for (int page = 0; page < pageCount; ++page) {
        options.push_back(generate.Between(0, 10));
        ASSERT_EQ(session.BeginPage(static_cast<std::uint16_t>(options.back())), 0);
        pages.push_back(generate.Page(session.context()));
        for (const LineInput &line : pages.back()) ASSERT_EQ(session.Produce(line), 0);
        ASSERT_EQ(session.EndPage(), 0);
      }
      if (session.sequenceB()) {
        // The form feeds have ended every page already. This flush ends the job and must hand out
        // an empty list.
        ASSERT_EQ(session.Flush(), 0);
        EXPECT_EQ(session.lastList.count, 0) << "the job end has nothing left to write";
      }

      const DecodedStream decoded = DecodeStream(session.stream);
      ASSERT_EQ(decoded.error, "");
      ASSERT_EQ(decoded.pages.size(), pages.size());
      for (std::size_t page = 0; page < pages.size(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        ExpectPageHolds(decoded.pages[page], pages[page], session.context());
        EXPECT_EQ(decoded.pages[page].hasDeviceBlock, session.context()->deviceBlockIndex != kNoDeviceBlock);
        const int option = options[page];
        // The decoder reports -1 when a page has no option command. Otherwise it reports the value
        // byte: 1 for code 1, 3 for code 2 and 0 for the rest.
        EXPECT_EQ(decoded.pages[page].pageOption, option == 10 ? -1 : option == 1 ? 1 : option == 2 ? 3 : 0);
      }
    }
  }
}

// ---- Line submission ------------------------------------------------------------------

JobFields Mode(std::int16_t code, std::int16_t level, std::uint16_t formFeed = 0) {
  JobFields fields;
  fields.printModeCode = code;
  fields.levelCode = level;
  fields.formFeedMode = formFeed;
  return fields;
}

// Codes of one mode per plane coding.
const JobFields kOneBit = Mode(0, 15);        // four 1-bit planes, bands of 8
const JobFields kTwoBit = Mode(42, 0);        // eight 2-bit planes, bands of 16
const JobFields kNineLevel = Mode(51, 10);    // eight 4-bit planes, bands of 8
const JobFields kSixLevelFour = Mode(0, 10);  // four six-level planes, bands of 8

TEST(LineSubmission, SlotContents) {
  struct Row {
    const char *name;
    JobFields mode;
    Bytes pixels;
    std::int16_t width, left, right;
    Bytes slot;  // empty: the plane is skipped
  };
  // The slots hold PackBits records, where FF repeats the next byte twice, FE three times and 00
  // announces one literal byte. In the first row two zero bytes become FF 00, 3C becomes 00 3C,
  // and the blank last byte is dropped. In the last row only pixels 1 to 5 survive the margins, as
  // 3F and F0, each in its own literal record.
  const std::vector<Row> rows = {
      {"blank bytes become a zero run",
       kOneBit,
       {0x00, 0x00, 0x3C, 0x00},
       32,
       0,
       0,
       {0xFF, 0x00, 0x00, 0x3C}},
      {"edge bytes are records of their own",
       kOneBit,
       {0x80, 0x00, 0x00, 0x00, 0x01},
       40,
       0,
       0,
       {0x00, 0x80, 0xFE, 0x00, 0x00, 0x01}},
      {"ink only in the margins", kOneBit, {0x80, 0x00, 0x00, 0x00, 0x01}, 40, 8, 8, {}},
      {"left margin equal to the width", kOneBit, {0xFF}, 8, 8, 0, {}},
      {"margins leaving less than nothing", kOneBit, {0xFF, 0xFF}, 16, 9, 8, {}},
      {"negative left margin", kOneBit, {0xFF, 0xFF}, 16, -1, 0, {}},
      {"negative right margin", kOneBit, {0x00, 0x00}, 16, 0, -8, {}},
      {"the margins' pixels are cleared", kTwoBit, {0xFF, 0xFF}, 8, 1, 2, {0x00, 0x3F, 0x00, 0xF0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    LeakCheck leaks;
    Session session(row.mode);
    ASSERT_EQ(session.BeginPage(), 0);
    LineInput line;
    line.planes.push_back(MakePlane(row.pixels, row.width, row.left, row.right));
    ASSERT_EQ(session.Produce(line), 0);
    const BandStore &store = session.context()->bandStore[0];
    if (row.slot.empty()) {
      EXPECT_EQ(session.context()->planeHasData[0], 0);
      EXPECT_EQ(store.lineLength[0], 0);
      // A set without ink in any plane uses up no slot, so the position in the band stays where it
      // was.
      EXPECT_EQ(session.context()->bandLine, 0);
    } else {
      ASSERT_EQ(store.lineLength[0], static_cast<std::int16_t>(row.slot.size()));
      EXPECT_EQ(Bytes(store.lineSlot[0], store.lineSlot[0] + store.lineLength[0]), row.slot);
      EXPECT_EQ(session.context()->bandLine, 1);
    }
  }
}

TEST(LineSubmission, RangeNeverReachesPastTheLine) {
  // The caller's block holds ink after the line's width; a negative right
  // margin must not make the module look there.
  LeakCheck leaks;
  Session session(kOneBit);
  ASSERT_EQ(session.BeginPage(), 0);
  LineInput line;
  // Eight 1-bit pixels are one byte. Taken literally, the margin of -16 would stretch the range to
  // 24 pixels and reach the 0xFF in the third byte.
  line.planes.push_back(MakePlane({0x00, 0x00, 0xFF}, 8, 0, -16));
  ASSERT_EQ(session.Produce(line), 0);
  EXPECT_EQ(session.context()->planeHasData[0], 0);
}

TEST(LineSubmission, PackedPlaneStartsWithTheGroupsBeforeItsSpan) {
  LeakCheck leaks;
  Session session(kSixLevelFour);
  ASSERT_EQ(session.BeginPage(), 0);
  LineInput line;
  // Byte 7 is the first with ink. A group covers three of these bytes and packs into two, so bytes
  // 0 to 5 are two blank groups and byte 6 belongs to the group that holds the ink. The record FD
  // 00 repeats zero four times for the blank groups.
  line.planes.push_back(MakePlane({0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x50}, 20));
  ASSERT_EQ(session.Produce(line), 0);
  const BandStore &store = session.context()->bandStore[0];
  ASSERT_GE(store.lineLength[0], 2);
  EXPECT_EQ(store.lineSlot[0][0], 0xFD) << "two groups before byte 7 give four zero bytes";
  EXPECT_EQ(store.lineSlot[0][1], 0x00);
}

// ---- Band placement -----------------------------------------------------------------

// Eight inked pixels at any depth (the block holds what 4 bits need).
Bytes Ink() { return Bytes(4, 0xFF); }

LineInput InkedLine(std::int32_t number, int planes = 1) {
  LineInput line;
  line.number = number;
  for (int p = 0; p < planes; ++p) line.planes.push_back(MakePlane(Ink(), 8));
  return line;
}

TEST(BandAssembly, PlacementAndCounting) {
  struct Row {
    const char *name;
    JobFields mode;
    std::vector<std::int32_t> lines;  // inked line sets, in order
    std::int16_t bandLine;            // afterwards
    std::int32_t blankBands;
    int bandsWritten;  // band data written so far (of a single plane mode row)
  };
  const std::vector<Row> rows = {
      {"bands of 8: lines 0 and 20", kOneBit, {0, 20}, 5, 1, 1},
      {"bands of 16: first line 20", kTwoBit, {20}, 5, 1, 0},
      {"a line that fills its band flushes it", kOneBit, {7}, 0, 0, 1},
      {"a lower number goes to the next slot", kOneBit, {5, 3, 3}, 0, 0, 1},
      {"a jump inside the band", kOneBit, {1, 4}, 5, 0, 0},
      {"0x8000 blank bands", kOneBit, {0x8000 * 8}, 1, 0x8000, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    LeakCheck leaks;
    Session session(row.mode);
    ASSERT_EQ(session.BeginPage(), 0);
    for (std::int32_t number : row.lines) ASSERT_EQ(session.Produce(InkedLine(number)), 0);
    EXPECT_EQ(session.context()->bandLine, row.bandLine);
    EXPECT_EQ(session.context()->blankBands, row.blankBands);
    const DecodedStream decoded = DecodeStream(session.stream);
    ASSERT_EQ(decoded.error, "");
    // The header goes out with the first line set, so there is a page to decode even when no band
    // has been written yet.
    ASSERT_EQ(decoded.pages.size(), 1u);
    EXPECT_EQ(decoded.pages[0].bandsWritten, row.bandsWritten);
  }
}

TEST(BandAssembly, AdvanceCountsPassedBands) {
  // bandLine 3, delta 20, bands of 8: the current band and one blank band
  // are flushed, and the position lands on slot 6.
  LeakCheck leaks;
  Session session(kOneBit);
  ASSERT_EQ(session.BeginPage(), 0);
  OutputContext *context = session.context();
  // AdvanceBands is called directly here, outside a producing call, so the test has to start the
  // output itself.
  StartBandOutput(context);
  // Slot 3 is the next free one, so the last line sits in slot 2. From there 20 lines lead to 22 =
  // 2 * 8 + 6, which is slot 6 of the second band after this one.
  context->bandLine = 3;
  // Marks the current band as inked, so it is written. Otherwise it would be counted as blank too
  // and blankBands would be 2.
  context->planeHasData[0] = 1;
  ChunkNode *node = AdvanceBands(context, &context->headChunk, 20);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(context->bandLine, 6);
  EXPECT_EQ(context->blankBands, 1);
  // A delta of 1 means the next slot, where the position already stands, and zero or less never
  // moves it back. All three must leave the node and the counters unchanged.
  for (std::int64_t delta : {0, 1, -5}) {
    EXPECT_EQ(AdvanceBands(context, node, delta), node);
    EXPECT_EQ(context->bandLine, 6);
    EXPECT_EQ(context->blankBands, 1);
  }
}

TEST(BandAssembly, SkipsOfMoreThan0x7FFFBandsAreSplit) {
  LeakCheck leaks;
  Session session(kOneBit);
  ASSERT_EQ(session.BeginPage(), 0);
  ASSERT_EQ(session.Produce(InkedLine(0x8000 * 8)), 0);
  ASSERT_EQ(session.EndPage(), 0);
  const DecodedStream decoded = DecodeStream(session.stream);
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.pages[0].skips, (std::vector<std::int64_t>{0x7FFF, 1}));
  // The decoder derives line numbers from the skips and band heights, so finding this line proves
  // that the two pieces add up to the right place.
  EXPECT_EQ(decoded.pages[0].planes[0].count(0x8000 * 8), 1u);
}

TEST(BandAssembly, ExtremeLineNumbersCostNoMoreThanNearOnes) {
  // From the lowest to the highest line number is 2^32 - 1 lines: the
  // blank bands between are counted in one step, and the skip that carries
  // them is split into pieces of 0x7FFF.
  struct Row {
    std::int32_t first, second;
    std::int64_t blankBands;
  };
  // In the first row the lowest number takes slot 0 of the first band. The 2^32 - 1 lines to the
  // highest are 536870911 * 8 + 7, so 536870911 bands are passed; the first is inked, which leaves
  // 536870910 blank. In the last row both lines share band 268435455, and every band before it is
  // blank.
  const std::vector<Row> rows = {
      {INT32_MIN, INT32_MAX, 536870910},
      {0, INT32_MAX, 268435454},
      {INT32_MAX - 1, INT32_MAX, 268435455},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " to " + std::to_string(row.second));
    LeakCheck leaks;
    Session session(kOneBit);
    ASSERT_EQ(session.BeginPage(), 0);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(session.Produce(InkedLine(row.first)), 0);
    ASSERT_EQ(session.Produce(InkedLine(row.second)), 0);
    ASSERT_EQ(session.EndPage(), 0);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // A generous bound that catches work growing with each line passed. Even the widest gap needs
    // only 16385 skip commands, as 536870910 is 16384 * 0x7FFF + 16382.
    EXPECT_LT(seconds, 5.0);
    const DecodedStream decoded = DecodeStream(session.stream);
    ASSERT_EQ(decoded.error, "");
    std::int64_t skipped = 0;
    for (std::int64_t skip : decoded.pages[0].skips) skipped += skip;
    EXPECT_EQ(skipped, row.blankBands);
  }
}

TEST(BandAssembly, InkedBandWritesEveryPlaneAndTheColourOrderOnce) {
  // Four planes, only plane 0 inked: the other three get the 8-byte empty
  // command.  The colour order comes before the first inked band of each
  // page only.
  LeakCheck leaks;
  Session session(kOneBit);
  // The second page shows that page setup makes the colour order due again.
  for (int page = 0; page < 2; ++page) {
    ASSERT_EQ(session.BeginPage(), 0);
    ASSERT_EQ(session.Produce(InkedLine(0)), 0);
    ASSERT_EQ(session.Produce(InkedLine(40)), 0);
    ASSERT_EQ(session.EndPage(), 0);
  }
  // The length is 1 because it counts nothing but the closing 46: an empty plane has no records
  // and no line terminators.
  const Bytes empty = {0x1B, 0x28, 0x4E, 0x01, 0x00, 0x00, 0x00, 0x46};
  const Bytes colorOrder = {0x1B, 0x28, 0x4C, 0x04, 0x00, 0x43, 0x4D, 0x59, 0x6B};
  // Page header (18 bytes), colour order, then plane 0 of band 0:
  // 1B 28 4E, L = 1 + (2 + 1) + 7 terminators, 46, 00 FF 80, 80 x 7.
  const Bytes band0 = {0x1B, 0x28, 0x4E, 0x0B, 0x00, 0x00, 0x00, 0x46, 0x00,
                       0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  // The header is copied from the stream itself, so this comparison covers only the bytes that
  // follow it.
  const Bytes expected = Join(
      {Bytes(session.stream.begin(), session.stream.begin() + 18), colorOrder, band0, empty, empty, empty});
  ASSERT_GE(session.stream.size(), expected.size());
  EXPECT_EQ(
      Bytes(session.stream.begin(), session.stream.begin() + static_cast<std::ptrdiff_t>(expected.size())),
      expected);

  const DecodedStream decoded = DecodeStream(session.stream);
  ASSERT_EQ(decoded.error, "") << "a second colour order on one page is refused by the decoder";
  ASSERT_EQ(decoded.pages.size(), 2u);
  for (const DecodedPage &page : decoded.pages) {
    EXPECT_EQ(page.colorOrder, "CMYk");
    EXPECT_EQ(page.bandsWritten, 2);
    EXPECT_EQ(page.skips, (std::vector<std::int64_t>{4}));
  }
}

// ---- Producing calls and page ends: what each hands out ---------------------------------

TEST(ProducingCalls, WhatEachCallHandsOut) {
  LeakCheck leaks;
  Session session(kTwoBit);  // bands of 16
  ASSERT_EQ(session.BeginPage(3), 0);
  // The first producing call of a page carries the header, ink or not.
  ASSERT_EQ(session.Produce(LineInput{}), 0);
  EXPECT_EQ(session.lastList.count, 1);
  // The header takes 18 bytes without a device block and the option command 7. Option 3 is written
  // with the value 00; only code 10 leaves the command out.
  EXPECT_EQ(session.lastOutput.size(), 18u + 7u);
  EXPECT_EQ(session.lastList.chunks, session.context()->chunkArray);
  // Later calls without ink write nothing: count 0, chunks still set.
  ASSERT_EQ(session.Produce(LineInput{}), 0);
  EXPECT_EQ(session.lastList.count, 0);
  EXPECT_EQ(session.lastList.chunks, session.context()->chunkArray);
  // 37 = 2 * 16 + 5, so the line goes to slot 5 of band 2. Bands 0 and 1 are only counted, and the
  // skip for them is written together with the band.
  ASSERT_EQ(session.Produce(InkedLine(37)), 0);
  EXPECT_EQ(session.lastList.count, 0) << "line 37 waits in band 2";
  LineInput blank;
  blank.number = 99;
  ASSERT_EQ(session.Produce(blank), 0);
  // currentLine follows every set, while lastLine stays at the last set that had ink.
  EXPECT_EQ(session.context()->currentLine, 99);
  EXPECT_EQ(session.context()->lastLine, 37);
  // The page end writes band 2 (skip of 2, colour order, eight planes) and
  // only counts bands 3 to 6.
  ASSERT_EQ(session.EndPage(), 0);
  // The first 25 bytes are the page's header and option. They are put in front because the page
  // end's bytes alone do not start a page that the decoder could follow.
  const DecodedStream end =
      DecodeStream(Join({Bytes(session.stream.begin(), session.stream.begin() + 25), session.lastOutput}));
  ASSERT_EQ(end.error, "");
  EXPECT_EQ(end.pages[0].bandsWritten, 1);
  EXPECT_EQ(end.pages[0].skips, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(session.context()->blankBands, 4);
}

TEST(ProducingCalls, PageEnds) {
  struct Row {
    const char *name;
    JobFields mode;
    std::uint16_t pageOption;
    std::vector<LineInput> lines;
    std::size_t endBytes;  // what the page end hands out
  };
  const std::vector<Row> rows = {
      {"right after page setup: header and option", kOneBit, 1, {}, 18 + 7},
      {"right after page setup, no option", kOneBit, 10, {}, 18},
      {"after a line set that filled the last band", kOneBit, 10, {InkedLine(7)}, 0},
      {"the last line set below the last inked one",
       kOneBit,
       10,
       {InkedLine(12), LineInput{}},
       7 + 9 + (8 + 2 + 8) + 3 * 8},
  };
  for (const Row &row : rows) {
    for (std::uint16_t formFeed : {std::uint16_t{0}, std::uint16_t{1}}) {
      SCOPED_TRACE(std::string(row.name) + (formFeed ? ", sequence B" : ", sequence A"));
      LeakCheck leaks;
      JobFields fields = row.mode;
      fields.formFeedMode = formFeed;
      Session session(fields);
      ASSERT_EQ(session.BeginPage(row.pageOption), 0);
      for (const LineInput &line : row.lines) ASSERT_EQ(session.Produce(line), 0);
      ASSERT_EQ(session.EndPage(), 0);
      EXPECT_EQ(session.lastOutput.size(), row.endBytes);
      EXPECT_EQ(session.lastList.count, row.endBytes == 0 ? 0 : 1);
      EXPECT_EQ(DecodeStream(session.stream).error, "");
    }
  }
}

TEST(ProducingCalls, FormFeedHandsOutTheResultRecord) {
  LeakCheck leaks;
  Session session(Mode(28, 5, 1));
  ASSERT_EQ(session.BeginPage(), 0);
  OutputResult *result = nullptr;
  ASSERT_EQ(OutputFormFeedThree(session.handle(), &result), 0);
  ASSERT_EQ(result, session.context()->outputResult);
  EXPECT_EQ(result->list, session.context()->outputResult->list);
  // The output is found through the list alone; the single chunk of the record stays empty.
  EXPECT_EQ(result->singleChunk->data, nullptr);
  EXPECT_EQ(result->singleChunk->length, 0);
  // No line was submitted, so the form feed itself writes the page header, and that fits one
  // chunk.
  EXPECT_EQ(result->list->count, 1);
  ASSERT_EQ(OutputCompleteThree(session.handle()), 0);
  EXPECT_EQ(OutputCompleteThree(session.handle()), -256) << "release twice in a row";
}

// ---- Chunks ---------------------------------------------------------------------------

TEST(Chunks, RoomRule) {
  // used + n = 0x21FFF stays in the chunk; used + n = 0x22000 starts a new one.
  LeakCheck leaks;
  Bytes buffer(kChunkBytes);
  // Starts with 8 bytes free. A unit of 7 leaves the one byte that must stay free; after the
  // cursor moves on by one, the same unit would fill the chunk completely.
  ChunkNode node{buffer.data(), buffer.data() + (kChunkBytes - 8), nullptr};
  EXPECT_EQ(MakeRoom(&node, 7), &node);
  node.cursor += 1;
  ChunkNode *fresh = MakeRoom(&node, 7);
  ASSERT_NE(fresh, &node);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(node.next, fresh);
  EXPECT_EQ(fresh->cursor, fresh->base);
  EXPECT_EQ(fresh->next, nullptr);
  // Only the new chunk is allocated here, as the first node borrows the vector's memory. The
  // buffer goes first because its address is held in the node.
  ReleaseBlock(fresh->base);
  ReleaseBlock(fresh);
}

// Random bytes without two equal neighbours: PackBits cannot shorten them.
Bytes Incompressible(std::size_t bytes, std::mt19937 &random) {
  Bytes out(bytes);
  std::uint8_t previous = 0;
  for (auto &byte : out) {
    // Zero is excluded as well as repeats, since blank bytes would be shortened to runs or dropped
    // at the end of the line.
    do byte = static_cast<std::uint8_t>(random());
    while (byte == previous || byte == 0);
    previous = byte;
  }
  return out;
}

// Line sets 0 to lines - 1, each with eight planes of `width` pixels that
// do not compress (`bytes` bytes each).
std::vector<LineInput> IncompressibleLines(std::int32_t lines, std::size_t bytes, std::int16_t width,
                                           std::uint32_t seed) {
  // The seed is given by the caller and fixed in each test, so the bytes, and with them the chunk
  // boundaries, are the same in every run.
  std::mt19937 random(seed);
  std::vector<LineInput> sets;
  for (std::int32_t y = 0; y < lines; ++y) {
    LineInput line;
    // Numbering starts at 0 without gaps, so the last set fills the band exactly when `lines` is a
    // multiple of the band height.
    line.number = y;
    for (int p = 0; p < 8; ++p) line.planes.push_back(MakePlane(Incompressible(bytes, random), width));
    sets.push_back(line);
  }
  return sets;
}

TEST(Chunks, LongestLinesFillMoreThanNineChunksAndAllAreHandedOut) {
  // Eight 4-bit planes in bands of 16 (nine levels at 1200 x 1200), every
  // line 32767 pixels that do not compress: one call writes about 2 MB.
  LeakCheck leaks;
  JobFields fields = kNineLevel;
  fields.resolutionA = fields.resolutionB = 1200;
  Session session(fields);
  ASSERT_EQ(session.context()->bandHeight, 16);
  ASSERT_EQ(session.BeginPage(), 0);
  // 32767 pixels of 4 bits need 16384 bytes. Eight planes of 16 such lines are 2097152 bytes
  // before any record overhead, more than fifteen chunks can hold.
  const std::vector<LineInput> lines = IncompressibleLines(16, 16384, 32767, 7);
  for (const LineInput &line : lines) ASSERT_EQ(session.Produce(line), 0);
  EXPECT_GT(session.lastList.count, 9);
  for (int i = 0; i < session.lastList.count; ++i) {
    EXPECT_LT(session.lastList.chunks[i].length, kChunkBytes) << "a chunk keeps one byte free";
  }
  ASSERT_EQ(session.EndPage(), 0);
  const DecodedStream decoded = DecodeStream(session.stream);
  ASSERT_EQ(decoded.error, "");
  ExpectPageHolds(decoded.pages[0], lines, session.context());
}

TEST(Chunks, BandDataCommandSpansChunksWithItsLengthInTheFirst) {
  LeakCheck leaks;
  Session session(kNineLevel);
  ASSERT_EQ(session.BeginPage(), 0);
  // Eight lines of 4000 bytes in eight planes are 256000 bytes, more than one chunk of 139264, and
  // the eighth line writes them all in one call.
  for (const LineInput &line : IncompressibleLines(8, 4000, 8000, 11)) ASSERT_EQ(session.Produce(line), 0);
  ASSERT_GE(session.lastList.count, 2);
  // Find the last band data command that begins in chunk 0: it must run on
  // past the chunk's end, its length counting the bytes in chunk 1.
  const OutputChunk &first = session.lastList.chunks[0];
  std::int64_t start = -1;
  // Chunk 0 can still be read although the output was released, because the head chunk's own
  // buffer stays with the session. Later matches replace earlier ones, so the last command start
  // remains.
  for (std::int64_t i = 0; i + 8 <= first.length; ++i) {
    if (first.data[i] == 0x1B && first.data[i + 1] == 0x28 && first.data[i + 2] == 0x4E &&
        first.data[i + 7] == 0x46)
      start = i;
  }
  ASSERT_GE(start, 0);
  const std::uint32_t length =
      static_cast<std::uint32_t>(first.data[start + 3] | first.data[start + 4] << 8 |
                                 first.data[start + 5] << 16 | first.data[start + 6] << 24);
  // The length counts from the 46 onwards, so the command ends at start + 7 + length. A value
  // beyond the chunk's fill shows that the rest lies in the next chunk.
  EXPECT_GT(start + 7 + length, first.length);
  EXPECT_EQ(DecodeStream(session.stream).error, "");
}

// ---- Out of memory ------------------------------------------------------------------------

// Output large enough to need new chunks in the call that fills the band
// (bands of 8) and in the page end that writes the next one.
std::vector<LineInput> ChunkHungryPage() { return IncompressibleLines(12, 9000, 18000, 3); }

// Runs `attempt` in a fresh session whose page has begun, with allocation
// k failing, for k = 1, 2, ... until the attempt reports that nothing
// failed, in both sequences.  Each attempt must leave nothing allocated
// once its session is closed.
template <typename Attempt>
void SweepAllocationFailures(const JobFields &mode, Attempt attempt) {
  for (std::uint16_t formFeed : {std::uint16_t{0}, std::uint16_t{1}}) {
    bool succeeded = false;
    // A fatal assertion inside `attempt` leaves only the attempt, so the loop has to test for it;
    // otherwise the sweep would go on after the failure.
    for (std::int64_t k = 1; !succeeded && !::testing::Test::HasFatalFailure(); ++k) {
      SCOPED_TRACE("sequence " + std::string(formFeed ? "B" : "A") + ", allocation " + std::to_string(k) +
                   " fails");
      // Ends a sweep in which no attempt ever reports success.
      ASSERT_LT(k, 100);
      LeakCheck leaks;
      JobFields fields = mode;
      fields.formFeedMode = formFeed;
      // A new session for each k, since a failed attempt leaves the old one with a full band or a
      // finished page.
      Session session(fields);
      ASSERT_EQ(session.BeginPage(), 0);
      attempt(session, k, leaks, succeeded);
    }
  }
}

TEST(OutOfMemory, LineSubmissionFailsWithoutCommitAndLeaksNothing) {
  const std::vector<LineInput> lines = ChunkHungryPage();
  SweepAllocationFailures(
      kNineLevel, [&](Session &session, std::int64_t k, LeakCheck &leaks, bool &succeeded) {
        // Seven lines leave one slot free in the band of 8, so the next set is the one that has to
        // write it.
        for (std::size_t y = 0; y < 7; ++y) ASSERT_EQ(session.Produce(lines[y]), 0);
        const std::int16_t pageState = session.context()->sequenceState->state;
        // Line 7 fills band 0, whose flush needs new chunks.
        const RasterLineSet set = ToLineSet(lines[7]);
        // A marker that is compared and never dereferenced. A null pointer would not show whether
        // the failed call had stored null itself.
        auto *const untouched = reinterpret_cast<ChunkList *>(0x99);
        ChunkList *list = untouched;
        seam::FailAllocation(k);
        const std::int16_t status = OutputProduceThree(session.handle(), &set, &list);
        // Switched off before anything is checked, so that the later calls and the session's close
        // get their memory.
        seam::FailAllocation(0);
        if (status == 0) {
          // A new chunk takes two allocations, its node and then its buffer. Failing the first or
          // the second must both make the call fail, so success is possible from k = 3 at the
          // earliest.
          EXPECT_GT(k, 2) << "the flush needs at least one new chunk";
          ASSERT_EQ(OutputCompleteThree(session.handle()), 0);
          succeeded = true;
          return;
        }
        ASSERT_EQ(status, OUTPUT_STATUS_NO_MEMORY);
        EXPECT_EQ(list, untouched) << "nothing is handed out";
        EXPECT_EQ(session.context()->sequenceState->state, pageState) << "not committed";
        EXPECT_EQ(OutputCompleteThree(session.handle()), -256);
        // The caller may go on; the chunks of the failed call are released by
        // the next call's restart, and the full band goes out then.
        const std::int64_t blocksAfterFailure = leaks.Blocks();
        ASSERT_EQ(session.Produce(lines[8]), 0);
        // The restart frees the failed call's chain before the band is written again, and this
        // call's own chunks are released by Produce. Anything above the old count would be a chain
        // that was lost.
        EXPECT_LE(leaks.Blocks(), blocksAfterFailure);
        EXPECT_EQ(session.context()->bandLine, 1) << "the full band went out before line 8 was stored";
        ASSERT_EQ(session.EndPage(), 0);
      });
}

TEST(OutOfMemory, PageEndFailsButCommitsAndItsReleaseFreesTheChain) {
  const std::vector<LineInput> lines = ChunkHungryPage();
  SweepAllocationFailures(
      kNineLevel, [&](Session &session, std::int64_t k, LeakCheck &leaks, bool &succeeded) {
        for (const LineInput &line : lines) ASSERT_EQ(session.Produce(line), 0);
        const std::int64_t blocksBefore = leaks.Blocks();
        seam::FailAllocation(k);
        ChunkList *list = nullptr;
        OutputResult *result = nullptr;
        const std::int16_t status = session.sequenceB() ? OutputFormFeedThree(session.handle(), &result)
                                                        : OutputFlushThree(session.handle(), &list);
        seam::FailAllocation(0);
        if (session.sequenceB()) list = result != nullptr ? result->list : nullptr;
        ASSERT_NE(list, nullptr) << "the list is handed out whatever the status";
        // The commit is what permits the release below and closes the page, even though its output
        // is lost.
        EXPECT_EQ(session.context()->sequenceState->state, session.sequenceB() ? 15 : 7) << "committed";
        if (status == 0) {
          EXPECT_GT(k, 1);
          ASSERT_EQ(OutputCompleteThree(session.handle()), 0);
          succeeded = true;
          return;
        }
        ASSERT_EQ(status, OUTPUT_STATUS_NO_MEMORY);
        // Part of the band may already lie in the chunks, but the count stays 0 so that the caller
        // never sends an incomplete command.
        EXPECT_EQ(list->count, 0);
        ASSERT_EQ(OutputCompleteThree(session.handle()), 0);
        EXPECT_EQ(leaks.Blocks(), blocksBefore) << "the release frees the chunks chained before the failure";
        EXPECT_EQ(session.context()->headChunk.next, nullptr);
      });
}

TEST(OutOfMemory, CloseReleasesAChainNeverReleased) {
  LeakCheck leaks;
  const std::vector<LineInput> lines = ChunkHungryPage();
  // A bare handle is used because Session releases each output at once, and here the last one has
  // to stay unreleased.
  OutputHandle handle = nullptr;
  ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  const PrintParams params = MakeParams(kNineLevel);
  ASSERT_EQ(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), 0);
  ASSERT_EQ(OutputInitPart(&handle, &params), 0);
  ChunkList *list = nullptr;
  for (std::size_t y = 0; y < 8; ++y) {
    const RasterLineSet set = ToLineSet(lines[y]);
    ASSERT_EQ(OutputProduceThree(&handle, &set, &list), 0);
    if (y < 7) {
      ASSERT_EQ(OutputCompleteThree(&handle), 0);
    }
  }
  // With a single chunk there would be no chain behind the head and nothing for the close to
  // prove.
  ASSERT_GT(list->count, 1);
  OutputClose(&handle);
}

TEST(OutOfMemory, ARetriedFullBandIsWrittenBeforeTheNextLine) {
  // A band of 16 whose flush failed is still full; a next line numbered as
  // the same line must not be stored past its last slot.
  LeakCheck leaks;
  Session session(kTwoBit);
  ASSERT_EQ(session.BeginPage(), 0);
  const std::vector<LineInput> lines = IncompressibleLines(16, 2500, 10000, 5);
  for (std::size_t y = 0; y < 15; ++y) ASSERT_EQ(session.Produce(lines[y]), 0);
  const RasterLineSet set = ToLineSet(lines[15]);
  ChunkList *list = nullptr;
  // The band holds 16 * 8 * 2500 = 320000 bytes, so writing it asks for a new chunk, and the very
  // first request fails.
  seam::FailAllocation(1);
  ASSERT_EQ(OutputProduceThree(session.handle(), &set, &list), OUTPUT_STATUS_NO_MEMORY);
  seam::FailAllocation(0);
  EXPECT_EQ(session.context()->bandLine, 16);
  LineInput again = lines[15];
  // The number is that of the previous set, so the distance is 0 and does not move the position
  // out of the band. Slot 16 would lie behind slots 0 to 15, so the full band has to go out first,
  // and the line then takes slot 0.
  ASSERT_EQ(session.Produce(again), 0);
  EXPECT_EQ(session.context()->bandLine, 1);
  ASSERT_EQ(session.EndPage(), 0);
}

// ---- Heap use --------------------------------------------------------------------------------

TEST(HeapUse, PerSessionForFourAndEightPlaneModes) {
  struct Row {
    const char *name;
    JobFields mode;
    std::int64_t planes;
  };
  const std::vector<Row> rows = {{"4 planes", kOneBit, 4}, {"8 planes", kNineLevel, 8}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    LeakCheck leaks;
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
    const std::int64_t open = leaks.Bytes();
    const PrintParams params = MakeParams(row.mode);
    ASSERT_EQ(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), 0);
    const std::int64_t job = leaks.Bytes() - open;
    // Exact equality, so that an extra block or a record of another size is noticed. The chunk
    // array takes 16 bytes for each of its entries and belongs to the open session, not to the
    // job.
    EXPECT_EQ(open, static_cast<std::int64_t>(sizeof(OutputContext)) + kStreamBufferBytes + 3 * 16 +
                        16 * kChunkArrayEntries + 4);
    // Job setup allocates the encode buffer, one band buffer for each plane of the mode and the
    // head chunk's buffer. Further chunks appear only while a call produces output.
    EXPECT_EQ(job, kEncodeBufferBytes + row.planes * kBandBufferBytes + kChunkBytes);
    std::printf("[ heap     ] %s: open %" PRId64 " bytes, job setup %" PRId64 " bytes\n", row.name, open,
                job);
    OutputClose(&handle);
  }
}

}  // namespace
}  // namespace rasterout
