// The render library driven as the print command and the printer
// application drive it.
#include "render/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/halftone.h"
#include "support/stream_decoder.h"

namespace {

namespace render = rasterout::render;
using rasterout::testing::DecodedStream;
using rasterout::testing::DecodeStream;

// ---- Jobs ------------------------------------------------------------------------

struct Page {
  std::int32_t width, height;
  render::PixelFormat format;
  // True hands the row over as a callback that fills the pixels, which may run after the call that
  // queued it; false passes finished pixels.
  bool deferred;  // rows through WriteRowWith
};

// Gives the samples per pixel, which also sizes a row. For Tones8 there is one tone per plane, so
// a 200-dot row with 8 planes takes 1600 bytes.
std::size_t BytesPerPixel(render::PixelFormat format, std::size_t planes) {
  switch (format) {
    case render::PixelFormat::Rgb8: return 3;
    case render::PixelFormat::Gray8: return 1;
    case render::PixelFormat::Tones8: return planes;
  }
  return 0;
}

// Row y of a picture with white margins, solids, ramps and grain, in any
// format (Tones8 rows are plane after plane).
std::vector<std::uint8_t> PictureRow(const Page &page, std::int32_t y, std::size_t planes) {
  // The row depends on the arguments alone, with no state kept between calls. That lets a deferred
  // row be made on another thread, and lets every run print the same picture for comparison.
  const std::size_t bytes = BytesPerPixel(page.format, planes);
  const auto width = static_cast<std::size_t>(page.width);
  std::vector<std::uint8_t> row(width * bytes);
  std::uint32_t grain = 2654435761u * static_cast<std::uint32_t>(y + 7);
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t c = 0; c < bytes; ++c) {
      // Unsigned arithmetic wraps modulo 2^32. The generator steps for each sample, whether or not
      // its grain is used, so the grain at a position does not hang on the branches below.
      grain = grain * 1664525u + 1013904223u;
      // A diagonal ramp, shifted per channel and per row. With width 100, x = 51, c = 1 and y = 4
      // it gives 130 + 60 + 12 = 202, which none of the lines below alter.
      std::uint32_t value =
          static_cast<std::uint32_t>((x * 255 / width + c * 60 + static_cast<std::size_t>(y) * 3) % 256);
      // Below 10 dots width / 10 is 0, so narrow pages have no margin. The order of these three
      // lines matters: bars run across the margin, and grain lands on both.
      if (x < width / 10) value = 255;                        // white margin (no ink in RGB)
      if (y % 17 < 3) value = 0;                              // solid bars
      // Adds 0 to 15 in every fifth column. In the margin 255 plus a grain of 1 or more wraps to 0
      // through 14, so strong single-dot contrasts appear there as well.
      if (x % 5 == 0) value = (value + (grain >> 28)) % 256;  // grain
      // Tones8 puts a whole row of plane c before plane c + 1; the other formats keep the samples
      // of one pixel together.
      const std::size_t at = page.format == render::PixelFormat::Tones8 ? c * width + x : x * bytes + c;
      row[at] = static_cast<std::uint8_t>(value);
    }
  }
  return row;
}

// What one run produced: the bytes the sink received and the levels reported beside them, so that
// the two can be checked against each other.
struct JobResult {
  std::vector<std::uint8_t> stream;
  // levels[page][plane][y * width + x], as rowDone reported them
  std::vector<std::vector<std::vector<std::uint8_t>>> levels;
  render::JobStats stats;
};

