// `rasterout print` run as a user runs it, in a temporary folder: the planes
// it halftones come back unchanged through `rasterout inspect`, the inks
// follow the separation rules, --fit sizes pages, and bad input fails
// cleanly.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tool_run.h"

namespace {

namespace fs = std::filesystem;
using rasterout::tooltest::ReadText;
using rasterout::tooltest::ToolRun;

// ---- Test images, written with libpng --------------------------------------------

struct Rgba {
  std::uint8_t r, g, b, a;
};
using PixelFn = std::function<Rgba(std::int32_t x, std::int32_t y)>;

enum class Kind { Grey8, GreyAlpha8, Rgb8, Rgba8, Rgb16, Grey16, Palette };

const char *KindName(Kind kind) {
  switch (kind) {
    case Kind::Grey8: return "grey 8-bit";
    case Kind::GreyAlpha8: return "grey+alpha 8-bit";
    case Kind::Rgb8: return "RGB 8-bit";
    case Kind::Rgba8: return "RGBA 8-bit";
    case Kind::Rgb16: return "RGB 16-bit";
    case Kind::Grey16: return "grey 16-bit";
    case Kind::Palette: return "palette";
  }
  return "?";
}

// A colourful picture with white, black and light areas, for every coding.
Rgba Picture(std::int32_t x, std::int32_t y) {
  if (x < 20) return {255, 255, 255, 255};
  if (y >= 150 && x >= 250) return {0, 0, 0, 255};
  return {static_cast<std::uint8_t>(x * 255 / 299), static_cast<std::uint8_t>(y * 255 / 199),
          static_cast<std::uint8_t>(255 - (x + y) * 255 / 498), static_cast<std::uint8_t>(128 + (x % 128))};
}

bool WritePngRows(png_structp png, png_infop info, FILE *file, std::int32_t width, std::int32_t height,
                  int bitDepth, int colorType, std::vector<png_color> &palette,
                  std::vector<std::vector<std::uint8_t>> &rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
               colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (auto &row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  return true;
}

void WritePng(const fs::path &path, Kind kind, std::int32_t width, std::int32_t height,
              const PixelFn &pixel) {
  int colorType = PNG_COLOR_TYPE_RGB, bitDepth = 8;
  std::size_t samples = 3;
  switch (kind) {
    case Kind::Grey8: colorType = PNG_COLOR_TYPE_GRAY, samples = 1; break;
    case Kind::GreyAlpha8: colorType = PNG_COLOR_TYPE_GRAY_ALPHA, samples = 2; break;
    case Kind::Rgb8: break;
    case Kind::Rgba8: colorType = PNG_COLOR_TYPE_RGB_ALPHA, samples = 4; break;
    case Kind::Rgb16: bitDepth = 16; break;
    case Kind::Grey16: colorType = PNG_COLOR_TYPE_GRAY, samples = 1, bitDepth = 16; break;
    case Kind::Palette: colorType = PNG_COLOR_TYPE_PALETTE, samples = 1; break;
  }
  std::vector<png_color> palette;
  std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(height));
  const std::size_t bytes = bitDepth == 16 ? 2 : 1;
  for (std::int32_t y = 0; y < height; ++y) {
    auto &row = rows[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgba p = pixel(x, y);
      const std::uint8_t grey = static_cast<std::uint8_t>((p.r * 3 + p.g * 6 + p.b) / 10);
      std::vector<std::uint8_t> values;
      switch (kind) {
        case Kind::Grey8:
        case Kind::Grey16: values = {grey}; break;
        case Kind::GreyAlpha8: values = {grey, p.a}; break;
        case Kind::Rgb8:
        case Kind::Rgb16: values = {p.r, p.g, p.b}; break;
        case Kind::Rgba8: values = {p.r, p.g, p.b, p.a}; break;
        case Kind::Palette: {
          const png_color colour{p.r, p.g, p.b};
          auto found = std::find_if(palette.begin(), palette.end(), [&](const png_color &c) {
            return c.red == colour.red && c.green == colour.green && c.blue == colour.blue;
          });
          if (found == palette.end()) {
            if (palette.size() == 256)
              found = palette.end() - 1;  // enough for a test picture
            else
              found = palette.insert(palette.end(), colour);
          }
          values = {static_cast<std::uint8_t>(found - palette.begin())};
          break;
        }
      }
      EXPECT_EQ(values.size(), samples);
      // 16-bit samples: the high byte is the value, the low byte noise that
      // reading must drop.
      for (std::uint8_t v : values) {
        row.push_back(v);
        if (bytes == 2) row.push_back(static_cast<std::uint8_t>(x * 7 + y));
      }
    }
  }
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool written = WritePngRows(png, info, file, width, height, bitDepth, colorType, palette, rows);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  ASSERT_TRUE(written) << path;
}

// A palette image quantises the picture first so that it needs few colours.
Rgba Quantised(std::int32_t x, std::int32_t y) {
  Rgba p = Picture(x, y);
  p.r = static_cast<std::uint8_t>(p.r / 51 * 51);
  p.g = static_cast<std::uint8_t>(p.g / 51 * 51);
  p.b = static_cast<std::uint8_t>(p.b / 51 * 51);
  return p;
}

// ---- Plane dumps -------------------------------------------------------------------

struct Pgm {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> samples;
  std::uint8_t At(std::int32_t x, std::int32_t y) const {  // outside: 0
    if (x >= width || y >= height) return 0;
    return samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
  }
};

Pgm ReadPgm(const fs::path &path) {
  Pgm pgm;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> pgm.width >> pgm.height >> maxval;
  in.get();
  EXPECT_EQ(magic, "P5") << path;
  EXPECT_EQ(maxval, 255) << path;
  if (!in || pgm.width <= 0 || pgm.height <= 0) {
    ADD_FAILURE() << path << ": not a readable PGM";
    return Pgm{};
  }
  pgm.samples.resize(static_cast<std::size_t>(pgm.width) * static_cast<std::size_t>(pgm.height));
  in.read(reinterpret_cast<char *>(pgm.samples.data()), static_cast<std::streamsize>(pgm.samples.size()));
  EXPECT_TRUE(in) << path << ": short PGM";
  return pgm;
}

fs::path PlaneFile(const fs::path &dir, int page, int plane) {
  return dir / ("page-" + std::to_string(page) + "-plane-" + std::to_string(plane) + ".pgm");
}

std::int32_t PlaneFileCount(const fs::path &dir, int page) {
  std::int32_t count = 0;
  while (fs::exists(PlaneFile(dir, page, count))) ++count;
  return count;
}

// ---- Fixture -------------------------------------------------------------------------

class PrintTool : public rasterout::tooltest::ToolFolderTest {
 protected:
  void SetUp() override {
    ToolFolderTest::SetUp();
    root_ = dir_;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }

  // The tool run in the work folder, its output captured beside it.
  ToolRun Tool(const std::vector<std::string> &args) { return ToolIn(work_, args); }

  // Files of the work folder whose names contain .prn or .partial.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".prn") != std::string::npos || name.find(".partial") != std::string::npos)
        found.push_back(name);
    }
    return found;
  }

  fs::path root_, work_;
};

// ---- Round trip through inspect ----------------------------------------------------------

// Expects the planes that inspect decoded from `stream` to equal those that
// print halftoned, for `pages` pages, and at least one plane to carry ink.
void ExpectSamePlanes(const fs::path &printed, const fs::path &inspected, int pages) {
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::int32_t planes = PlaneFileCount(printed, page);
    ASSERT_GT(planes, 0) << "print wrote no planes";
    EXPECT_EQ(PlaneFileCount(inspected, page), planes);
    bool inked = false;
    for (int p = 0; p < planes; ++p) {
      SCOPED_TRACE("plane " + std::to_string(p));
      const Pgm mine = ReadPgm(PlaneFile(printed, page, p));
      const Pgm theirs = ReadPgm(PlaneFile(inspected, page, p));
      ASSERT_FALSE(mine.samples.empty());
      // inspect's rows end with the last band written and its width may be
      // cut at the last inked byte: what it lacks counts as 0.
      const std::int32_t width = std::max(mine.width, theirs.width),
                         height = std::max(mine.height, theirs.height);
      std::int64_t differing = 0;
      std::string first;
      for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
          if (mine.At(x, y) == theirs.At(x, y)) continue;
          if (differing++ == 0) {
            std::ostringstream where;
            where << "(" << x << ", " << y << "): printed " << int{mine.At(x, y)} << ", decoded "
                  << int{theirs.At(x, y)};
            first = where.str();
          }
        }
      }
      EXPECT_EQ(differing, 0) << "first difference at " << first;
      inked = inked ||
              std::any_of(mine.samples.begin(), mine.samples.end(), [](std::uint8_t v) { return v != 0; });
    }
    EXPECT_TRUE(inked) << "the page has no ink at all";
  }
}

