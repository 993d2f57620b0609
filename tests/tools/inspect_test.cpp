// `rasterout inspect` run as a user runs it: streams written by the module
// validate and decode back to the planes that were submitted; hand-built
// streams pin the decoding and each kind of violation; PNG output reads
// back as the decoded levels; mutated streams never crash the tool.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "rasterout.h"
#include "support/sessions.h"
#include "tools/tool_run.h"

namespace {

namespace fs = std::filesystem;
using rasterout::tooltest::Bytes;
using rasterout::tooltest::ReadText;
using rasterout::tooltest::ToolRun;
using rasterout::tooltest::WriteBytes;

// Fixture that hands a stream to the tool through a file in the test's folder, with the options
// placed before the file name.
class InspectTest : public rasterout::tooltest::ToolFolderTest {
 protected:
  // Writes the stream to a file and runs `rasterout inspect ARGS FILE`.
  ToolRun Inspect(const Bytes &stream, const std::string &args) {
    // The name is the same on each call, so a later stream replaces the earlier one. The tests
    // rely on it when they look for "stream.prn: offset N: " in the error output.
    WriteBytes(dir_ / "stream.prn", stream);
    return Tool("inspect " + args + " " + (dir_ / "stream.prn").string());
  }
};

// ---- Images ----------------------------------------------------------------

struct Image {
  // One channel is the default, which lets ReadPgm leave the field alone; ReadPng sets it for
  // colour images.
  std::int32_t width = 0, height = 0, channels = 1;
  Bytes pixels;
  // Pixels outside the image count as 0: inspect writes only up to the end
  // of the last band and the longest line.
  std::uint8_t At(std::int32_t x, std::int32_t y, std::int32_t c = 0) const {
    // Only the upper bounds are checked, so callers must pass coordinates from 0 upwards.
    if (x >= width || y >= height) return 0;
    // Pixels are stored row by row with their channels side by side. In an image 4 wide with 3
    // channels, channel 1 of pixel (1, 2) is at (2 * 4 + 1) * 3 + 1 = 28.
    return pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)) *
                      static_cast<std::size_t>(channels) +
                  static_cast<std::size_t>(c)];
  }
};