// Runs a whole job and collects its output. The callbacks write to these locals by reference, so
// the locals are declared before the job and outlive its use of them.
JobResult Print(const render::ModeOptions &mode, const std::vector<Page> &pages, int threads) {
  JobResult result;
  render::JobSettings settings;
  settings.mode = mode;
  settings.threads = threads;
  std::int32_t width = 0;
  std::int32_t expectedRow = 0;
  settings.rowDone = [&](std::int32_t row, const std::uint8_t *const *levels) {
    EXPECT_EQ(row, expectedRow++) << "rows come back in order";
    // Appending row after row is what makes y * width + x the right index, hence the order check
    // above. The levels are copied, so nothing relies on the pointers after the callback.
    for (std::size_t p = 0; p < result.levels.back().size(); ++p)
      result.levels.back()[p].insert(result.levels.back()[p].end(), levels[p], levels[p] + width);
  };
  render::PrintJob job(settings, [&](const std::uint8_t *data, std::size_t size) {
    result.stream.insert(result.stream.end(), data, data + size);
    return true;
  });
  // The plane count comes from the job itself, so Tones8 rows and the level store have as many
  // planes as the mode prints.
  const std::size_t planes = job.Mode().planes.size();
  for (const Page &page : pages) {
    // The callback reads these values, so they may change only between pages. This counts on
    // EndPage having reported the previous page's last row.
    width = page.width;
    expectedRow = 0;
    result.levels.emplace_back(planes);
    job.StartPage(page.width, page.height, page.format);
    for (std::int32_t y = 0; y < page.height; ++y) {
      if (page.deferred) {
        // Captures by value, because the callback may run once the loop has moved on to another y.
        job.WriteRowWith([page, y, planes](std::uint8_t *pixels) {
          const std::vector<std::uint8_t> row = PictureRow(page, y, planes);
          std::copy(row.begin(), row.end(), pixels);
        });
      } else {
        // The temporary row dies at the end of this statement, so WriteRow has to be finished with
        // the pixels, or have its own copy, when it returns.
        job.WriteRow(PictureRow(page, y, planes).data());
      }
    }
    job.EndPage();
  }
  job.Finish();
  // Read after Finish, so the byte count can include whatever closing the job sends.
  result.stats = job.Stats();
  return result;
}

