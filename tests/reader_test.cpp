// The stream reader: the events of a stream do not depend on how it is cut
// into pieces, and each fault is reported at its command's offset however
// the bytes arrive.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rasterout.h"
#include "reader/levels.h"
#include "reader/stream_reader.h"
#include "support/event_log.h"
#include "support/sessions.h"
#include "support/stream_decoder.h"

namespace rasterout {
namespace {

using Bytes = std::vector<std::uint8_t>;
using reader::ReadStatus;
using reader::StreamReader;
using testing::EventLog;

// What one reading gives: the event log as text, whether Finish accepted the stream, and the
// reader's error. Two readings are compared by the text of events, so a difference in order or
// content shows up as a plain string mismatch.
struct Result {
  std::string events;
  bool valid = false;
  reader::StreamError error;
};

// Reads the stream in pieces that end at the given cuts.
Result Read(const Bytes &stream, const std::vector<std::size_t> &cuts) {
  // The status of each Feed is not looked at; the verdict comes from Finish alone. Feeding goes on
  // after a failure, so the fault cases also check that later pieces add no events and do not
  // replace the first error.
  Result result;
  EventLog log;
  StreamReader reader;
  std::size_t from = 0;
  // Cuts must be in ascending order and at most stream.size(), because end - from is unsigned. The
  // size added at the end makes the last piece; with no cuts the whole stream goes in as one
  // piece. A cut at 0 or a repeated cut gives an empty piece.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    reader.Feed(std::span(stream).subspan(from, end - from), log);
    from = end;
  }
  result.valid = reader.Finish(log) == ReadStatus::kDone;
  result.error = reader.Error();
  result.events = log.text;
  return result;
}

// Cuts at the multiples of piece below size; Read adds the last end itself. Size 10 with piece 4
// gives 4 and 8, so pieces of 4, 4 and 2. A piece of size or more gives no cuts, and piece must
// not be 0 or the loop would not advance.
std::vector<std::size_t> EverySize(std::size_t size, std::size_t piece) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

// A job of the module: two pages of lines with blank stretches between
// them, so that the stream has skips, empty planes and both page ends.
Bytes ModuleStream(const testing::JobFields &fields, std::uint32_t seed) {
  OutputHandle handle = nullptr;
  // EXPECT rather than ASSERT here and below, since a gtest ASSERT can only be used in a function
  // that returns void.
  EXPECT_EQ(OutputOpen(&handle), 512);
  const PrintParams params = testing::MakeParams(fields);
  EXPECT_EQ(OutputInitTwo(&handle, &params, 409), 0);
  Bytes stream;
  // Each list is copied into stream before its complete call, so no chunk is read after that call.
  // Produced, flushed and form feed lists all take this path, one complete call per list.
  auto take = [&](const ChunkList *list) {
    const Bytes bytes = testing::Concatenate(*list);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(OutputCompleteThree(&handle), 0);
  };
  // Raw generator output is used without a distribution, so a seed gives the same pixels with
  // every standard library.
  std::mt19937 random(seed);
  std::vector<Bytes> pixels(RASTEROUT_MAX_PLANES, Bytes(64));
  for (int page = 0; page < 2; ++page) {
    EXPECT_EQ(OutputInitPart(&handle, &params), 0);
    for (std::int32_t line = 0; line < 110; ++line) {
      if (line % 50 > 20) continue;  // a blank stretch of at least one band
      RasterLineSet set{};
      set.lineNumber = line;
      for (std::size_t p = 0; p < RASTEROUT_MAX_PLANES; ++p) {
        // About one plane in four is left as the zeroed PlaneLine with a null pointer, so some
        // lines lack planes that others have.
        if ((random() & 3) == 0) continue;
        for (std::uint8_t &byte : pixels[p])
          byte = (random() & 1) ? 0 : static_cast<std::uint8_t>(random() & 0x11);
        set.planes[p] = PlaneLine{pixels[p].data(), 96, static_cast<std::int16_t>(random() % 9), 0, 0};
      }
      ChunkList *list = nullptr;
      EXPECT_EQ(OutputProduceThree(&handle, &set, &list), 0);
      take(list);
    }
    ChunkList *list = nullptr;
    // Both ways of ending a page yield a list that still has to be taken; the form feed call wraps
    // it in a result.
    if (fields.formFeedMode != 0) {
      OutputResult *result = nullptr;
      EXPECT_EQ(OutputFormFeedThree(&handle, &result), 0);
      list = result->list;
    } else {
      EXPECT_EQ(OutputFlushThree(&handle, &list), 0);
    }
    take(list);
  }
  OutputClose(&handle);
  return stream;
}

TEST(StreamReader, PiecesOfEverySizeGiveTheSameEvents) {
  const std::vector<testing::JobFields> jobs = {
      {28, 0, 5, 600, 600, 0, 10},   // eight planes, bands of 8
      {0, 0, 15, 1200, 1200, 0, 1},  // four planes, a page option
      {66, 0, 5, 600, 600, 0, 2},    // a device block
  };
  for (const testing::JobFields &job : jobs) {
    SCOPED_TRACE("mode " + std::to_string(job.printModeCode));
    const Bytes stream = ModuleStream(job, 7);
    const Result whole = Read(stream, {});
    ASSERT_TRUE(whole.valid) << whole.error.offset << ": " << whole.error.message;
    // A stream with neither bands nor skips would make the comparisons below pass while proving
    // little.
    EXPECT_NE(whole.events.find("band "), std::string::npos);
    EXPECT_NE(whole.events.find("skip "), std::string::npos);
    // Sizes 1 to 64 are all tried, then steps of 61: 125, 186 and so on. The small sizes split
    // commands at every position, and the step keeps the number of readings down.
    for (std::size_t piece = 1; piece <= stream.size(); piece += piece < 64 ? 1 : 61) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Result cut = Read(stream, EverySize(stream.size(), piece));
      ASSERT_TRUE(cut.valid);
      ASSERT_EQ(cut.events, whole.events);
    }
    std::mt19937 random(11);
    // Uneven pieces of 1 to 700 bytes, so that one reading mixes cuts inside commands with pieces
    // holding several. The first cut can be 0, which feeds an empty piece first.
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = random() % 40; at < stream.size(); at += 1 + random() % 700) cuts.push_back(at);
      ASSERT_EQ(Read(stream, cuts).events, whole.events) << "trial " << trial;
    }
  }
}

