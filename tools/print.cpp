// `rasterout print`: prints PNG images, or the built-in test page, through
// the module exactly as a driver's rendering side does: separation and
// halftoning here, one producing call per raster line, every chunk written
// out in order.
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
#include "output_file.h"
#include "page_fit.h"
#include "png_read.h"
#include "print_mode.h"
#include "progress.h"
#include "rasterout.h"
#include "separate.h"
#include "test_page.h"

namespace rasterout::tool {

namespace {

constexpr std::int32_t kMaxLineWidth = 32767;  // a PlaneLine's width is 16-bit
constexpr std::uint16_t kNoPageOption = 10;

void PrintUsage(std::FILE *to) {
  std::fprintf(to,
               "usage: rasterout print [IMAGE.png ...] [-o OUT] [options]\n"
               "\n"
               "Prints each PNG image as one page, or with no image the built-in test page\n"
               "(%d x %d dots), through the module, and writes the printer's command stream.\n"
               "One image pixel is one dot unless --fit is given.  The image is separated\n"
               "into the print mode's inks (C M Y k; with eight planes also light c and m,\n"
               "which take the highlights; H and L get no ink) and each plane is halftoned\n"
               "by Floyd-Steinberg error diffusion to its number of levels.\n"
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
               "  --planes-out DIR    also write the halftoned planes as DIR/page-N-plane-P.pgm\n"
               "                      (binary PGM, one sample per dot = its level, not scaled)\n"
               "  -h, --help          show this help\n"
               "\n"
               "A line is at most %d dots wide.  After the job one line on standard error\n"
               "gives pages, stream bytes, compression against the raw planes and time.\n",
               kTestPageWidth, kTestPageHeight, kModeOptionsHelp, kMaxLineWidth);
}

struct PrintOptions {
  std::vector<std::string> images;
  std::string output;
  ModeOptions mode;
  std::uint16_t pageOptionCode = kNoPageOption;
  std::optional<Paper> fit;
  std::string planesOut;
  bool help = false;
};

// The value of option argv[index] ("-o X", "--output X" or "--output=X");
// nothing when argv[index] is not that option.
std::optional<std::string> OptionValue(int argc, char **argv, int &index, const char *longName,
                                       const char *shortName = nullptr) {
  const std::string argument = argv[index];
  const std::string prefix = std::string(longName) + "=";
  if (argument.compare(0, prefix.size(), prefix) == 0) {
    ++index;
    return argument.substr(prefix.size());
  }
  if (argument != longName && (shortName == nullptr || argument != shortName)) return std::nullopt;
  if (index + 1 >= argc) throw UsageError(argument + ": missing value");
  index += 2;
  return std::string(argv[index - 1]);
}

PrintOptions ParseArguments(int argc, char **argv) {
  PrintOptions options;
  bool onlyImages = false;
  for (int index = 1; index < argc;) {
    const std::string argument = argv[index];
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
      options.help = true;
      return options;
    }
    if (ParseModeOption(argc, argv, index, options.mode)) continue;
    if (auto value = OptionValue(argc, argv, index, "--output", "-o")) {
      if (value->empty()) throw UsageError("--output: empty file name");
      options.output = *value;
    } else if (auto pageOption = OptionValue(argc, argv, index, "--page-option")) {
      char *end = nullptr;
      const unsigned long long code = std::strtoull(pageOption->c_str(), &end, 10);
      if (pageOption->empty() || *end != '\0' || (*pageOption)[0] == '-' || code > 65535)
        throw UsageError("--page-option: expected a whole number from 0 to 65535, found '" + *pageOption +
                         "'");
      options.pageOptionCode = static_cast<std::uint16_t>(code);
    } else if (auto paper = OptionValue(argc, argv, index, "--fit")) {
      options.fit = ParsePaper(*paper);
      if (!options.fit)
        throw UsageError("--fit: expected a4, letter or WxH in millimetres, found '" + *paper + "'");
    } else if (auto directory = OptionValue(argc, argv, index, "--planes-out")) {
      if (directory->empty()) throw UsageError("--planes-out: empty folder name");
      options.planesOut = *directory;
    } else {
      throw UsageError("unknown option '" + argument + "'");
    }
  }
  return options;
}

// ---- Pages -----------------------------------------------------------------

// A page to print: its size in dots and its ink coverage row by row.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  virtual void Tones(std::int32_t y, ToneRows &tones) = 0;
};