// Packs levels as the printer reads a plane line, written here from the
// wire format: the leftmost pixel in the high bits.
std::vector<std::uint8_t> PackLine(const std::uint8_t *levels, std::int32_t width, std::int32_t bits) {
  // Rounds up to whole bytes: 3 pixels of 2 bits are 6 bits and take 1 byte.
  std::vector<std::uint8_t> line((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8);
  for (std::int32_t x = 0; x < width; ++x) {
    const std::int32_t bit = x * bits;
    // With 2 bits, levels 3, 1, 2 shift by 6, 4 and 2 and give 0xC0 | 0x10 | 0x08 = 0xD8. The bit
    // count must divide 8, or a pixel would straddle two bytes and the shift would go negative.
    line[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(levels[x] << (8 - bits - bit % 8));
  }
  return line;
}

render::ModeOptions Mode(std::int16_t code, std::int16_t level, bool formFeed = false) {
  render::ModeOptions mode;
  mode.printModeCode = code;
  mode.levelCode = level;
  mode.formFeedMode = formFeed ? 1 : 0;
  return mode;
}

TEST(PrintMode, PlanesTextSaysWhatThePlanesCarry) {
  struct Row {
    std::int16_t code, level;
    const char *text;
  };
  // Codes 7 and 28 appear with two level codes each, showing that the text depends on the pair.
  // Level code 20 yields no planes and so an empty text.
  const Row rows[] = {
      {7, 15, "4 planes, 1 bit, 2 levels"},   {22, 5, "8 planes, 2 bits, 4 levels"},
      {7, 10, "4 planes, six levels packed"}, {28, 5, "8 planes, 4 bits, 16 levels"},
      {42, 10, "8 planes, 4 bits, 9 levels"}, {28, 20, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    render::ModeOptions options;
    options.printModeCode = row.code;
    options.levelCode = row.level;
    EXPECT_EQ(render::PlanesText(render::DescribePrintMode(options)), row.text);
  }
}

TEST(RenderJob, TheStreamIsTheSameForOneTwoAndEightThreadsAndDecodesToTheLevels) {
  struct Case {
    const char *name;
    render::ModeOptions mode;
    std::vector<Page> pages;
  };
  using F = render::PixelFormat;
  // The first page of each case is wide enough for every thread to get
  // rows (a page keeps a thread per 4096 plane dots of a row busy); the
  // first one is tall enough that each plane's chain of rows passes from
  // thread to thread several times.
  const std::vector<Case> cases = {
      {"eight 16-level planes, RGB rows, two pages",
       Mode(28, 5),
       {{3701, 240, F::Rgb8, false}, {77, 41, F::Rgb8, true}}},
      {"four 1-bit planes, grey rows", Mode(0, 15), {{7300, 30, F::Gray8, true}}},
      {"2-bit planes, separated rows, sequence B", Mode(42, 0, true), {{3650, 30, F::Tones8, false}}},
      {"nine levels, sequence B, three pages",
       Mode(51, 10, true),
       {{3600, 9, F::Rgb8, true}, {1, 30, F::Rgb8, false}, {200, 33, F::Gray8, false}}},
      {"six levels packed", Mode(0, 10), {{7200, 20, F::Rgb8, true}}},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    // The single-threaded run is the reference. Only its stream is decoded below, which covers the
    // other runs too as long as they are equal to it.
    const JobResult one = Print(row.mode, row.pages, 1);
    // The first pages are sized for the count of 8: 3701 dots in 8 planes make 29608 plane dots a
    // row, just over seven times 4096. The 77-dot second page has only 616, well under one
    // thread's share.
    for (const int threads : {2, 8}) {
      const JobResult more = Print(row.mode, row.pages, threads);
      EXPECT_TRUE(more.stream == one.stream) << threads << " threads gave another stream";
      EXPECT_TRUE(more.levels == one.levels) << threads << " threads gave other levels";
    }
    EXPECT_EQ(one.stats.streamBytes, one.stream.size());
    EXPECT_EQ(one.stats.pages, static_cast<std::int32_t>(row.pages.size()));

    // The stream, decoded independently, carries the levels the job reported.
    const DecodedStream decoded = DecodeStream(one.stream);
    // These two must hold before the loops below index the decoded pages. A failed ASSERT leaves
    // the whole test, so later cases do not run.
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.pages.size(), row.pages.size());
    // The plane index p is used for the mode, the reported levels and the decoded planes alike, so
    // all three must list planes in the same order.
    const render::PrintMode mode = render::DescribePrintMode(row.mode);
    // Guards against an empty success: if all levels were 0 and the stream held no lines, every
    // comparison below would still pass.
    bool inked = false;
    for (std::size_t n = 0; n < row.pages.size(); ++n) {
      const Page &page = row.pages[n];
      for (std::size_t p = 0; p < mode.planes.size(); ++p) {
        const render::PlaneCoding &coding = mode.planes[p];
        for (std::int32_t y = 0; y < page.height; ++y) {
          const std::uint8_t *levels =
              one.levels[n][p].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.width);
          inked = inked || std::any_of(levels, levels + page.width, [](std::uint8_t v) { return v != 0; });
          // Levels run from 0 to levels - 1, so a nine-level plane may report 8 at most.
          ASSERT_TRUE(
              std::all_of(levels, levels + page.width, [&](std::uint8_t v) { return v < coding.levels; }));
          // A packed plane is compared as 4 bits per pixel, the form to which the decoded line is
          // unpacked below, rather than in its packed bytes.
          std::vector<std::uint8_t> expected = coding.packed
                                                   ? PackLine(levels, page.width, 4)
                                                   : PackLine(levels, page.width, coding.bitsPerPixel);
          const auto &lines = decoded.pages[n].planes[p];
          const auto found = lines.find(y);
          // A line missing from the stream counts as blank: it becomes empty here and is padded
          // with zeros below, so it matches only if the levels were all 0.
          std::vector<std::uint8_t> got = found == lines.end() ? std::vector<std::uint8_t>{} : found->second;
          if (coding.packed) got = rasterout::testing::UnpackSixLevel(got);
          // The module trims blank ends; what it keeps must match.
          got.resize(std::max(got.size(), expected.size()), 0);
          expected.resize(got.size(), 0);
          ASSERT_EQ(got, expected) << "page " << n + 1 << " plane " << p << " line " << y;
        }
      }
    }
    EXPECT_TRUE(inked);
  }
}

// Prints one grey picture twice, once as single samples and once with each sample tripled, and
// requires identical streams. A grey of 17 must therefore print exactly as RGB 17, 17, 17.
TEST(RenderJob, GreyRowsPrintAsTheSameGreyInRgb) {
  auto print = [](render::PixelFormat format) {
    render::JobSettings settings;
    std::vector<std::uint8_t> stream;
    render::PrintJob job(settings, [&](const std::uint8_t *data, std::size_t size) {
      stream.insert(stream.end(), data, data + size);
      return true;
    });
    const Page page{150, 40, format, false};
    job.StartPage(page.width, page.height, format);
    for (std::int32_t y = 0; y < page.height; ++y) {
      // Always made as Gray8, whichever format is printed, so both runs start from the same
      // samples. The plane count of 8 has no effect for this format.
      const std::vector<std::uint8_t> row = PictureRow({150, 40, render::PixelFormat::Gray8, false}, y, 8);
      std::vector<std::uint8_t> pixels;
      for (const std::uint8_t v : row)
        pixels.insert(pixels.end(), format == render::PixelFormat::Rgb8 ? 3 : 1, v);
      job.WriteRow(pixels.data());
    }
    job.EndPage();
    job.Finish();
    return stream;
  };
  EXPECT_TRUE(print(render::PixelFormat::Gray8) == print(render::PixelFormat::Rgb8));
}

// Peak resident memory of this process in KB, or -1 where the system does
// not report it.
std::int64_t PeakResidentKb() {
  // Where the file does not exist, the first getline fails and the result is -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Cuts off the six characters of the label; stoll skips the blanks before the number and stops
    // at the unit. This high-water mark does not fall during the life of the process, so tests run
    // earlier in it count too.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

TEST(RenderJob, TheWidestPagesPrintInBoundedMemoryWhateverTheirHeight) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers hold freed memory and shadow every byte";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitizers hold freed memory and shadow every byte";
#endif
#endif
  if (PeakResidentKb() < 0) GTEST_SKIP() << "no peak resident memory figure on this system";
  // The widest page a job accepts; the misuse test below shows 32768 being refused.
  constexpr std::int32_t kWidth = 32767;
  for (const std::int16_t mode : {std::int16_t{51}, std::int16_t{0}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    render::JobSettings settings;
    settings.mode.printModeCode = mode;
    settings.mode.levelCode = mode == 51 ? 10 : 15;
    settings.threads = 8;
    std::uint64_t bytes = 0;
    // Counts the bytes without keeping them, since a stored stream would grow with the page height
    // and show up in the figure being measured.
    render::PrintJob job(settings, [&](const std::uint8_t *, std::size_t size) {
      bytes += size;
      return true;
    });
    // One buffer of 98301 bytes serves all rows, so the test's own memory does not depend on the
    // height either.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth) * 3);
    std::int64_t afterShortPage = 0;
    // A short page, then one eight times as tall: the second may not hold more.
    for (const std::int32_t height : {64, 512}) {
      job.StartPage(kWidth, height, render::PixelFormat::Rgb8);
      for (std::int32_t y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 3);
        job.WriteRow(row.data());
      }
      job.EndPage();
      // Zero means not yet taken, so this records the figure after the 64-row page only.
      if (afterShortPage == 0) afterShortPage = PeakResidentKb();
    }
    job.Finish();
    const std::int64_t peak = PeakResidentKb();
    // 576 is 64 + 512 rows. The bound of 2359224 bytes equals one bit for each dot of both pages.
    EXPECT_GT(bytes, static_cast<std::uint64_t>(kWidth) * 576 / 8);  // the rows were printed, not dropped
    EXPECT_LT(peak, 64 * 1024) << "KB";
    // Holding the taller page's 448 extra rows as RGB would take about 42 MB, so a job that
    // buffers whole pages exceeds this limit clearly.
    EXPECT_LT(peak - afterShortPage, 8 * 1024) << "KB more for the taller page";
  }
}

// ---- Failures and misuse ---------------------------------------------------------------

std::string Failure(const std::function<void()> &run) {
  try {
    run();
  } catch (const render::Error &error) {
    return error.what();
  }
  return "(no Error thrown)";
}

// Each block builds its own job, because a failed job stays failed. Leaving the block destroys the
// job, which checks that it closes after the failure, with one thread and with four.
TEST(RenderJob, FailuresAndMisuseThrowErrorAndTheJobStillCloses) {
  // Rows wide enough for the workers to take them on (the failure then
  // happens on a worker).
  constexpr std::int32_t kWidth = 2048;
  const std::vector<std::uint8_t> row(kWidth * 3, 128);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    render::JobSettings settings;
    settings.threads = threads;
    const render::ChunkSink keep = [](const std::uint8_t *, std::size_t) { return true; };

    // A row that cannot be made fails the job, naming the cause.
    {
      render::PrintJob job(settings, keep);
      job.StartPage(kWidth, 50, render::PixelFormat::Rgb8);
      // The whole page is wrapped because the call that reports the failure is not fixed: row 20
      // may fail on a worker while later rows are being queued, and then surface in one of those
      // calls or in EndPage.
      const std::string message = Failure([&] {
        for (int y = 0; y < 50; ++y) {
          job.WriteRowWith([y](std::uint8_t *pixels) {
            if (y == 20) throw std::runtime_error("photo.png: corrupt PNG image: bad data");
            std::fill(pixels, pixels + kWidth * 3, 0);
          });
        }
        job.EndPage();
      });
      EXPECT_NE(message.find("photo.png: corrupt PNG image"), std::string::npos) << message;
      // The failure is not used up by being reported once: Finish must throw as well, so a caller
      // cannot take the broken job for a complete one.
      EXPECT_NE(Failure([&] { job.Finish(); }), "(no Error thrown)");
    }
    // A device that takes nothing.
    {
      // Returning false is how a sink refuses data. The refusal may show up in any call from
      // StartPage to EndPage, so all of them are wrapped.
      render::PrintJob job(settings, [](const std::uint8_t *, std::size_t) { return false; });
      const std::string message = Failure([&] {
        job.StartPage(kWidth, 50, render::PixelFormat::Rgb8);
        for (int y = 0; y < 50; ++y) job.WriteRow(row.data());
        job.EndPage();
      });
      EXPECT_NE(message.find("did not take"), std::string::npos) << message;
    }
    // Calls out of order.
    {
      render::PrintJob job(settings, keep);
      EXPECT_NE(Failure([&] { job.WriteRow(row.data()); }).find("outside a page"), std::string::npos);
    }
    {
      render::PrintJob job(settings, keep);
      job.StartPage(kWidth, 3, render::PixelFormat::Rgb8);
      job.WriteRow(row.data());
      EXPECT_NE(Failure([&] { job.EndPage(); }).find("after 1 of the 3 rows"), std::string::npos);
    }
    {
      render::PrintJob job(settings, keep);
      // One dot over the limit. The next call is valid in itself, with a width of 10, and is
      // refused only because this one failed the job.
      EXPECT_NE(Failure([&] { job.StartPage(32768, 3, render::PixelFormat::Rgb8); }).find("32767"),
                std::string::npos);
      EXPECT_NE(Failure([&] { job.StartPage(10, 3, render::PixelFormat::Rgb8); }).find("already failed"),
                std::string::npos);
    }
    // Destroyed mid-page, with rows in flight: a cancel.
    {
      render::PrintJob job(settings, keep);
      job.StartPage(kWidth, 500, render::PixelFormat::Rgb8);
      // Stops after 200 of 500 rows, with neither EndPage nor Finish. There is nothing to assert:
      // the check is that the destructor returns without a crash or a hang.
      for (int y = 0; y < 200; ++y) job.WriteRow(row.data());
    }
  }
  // A mode job setup refuses.
  render::JobSettings refused;
  // The constructor itself throws here, so the job is built inside the wrapped call.
  refused.mode.levelCode = 20;
  EXPECT_NE(Failure([&] {
              render::PrintJob job(refused, [](const std::uint8_t *, std::size_t) { return true; });
            }).find("has no planes"),
            std::string::npos);
}