struct RoundTripCase {
  const char *name;
  std::string mode, level;
  std::vector<Kind> images;  // none: the built-in test page
  std::int32_t topLevel;     // the highest level a plane of this coding takes
};

TEST_F(PrintTool, PlanesComeBackThroughInspectInEveryCodingAndBothSequences) {
  const std::vector<RoundTripCase> cases = {
      {"1-bit, two levels", "0", "15", {Kind::Grey8}, 1},
      {"2-bit, four levels", "42", "0", {Kind::Rgba8}, 3},
      {"16 levels", "28", "5", {Kind::Palette}, 15},
      {"9 levels", "51", "10", {Kind::Rgb16}, 8},
      {"six levels packed, eight planes", "0", "5", {Kind::GreyAlpha8}, 5},
      {"six levels packed, four planes", "0", "10", {Kind::Rgb8, Kind::Grey16}, 5},
      {"test page, 16 levels", "28", "5", {}, 15},
      {"test page, six levels packed", "0", "10", {}, 5},
      {"test page, 1-bit", "0", "15", {}, 1},
  };
  for (const RoundTripCase &row : cases) {
    for (const bool formFeed : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (formFeed ? ", sequence B" : ", sequence A"));
      std::vector<std::string> args = {"print", "--mode",  row.mode,       "--level", row.level,
                                       "-o",    "job.prn", "--planes-out", "printed"};
      if (formFeed) args.push_back("--form-feed");
      for (std::size_t i = 0; i < row.images.size(); ++i) {
        SCOPED_TRACE(KindName(row.images[i]));
        const std::string name = "image" + std::to_string(i) + ".png";
        // Pages of different sizes, so that a page's end is not taken for the next one's.
        WritePng(work_ / name, row.images[i], 300 - static_cast<std::int32_t>(i) * 37,
                 200 + static_cast<std::int32_t>(i) * 21,
                 row.images[i] == Kind::Palette ? Quantised : Picture);
        args.push_back(name);
      }
      const ToolRun printed = Tool(args);
      ASSERT_EQ(printed.status, 0) << printed.err;
      std::vector<std::string> check = {"inspect", "--mode",       row.mode, "--level",
                                        row.level, "--planes-out", "decoded"};
      if (formFeed) check.push_back("--form-feed");
      check.push_back("job.prn");
      const ToolRun inspected = Tool(check);
      EXPECT_EQ(inspected.status, 0) << inspected.err;
      const int pages = row.images.empty() ? 1 : static_cast<int>(row.images.size());
      ExpectSamePlanes(work_ / "printed", work_ / "decoded", pages);

      // The halftoning reaches the coding's top level and stays within it.
      std::uint8_t highest = 0;
      for (int p = 0; p < PlaneFileCount(work_ / "printed", 1); ++p) {
        const Pgm plane = ReadPgm(PlaneFile(work_ / "printed", 1, p));
        highest = std::max(highest, *std::max_element(plane.samples.begin(), plane.samples.end()));
      }
      EXPECT_EQ(highest, row.topLevel);
      fs::remove_all(work_);
      fs::create_directory(work_);
    }
  }
}

// ---- Separation and halftoning ---------------------------------------------------------

// Mean level of each plane of a one-colour page, as a fraction of the top level.
std::vector<double> MeanTones(const fs::path &dir, double topLevel) {
  std::vector<double> means;
  for (int p = 0; p < PlaneFileCount(dir, 1); ++p) {
    const Pgm plane = ReadPgm(PlaneFile(dir, 1, p));
    double sum = 0;
    for (std::uint8_t v : plane.samples) sum += v;
    means.push_back(sum / static_cast<double>(plane.samples.size()) / topLevel);
  }
  return means;
}