class ImagePage : public PageSource {
 public:
  ImagePage(const std::string &path, const PrintOptions &options, const std::string &inkLetters)
      : letters_(inkLetters), image_(ReadPng(path)) {
    std::int64_t width = image_.width, height = image_.height;
    if (options.fit) {
      const DotSize size = FitToPaper(image_.width, image_.height, *options.fit, options.mode.resolutionA,
                                      options.mode.resolutionB);
      width = size.width;
      height = size.height;
    }
    if (width > kMaxLineWidth) {
      throw std::runtime_error(path + ": the page would be " + std::to_string(width) +
                               " dots wide; a line is at most " + std::to_string(kMaxLineWidth) + " dots" +
                               (options.fit ? "" : " (try --fit)"));
    }
    if (height > INT32_MAX) throw std::runtime_error(path + ": the page would be too long");
    if (width != image_.width || height != image_.height) {
      scaled_.emplace(image_, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
      row_.resize(static_cast<std::size_t>(width) * 3);
    }
  }
  std::int32_t Width() const override { return scaled_ ? scaled_->Width() : image_.width; }
  std::int32_t Height() const override { return scaled_ ? scaled_->Height() : image_.height; }
  void Tones(std::int32_t y, ToneRows &tones) override {
    const std::uint8_t *rgb = image_.Row(y);
    if (scaled_) {
      scaled_->Row(y, row_.data());
      rgb = row_.data();
    }
    SeparateRow(rgb, Width(), letters_, tones);
  }

 private:
  std::string letters_;
  RgbImage image_;
  std::optional<ScaledImage> scaled_;
  std::vector<std::uint8_t> row_;
};

class TestPage : public PageSource {
 public:
  TestPage(std::string inkLetters, const ModeOptions &mode)
      : letters_(std::move(inkLetters)),
        caption_("MODE " + std::to_string(mode.printModeCode) + " LEVEL " + std::to_string(mode.levelCode) +
                 " VARIANT " + std::to_string(mode.modeVariant)) {}
  std::int32_t Width() const override { return kTestPageWidth; }
  std::int32_t Height() const override { return kTestPageHeight; }
  void Tones(std::int32_t y, ToneRows &tones) override { TestPageRow(y, letters_, caption_, tones); }

 private:
  std::string letters_;
  std::string caption_;
};

// ---- The plane dump ----------------------------------------------------------

// The halftoned planes of one page as DIR/page-N-plane-P.pgm, each written
// whole or not at all.
class PlaneDump {
 public:
  PlaneDump(const std::string &directory, std::int32_t page, std::size_t planes, std::int32_t width,
            std::int32_t height) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw std::runtime_error(directory + ": cannot create the folder: " + error.message());
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (std::size_t p = 0; p < planes; ++p) {
      const std::string name = (std::filesystem::path(directory) /
                                ("page-" + std::to_string(page) + "-plane-" + std::to_string(p) + ".pgm"))
                                   .string();
      files_.push_back(std::make_unique<OutputFile>(name));
      files_.back()->Write(header.data(), header.size());
    }
  }
  void Row(std::size_t plane, const std::vector<std::uint8_t> &levels) {
    files_[plane]->Write(levels.data(), levels.size());
  }
  void Commit() {
    for (auto &file : files_) file->Commit();
  }

 private:
  std::vector<std::unique_ptr<OutputFile>> files_;
};

// ---- Driving the module --------------------------------------------------------

std::string StatusText(std::int32_t status) {
  const char *meaning = "unexpected";
  switch (status) {
    case OUTPUT_STATUS_NULL_HANDLE: meaning = "null handle"; break;
    case OUTPUT_STATUS_OUT_OF_SEQUENCE: meaning = "out of sequence"; break;
    case OUTPUT_STATUS_NEVER_ALLOWED: meaning = "not allowed in this call sequence"; break;
    case OUTPUT_STATUS_NO_MEMORY: meaning = "out of memory"; break;
    default: break;
  }
  return std::to_string(status) + " (" + meaning + ")";
}