// ---- Error diffusion ---------------------------------------------------------------------

TEST(Halftone, TheFastPathGivesTheReferenceLevels) {
  // The fixed seed gives the same tones on each run, so a failure can be repeated.
  std::mt19937 random(13);
  const std::vector<std::int32_t> levelCounts = {2, 3, 4, 6, 9, 16};
  // Each width with the processor's widest code and with the portable code.
  for (const auto &[width, wide] :
       {std::pair{1, true}, {2, true}, {7, true}, {333, true}, {1, false}, {7, false}, {333, false}}) {
    SCOPED_TRACE("width " + std::to_string(width) + (wide ? "" : ", portable code"));
    // Every level count in one set; rows of random tones, tones with many
    // zeros and solids, and a ramp.
    render::PlaneSetHalftoner fast(width, levelCounts, wide), inPlace(width, levelCounts, wide);
    std::vector<render::Halftoner> reference;
    for (const std::int32_t count : levelCounts) reference.emplace_back(width, count);
    const auto n = static_cast<std::size_t>(width);
    for (int y = 0; y < 24; ++y) {
      std::vector<std::vector<std::uint8_t>> tones(levelCounts.size(), std::vector<std::uint8_t>(n));
      std::vector<std::vector<std::uint8_t>> got(levelCounts.size(), std::vector<std::uint8_t>(n));
      std::vector<const std::uint8_t *> in;
      std::vector<std::uint8_t *> out;
      for (std::size_t p = 0; p < tones.size(); ++p) {
        for (std::size_t x = 0; x < n; ++x) {
          const auto r = static_cast<std::uint32_t>(random());
          // Random tones; many blanks and solids; a ramp; ink in the middle
          // only; and, once, a blank row.
          const std::size_t kind = static_cast<std::size_t>(y) * 3 % 5;  // each kind followed by another
          // For 333 dots this is x from 112 to 249, and for 7 dots 3 to 5. A width of 1 has no
          // middle, so its row stays blank.
          const bool middle = x > n / 3 && x < n - n / 4;
          tones[p][x] = static_cast<std::uint8_t>(kind == 0                       ? r % 256
                                                  : kind == 1                     ? (r % 4 == 0   ? 0
                                                                                     : r % 4 == 1 ? 255
                                                                                                  : r % 256)
                                                  : kind == 2                     ? x * 255 / n
                                                  : kind == 3 && y != 6 && middle ? r % 256
                                                                                  : 0);
        }
        in.push_back(tones[p].data());
        out.push_back(got[p].data());
      }
      fast.Run(in.data(), out.data());
      // The same rows halftoned in place, each plane's tones overwritten.
      std::vector<std::vector<std::uint8_t>> overwritten = tones;
      std::vector<std::uint8_t *> rows;
      for (auto &row : overwritten) rows.push_back(row.data());
      inPlace.Run(rows.data(), rows.data());
      for (std::size_t p = 0; p < tones.size(); ++p) {
        std::vector<std::uint8_t> expected(n);
        // Called exactly once per row and plane, so its carried error stays in step with the two
        // sets.
        reference[p].Run(tones[p].data(), expected.data());
        ASSERT_EQ(got[p], expected) << "row " << y << ", " << levelCounts[p] << " levels";
        ASSERT_EQ(overwritten[p], expected) << "in place, row " << y << ", " << levelCounts[p] << " levels";
      }
    }
  }
}

