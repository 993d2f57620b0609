// `rasterout print`: prints PNG images, or the built-in test page, through
// the render library, and writes the stream to a file or standard output.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "mode_options.h"
#include "output_file.h"
#include "progress.h"
#include "render/render.h"
#include "render/test_page.h"
#include "render/worker_pool.h"

namespace rasterout::tool {

namespace {

using render::kMaxLineWidth;
using render::kTestPageHeight;
using render::kTestPageWidth;
using render::Paper;
// The help text spells this default out as 10, so the two must change together.
constexpr std::uint16_t kNoPageOption = 10;

// The arguments after the text must follow its placeholders in order: page width and height, the
// mode options, the thread count and the widest line.
void PrintUsage(std::FILE *to) {
  std::fprintf(to,
               "usage: rasterout print [IMAGE.png ...] [-o OUT] [options]\n"
               "\n"
               "Prints each PNG image as one page, or with no image the built-in test page\n"
               "(%d x %d dots), through the module, and writes the printer's command stream.\n"
               "One image pixel is one dot unless --fit is given.  The image is separated\n"
               "into the print mode's inks (C M Y k; with eight planes also light c and m,\n"
               "which take the highlights; H and L get no ink) and each plane is halftoned\n"
               "by error diffusion to its number of levels.\n"
               "\n"
               "options:\n"
               "  -o, --output OUT    the stream's file; '-' is standard output (for a printer\n"
               "                      device or a raw queue); default: the first image's name\n"
               "                      with .prn, or test-page.prn\n"
               "%s"
               "  --page-option N     pageOptionCode of every page, default 10 (no page option)\n"
               "  --fit PAPER         scale each image to fit PAPER at the resolution, keeping\n"
               "                      its aspect ratio: a4, letter, or WxH in millimetres\n"
               "                      (e.g. 100x150); the image is not rotated\n"
               "  --threads N         threads for halftoning, default: the machine's cores (%d)\n"
               "  --planes-out DIR    also write the halftoned planes as DIR/page-N-plane-P.pgm\n"
               "                      (binary PGM, one sample per dot = its level, not scaled)\n"
               "  -h, --help          show this help\n"
               "\n"
               "A line is at most %d dots wide.  After the job one line on standard error\n"
               "gives pages, stream bytes, compression against the raw planes and time.\n",
               kTestPageWidth, kTestPageHeight, kModeOptionsHelp, render::DefaultThreadCount(),
               kMaxLineWidth);
}

// Unset options are recognised by their values: empty output, empty planesOut and threads 0 mean
// "not given". ParseArguments refuses these values when a user types them, so they cannot be
// confused with a real choice.
struct PrintOptions {
  std::vector<std::string> images;
  std::string output;
  ModeOptions mode;
  std::uint16_t pageOptionCode = kNoPageOption;
  std::optional<Paper> fit;
  std::string planesOut;
  int threads = 0;
  bool help = false;
};

// The value of option argv[index] ("-o X", "--output X" or "--output=X");
// nothing when argv[index] is not that option.
std::optional<std::string> OptionValue(int argc, char **argv, int &index, const char *longName,
                                       const char *shortName = nullptr) {
  // On a match, index moves past everything consumed; otherwise it stays, so the caller can try
  // the next name on the same argument. A value may be empty, as in "--output=", and the caller
  // decides whether that is allowed.
  const std::string argument = argv[index];
  const std::string prefix = std::string(longName) + "=";
  if (argument.compare(0, prefix.size(), prefix) == 0) {
    ++index;
    return argument.substr(prefix.size());
  }
  if (argument != longName && (shortName == nullptr || argument != shortName)) return std::nullopt;
  // The next argument is taken as the value whatever it looks like, which is what lets "-o -" name
  // standard output.
  if (index + 1 >= argc) throw UsageError(argument + ": missing value");
  index += 2;
  // index has already moved by 2, so the value is now just behind it.
  return std::string(argv[index - 1]);
}

// The loop header does not advance index: every branch that goes on must do so, by itself or
// through ParseModeOption or OptionValue, or the loop would not end.
PrintOptions ParseArguments(int argc, char **argv) {
  PrintOptions options;
  bool onlyImages = false;
  for (int index = 1; index < argc;) {
    const std::string argument = argv[index];
    // After "--" even a name that starts with a dash is an image. An empty argument counts as an
    // image name too, and testing for it first keeps argument[0] meaningful.
    if (onlyImages || argument.empty() || argument[0] != '-') {
      options.images.push_back(argument);
      ++index;
      continue;
    }
    if (argument == "--") {
      onlyImages = true;
      ++index;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      // Returns at once, so mistakes after the help option are not reported, while one before it
      // has already thrown.
      options.help = true;
      return options;
    }
    // The mode options come first because they are shared with other commands; on true the index
    // is already past the option and its value.
    if (ParseModeOption(argc, argv, index, options.mode)) continue;
    if (auto value = OptionValue(argc, argv, index, "--output", "-o")) {
      if (value->empty()) throw UsageError("--output: empty file name");
      options.output = *value;
    } else if (auto pageOption = OptionValue(argc, argv, index, "--page-option")) {
      char *end = nullptr;
      const unsigned long long code = std::strtoull(pageOption->c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the number round, hence the test for a leading
      // dash. *end catches trailing text such as "10x", and a number too large for the type comes
      // back as its maximum, which the limit refuses.
      if (pageOption->empty() || *end != '\0' || (*pageOption)[0] == '-' || code > 65535)
        throw UsageError("--page-option: expected a whole number from 0 to 65535, found '" + *pageOption +
                         "'");
      options.pageOptionCode = static_cast<std::uint16_t>(code);
    } else if (auto paper = OptionValue(argc, argv, index, "--fit")) {
      options.fit = render::ParsePaper(*paper);
      if (!options.fit)
        throw UsageError("--fit: expected a4, letter or WxH in millimetres, found '" + *paper + "'");
    } else if (auto threads = OptionValue(argc, argv, index, "--threads")) {
      char *end = nullptr;
      const unsigned long long count = std::strtoull(threads->c_str(), &end, 10);
      // The same checks as for the page option, with a range that also refuses 0, the value that
      // stands for "not given".
      if (threads->empty() || *end != '\0' || (*threads)[0] == '-' || count < 1 || count > 256)
        throw UsageError("--threads: expected a whole number from 1 to 256, found '" + *threads + "'");
      options.threads = static_cast<int>(count);
    } else if (auto directory = OptionValue(argc, argv, index, "--planes-out")) {
      if (directory->empty()) throw UsageError("--planes-out: empty folder name");
      options.planesOut = *directory;
    } else {
      // A lone "-" ends here as well, since it names standard output just as the value of
      // --output.
      throw UsageError("unknown option '" + argument + "'");
    }
  }
  return options;
}

// ---- The plane dump ----------------------------------------------------------

// The halftoned planes of one page as DIR/page-N-plane-P.pgm, each written
// whole or not at all.
class PlaneDump {
 public:
  // Creates the folder with any missing parents; one that already exists is no error. The headers
  // are written at once, so the rows can follow without further state, but no file has its final
  // name until Commit.
  PlaneDump(const std::string &directory, std::int32_t page, std::size_t planes, std::int32_t width,
            std::int32_t height)
      : width_(static_cast<std::size_t>(width)) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw std::runtime_error(directory + ": cannot create the folder: " + error.message());
    // The samples are raw levels, although the header gives 255 as the maximum. A page of 4 x 2
    // dots has the header "P5", "4 2", "255" and then 8 bytes.
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (std::size_t p = 0; p < planes; ++p) {
      const std::string name = (std::filesystem::path(directory) /
                                ("page-" + std::to_string(page) + "-plane-" + std::to_string(p) + ".pgm"))
                                   .string();
      files_.push_back(std::make_unique<OutputFile>(name));
      files_.back()->Write(header.data(), header.size());
    }
  }
  // levels must hold one pointer per plane, in plane order, each to at least width_ bytes.
  void Row(const std::uint8_t *const *levels) {
    for (std::size_t p = 0; p < files_.size(); ++p) files_[p]->Write(levels[p], width_);
  }
  void Commit() {
    // The files are committed one after another. If one fails, those before it stay in place, and
    // the rest are removed when the dump is destroyed.
    for (auto &file : files_) file->Commit();
  }

 private:
  std::size_t width_;
  std::vector<std::unique_ptr<OutputFile>> files_;
};

// ---- The job -------------------------------------------------------------------

using render::JobStats;

// Prints all pages into out and returns the job's totals. It leaves out uncommitted, so RunPrint
// decides when the stream gets its final name.
JobStats PrintAll(const PrintOptions &options, OutputFile &out) {
  // Every image's header is read before the job starts, so that a missing
  // or bad file fails the job before any page is printed and the progress
  // bar knows the rows of all pages; each image is opened for its page.
  std::int64_t totalRows = 0;
  for (const std::string &path : options.images)
    totalRows += render::ImagePageSize(path, options.fit, options.mode).height;
  if (options.images.empty()) totalRows = kTestPageHeight;
  const std::int32_t pageCount =
      options.images.empty() ? 1 : static_cast<std::int32_t>(options.images.size());

  Progress progress(pageCount, totalRows);
  // The row callback below uses dump, page and progress by reference. They are declared before job
  // so that they outlive it.
  std::optional<PlaneDump> dump;
  std::int32_t page = 0;
  render::JobSettings settings;
  settings.mode = options.mode;
  settings.pageOptionCode = options.pageOptionCode;
  settings.threads = options.threads;
  settings.rowDone = [&](std::int32_t row, const std::uint8_t *const *levels) {
    // dump is empty between pages and when no plane folder was given. The row number starts at 0
    // and the progress bar counts finished rows, hence row + 1.
    if (dump) dump->Row(levels);
    progress.Update(page, row + 1);
  };
  render::PrintJob job(settings, [&out](const std::uint8_t *data, std::size_t size) {
    out.Write(data, size);
    // OutputFile::Write reports failure by throwing, so reaching this line means the bytes were
    // accepted.
    return true;
  });
  const std::size_t planes = job.Mode().planes.size();

  // Call this after page is set and before the page's first row is written: the page number goes
  // into the file names, and the callback drops rows while there is no dump.
  auto startDump = [&](std::int32_t width, std::int32_t height) {
    if (!options.planesOut.empty()) dump.emplace(options.planesOut, page, planes, width, height);
  };
  auto endDump = [&] {
    if (dump) dump->Commit();
    // The reset ends the page's dump, so that later rows cannot reach its committed files. If an
    // exception skips this function, the open dump is destroyed uncommitted and removes its
    // temporary files; those of earlier pages remain.
    dump.reset();
  };
  if (options.images.empty()) {
    page = 1;
    const std::string caption = "MODE " + std::to_string(options.mode.printModeCode) + " LEVEL " +
                                std::to_string(options.mode.levelCode) + " VARIANT " +
                                std::to_string(options.mode.modeVariant);
    const std::string &letters = job.Mode().colorOrder;
    // One row of the test page, one byte per dot for each letter of the colour order. The buffer
    // is refilled for each row.
    std::vector<std::uint8_t> tones(static_cast<std::size_t>(kTestPageWidth) * letters.size());
    startDump(kTestPageWidth, kTestPageHeight);
    job.StartPage(kTestPageWidth, kTestPageHeight, render::PixelFormat::Tones8);
    for (std::int32_t y = 0; y < kTestPageHeight; ++y) {
      render::TestPageRow(y, letters, caption, tones.data());
      job.WriteRow(tones.data());
    }
    job.EndPage();
    endDump();
  }
  // Does nothing when the test page was printed, since the list is empty then. The images share
  // one job and so end up in one stream.
  for (const std::string &path : options.images) {
    ++page;
    // Lives for one pass of the loop, so each image is released before the next is opened.
    render::ImagePage image(path, options.fit, options.mode);
    startDump(image.Width(), image.Height());
    render::PrintImagePage(job, image);
    endDump();
  }
  // Must come after the last page and before the totals are read for the summary.
  job.Finish();
  progress.Finish();
  return job.Stats();
}

std::string DefaultOutput(const PrintOptions &options) {
  if (options.images.empty()) return "test-page.prn";
  // "scans/a.png" gives "scans/a.prn", beside the image. With several images the first one names
  // the stream for them all.
  return std::filesystem::path(options.images.front()).replace_extension(".prn").string();
}

}  // namespace

int RunPrint(int argc, char **argv) {
  PrintOptions options;
  try {
    // Parsed in a try block of its own, so that a wrong command line gives status 2 and a hint,
    // while a failure during printing gives 1.
    options = ParseArguments(argc, argv);
  } catch (const UsageError &error) {
    std::fprintf(stderr, "rasterout print: %s\nTry 'rasterout print --help'.\n", error.what());
    return 2;
  }
  if (options.help) {
    PrintUsage(stdout);
    return 0;
  }
  const std::string outputPath = options.output.empty() ? DefaultOutput(options) : options.output;

  try {
    const auto start = std::chrono::steady_clock::now();
    // Declared inside the try block: when an exception leaves it, out is destroyed uncommitted
    // before the handler prints, and the temporary file is gone by then.
    OutputFile out(outputPath);
    const JobStats summary = PrintAll(options, out);
    // The stream takes its final name only after every page has succeeded. The time measured below
    // includes this step.
    out.Commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Raw bytes per stream byte: 1000000 raw bytes in a stream of 50000 print as 20.0:1. An empty
    // stream gives 0.0 instead of a division by zero.
    const double ratio = summary.streamBytes > 0 ? static_cast<double>(summary.rawBytes) /
                                                       static_cast<double>(summary.streamBytes)
                                                 : 0.0;
    // Goes to standard error because standard output may be carrying the stream itself.
    std::fprintf(
        stderr,
        "rasterout print: %d page%s, %llu stream bytes, %.1f:1 against %llu bytes of raw planes, %.2f s, "
        "written to %s\n",
        summary.pages, summary.pages == 1 ? "" : "s", static_cast<unsigned long long>(summary.streamBytes),
        ratio, static_cast<unsigned long long>(summary.rawBytes), seconds,
        outputPath == "-" ? "standard output" : outputPath.c_str());
    return 0;
  } catch (const std::bad_alloc &) {
    // bad_alloc derives from std::exception, so its handler has to come first to be reached.
    std::fprintf(stderr, "rasterout print: out of memory\n");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "rasterout print: %s\n", error.what());
  }
  return 1;
}

}  // namespace rasterout::tool
