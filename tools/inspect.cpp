// rasterout inspect: check a printer command stream against the format the
// module writes, list its commands, summarise its pages and decode them to
// plane images.  The stream is read in pieces through the stream reader;
// images need a second reading, once the first has checked the whole stream
// and found each page's size.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "band_decoding.h"
#include "commands.h"
#include "inspect_listing.h"
#include "inspect_options.h"
#include "render/worker_pool.h"
#include "stream_input.h"

namespace rasterout::tool {

namespace {

// The first reading: the listing, each page's summary and, for the images,
// each page's size.
class CheckingSink : public reader::EventSink {
 public:
  CheckingSink(const InspectOptions &options, const reader::ModeFacts *mode)
      : options_(options), mode_(mode) {}

  void OnCommand(const reader::Command &command) override {
    if (!options_.list) return;
    // PrintCommand needs the band height to turn a band number into lines, so the last J value is
    // kept from command to command. Only the listing uses it, hence the early return above.
    if (command.letter == 'J') bandHeight_ = command.value;
    PrintCommand(command, bandHeight_);
  }
  void OnPageEnd(const reader::PageInfo &page) override {
    PrintPageSummary(page, mode_);
    // mode_ may be null when nothing is decoded. It is dereferenced only under Decodes(), for
    // which RunInspect has already set up a usable mode.
    if (options_.Decodes()) sizes.push_back(ImageSizeOf(page, *mode_, options_.width));
  }
  void OnEnd(std::uint64_t bytes, std::int32_t pages) override {
    streamBytes = bytes;
    streamPages = pages;
  }

  std::vector<ImageSize> sizes;
  std::uint64_t streamBytes = 0;
  std::int32_t streamPages = 0;

 private:
  const InspectOptions &options_;
  const reader::ModeFacts *mode_;
  std::int32_t bandHeight_ = 0;
};

// Flushes the listing first so that it precedes the message. The command and its colon are left
// out when the error names no command.
void ReportViolation(const std::string &name, const reader::StreamError &error) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: offset %" PRIu64 ": %s%s%s\n", name.c_str(), error.offset, error.command.c_str(),
               error.command.empty() ? "" : ": ", error.message.c_str());
}

void CheckImageSizes(const std::string &name, const std::vector<ImageSize> &sizes) {
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const ImageSize &size = sizes[n];
    // The height is also tested by itself, because a page of width 0 has a product of 0 whatever
    // its height, and the row count must fit a signed 32-bit number. At width 32767 the product
    // allows up to 32769 rows.
    if (static_cast<std::int64_t>(size.width) * size.height > kMaxPagePixels || size.height > 0x7FFFFFFF) {
      throw std::runtime_error(name + ": page " + std::to_string(n + 1) + " decodes to " +
                               std::to_string(size.width) + " x " + std::to_string(size.height) +
                               " pixels, more than the " + std::to_string(kMaxPagePixels) +
                               " pixels per plane that images are written for");
    }
  }
}

}  // namespace

int RunInspect(int argc, char **argv) {
  InspectOptions options;
  try {
    bool help = false;
    options = ParseInspectOptions(argc, argv, help);
    if (help) {
      std::printf(kInspectHelp, kModeOptionsHelp);
      return 0;
    }
  } catch (const UsageError &error) {
    std::fprintf(stderr, "rasterout inspect: %s\nRun 'rasterout inspect --help' for the options.\n",
                 error.what());
    return 2;
  }

  const bool decode = options.Decodes();
  PrintMode mode;
  reader::ModeFacts facts;
  // Decoding needs a mode even when no mode option was given; the default ModeOptions are then
  // described and used.
  if (decode || options.mode.given) {
    mode = DescribePrintMode(options.mode);
    if (!mode.usable) {
      std::fprintf(stderr, "rasterout inspect: print mode %s is not usable: %s\n",
                   OptionsText(options.mode).c_str(), mode.problem.c_str());
      return 2;
    }
    facts = ReaderFacts(options.mode);
  }
  const reader::ModeFacts *expected = mode.usable ? &facts : nullptr;
  try {
    // The flag tells the input whether it will be read again, which standard input can serve only
    // from a kept copy.
    StreamInput input(options.stream, decode);
    CheckingSink checking(options, expected);
    // The two readers differ only in the second field: false for checking, where CheckingSink
    // takes no bands, and true for the reading in which PageDecoder needs them.
    reader::StreamReader first(reader::ReaderOptions{expected, false});
    if (ReadThrough(input, first, checking) != reader::ReadStatus::kDone) {
      ReportViolation(input.Name(), first.Error());
      return 1;
    }
    PrintStreamSummary(input.Name(), checking.streamPages, checking.streamBytes);
    if (decode) {
      // No output folder or image is created until the first reading has passed and the sizes are
      // accepted, so a stream refused there leaves none behind.
      CheckImageSizes(input.Name(), checking.sizes);
      for (const std::string &dir : {options.pngDir, options.planesDir}) {
        if (dir.empty()) continue;
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error) throw std::runtime_error(dir + ": cannot create folder: " + error.message());
      }
      const int threads = options.threads > 0 ? options.threads : render::DefaultThreadCount();
      // The rewind must come before the second reading, which starts again at the first byte with
      // a fresh reader.
      input.Rewind();
      // The decoder keeps references to options and facts, so both must outlive it. The sizes are
      // moved out of checking, which is not used again.
      PageDecoder decoder(options, facts, std::move(checking.sizes), threads);
      reader::StreamReader second(reader::ReaderOptions{expected, true});
      if (ReadThrough(input, second, decoder) != reader::ReadStatus::kDone) {
        ReportViolation(input.Name(), second.Error());
        return 1;
      }
    }
    // Errors of buffered writes surface here, so status 0 is not returned for a listing that could
    // not be written.
    if (std::fflush(stdout) != 0)
      throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(errno));
  } catch (const std::exception &error) {
    std::fflush(stdout);
    std::fprintf(stderr, "rasterout inspect: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace rasterout::tool
