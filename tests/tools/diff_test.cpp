// `rasterout diff` run as a user runs it, on streams the tool prints: the
// same stream, a stream with one page changed, two print modes of one
// image, a changed device block and broken input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "tools/tool_run.h"

namespace {

namespace fs = std::filesystem;
using rasterout::tooltest::Bytes;
using rasterout::tooltest::ReadBytes;
using rasterout::tooltest::ToolRun;
using rasterout::tooltest::WriteBytes;

// The commands of a valid stream, as the reader lists them.
std::vector<rasterout::reader::Command> Commands(const Bytes &stream) {
  // Only OnCommand is overridden, so everything else the reader reports goes to the base class.
  // The reader calls back during Feed and Finish, and the list is complete only after Finish.
  struct Listing : rasterout::reader::EventSink {
    std::vector<rasterout::reader::Command> commands;
    void OnCommand(const rasterout::reader::Command &command) override { commands.push_back(command); }
  } listing;
  rasterout::reader::StreamReader reader;
  reader.Feed(stream, listing);
  // This is an EXPECT, so a stream that does not parse fails the test but still returns the
  // commands seen so far.
  EXPECT_EQ(reader.Finish(listing), rasterout::reader::ReadStatus::kDone);
  return listing.commands;
}

std::string Hex2(std::uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

class DiffTest : public rasterout::tooltest::ToolFolderTest {
 protected:
  // The built-in test page printed with the mode options given.
  Bytes Printed(const std::string &name, const std::string &mode) {
    const fs::path path = dir_ / name;
    const ToolRun run = Tool("print " + mode + " -o " + path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    // The file also stays in the folder, so tests can name it again through Path.
    return ReadBytes(path);
  }

  std::string Path(const std::string &name) { return (dir_ / name).string(); }
};

TEST_F(DiffTest, TheSameStreamIsTheSameFromFilesAndStandardInput) {
  const Bytes page = Printed("a.prn", "");
  WriteBytes(dir_ / "b.prn", page);
  const ToolRun files = Tool("diff " + Path("a.prn") + " " + Path("b.prn"));
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.out, "");
  // The shell's redirection supplies stream A, so the tool sees only "-" in its place.
  const ToolRun piped = Tool("diff --all - " + Path("b.prn") + " < " + Path("a.prn"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "");
}

TEST_F(DiffTest, AChangedPageIsNamedByItsBandPlaneLineAndByte) {
  const Bytes page = Printed("page.prn", "");
  Bytes two = page;
  two.insert(two.end(), page.begin(), page.end());
  WriteBytes(dir_ / "a.prn", two);
  // The first byte of the first plane line of page 2 that starts with a
  // literal record, changed.
  Bytes changed = two;
  std::string expected;
  for (const auto &command : Commands(two)) {
    // A command starts with 1B 28 4E, four length bytes and 46, which puts the first record's
    // control byte at offset + 8. Length 1 means the 46 stands alone; a control byte of 80 ends an
    // empty line, and anything above it starts a repeat record.
    if (command.page != 2 || command.letter != 'N' || command.length == 1 ||
        two[command.offset + 8] >= 0x80) {
      continue;
    }
    // The byte after the literal's control byte is byte 0 of the decoded line. XOR with a nonzero
    // value always changes it and leaves the record structure and every length as they were.
    const std::size_t at = command.offset + 9;
    changed[at] ^= 0x5A;
    expected = "page 2 band " + std::to_string(command.band) + " plane " + std::to_string(command.plane) +
               " (" + std::string(1, command.ink) + ") line " + std::to_string(command.band * 8) +
               " byte 0: " + Hex2(two[at]) + " in A, " + Hex2(changed[at]) + " in B\n";
    break;
  }
  // Without this check, a page with no matching literal would leave both files equal and the test
  // would prove nothing.
  ASSERT_NE(expected, "");
  WriteBytes(dir_ / "b.prn", changed);
  const ToolRun run = Tool("diff " + Path("a.prn") + " " + Path("b.prn"));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, expected);
  // With the print mode the same place is named by its dot.
  const ToolRun dots = Tool("diff --mode 28 --level 5 " + Path("a.prn") + " " + Path("b.prn"));
  EXPECT_EQ(dots.status, 1) << dots.err;
  // The expected text is cut before " byte " and must open the output, since rfind from position 0
  // tests for a prefix.
  EXPECT_EQ(dots.out.rfind(expected.substr(0, expected.find(" byte ")) + " dot ", 0), 0u) << dots.out;
  // A page more in one stream.
  const ToolRun longer = Tool("diff " + Path("page.prn") + " " + Path("a.prn"));
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.out, "A ends after 1 page, B has a page 2\n");
}

TEST_F(DiffTest, TwoModesOfOneImage) {
  Printed("five.prn", "--level 5");
  Printed("ten.prn", "--level 10");
  Printed("four.prn", "--mode 0 --level 15");
  const ToolRun order = Tool("diff " + Path("five.prn") + " " + Path("four.prn"));
  EXPECT_EQ(order.status, 1) << order.err;
  EXPECT_EQ(order.out, "page 1 setting: colour order CMYcmkHL in A, CMYk in B\n");

  // Every differing band, each with its picture: eight planes of 8 lines
  // with 8 rows between them.
  const ToolRun all =
      Tool("diff --all --png " + Path("pictures") + " " + Path("five.prn") + " " + Path("ten.prn"));
  EXPECT_EQ(all.status, 1) << all.err;
  std::istringstream lines(all.out);
  std::string line;
  std::int32_t bands = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("page 1 band ", 0), 0u) << line;
    // "page 1 band " is 12 characters long, so the number starts at index 12 and runs to the next
    // space.
    const std::string band = line.substr(12, line.find(' ', 12) - 12);
    const Bytes png = ReadBytes(dir_ / "pictures" / ("page-1-band-" + band + ".png"));
    ASSERT_GE(png.size(), 24u) << band;
    // In a PNG the image height is stored big-endian in bytes 20 to 23, hence the size check of
    // 24. Eight planes of 8 lines and seven gaps of 8 rows make 64 + 56 = 120.
    EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], 8 * 8 + 7 * 8) << band;
    ++bands;
  }
  // With a single differing band, the comparison with the first line below could not tell --all
  // from a plain run.
  EXPECT_GT(bands, 1);
  const ToolRun first = Tool("diff " + Path("five.prn") + " " + Path("ten.prn"));
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.out, all.out.substr(0, all.out.find('\n') + 1)) << "the first difference of --all";
}