// A failed call: -108 says the module ran out of memory, anything else that
// this tool broke the calling order, which is a fault of the tool.
[[noreturn]] void Fail(const char *function, std::int32_t status, const std::string &where) {
  if (status == OUTPUT_STATUS_NO_MEMORY)
    throw std::runtime_error("the module ran out of memory " + where + " (" + function + " returned -108)");
  throw std::runtime_error(std::string(function) + " failed " + where + ": status " + StatusText(status));
}

// One session of the module, closed on every path out.
struct Session {
  OutputHandle handle = nullptr;
  Session() {
    const std::int32_t status = OutputOpen(&handle);
    if (status != OUTPUT_STATUS_OPENED) {
      handle = nullptr;
      throw std::runtime_error("cannot open a session of the module: OutputOpen returned " +
                               std::to_string(status));
    }
  }
  ~Session() {
    if (handle != nullptr) OutputClose(&handle);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
};

// Sends the chunks of a producing call's list, in order, and releases them.
class Sender {
 public:
  explicit Sender(OutputFile &file, OutputHandle &handle) : file_(file), handle_(handle) {}
  void Send(const ChunkList *list, const std::string &where) {
    if (list == nullptr || (list->count > 0 && list->chunks == nullptr))
      throw std::runtime_error("the module handed out no chunk list " + where);
    for (std::uint16_t i = 0; i < list->count; ++i) {
      const OutputChunk &chunk = list->chunks[i];
      if (chunk.length < 0 || (chunk.length > 0 && chunk.data == nullptr))
        throw std::runtime_error("the module handed out a malformed chunk " + where);
      file_.Write(chunk.data, static_cast<std::size_t>(chunk.length));
      bytes_ += static_cast<std::uint64_t>(chunk.length);
    }
    const std::int16_t status = OutputCompleteThree(&handle_);
    if (status != OUTPUT_STATUS_DONE) Fail("OutputCompleteThree", status, where);
  }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  OutputFile &file_;
  OutputHandle &handle_;
  std::uint64_t bytes_ = 0;
};

std::string ModeName(const ModeOptions &mode) {
  return "print mode " + std::to_string(mode.printModeCode) + " (level " + std::to_string(mode.levelCode) +
         ", variant " + std::to_string(mode.modeVariant) + ")";
}

struct JobSummary {
  std::int32_t pages = 0;
  std::uint64_t streamBytes = 0;
  std::uint64_t rawBytes = 0;  // the packed planes as handed to the module
};

JobSummary PrintJob(const PrintOptions &options, const PrintMode &mode, OutputFile &out) {
  Session session;
  PrintParams params = MakeJobParams(options.mode, options.pageOptionCode);
  std::int16_t status = OutputInitTwo(&session.handle, &params, OUTPUT_PARAMS_VERSION);
  if (status != OUTPUT_STATUS_DONE) Fail("OutputInitTwo", status, "in job setup");
  const bool sequenceB = options.mode.formFeedMode == 1;

  Sender sender(out, session.handle);
  JobSummary summary;
  const std::int32_t pageCount =
      options.images.empty() ? 1 : static_cast<std::int32_t>(options.images.size());
  Progress progress(pageCount);

  for (std::int32_t page = 1; page <= pageCount; ++page) {
    std::unique_ptr<PageSource> source;
    if (options.images.empty()) {
      source = std::make_unique<TestPage>(mode.colorOrder, options.mode);
    } else {
      source = std::make_unique<ImagePage>(options.images[static_cast<std::size_t>(page - 1)], options,
                                           mode.colorOrder);
    }
    const std::string pageName = "page " + std::to_string(page);

    // Job setup answers 0 also when it refuses the mode; the refusal shows
    // as the first page setup being out of sequence.
    status = OutputInitPart(&session.handle, &params);
    if (status == OUTPUT_STATUS_OUT_OF_SEQUENCE && page == 1) {
      if (!mode.usable)
        throw std::runtime_error(ModeName(options.mode) + " has no planes: job setup refused it");
      throw std::runtime_error("job setup failed for " + ModeName(options.mode) + " (out of memory?)");
    }
    if (status != OUTPUT_STATUS_DONE) Fail("OutputInitPart", status, "at the start of " + pageName);
    if (!mode.usable)
      throw std::runtime_error("job setup accepted " + ModeName(options.mode) +
                               ", which the print-mode tables say is unusable: " + mode.problem);

    const std::int32_t width = source->Width();
    const std::int32_t height = source->Height();
    const std::size_t planes = mode.planes.size();
    std::vector<Halftoner> halftoners;
    std::vector<std::vector<std::uint8_t>> levels(planes,
                                                  std::vector<std::uint8_t>(static_cast<std::size_t>(width)));
    std::vector<std::vector<std::uint8_t>> packed(planes);
    for (std::size_t p = 0; p < planes; ++p) {
      halftoners.emplace_back(width, mode.planes[p].levels);
      packed[p].resize(PackedLineBytes(width, mode.planes[p].bitsPerPixel));
    }
    std::optional<PlaneDump> dump;
    if (!options.planesOut.empty()) dump.emplace(options.planesOut, page, planes, width, height);

    ToneRows tones;
    RasterLineSet lineSet;
    for (std::int32_t y = 0; y < height; ++y) {
      source->Tones(y, tones);
      std::memset(&lineSet, 0, sizeof lineSet);
      lineSet.lineNumber = y;
      for (std::size_t p = 0; p < planes; ++p) {
        halftoners[p].Run(tones[p].data(), levels[p].data());
        PackLevels(levels[p].data(), width, mode.planes[p].bitsPerPixel, packed[p].data());
        if (dump) dump->Row(p, levels[p]);
        lineSet.planes[p].pixels = packed[p].data();
        lineSet.planes[p].width = static_cast<std::int16_t>(width);
        summary.rawBytes += packed[p].size();
      }
      ChunkList *list = nullptr;
      status = OutputProduceThree(&session.handle, &lineSet, &list);
      const std::string where = "at line " + std::to_string(y) + " of " + pageName;
      if (status != OUTPUT_STATUS_DONE) Fail("OutputProduceThree", status, where);
      sender.Send(list, where);
      progress.Update(page, y + 1, height);
    }

    const std::string pageEnd = "at the end of " + pageName;
    if (sequenceB) {
      OutputResult *result = nullptr;
      status = OutputFormFeedThree(&session.handle, &result);
      if (status != OUTPUT_STATUS_DONE) Fail("OutputFormFeedThree", status, pageEnd);
      if (result == nullptr) throw std::runtime_error("the module handed out no result " + pageEnd);
      sender.Send(result->list, pageEnd);
    } else {
      ChunkList *list = nullptr;
      status = OutputFlushThree(&session.handle, &list);
      if (status != OUTPUT_STATUS_DONE) Fail("OutputFlushThree", status, pageEnd);
      sender.Send(list, pageEnd);
    }
    if (dump) dump->Commit();
    ++summary.pages;
  }

  if (sequenceB) {
    ChunkList *list = nullptr;
    status = OutputFlushThree(&session.handle, &list);
    if (status != OUTPUT_STATUS_DONE) Fail("OutputFlushThree", status, "at the end of the job");
    sender.Send(list, "at the end of the job");
  }
  progress.Finish();
  summary.streamBytes = sender.Bytes();
  return summary;
}

std::string DefaultOutput(const PrintOptions &options) {
  if (options.images.empty()) return "test-page.prn";
  return std::filesystem::path(options.images.front()).replace_extension(".prn").string();
}

}  // namespace

int RunPrint(int argc, char **argv) {
  PrintOptions options;
  try {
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
    const PrintMode mode = DescribePrintMode(options.mode);
    OutputFile out(outputPath);
    const JobSummary summary = PrintJob(options, mode, out);
    out.Commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ratio = summary.streamBytes > 0 ? static_cast<double>(summary.rawBytes) /
                                                       static_cast<double>(summary.streamBytes)
                                                 : 0.0;
    std::fprintf(
        stderr,
        "rasterout print: %d page%s, %llu stream bytes, %.1f:1 against %llu bytes of raw planes, %.2f s, "
        "written to %s\n",
        summary.pages, summary.pages == 1 ? "" : "s", static_cast<unsigned long long>(summary.streamBytes),
        ratio, static_cast<unsigned long long>(summary.rawBytes), seconds,
        outputPath == "-" ? "standard output" : outputPath.c_str());
    return 0;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "rasterout print: out of memory\n");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "rasterout print: %s\n", error.what());
  }
  return 1;
}

}  // namespace rasterout::tool