// Halftones a flat tone over 65536 dots and converts the average level back to a tone. Error
// diffusion passes rounding errors on instead of dropping them, so the average must come out
// within half a tone step.
TEST(Halftone, FlatTonesKeepTheirMeanAndTheEndsStayExact) {
  constexpr std::int32_t kWidth = 256, kRows = 256;
  for (const std::int32_t count : {2, 6, 16}) {
    for (const std::int32_t tone : {0, 1, 40, 128, 200, 254, 255}) {
      SCOPED_TRACE(std::to_string(count) + " levels, tone " + std::to_string(tone));
      // A new halftoner for each tone, so no error carried over from the previous tone shifts the
      // mean.
      render::Halftoner halftoner(kWidth, count);
      const std::vector<std::uint8_t> tones(kWidth, static_cast<std::uint8_t>(tone));
      std::vector<std::uint8_t> levels(kWidth);
      double sum = 0;
      // Both start outside the valid levels 0 to count - 1, so the first dot replaces them.
      std::int32_t lowest = count, highest = -1;
      for (std::int32_t y = 0; y < kRows; ++y) {
        halftoner.Run(tones.data(), levels.data());
        for (const std::uint8_t v : levels) {
          sum += v;
          lowest = std::min<std::int32_t>(lowest, v);
          highest = std::max<std::int32_t>(highest, v);
        }
      }
      // Average level, scaled from 0..count - 1 to 0..255. With 6 levels, tone 128 needs an
      // average of 128 * 5 / 255 = 2.51, a mix of levels 2 and 3.
      const double mean = sum / (kWidth * kRows) / (count - 1) * 255;
      EXPECT_NEAR(mean, tone, 0.5);
      if (tone == 0) {
        // Blank paper must stay free of stray dots; an average within the tolerance could still
        // hide a few.
        EXPECT_EQ(highest, 0);
      }
      if (tone == 255) {
        EXPECT_EQ(lowest, count - 1);
      }
      // A flat tone uses only the two levels around it.
      EXPECT_LE(highest - lowest, 1);
    }
  }
}

}  // namespace