TEST(StreamReader, BandsDecodeToTheLinesTheModuleWasGiven) {
  // One plane with ink on lines 3 and 9 of an eight-plane mode of 4 bits per
  // pixel: the reader's band lines are the module's PackBits undone, the
  // other planes empty.
  OutputHandle handle = nullptr;
  ASSERT_EQ(OutputOpen(&handle), 512);
  const PrintParams params = testing::MakeParams({28, 0, 5, 600, 600, 0, 10});
  ASSERT_EQ(OutputInitTwo(&handle, &params, 409), 0);
  ASSERT_EQ(OutputInitPart(&handle, &params), 0);
  Bytes stream;
  const Bytes line = {0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x56};
  for (std::int32_t number : {3, 9}) {
    RasterLineSet set{};
    set.lineNumber = number;
    // Two pixels to a byte at 4 bits each, so the 7 bytes are 14 pixels.
    set.planes[1] = PlaneLine{line.data(), static_cast<std::int16_t>(2 * line.size()), 0, 0, 0};
    ChunkList *list = nullptr;
    ASSERT_EQ(OutputProduceThree(&handle, &set, &list), 0);
    const Bytes bytes = testing::Concatenate(*list);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(OutputCompleteThree(&handle), 0);
  }
  ChunkList *list = nullptr;
  ASSERT_EQ(OutputFlushThree(&handle, &list), 0);
  const Bytes bytes = testing::Concatenate(*list);
  stream.insert(stream.end(), bytes.begin(), bytes.end());
  OutputClose(&handle);

  const testing::DecodedStream decoded = testing::DecodeStream(stream);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.pages.size(), 1u);
  const testing::DecodedPage &page = decoded.pages[0];
  ASSERT_EQ(page.planes.size(), 8u);
  for (std::size_t p = 0; p < 8; ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    if (p != 1) {
      EXPECT_TRUE(page.planes[p].empty());
      continue;
    }
    // Just the two inked lines may be present, looked up by line number; the blank lines of their
    // bands must not appear.
    ASSERT_EQ(page.planes[p].size(), 2u);
    for (std::int64_t number : {3, 9}) {
      const Bytes &got = page.planes[p].at(number);
      // A line is written from its first inked byte; its blank start is a zero run.
      Bytes want(got.size() - line.size(), 0);
      want.insert(want.end(), line.begin(), line.end());
      EXPECT_EQ(got, want);
    }
  }
}