TEST_F(DiffTest, ADeviceBlockOfOtherBytesIsNamedLast) {
  const Bytes page = Printed("a.prn", "--mode 66");
  Bytes changed = page;
  for (const auto &command : Commands(page)) {
    // The flipped byte has to lie inside the block's data, so that the command's letter and length
    // survive and the pages still compare equal.
    if (command.letter == 'U') changed[command.offset + 100] ^= 0xFF;
  }
  WriteBytes(dir_ / "b.prn", changed);
  const ToolRun run = Tool("diff " + Path("a.prn") + " " + Path("b.prn"));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "same pages, different bytes in a device block (page 1)\n");
}

TEST_F(DiffTest, BrokenOrMissingInputIsAnError) {
  const Bytes page = Printed("a.prn", "");
  // The first command takes 6 bytes, so 7 bytes leave only the opening byte of the second one, and
  // the error must name offset 6.
  WriteBytes(dir_ / "cut.prn", Bytes(page.begin(), page.begin() + 7));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"diff " + Path("a.prn") + " " + Path("cut.prn"), "cut.prn: offset 6: "},
      {"diff " + Path("a.prn") + " " + Path("none.prn"), "none.prn: cannot open"},
      {"diff " + Path("a.prn"), "expected two streams"},
      {"diff - -", "only one of the streams"},
      {"diff --mode 28 --level 0 " + Path("a.prn") + " " + Path("a.prn"), "not usable"},
  };
  for (const auto &[args, message] : rows) {
    SCOPED_TRACE(args);
    const ToolRun run = Tool(args);
    // Status 2 keeps errors apart from status 1, which means that the streams differ.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

}  // namespace