TEST_F(PrintTool, InksFollowTheSeparationRules) {
  struct Case {
    const char *name;
    std::string mode, level;
    Rgba colour;
    double topLevel;
    std::vector<double> tones;  // per plane, in the colour order
  };
  // Eight planes: C M Y c m k H L; four planes: C M Y k.  A grey goes to k
  // alone; cyan of tone t <= 1/2 goes to light c at 2t, above it dark C
  // takes 2t - 1 and light c 2 - 2t; H and L never get ink.
  const std::vector<Case> cases = {
      {"white, eight planes", "28", "5", {255, 255, 255, 255}, 15, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"transparent is white", "28", "5", {0, 0, 0, 0}, 15, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"black, eight planes", "28", "5", {0, 0, 0, 255}, 15, {0, 0, 0, 0, 0, 1, 0, 0}},
      {"mid grey, four planes", "0", "15", {128, 128, 128, 255}, 1, {0, 0, 0, 127.0 / 255}},
      {"full cyan is dark cyan", "28", "5", {0, 255, 255, 255}, 15, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"pale cyan is light cyan", "28", "5", {191, 255, 255, 255}, 15, {0, 0, 0, 128.0 / 255, 0, 0, 0, 0}},
      {"strong magenta shares",
       "28",
       "5",
       {255, 64, 255, 255},
       15,
       {0, 127.0 / 255, 0, 0, 128.0 / 255, 0, 0, 0}},
      {"red, four planes six levels", "0", "10", {255, 0, 0, 255}, 5, {0, 1, 1, 0}},
      {"yellow, two-bit", "42", "0", {255, 255, 0, 255}, 3, {0, 0, 1, 0, 0, 0, 0, 0}},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    WritePng(work_ / "flat.png", Kind::Rgba8, 120, 80,
             [&](std::int32_t, std::int32_t) { return row.colour; });
    const ToolRun run =
        Tool({"print", "--mode", row.mode, "--level", row.level, "--planes-out", "planes", "flat.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> means = MeanTones(work_ / "planes", row.topLevel);
    ASSERT_EQ(means.size(), row.tones.size());
    for (std::size_t p = 0; p < means.size(); ++p) EXPECT_NEAR(means[p], row.tones[p], 0.02) << "plane " << p;
    fs::remove_all(work_ / "planes");
  }
}

// ---- Output and sizes ---------------------------------------------------------------------

TEST_F(PrintTool, StandardOutputCarriesTheSameStreamAndOneSummaryLine) {
  WritePng(work_ / "photo.png", Kind::Rgb8, 300, 200, Picture);
  const ToolRun toFile = Tool({"print", "photo.png"});  // default name: photo.prn
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  const ToolRun toStdout = Tool({"print", "photo.png", "-o", "-"});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  const std::string stream = ReadText(work_ / "photo.prn");
  EXPECT_FALSE(stream.empty());
  EXPECT_EQ(toStdout.out, stream);

  // Not a terminal: no progress bar, just the summary.
  EXPECT_EQ(std::count(toFile.err.begin(), toFile.err.end(), '\n'), 1) << toFile.err;
  EXPECT_EQ(toFile.err.find('\r'), std::string::npos);
  EXPECT_NE(toFile.err.find("1 page, " + std::to_string(stream.size()) + " stream bytes"), std::string::npos)
      << toFile.err;
  // Raw planes: 200 rows of eight 16-level planes of 300 dots, 150 bytes each.
  EXPECT_NE(toFile.err.find(std::to_string(200 * 8 * 150) + " bytes of raw planes"), std::string::npos)
      << toFile.err;
}

TEST_F(PrintTool, FitScalesToThePaperKeepingTheAspectRatio) {
  struct Case {
    std::string paper, resolution;
    std::int32_t width, height;  // of the image
    std::int32_t dotsAcross, dotsDown;
  };
  // Size in dots = image size x (inches per image pixel) x resolution, with
  // inches per pixel the smaller of paper width / image width and paper
  // height / image height.
  const std::vector<Case> cases = {
      {"100x50", "600x600", 300, 200, 1772, 1181},  // 50 mm / 200 px limits: 1181.1 x 1.5
      {"a4", "300x600", 300, 200, 2480, 3307},      // 210 mm across limits
      {"letter", "600x600", 300, 200, 5100, 3400},  // 8.5 in across limits
      {"20x20", "300x300", 10, 40, 59, 236},        // enlarged; 20 mm down limits
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.paper + " at " + row.resolution);
    WritePng(work_ / "image.png", Kind::Rgb8, row.width, row.height, [](std::int32_t x, std::int32_t y) {
      return Rgba{static_cast<std::uint8_t>(x * 25), static_cast<std::uint8_t>(y * 6), 90, 255};
    });
    const ToolRun run = Tool({"print", "--fit", row.paper, "--resolution", row.resolution, "--mode", "0",
                              "--level", "15", "--planes-out", "planes", "image.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pgm plane = ReadPgm(PlaneFile(work_ / "planes", 1, 0));
    EXPECT_EQ(plane.width, row.dotsAcross);
    EXPECT_EQ(plane.height, row.dotsDown);
    fs::remove_all(work_ / "planes");
  }
}

TEST_F(PrintTool, FitGivesTheSameStreamOnOneThreadAndOnSeveral) {
  // Enlarged rows are made on the workers while the image is read; a page
  // over 8192 dots wide keeps two of them busy at once.
  WritePng(work_ / "strip.png", Kind::Rgb8, 400, 10, Picture);
  std::string one;
  for (const char *threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const ToolRun run = Tool({"print", "--fit", "350x10", "--resolution", "600x600", "--threads", threads,
                              "-o", "-", "strip.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.err.find("1 page"), std::string::npos) << run.err;
    if (one.empty()) {
      one = run.out;
      ASSERT_FALSE(one.empty());
    } else {
      EXPECT_TRUE(run.out == one) << "another stream: " << run.out.size() << " bytes against " << one.size();
    }
  }
}

// ---- Bad input ------------------------------------------------------------------------------

TEST_F(PrintTool, BadInputFailsWithOneMessageAndLeavesNoFile) {
  WritePng(work_ / "good.png", Kind::Rgb8, 300, 200, Picture);
  {
    std::ofstream(work_ / "text.png") << "this is not an image\n";
    const std::string whole = ReadText(work_ / "good.png");
    std::ofstream(work_ / "truncated.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
    // A PNG whose header says 0 x 0 pixels, which libpng would not write.
    std::string empty = "\x89PNG\r\n\x1a\n";
    const std::string header("IHDR\0\0\0\0\0\0\0\0\x08\x02\0\0\0", 17);
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(header.data()), static_cast<uInt>(header.size())));
    empty += std::string("\0\0\0\x0d", 4) + header;
    for (int shift = 24; shift >= 0; shift -= 8) empty += static_cast<char>((crc >> shift) & 0xFF);
    empty += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    std::ofstream(work_ / "empty.png", std::ios::binary) << empty;
  }
  WritePng(work_ / "wide.png", Kind::Grey8, 32768, 1, [](std::int32_t, std::int32_t) {
    return Rgba{0, 0, 0, 255};
  });

  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", {"print", "missing.png"}, 1, "missing.png: cannot open: No such file"},
      {"not a PNG", {"print", "text.png"}, 1, "text.png: not a PNG image"},
      {"truncated PNG", {"print", "truncated.png"}, 1, "truncated.png: corrupt PNG image"},
      {"zero-size image", {"print", "empty.png"}, 1, "empty.png: corrupt PNG image"},
      {"second image bad",
       {"print", "good.png", "missing.png", "-o", "two.prn"},
       1,
       "missing.png: cannot open"},
      {"too wide", {"print", "wide.png"}, 1, "wide.png: the page would be 32768 dots wide"},
      {"mode without planes",
       {"print", "--level", "20"},
       1,
       "print mode 28 (level 20, variant 0) has no planes"},
      {"other mode without planes",
       {"print", "--mode", "36", "--level", "0", "good.png"},
       1,
       "print mode 36 (level 0, variant 0) has no planes"},
      {"unwritable output",
       {"print", "-o", "/nonexistent/dir/x.prn"},
       1,
       "/nonexistent/dir/x.prn: cannot create"},
      {"unknown option", {"print", "--bogus"}, 2, "unknown option '--bogus'"},
      {"missing option value", {"print", "-o"}, 2, "-o: missing value"},
      {"bad paper", {"print", "--fit", "a5", "good.png"}, 2, "--fit: expected a4, letter or WxH"},
      {"bad page option", {"print", "--page-option", "x"}, 2, "--page-option: expected a whole number"},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    const ToolRun run = Tool(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stream bytes"), std::string::npos) << "a failed job reports no summary";
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