// Worked example: A0 | 15 has bits 7 and 5 set, so the high parts are 1, 0, 1; 15 is 1*9 + 2*3 +
// 0, so the digits are 1, 2, 0. The levels are 3+1, 0+2 and 3+0, that is 4, 2, 3.
TEST(StreamReader, SixLevelBytesUnpackToTheirLevels) {
  // 3*h + digit per pixel: bits 7, 6, 5 the high parts, bits 4-0 the digits in base 3.
  const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> rows = {
      {0x00, {0, 0, 0}}, {0x1A, {2, 2, 2}}, {0xE0, {3, 3, 3}},
      {0xFA, {5, 5, 5}}, {0x05, {0, 1, 2}}, {0xA0 | 15, {4, 2, 3}},
  };
  for (const auto &[byte, levels] : rows) {
    std::vector<std::uint8_t> got;
    reader::LineLevels(std::vector<std::uint8_t>{byte}, reader::PlaneFacts{4, 6, true, 'C'}, got);
    EXPECT_EQ(got, levels) << int{byte};
  }
  // Levels are packed back two to a byte, first pixel in the high nibble: 0 1 2 5 5 5 becomes 01
  // 25 55. An odd count leaves the last low nibble 0, as in 01 20.
  EXPECT_EQ(reader::UnpackSixLevel(Bytes{0x05, 0xFA}), (Bytes{0x01, 0x25, 0x55}));
  EXPECT_EQ(reader::UnpackSixLevel(Bytes{0x05}), (Bytes{0x01, 0x20}));
}