// Binary PGM: "P5", width, height, maxval 255, whitespace-separated.
bool ReadPgm(const fs::path &path, Image &image) {
  const std::string text = ReadText(path);
  std::istringstream in(text);
  std::string magic;
  std::int32_t maxval = 0;
  in >> magic >> image.width >> image.height >> maxval;
  if (!in || magic != "P5" || maxval != 255) return false;
  // After the last number the stream position is on the single whitespace byte that ends the
  // header, and the pixels begin one byte later. For "P5", "48 16" and "255", each followed by a
  // newline, the position is 12 and the pixels start at 13.
  const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
  const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // The size must match exactly, so a file with missing pixels and one with bytes left over are
  // both refused. A pixel byte that looks like whitespace cannot disturb this, because the pixels
  // are never parsed as text.
  if (text.size() != start + size) return false;
  image.pixels.assign(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
  return true;
}

// Reads a PNG into 8-bit samples with libpng's simplified interface, and refuses a file whose
// colour type does not fit the channel count asked for.
bool ReadPng(const fs::path &path, Image &image, std::int32_t channels) {
  png_image png;
  // The simplified interface expects a zeroed structure with its version set before the first
  // call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  const bool grey = (png.format & PNG_FORMAT_FLAG_COLOR) == 0;
  // libpng would convert between grey and colour without complaint, so the file's own format is
  // compared before it is overwritten below. Otherwise a plane written as RGB would pass for a
  // grey one.
  if (grey != (channels == 1)) {
    // A successful begin call holds resources, which have to be released on this early return too.
    png_image_free(&png);
    return false;
  }
  // The output format must be set before PNG_IMAGE_SIZE is used, because the buffer size is worked
  // out from it.
  png.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  image.width = static_cast<std::int32_t>(png.width);
  image.height = static_cast<std::int32_t>(png.height);
  image.channels = channels;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for rows without padding, the layout that Image::At computes its index
  // for.
  const bool ok = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

// ---- Streams written by the module -----------------------------------------

// A plane's levels as submitted, width x lines, 0 outside each line's
// considered range: what inspect must decode it to.
struct Plane {
  std::int32_t width = 0, lines = 0;
  Bytes level;
  // Returns a reference so that MakeJob can fill the plane through it. Unlike Image::At it checks
  // no bounds, so the caller must stay within width and lines.
  std::uint8_t &At(std::int32_t x, std::int32_t y) {
    return level[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

// One print mode described twice: the fields configure the module that writes the stream, and args
// tells the tool how to decode it. Both must describe the same mode. Random levels are drawn from
// 0 to levels - 1, and bitsPerPixel sets how MakeJob packs them.
struct ModeCase {
  const char *name;
  rasterout::testing::JobFields fields;
  std::int32_t planes, bitsPerPixel, levels;
  std::string args;  // the same mode as inspect options
};

// What MakeJob returns: the bytes the module produced for the whole job, and the levels that
// decoding those bytes must give back.
struct Job {
  Bytes stream;
  std::vector<std::vector<Plane>> pages;  // [page][plane]
};

// Copies the bytes of a chunk list to the end of the stream. MakeJob calls it before the matching
// OutputCompleteThree, so the job never depends on the module's buffers afterwards.
void Append(Bytes &stream, const ChunkList *list) {
  for (std::uint16_t k = 0; k < list->count; ++k) {
    stream.insert(stream.end(), list->chunks[k].data, list->chunks[k].data + list->chunks[k].length);
  }
}

// Drives a session through `pages` pages of random planes: some lines blank
// in every plane (so that bands are skipped), some planes null on a line,
// random margins, levels drawn from the plane's range.
Job MakeJob(const ModeCase &mode, std::int32_t pages, std::int32_t width, std::int32_t lines,
            std::uint32_t seed) {
  // The standard fixes the number sequence of this generator. Taking remainders of its raw output,
  // rather than using a library distribution, gives the same job for a seed with any standard
  // library.
  std::mt19937 random(seed);
  // Gives a value from 0 to n - 1, so n must be greater than 0.
  auto below = [&](std::int32_t n) {
    return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n));
  };
  Job job;
  OutputHandle handle = nullptr;
  EXPECT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  const PrintParams params = rasterout::testing::MakeParams(mode.fields);
  EXPECT_EQ(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), 0);
  // In this mode each page ends with a form feed call and a single flush follows the last page; in
  // the other modes a flush ends each page.
  const bool sequenceB = mode.fields.formFeedMode == 1;
  const std::int32_t perByte = 8 / mode.bitsPerPixel;
  // Rounds up to whole bytes: 61 pixels take 31 bytes at two pixels per byte, and 8 bytes at eight
  // pixels per byte.
  const std::int32_t lineBytes = (width + perByte - 1) / perByte;
  ChunkList *list = nullptr;
  for (std::int32_t page = 0; page < pages; ++page) {
    rasterout::testing::JobFields pageFields = mode.fields;
    // Changes the option from page to page: three pages get the codes 10, 1 and 2.
    pageFields.pageOptionCode = static_cast<std::uint16_t>(page % 3 == 0 ? 10 : page);
    const PrintParams pageParams = rasterout::testing::MakeParams(pageFields);
    EXPECT_EQ(OutputInitPart(&handle, &pageParams), 0);
    std::vector<Plane> planes(static_cast<std::size_t>(mode.planes));
    for (Plane &plane : planes) {
      plane.width = width;
      plane.lines = lines;
      // Starting from 0 means that blank lines, null planes and pixels inside the margins already
      // hold their expected level.
      plane.level.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(lines), 0);
    }
    // A blank stretch of several bands in the middle of the page.
    const std::int32_t blankFrom = lines / 3, blankTo = blankFrom + 40 + below(30);
    std::vector<Bytes> pixels(static_cast<std::size_t>(mode.planes),
                              Bytes(static_cast<std::size_t>(lineBytes)));
    for (std::int32_t y = 0; y < lines; ++y) {
      RasterLineSet set;
      // Clears planes the mode does not use, and leaves pixels null for each plane that is skipped
      // below.
      std::memset(&set, 0, sizeof set);
      set.lineNumber = y;
      const bool blank = (y >= blankFrom && y < blankTo) || below(10) == 0;
      for (std::int32_t p = 0; p < mode.planes; ++p) {
        Bytes &line = pixels[static_cast<std::size_t>(p)];
        // The buffer is reused from line to line and levels are ORed into it, so bits of the
        // previous line would otherwise show through.
        std::fill(line.begin(), line.end(), 0);
        PlaneLine &planeLine = set.planes[p];
        planeLine.width = static_cast<std::int16_t>(width);
        if (blank || below(6) == 0) continue;  // null pixels: nothing on this line
        planeLine.pixels = line.data();
        // Each margin is less than half the width, so the two never meet: at width 61 both are at
        // most 30, which leaves at least one pixel to consider.
        const std::int32_t left = below(4) == 0 ? below(width / 2) : 0;
        const std::int32_t right = below(4) == 0 ? below(width / 2) : 0;
        planeLine.leftMargin = static_cast<std::int16_t>(left);
        planeLine.rightMargin = static_cast<std::int16_t>(right);
        // Runs of one level mixed with noise, over a random span, so that
        // both PackBits record kinds and the line edges are exercised.
        const std::int32_t from = below(width), to = from + below(width - from + 1);
        std::int32_t level = 0;
        for (std::int32_t x = from; x < to; ++x) {
          // The running level changes on about one pixel in eight, and about one pixel in three
          // takes a fresh level of its own. This gives repeats broken up by noise.
          if (below(8) == 0) level = below(mode.levels);
          const std::int32_t value = below(3) == 0 ? below(mode.levels) : level;
          // The leftmost pixel of a byte takes the highest bits. At 2 bits per pixel, pixel 1 is
          // shifted by 8 - 2 * 2 = 4; at 4 bits, pixels 0 and 1 are shifted by 4 and 0.
          const std::int32_t shift = 8 - mode.bitsPerPixel * (x % perByte + 1);
          line[static_cast<std::size_t>(x / perByte)] |= static_cast<std::uint8_t>(value << shift);
          // Levels inside the margins are put in the input line but not in the expected plane, so
          // a module that printed them would be noticed.
          if (x >= left && x < width - right)
            planes[static_cast<std::size_t>(p)].At(x, y) = static_cast<std::uint8_t>(value);
        }
      }
      // Each produce call is followed by copying its chunks and then by a complete call. Only
      // after that are the line buffers filled again for the next line.
      EXPECT_EQ(OutputProduceThree(&handle, &set, &list), 0);
      Append(job.stream, list);
      EXPECT_EQ(OutputCompleteThree(&handle), 0);
    }
    if (sequenceB) {
      // The form feed call hands its chunks back inside a result, not through the list pointer
      // that the other calls fill.
      OutputResult *result = nullptr;
      EXPECT_EQ(OutputFormFeedThree(&handle, &result), 0);
      Append(job.stream, result->list);
    } else {
      EXPECT_EQ(OutputFlushThree(&handle, &list), 0);
      Append(job.stream, list);
    }
    EXPECT_EQ(OutputCompleteThree(&handle), 0);
    job.pages.push_back(std::move(planes));
  }
  // The stream is not finished until this last flush, since no flush was made at the page ends.
  if (sequenceB) {
    EXPECT_EQ(OutputFlushThree(&handle, &list), 0);
    Append(job.stream, list);
    EXPECT_EQ(OutputCompleteThree(&handle), 0);
  }
  OutputClose(&handle);
  return job;
}

// Builds the job fields for one mode. The single resolution value goes into both directions, so
// the cases cover square resolutions only; fields not named here keep the defaults of JobFields.
rasterout::testing::JobFields Fields(std::int16_t code, std::int16_t level, std::uint16_t formFeed = 0,
                                     std::uint16_t resolution = 600, std::int16_t variant = 0) {
  rasterout::testing::JobFields fields;
  fields.printModeCode = code;
  fields.levelCode = level;
  fields.formFeedMode = formFeed;
  fields.resolutionA = resolution;
  fields.resolutionB = resolution;
  fields.modeVariant = variant;
  return fields;
}

const std::vector<ModeCase> &ModeCases() {
  // The vector is built once and every call returns the same one. Tests therefore can take a
  // reference to an entry and work out its index from its address.
  static const std::vector<ModeCase> cases = {
      {"one bit, four planes", Fields(0, 15), 4, 1, 2, "--mode 0 --level 15"},
      {"two bits, eight planes", Fields(42, 0), 8, 2, 4, "--mode 42 --level 0"},
      {"sixteen levels, sequence B", Fields(28, 5, 1), 8, 4, 16, "--mode 28 --level 5 --form-feed"},
      {"nine levels", Fields(51, 10), 8, 4, 9, "--mode 51 --level 10"},
      {"six levels packed, eight planes", Fields(0, 5), 8, 4, 6, "--mode 0 --level 5"},
      {"six levels packed, four planes, sequence B", Fields(0, 10, 1), 4, 4, 6,
       "--mode 0 --level 10 --form-feed"},
      {"six levels packed, bands of 16", Fields(0, 10, 0, 1200), 4, 4, 6,
       "--mode 0 --level 10 --resolution 1200x1200"},
      {"device block, second variant", Fields(66, 5, 0, 600, 1), 8, 4, 16, "--mode 66 --level 5 --variant 1"},
  };
  return cases;
}

TEST_F(InspectTest, ModuleStreamsValidateAndDecodeToTheSubmittedPlanes) {
  for (const ModeCase &mode : ModeCases()) {
    // The seed comes from the entry's index, so each mode gets a job of its own that can be
    // repeated. Moving an entry in the table changes its data and its width.
    const std::uint32_t seed = 1000 + static_cast<std::uint32_t>(&mode - ModeCases().data());
    SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed));
    // Varies the width with the seed: 1000 % 7 is 6, which gives 61 + 138 = 199, while 1001 % 7 is
    // 0 and gives 61. Odd widths leave the last byte of a line partly filled.
    const std::int32_t width = 61 + static_cast<std::int32_t>(seed % 7) * 23;
    const Job job = MakeJob(mode, 3, width, 150, seed);
    // A mode with four planes can follow one with eight, and files left from the earlier run could
    // stand in for planes the tool failed to write.
    fs::remove_all(dir_ / "planes");
    const ToolRun run = Inspect(job.stream, mode.args + " --planes-out " + (dir_ / "planes").string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("valid, 3 pages"), std::string::npos) << run.out;
    for (std::size_t page = 0; page < job.pages.size(); ++page) {
      for (std::size_t p = 0; p < job.pages[page].size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(page + 1) + " plane " + std::to_string(p));
        Image decoded;
        ASSERT_TRUE(ReadPgm(
            dir_ / "planes" / ("page-" + std::to_string(page + 1) + "-plane-" + std::to_string(p) + ".pgm"),
            decoded));
        // A copy is needed because Plane::At is not const and the job is.
        Plane expected = job.pages[page][p];
        std::int32_t wrong = 0;
        // The loops cover the larger of the two sizes. A decoded image that is too small counts as
        // 0 where levels are missing, and one that is too large fails if it has ink beyond the
        // submitted plane.
        for (std::int32_t y = 0; y < std::max(expected.lines, decoded.height); ++y) {
          for (std::int32_t x = 0; x < std::max(expected.width, decoded.width); ++x) {
            const std::uint8_t want = x < expected.width && y < expected.lines ? expected.At(x, y) : 0;
            // The counter goes up on each mismatch, but only the first five are printed, so a
            // badly decoded plane does not flood the log.
            if (decoded.At(x, y) != want && wrong++ < 5) {
              ADD_FAILURE() << "pixel " << x << "," << y << ": decoded " << int{decoded.At(x, y)}
                            << ", submitted " << int{want};
            }
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

TEST_F(InspectTest, ListsAndSummarisesAModuleStream) {
  const ModeCase &mode = ModeCases()[0];
  const Job job = MakeJob(mode, 2, 80, 100, 7);
  const ToolRun run = Inspect(job.stream, "--list");
  ASSERT_EQ(run.status, 0) << run.err;
  // Each page has its header, one colour order and, between them, band data
  // of all four planes; the listing and the summary must agree.
  std::istringstream lines(run.out);
  std::string line;
  std::int32_t headers = 0, orders = 0, bandData = 0, skips = 0;
  while (std::getline(lines, line)) {
    if (line.find("ESC ( I  page") != std::string::npos) ++headers;
    if (line.find("ESC ( L  colour order CMYk") != std::string::npos) ++orders;
    if (line.find("ESC ( N  band") != std::string::npos) ++bandData;
    if (line.find("ESC ( e  skip") != std::string::npos) ++skips;
  }
  EXPECT_EQ(headers, 2);
  EXPECT_EQ(orders, 2);
  EXPECT_GT(skips, 0);
  // Each written band has one command for each of the four planes, even when a plane is empty.
  EXPECT_EQ(bandData % 4, 0);
  std::int32_t written = 0;
  // Adds up the number after each "bands: " in the page summaries, so "bands: 2 written" adds 2.
  // Advancing by 7, the length of the label, moves the search past the match just used.
  for (std::size_t at = 0; (at = run.out.find("bands: ", at)) != std::string::npos; at += 7) {
    written += std::stoi(run.out.substr(at + 7));
  }
  EXPECT_EQ(written * 4, bandData) << run.out;
}

// ---- Hand-built streams ------------------------------------------------------

// Writes commands by the wire format: 1B 28, letter, little-endian length
// (32-bit for band data), parameters.
struct StreamBuilder {
  Bytes bytes;

  // Appends one command and returns the builder, so calls can be chained. The length is taken from
  // the parameters as given and nothing is checked, which lets the tests build invalid commands as
  // well.
  StreamBuilder &Command(char letter, const Bytes &parameters) {
    bytes.insert(bytes.end(), {0x1B, 0x28, static_cast<std::uint8_t>(letter)});
    const std::size_t length = parameters.size();
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    // Band data has two more length bytes, so its parameters start at offset 7 instead of 5.
    // Fifteen parameter bytes make a command of 22 bytes. For other letters, a length above 65535
    // would lose its high part.
    if (letter == 'N') {
      bytes.push_back(static_cast<std::uint8_t>(length >> 16));
      bytes.push_back(static_cast<std::uint8_t>(length >> 24));
    }
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    return *this;
  }
  // Three commands of 6 bytes each, so whatever follows starts at offset 18. The last one says
  // that no device block comes.
  StreamBuilder &Header(std::uint8_t bandHeight) {
    return Command('I', {0x01}).Command('J', {bandHeight}).Command('m', {0x00});
  }
  StreamBuilder &Skip(std::int32_t bands) {
    // The skip count is stored with the high byte first, the reverse of the command length: a skip
    // of 2 is 00 02.
    return Command('e', {static_cast<std::uint8_t>(bands >> 8), static_cast<std::uint8_t>(bands)});
  }
  StreamBuilder &Order(const std::string &letters) {
    return Command('L', Bytes(letters.begin(), letters.end()));
  }
  // One plane of a band: each line's PackBits records, then the terminator 80.
  StreamBuilder &Plane(const std::vector<Bytes> &lines) {
    // The leading 46 counts towards the command length. The number of lines passed in decides how
    // many terminators are written, so a caller can ask for too few or too many.
    Bytes parameters = {0x46};
    for (const Bytes &records : lines) {
      parameters.insert(parameters.end(), records.begin(), records.end());
      parameters.push_back(0x80);
    }
    return Command('N', parameters);
  }
  // A plane without ink has neither records nor terminators: only the 46, with length 1, in a
  // command of 8 bytes.
  StreamBuilder &EmptyPlane() { return Command('N', {0x46}); }
  StreamBuilder &Raw(const Bytes &raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
  }
  std::size_t Size() const { return bytes.size(); }
};

// Eight lines, line 0 holding the records given, the rest empty.
std::vector<Bytes> FirstLine(const Bytes &records, std::int32_t lines = 8) {
  std::vector<Bytes> result(static_cast<std::size_t>(lines));
  result[0] = records;
  return result;
}

TEST_F(InspectTest, DecodesHandBuiltPlainAndPackedLines) {
  // Four one-bit planes: C line 0 is a literal F0 0F (pixels 0-3 and 12-15),
  // M line 3 two zero bytes, three FF and a literal 80 (pixels 16-39 and 40).
  StreamBuilder oneBit;
  oneBit.Header(8).Skip(1).Order("CMYk");
  std::vector<Bytes> magenta(8);
  // A control byte above 80 repeats the next byte 257 minus control times: FF gives two and FE
  // gives three. The final 80 belongs to the literal record opened by 00, so a decoder that took
  // it for a terminator would lose pixel 40.
  magenta[3] = {0xFF, 0x00, 0xFE, 0xFF, 0x00, 0x80};
  oneBit.Plane(FirstLine({0x01, 0xF0, 0x0F})).Plane(magenta).EmptyPlane().EmptyPlane();
  ToolRun run = Inspect(oneBit.bytes, "--mode 0 --level 15 --planes-out " + (dir_ / "a").string());
  ASSERT_EQ(run.status, 0) << run.err;
  Image cyan, mag, yellow;
  ASSERT_TRUE(ReadPgm(dir_ / "a" / "page-1-plane-0.pgm", cyan));
  ASSERT_TRUE(ReadPgm(dir_ / "a" / "page-1-plane-1.pgm", mag));
  ASSERT_TRUE(ReadPgm(dir_ / "a" / "page-1-plane-2.pgm", yellow));
  EXPECT_EQ(cyan.height, 16) << "one skipped band and one written band of 8 lines";
  EXPECT_EQ(cyan.width, 48) << "the longest line: 6 bytes of 8 pixels";
  for (std::int32_t x = 0; x < 48; ++x) {
    SCOPED_TRACE("x " + std::to_string(x));
    EXPECT_EQ(cyan.At(x, 8), (x < 4 || (x >= 12 && x < 16)) ? 1 : 0);
    EXPECT_EQ(mag.At(x, 11), (x >= 16 && x < 41) ? 1 : 0);
    // These rows border the inked ones or lie in the skipped band, so a line placed one row off
    // would show up here.
    for (std::int32_t y : {0, 7, 9, 15}) EXPECT_EQ(cyan.At(x, y) + mag.At(x, y) + yellow.At(x, y), 0);
  }

  // Six-level packing: line bytes 12 34 50 pack to 2F CF, that is levels
  // 1 2 3 4 5 0; FD 00 stands for the four packed zero bytes of two groups
  // before them (twelve pixels of level 0).  A last odd byte 80 is the
  // group (30, 0, 0): levels 3 0 0.
  StreamBuilder packed;
  packed.Header(8).Order("CMYk");
  // FD repeats the zero byte four times, and 02 opens a literal of three bytes, 2F CF 80. The 80
  // in it is packed data, not a line terminator.
  packed.Plane(FirstLine({0xFD, 0x00, 0x02, 0x2F, 0xCF, 0x80})).EmptyPlane().EmptyPlane().EmptyPlane();
  run = Inspect(packed.bytes, "--mode 0 --level 10 --planes-out " + (dir_ / "b").string());
  ASSERT_EQ(run.status, 0) << run.err;
  Image six;
  ASSERT_TRUE(ReadPgm(dir_ / "b" / "page-1-plane-0.pgm", six));
  const std::vector<std::uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 3, 0, 0};
  // Twelve pixels from the zero groups, six from the full group and three from the odd byte make
  // 21.
  ASSERT_EQ(six.width, static_cast<std::int32_t>(want.size()));
  for (std::size_t x = 0; x < want.size(); ++x)
    EXPECT_EQ(six.At(static_cast<std::int32_t>(x), 0), want[x]) << x;
}

// A valid two-page stream of four planes; the offsets of its commands are
// kept so that the broken variants can name where they break.
struct Reference {
  StreamBuilder stream;
  std::vector<std::size_t> commands;  // offset of every command
  std::size_t skip = 0, order = 0, band = 0, secondPage = 0;
};

Reference MakeReference() {
  Reference r;
  // Notes where the next command begins, so it has to be called before the command is appended.
  auto mark = [&] { r.commands.push_back(r.stream.Size()); };
  auto command = [&](char letter, const Bytes &parameters) {
    mark();
    r.stream.Command(letter, parameters);
  };
  command('I', {0x01});
  command('J', {0x08});
  command('m', {0x00});
  command('r', {0x62, 0x01});
  // The named offsets are taken just before their commands are added: skip is 25, order 32, band
  // 41 and secondPage 159.
  r.skip = r.stream.Size();
  command('e', {0x00, 0x02});
  r.order = r.stream.Size();
  command('L', {'C', 'M', 'Y', 'k'});
  r.band = r.stream.Size();
  mark();
  // This line has both record kinds: 02 is followed by three literal bytes, and FD repeats 44 four
  // times, 7 bytes decoded. The command is 22 bytes long, from offset 41 to 63.
  r.stream.Plane(FirstLine({0x02, 0x11, 0x22, 0x33, 0xFD, 0x44}));
  for (int p = 0; p < 3; ++p) {
    mark();
    r.stream.EmptyPlane();
  }
  for (int p = 0; p < 4; ++p) {
    mark();
    // One literal byte per plane, different in each. These commands are 18 bytes long, so the four
    // of them run from offset 87 to 159.
    r.stream.Plane(FirstLine({0x00, static_cast<std::uint8_t>(p + 1)}));
  }
  r.secondPage = r.stream.Size();
  command('I', {0x01});
  command('J', {0x08});
  command('m', {0x00});
  command('L', {'C', 'M', 'Y', 'k'});
  for (int p = 0; p < 4; ++p) {
    mark();
    r.stream.Plane(FirstLine({0x00, 0x01}));
  }
  return r;
}

TEST_F(InspectTest, TheReferenceStreamIsValidAndListedInWords) {
  const Reference r = MakeReference();
  const ToolRun run = Inspect(r.stream.bytes, "--mode 0 --level 15 --list");
  ASSERT_EQ(run.status, 0) << run.err;
  // Plane 0 of page 1 has 22 + 18 bytes of band data; its longest line
  // decodes to 3 + 4 bytes, over 4 bands of 8 lines: raw 7 x 32 = 224.
  const std::vector<std::string> lines = {
      "         0  ESC ( I  page 1: page header\n",
      "         6  ESC ( J  band height 8\n",
      "        12  ESC ( m  no device block\n",
      "        18  ESC ( r  page option 01 (option code 1)\n",
      "        25  ESC ( e  skip 2 bands\n",
      "        32  ESC ( L  colour order CMYk\n",
      "        41  ESC ( N  band 2 (lines 16-23) plane 0 C: length 15, longest line 7 bytes decoded\n",
      "        63  ESC ( N  band 2 (lines 16-23) plane 1 M: empty (length 1)\n",
      "       159  ESC ( I  page 2: page header\n",
      "valid, 2 pages, 258 bytes\n",
      "page 1 at offset 0: 159 bytes, band height 8, no device block, page option 01 (option code 1)\n",
      "  bands: 2 written, 2 skipped; 32 raster lines\n",
      "  plane 0 C: 40 bytes, raw 224, ratio 5.60\n",
      "  bands: 1 written, 0 skipped; 8 raster lines\n",
  };
  for (const std::string &line : lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

TEST_F(InspectTest, ACutInsideAnyCommandIsReportedAtThatCommand) {
  const Reference r = MakeReference();
  // A command ends where the next one starts, and the last one ends with the stream.
  std::vector<std::size_t> ends(r.commands.begin() + 1, r.commands.end());
  ends.push_back(r.stream.Size());
  for (std::size_t k = 0; k < r.commands.size(); ++k) {
    // Cutting starts one byte into the command, because a cut exactly at its start would leave it
    // out whole. The step grows with the length: a 22-byte command is cut after 1, 7, 13 and 19
    // bytes, a 6-byte one after 1, 3 and 5.
    for (std::size_t cut = r.commands[k] + 1; cut < ends[k]; cut += 1 + (ends[k] - r.commands[k]) / 4) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const Bytes truncated(r.stream.bytes.begin(),
                            r.stream.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const ToolRun run = Inspect(truncated, "");
      EXPECT_EQ(run.status, 1);
      // The offset expected is that of the command that was cut, not the place where the bytes run
      // out.
      EXPECT_NE(run.err.find("stream.prn: offset " + std::to_string(r.commands[k]) + ": "), std::string::npos)
          << run.err;
    }
  }
}

TEST_F(InspectTest, BrokenStreamsNameTheOffsetAndTheFault) {
  const Reference r = MakeReference();
  const Bytes &good = r.stream.bytes;
  // Returns a copy of the valid stream in which the given number of bytes at an offset gives way
  // to new ones. Removing 0 bytes makes it an insertion, and passing no new bytes a deletion.
  // Offsets after the edit shift by the difference in size.
  auto replaced = [&](std::size_t at, const Bytes &with, std::size_t removed) {
    Bytes result = good;
    result.erase(result.begin() + static_cast<std::ptrdiff_t>(at),
                 result.begin() + static_cast<std::ptrdiff_t>(at + removed));
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
    return result;
  };
  auto band = [](const std::vector<Bytes> &lines) { return StreamBuilder().Plane(lines).bytes; };
  auto empty = StreamBuilder().EmptyPlane().bytes;
  const std::size_t plane0 = r.band;
  // The size of the original plane 0 command, 22 bytes, so that a replacement removes exactly that
  // command.
  const std::size_t plane0Size = band(FirstLine({0x02, 0x11, 0x22, 0x33, 0xFD, 0x44})).size();
  std::vector<Bytes> lastLiteral(8);
  lastLiteral[7] = {0x05, 0x11};  // wants six bytes; only 11 and the terminator follow
  std::vector<Bytes> tooLong(8);
  // Control byte 81 repeats its byte 257 - 129 = 128 times. 128 such records would reach exactly
  // 16384 bytes, so it takes the 129th to go over the limit.
  for (int k = 0; k < 129; ++k) tooLong[0].insert(tooLong[0].end(), {0x81, 0x55});
  struct Case {
    const char *name;
    Bytes stream;
    std::size_t offset;
    std::string message;
  };
  // Each row makes one change to the reference stream and gives the offset and wording expected
  // for it. Parameters start 5 bytes into a command, or 7 for band data. Index 1 is the band
  // height, 2 the device block flag, 3 the page option, 6 to 9 the first band's planes, 10 the
  // next band's first plane and 21 the stream's last plane.
  const std::vector<Case> cases = {
      {"wrong fixed length", replaced(r.commands[1], StreamBuilder().Command('J', {0x08, 0x00}).bytes, 6),
       r.commands[1], "ESC ( J: expected length 1, found 2"},
      {"band height not 8 or 16", replaced(r.commands[1] + 5, {0x0C}, 1), r.commands[1],
       "band height 08 or 10, found 0C"},
      {"length past the end", replaced(r.commands[21] + 3, {0x40, 0x00, 0x00, 0x00}, 4), r.commands[21],
       "ESC ( N: length 64 runs past the end of the stream (11 bytes follow)"},
      {"literal record past the command", replaced(plane0, band(lastLiteral), plane0Size), plane0,
       "plane 0: literal record at offset " + std::to_string(plane0 + 15) +
           " needs 6 bytes, 2 left in the command"},
      {"repeat record without its byte",
       replaced(
           plane0,
           StreamBuilder().Command('N', {0x46, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFD}).bytes,
           plane0Size),
       plane0, "repeat record at offset"},
      {"missing terminator", replaced(plane0, band(FirstLine({0x00, 0x11}, 7)), plane0Size), plane0,
       "expected 8 line terminators in plane 0, found 7"},
      {"extra terminator", replaced(plane0, band(FirstLine({0x00, 0x11}, 9)), plane0Size), plane0,
       "expected 8 line terminators in plane 0, found 9"},
      {"data after the last terminator",
       replaced(
           plane0,
           StreamBuilder()
               .Command('N', {0x46, 0x00, 0x11, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x11})
               .bytes,
           plane0Size),
       plane0, "line data after the last line terminator"},
      {"terminators without data", replaced(plane0, band(std::vector<Bytes>(8)), plane0Size), plane0,
       "line terminators but no line data"},
      {"line longer than 32767 pixels", replaced(plane0, band(tooLong), plane0Size), plane0,
       "decodes to more than 16384 bytes"},
      {"band length 0", replaced(plane0, {0x1B, 0x28, 0x4E, 0, 0, 0, 0}, plane0Size), plane0, "length 0"},
      {"no 46 after the length", replaced(plane0 + 7, {0x47}, 1), plane0,
       "expected 46 after the length, found 47"},
      {"three planes, then a skip", replaced(r.commands[9], StreamBuilder().Skip(1).bytes, empty.size()),
       r.commands[9], "ESC ( e: expected band data ESC ( N for plane 3 of band 2, found ESC ( e"},
      // Band data is positional: a missing plane shifts the next band's first
      // plane into its place, and the page ends one plane short.
      {"a plane missing", replaced(r.commands[8], {}, empty.size()), r.secondPage - empty.size(),
       "ESC ( I: expected band data ESC ( N for plane 3 of band 3, found ESC ( I"},
      {"band with no data in any plane", replaced(plane0, empty, plane0Size), plane0,
       "has no data in any plane"},
      {"skip of 0", replaced(r.skip + 5, {0x00, 0x00}, 2), r.skip,
       "expected a skip of 1 to 7FFF bands, found 0"},
      {"skip of 8000", replaced(r.skip + 5, {0x80, 0x00}, 2), r.skip, "found 8000"},
      {"skip after a short skip", replaced(r.order, StreamBuilder().Skip(3).bytes, 0), r.order,
       "follows a skip of 2 bands"},
      {"skip at the end of a page", replaced(r.secondPage, StreamBuilder().Skip(1).bytes, 0), r.secondPage,
       "ESC ( e: skip not followed by a band"},
      {"second colour order", replaced(r.commands[10], StreamBuilder().Order("CMYk").bytes, 0),
       r.commands[10],
       "a second colour order on the page (the first is at offset " + std::to_string(r.order) + ")"},
      {"band data before the colour order", replaced(r.order, {}, 9), r.order,
       "band data before the page's colour order"},
      {"unknown letters", replaced(r.order + 5, {'C', 'M', 'Y', 'K'}, 4), r.order,
       "expected the letters CMYk, found 43 4D 59 4B"},
      {"colour order of 5 letters", replaced(r.order, StreamBuilder().Order("CMYkk").bytes, 9), r.order,
       "expected length 4 (CMYk) or 8 (CMYcmkHL), found 5"},
      {"unknown command", replaced(r.order, StreamBuilder().Command('Q', {0x00}).bytes, 0), r.order,
       "ESC ( Q: unknown command (letter 51)"},
      {"trailing garbage", replaced(good.size(), {'x', 'y', 'z'}, 0), good.size(),
       "expected a command (1B 28), found 78 79"},
      {"stream starts with band data", replaced(0, {}, r.skip), 0,
       "expected a page header ESC ( I, found ESC ( e"},
      {"page header ends early", Bytes(good.begin(), good.begin() + 6), 6,
       "stream ends inside the page header: expected ESC ( J"},
      {"device block announced, not sent", replaced(r.commands[2] + 5, {0x01}, 1), r.commands[3],
       "expected the device block ESC ( U that ESC ( m 01 announces, found ESC ( r"},
      {"page option twice", replaced(r.skip, StreamBuilder().Command('r', {0x62, 0x00}).bytes, 0), r.skip,
       "the page option comes once"},
      {"page option byte", replaced(r.commands[3] + 6, {0x02}, 1), r.commands[3],
       "expected option byte 00, 01 or 03, found 02"},
      {"band height inside the bands", replaced(r.order, StreamBuilder().Command('J', {0x08}).bytes, 0),
       r.order, "belongs in the page header"},
      {"stream ends inside a band",
       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(r.commands[9])), r.commands[9],
       "stream ends inside band 2: expected band data for plane 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No mode is passed, so these faults must be found from the stream alone.
    const ToolRun run = Inspect(c.stream, "");
    EXPECT_EQ(run.status, 1);
    // The colon after the number matters: without it, offset 4 would also match a message about
    // offset 41.
    EXPECT_NE(run.err.find("stream.prn: offset " + std::to_string(c.offset) + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST_F(InspectTest, AStreamThatDisagreesWithTheModeIsRefused) {
  const Reference r = MakeReference();
  // Four planes in bands of 8 and no device block, against the default mode
  // (eight planes), a mode with bands of 16 and a mode with a device block.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"--planes-out " + (dir_ / "x").string(), r.order,
       "colour order CMYk (4 planes), which does not agree"},
      {"--mode 0 --level 10 --resolution 1200x1200", r.commands[1], "band height 8, which does not agree"},
      {"--mode 66 --level 5", r.commands[2], "no device block follows, which does not agree"},
  };
  for (const auto &[args, offset, found] : rows) {
    SCOPED_TRACE(args);
    const ToolRun run = Inspect(r.stream.bytes, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("offset " + std::to_string(offset) + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(found), std::string::npos) << run.err;
  }
  // The colour order is refused before any band data is reached, so no plane image may be left
  // behind.
  EXPECT_FALSE(fs::exists(dir_ / "x" / "page-1-plane-0.pgm"));
}

}  // namespace

namespace {

// Rounded grey of a level as --help documents it: 255 for 0, 0 for the highest.
std::uint8_t Grey(std::int32_t level, std::int32_t highest) {
  // For example, level 8 of 15 gives 255 - 136 = 119.
  return static_cast<std::uint8_t>(255 - std::lround(255.0 * level / highest));
}

TEST_F(InspectTest, PngFilesReadBackAsTheDecodedLevels) {
  // Eight sixteen-level planes (mode 28, level 5): C F0 0F on line 0, M F0 on
  // line 0, k 88 on line 1, H 0F on line 2, L 50 on line 3.
  StreamBuilder stream;
  stream.Header(8).Order("CMYcmkHL");
  std::vector<Bytes> k(8), h(8), l(8);
  // Each byte holds two pixels with the left one in the high half. 88 is level 8 twice, 0F is
  // level 0 and then 15, and 50 is level 5 and then 0.
  k[1] = {0x00, 0x88};
  h[2] = {0x00, 0x0F};
  l[3] = {0x00, 0x50};
  stream.Plane(FirstLine({0x01, 0xF0, 0x0F}))
      .Plane(FirstLine({0x00, 0xF0}))
      .EmptyPlane()
      .EmptyPlane()
      .EmptyPlane();
  stream.Plane(k).Plane(h).Plane(l);
  // Both kinds of output come from one run, so the PNG greys can be compared with the levels in
  // the PGM files.
  const ToolRun run =
      Inspect(stream.bytes, "--png " + (dir_ / "png").string() + " --planes-out " + (dir_ / "pgm").string());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string letters = "CMYcmkHL";
  std::vector<Image> levels(8);
  for (std::size_t p = 0; p < 8; ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    Image grey;
    ASSERT_TRUE(ReadPgm(dir_ / "pgm" / ("page-1-plane-" + std::to_string(p) + ".pgm"), levels[p]));
    ASSERT_TRUE(
        ReadPng(dir_ / "png" / ("page-1-plane-" + std::to_string(p) + "-" + letters[p] + ".png"), grey, 1));
    ASSERT_EQ(grey.width, levels[p].width);
    ASSERT_EQ(grey.height, levels[p].height);
    for (std::int32_t y = 0; y < grey.height; ++y) {
      for (std::int32_t x = 0; x < grey.width; ++x)
        ASSERT_EQ(grey.At(x, y), Grey(levels[p].At(x, y), 15)) << x << "," << y;
    }
  }
  // These two levels are known from the stream itself. They make sure that the comparison above
  // did not merely find two equally wrong images.
  EXPECT_EQ(levels[0].At(0, 0), 15);
  EXPECT_EQ(levels[5].At(1, 1), 8);

  // The preview multiplies the inks of the planes over white paper.
  Image preview;
  ASSERT_TRUE(ReadPng(dir_ / "png" / "page-1.png", preview, 3));
  ASSERT_EQ(preview.width, 4);
  ASSERT_EQ(preview.height, 8);
  // Gives the share of light one ink lets through in a channel, where cover is the level divided
  // by 15. For L at level 5, C0 is 192, so 255 * (1 - 63 / 255 / 3) gives 234.
  auto ink = [](double cover, double channel) { return 1 - cover * (1 - channel / 255); };
  struct Pixel {
    std::int32_t x, y;
    double red, green, blue;
  };
  // Where two inks overlap, their shares are multiplied: cyan takes away red and magenta takes
  // away green, which leaves only blue at (0, 0).
  const std::vector<Pixel> pixels = {
      {0, 0, 0, 0, 255},      // cyan and magenta at full strength
      {3, 0, 0, 255, 255},    // cyan alone
      {1, 0, 255, 255, 255},  // nothing: paper
      {0, 1, 255 * ink(8.0 / 15, 0), 255 * ink(8.0 / 15, 0), 255 * ink(8.0 / 15, 0)},  // black at level 8
      {1, 2, 0xE0, 0x30, 0x30},                                                        // H at full strength
      {0, 3, 255 * ink(5.0 / 15, 0xC0), 255 * ink(5.0 / 15, 0xC0),
       255 * ink(5.0 / 15, 0xC0)},  // L at level 5
  };
  for (const Pixel &pixel : pixels) {
    SCOPED_TRACE("pixel " + std::to_string(pixel.x) + "," + std::to_string(pixel.y));
    EXPECT_EQ(preview.At(pixel.x, pixel.y, 0), std::lround(pixel.red));
    EXPECT_EQ(preview.At(pixel.x, pixel.y, 1), std::lround(pixel.green));
    EXPECT_EQ(preview.At(pixel.x, pixel.y, 2), std::lround(pixel.blue));
  }
}

TEST_F(InspectTest, ImagesAreTheSameForEveryThreadCountAndFromAPipe) {
  // The built-in test page has hundreds of bands, blank runs between them
  // and every plane inked: enough for several batches of bands per thread.
  const ToolRun print = Tool("print -o " + (dir_ / "page.prn").string());
  ASSERT_EQ(print.status, 0) << print.err;
  // Read from a pipe, the stream is kept in a temporary file for the
  // images' second reading, which goes when the tool ends.
  const fs::path temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  std::vector<std::vector<std::pair<std::string, std::string>>> outputs;
  // The first run, with one thread and a file, is the reference for the others. The last one
  // changes two things at once, seven threads and input from a pipe.
  for (const auto &[threads, piped] : std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {7, true}}) {
    SCOPED_TRACE("threads " + std::to_string(threads) + (piped ? ", from a pipe" : ""));
    const fs::path out = dir_ / ("t" + std::to_string(threads));
    const std::string options = "inspect --threads " + std::to_string(threads) + " --png " +
                                (out / "png").string() + " --planes-out " + (out / "pgm").string();
    const ToolRun run =
        piped ? Shell("cat " + (dir_ / "page.prn").string() + " | TMPDIR=" + temporary.string() + " " +
                      RASTEROUT_TOOL_PATH + " " + options + " -")
              : Tool(options + " " + (dir_ / "page.prn").string());
    ASSERT_EQ(run.status, 0) << run.err;
    // Checked after the tool has exited. For the two runs that read a file, the folder was not
    // passed to the tool.
    EXPECT_TRUE(fs::is_empty(temporary));
    std::vector<std::pair<std::string, std::string>> files;
    // Paths are taken relative to the run's own folder, so that the lists of different runs can be
    // compared by name.
    for (const auto &entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file())
        files.emplace_back(fs::relative(entry.path(), out).string(), ReadText(entry.path()));
    }
    // A directory iterator promises no order, and the comparison below pairs files by index.
    std::sort(files.begin(), files.end());
    // Eight planes as PGM and PNG, and the preview.
    ASSERT_EQ(files.size(), 17u);
    outputs.push_back(std::move(files));
  }
  for (std::size_t k = 1; k < outputs.size(); ++k) {
    for (std::size_t f = 0; f < outputs[0].size(); ++f) {
      EXPECT_EQ(outputs[k][f].first, outputs[0][f].first);
      // Comparing inside EXPECT_TRUE keeps gtest from printing the whole binary contents of both
      // files when they differ.
      EXPECT_TRUE(outputs[k][f].second == outputs[0][f].second) << outputs[0][f].first << " differs";
    }
  }
}

TEST_F(InspectTest, UsageAndInputErrors) {
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const std::string missing = (dir_ / "missing.prn").string();
  // Mistakes in the options end with status 2, while a stream that cannot be opened gives 1, the
  // same status as an invalid stream.
  const std::vector<Case> cases = {
      {"inspect", 2, "missing STREAM"},
      {"inspect --bogus x", 2, "unknown option '--bogus'"},
      {"inspect --width 0 x", 2, "--width: expected a whole number from 1 to 32767"},
      {"inspect --threads 0 x", 2, "--threads: expected a whole number from 1 to 256"},
      {"inspect --mode", 2, "--mode: missing value"},
      {"inspect --resolution 600 x", 2, "--resolution: expected AxB"},
      {"inspect --level 20 x", 2, "is not usable"},
      {"inspect " + missing, 1, missing + ": cannot open: No such file or directory"},
      {"inspect --help", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Standard input for "-".
  const Reference r = MakeReference();
  WriteBytes(dir_ / "in.prn", r.stream.bytes);
  const ToolRun run = Tool("inspect - < " + (dir_ / "in.prn").string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("standard input: valid, 2 pages"), std::string::npos) << run.out;
}

TEST_F(InspectTest, MutatedStreamsNeverCrashTheTool) {
  const Job job = MakeJob(ModeCases()[0], 2, 70, 60, 99);
  const Bytes &base = job.stream;
  ASSERT_GT(base.size(), 100u);
  const std::uint32_t seed = 20240611;
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::int32_t valid = 0;
  for (std::int32_t round = 0; round < 300; ++round) {
    // Each round starts again from the valid stream, so edits do not pile up from round to round.
    Bytes stream = base;
    const std::int32_t edits = 1 + static_cast<std::int32_t>(below(4));
    // A truncation at position 0 empties the stream. The loop then stops, because picking a
    // position in an empty stream would divide by zero.
    for (std::int32_t e = 0; e < edits && !stream.empty(); ++e) {
      const std::size_t at = below(stream.size());
      // The edits are to overwrite a byte, cut the stream, insert a byte, erase 1 to 16 bytes and
      // flip one bit. An overwrite may pick the value already there, so a round can leave the
      // stream unchanged.
      switch (below(5)) {
        case 0: stream[at] = static_cast<std::uint8_t>(random()); break;
        case 1: stream.resize(at); break;
        case 2:
          stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        static_cast<std::uint8_t>(random()));
          break;
        case 3:
          stream.erase(
              stream.begin() + static_cast<std::ptrdiff_t>(at),
              stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 1 + below(16))));
          break;
        default: stream[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::string args = "--mode 0 --level 15 --list";
    // Every twentieth round, 15 of the 300, also writes images, so that the image code meets
    // damaged streams without slowing down each round.
    if (round % 20 == 0)
      args += " --width 64 --png " + (dir_ / "png").string() + " --planes-out " + (dir_ / "pgm").string();
    const ToolRun run = Inspect(stream, args);
    // The signal is checked first, so that a crash is reported as one and not as an odd exit
    // status.
    ASSERT_EQ(run.signal, 0) << "the tool died of signal " << run.signal;
    ASSERT_TRUE(run.status == 0 || run.status == 1) << "exit status " << run.status << "\n" << run.err;
    if (run.status == 1) {
      // A refused stream must still say where it went wrong.
      EXPECT_NE(run.err.find("offset "), std::string::npos) << run.err;
    }
    valid += run.status == 0;
  }
  // Some edits leave a valid stream, for instance a changed pixel byte, so the test asks only that
  // at least one round was refused.
  EXPECT_LT(valid, 300) << "no mutation was caught";
}

}  // namespace