// A small valid stream: one page, band height 8, four planes, a skip of 2,
// one band whose plane 0 has data.
Bytes SmallStream() {
  Bytes s = {0x1B, 0x28, 'I',  1,   0, 1, 0x1B, 0x28, 'J',  1,    0,   8, 0x1B, 0x28, 'm', 1,   0,
             0,    0x1B, 0x28, 'e', 2, 0, 0,    2,    0x1B, 0x28, 'L', 4, 0,    'C',  'M', 'Y', 'k'};
  // 46, a literal of 11 22, a repeat of three 33, then eight terminators.
  const Bytes plane0 = {0x1B, 0x28, 'N',  14,   0,    0,    0,    0x46, 0x01, 0x11, 0x22,
                        0xFE, 0x33, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  // An empty plane is the byte 46 alone, with length 1 and no line terminators.
  const Bytes empty = {0x1B, 0x28, 'N', 1, 0, 0, 0, 0x46};
  s.insert(s.end(), plane0.begin(), plane0.end());
  for (int p = 1; p < 4; ++p) s.insert(s.end(), empty.begin(), empty.end());
  return s;
}

TEST(StreamReader, EachFaultIsReportedAtItsOffsetInAnyPieces) {
  const Bytes good = SmallStream();
  ASSERT_TRUE(Read(good, {}).valid) << Read(good, {}).error.message;
  // Keeps the first size bytes: cut(8) ends after the 1B 28 at offsets 6 and 7.
  auto cut = [&](std::size_t size) {
    return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
  };
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes s = good;
    s[at] = value;
    return s;
  };
  const std::size_t band = 34;  // plane 0's ESC ( N
  struct Case {
    const char *name;
    Bytes stream;
    std::uint64_t offset;
    std::string message;
  };
  // Within plane 0 the byte 46 is at band + 7, the literal at + 8, the repeat at + 11 and the
  // terminators at + 13 to + 20. A count of 7F asks for 128 bytes where + 9 to + 20 hold 12. A 00
  // at + 13 becomes a one-byte literal that swallows the next terminator too, so 6 of 8 remain.
  const std::vector<Case> cases = {
      {"one byte of a command", cut(1), 0, "stream ends inside a command: 1 byte left"},
      {"not a command", changed(1, 0x29), 0, "expected a command (1B 28), found 1B 29"},
      {"no letter", cut(8), 6, "stream ends after 1B 28, before the command letter"},
      {"inside a length", cut(band + 5), band, "stream ends inside the 4-byte length field (2 left)"},
      {"inside the parameters", cut(11), 6, "length 1 runs past the end of the stream (0 bytes follow)"},
      {"inside the records", cut(band + 12), band,
       "length 14 runs past the end of the stream (5 bytes follow)"},
      {"unknown letter", changed(8, 'Q'), 6, "unknown command (letter 51)"},
      {"no 46", changed(band + 7, 0x47), band, "expected 46 after the length, found 47"},
      {"literal past the command", changed(band + 8, 0x7F), band,
       "plane 0: literal record at offset " + std::to_string(band + 8) +
           " needs 128 bytes, 12 left in the command"},
      {"repeat at the command's end", changed(band + 20, 0xFE), band,
       "plane 0: repeat record at offset " + std::to_string(band + 20) + " has no byte to repeat"},
      {"terminator missing", changed(band + 13, 0x00), band,
       "expected 8 line terminators in plane 0, found 6"},
      {"a plane missing", cut(good.size() - 8), good.size() - 8,
       "stream ends inside band 2: expected band data for plane 3"},
      {"skip at the page's end", cut(34), 18, "skip not followed by a band"},
      {"page header cut", cut(12), 12, "stream ends inside the page header: expected ESC ( m"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result whole = Read(c.stream, {});
    EXPECT_FALSE(whole.valid);
    EXPECT_EQ(whole.error.offset, c.offset);
    // The table holds only a part of the message; the readings in pieces must then match the whole
    // message exactly.
    EXPECT_NE(whole.error.message.find(c.message), std::string::npos) << whole.error.message;
    for (const std::size_t piece : std::vector<std::size_t>{1, 2, 3, 7}) {
      const Result cutUp = Read(c.stream, EverySize(c.stream.size(), piece));
      EXPECT_EQ(cutUp.events, whole.events) << "pieces of " << piece;
      EXPECT_EQ(cutUp.error.offset, whole.error.offset) << "pieces of " << piece;
      EXPECT_EQ(cutUp.error.message, whole.error.message) << "pieces of " << piece;
    }
  }
}

TEST(StreamReader, AStreamThatDisagreesWithTheModeIsRefused) {
  // Planes, colours and the absent device block agree with SmallStream; the band height of 16
  // against its 8 is the disagreement, so the fault lies at offset 6, the J command.
  reader::ModeFacts mode{"the test mode", 16, "CMYk", false, std::vector<reader::PlaneFacts>(4)};
  EventLog log;
  StreamReader reader(reader::ReaderOptions{&mode, true});
  EXPECT_EQ(reader.Feed(SmallStream(), log), ReadStatus::kFailed);
  EXPECT_EQ(reader.Error().offset, 6u);
  EXPECT_EQ(reader.Error().message,
            "band height 8, which does not agree with the print mode the test mode (4 planes CMYk, band "
            "height 16, no device block)");
  EXPECT_EQ(reader.Finish(log), ReadStatus::kFailed) << "a failure stays";
}

}  // namespace
}  // namespace rasterout
