// rasterout diff: where two printer command streams part, in the stream's
// own terms, read side by side in pieces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands.h"
#include "diff_images.h"
#include "mode_options.h"
#include "stream_diff.h"

namespace rasterout::tool {

namespace {

// RunDiff passes this text to printf as the format, with the shared mode help filling its single
// %s, so a literal percent sign added here must be doubled.
const char kHelp[] =
    "usage: rasterout diff [options] A B\n"
    "\n"
    "Compares two printer command streams (files, or standard input for one of\n"
    "them as '-') and prints where they first differ, in the stream's terms:\n"
    "  A ends after N pages, B has a page N+1\n"
    "  page N setting: band height, device block, page option or colour order\n"
    "  page N band M plane P (LETTER) line L dot D: level x in A, y in B\n"
    "  same pages, different bytes in a device block (page N)\n"
    "  same pages, different bytes: X in A, Y in B\n"
    "Lines are counted from the page's first raster line, dots from the line's\n"
    "first pixel.  A band that one stream skips counts as blank there, and a\n"
    "line as 0 past its end.  Without a print mode, lines are compared as their\n"
    "bytes with PackBits undone, and 'byte D: XX in A, YY in B' replaces the dot.\n"
    "Both streams are checked as 'rasterout inspect' checks them.\n"
    "\n"
    "options:\n"
    "  --all               every difference: each differing band (its first\n"
    "                      differing line and dot) of every page, one per line\n"
    "  --png DIR           for each difference reported in a band, write\n"
    "                      DIR/page-N-band-M.png: per plane the band's lines of\n"
    "                      A on the left and of B on the right, white for 0,\n"
    "                      black for the highest level, red where they differ\n"
    "  -h, --help          show this help\n"
    "\n"
    "print mode (both streams must agree with it; lines are compared as dots):\n"
    "%s"
    "\n"
    "exit status: 0 same, 1 different, 2 a stream broken or unreadable, or bad\n"
    "usage\n";

struct Options {
  std::string a, b;
  bool all = false;
  std::string pngDir;
  ModeOptions mode;
};

// The loop header does not advance i, so whichever branch takes an argument must move it;
// ParseModeOption gets i too and has to step past what it accepts. Help returns at once, before
// the streams are counted, so '--help' works without A and B. Bad usage leaves as a UsageError.
Options ParseOptions(int argc, char **argv, bool &help) {
  Options options;
  std::int32_t streams = 0;
  for (int i = 1; i < argc;) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
      return options;
    }
    if (ParseModeOption(argc, argv, i, options.mode)) continue;
    if (argument == "--all") {
      options.all = true;
      ++i;
    } else if (argument == "--png" || argument.starts_with("--png=")) {
      if (argument == "--png") {
        if (i + 1 >= argc) throw UsageError("--png: missing value");
        options.pngDir = argv[i + 1];
        i += 2;
      } else {
        // "--png=" is six characters long, so '--png=out' leaves 'out'. An empty rest is caught by
        // the check below, which both spellings share.
        options.pngDir = std::string(argument.substr(6));
        ++i;
      }
      if (options.pngDir.empty()) throw UsageError("--png: missing folder");
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone '-' is only one character long, so it misses this branch and is taken as a stream
      // name.
      throw UsageError("unknown option '" + std::string(argument) + "'");
    } else {
      if (++streams > 2) throw UsageError("more than two streams given");
      (streams == 1 ? options.a : options.b) = std::string(argument);
      ++i;
    }
  }
  if (streams < 2) throw UsageError("expected two streams, A and B");
  if (options.a == "-" && options.b == "-") throw UsageError("only one of the streams can be standard input");
  return options;
}

}  // namespace

// Status 1 is kept for streams that differ, so failures return 2 here, as bad usage does.
int RunDiff(int argc, char **argv) {
  Options options;
  try {
    bool help = false;
    options = ParseOptions(argc, argv, help);
    if (help) {
      std::printf(kHelp, kModeOptionsHelp);
      return 0;
    }
  } catch (const UsageError &error) {
    std::fprintf(stderr, "rasterout diff: %s\nRun 'rasterout diff --help' for the options.\n", error.what());
    return 2;
  }
  PrintMode mode;
  reader::ModeFacts facts;
  if (options.mode.given) {
    mode = DescribePrintMode(options.mode);
    if (!mode.usable) {
      std::fprintf(stderr, "rasterout diff: print mode %s is not usable: %s\n",
                   OptionsText(options.mode).c_str(), mode.problem.c_str());
      return 2;
    }
    facts = ReaderFacts(options.mode);
  }
  // A null pointer makes the comparison work on bytes instead of dots. Without mode options this
  // relies on a default PrintMode having usable false.
  const reader::ModeFacts *expected = mode.usable ? &facts : nullptr;
  try {
    if (!options.pngDir.empty()) {
      std::error_code error;
      std::filesystem::create_directories(options.pngDir, error);
      if (error) throw std::runtime_error(options.pngDir + ": cannot create folder: " + error.message());
    }
    // The callback runs for each reported difference, and its return value says whether to go on:
    // without --all it is false, so the comparison ends at the first one.
    const DiffResult result =
        CompareStreams(options.a, options.b, expected, [&](const Difference &difference) {
          std::printf("%s\n", difference.text.c_str());
          // Only a difference inside a band has lines to draw; one in a page setting or in the
          // number of pages is reported as text alone.
          if (difference.band && !options.pngDir.empty())
            WriteDifferenceImage(options.pngDir, difference, expected);
          return options.all;
        });
    // Standard output may be buffered, so a full disk can show up only at this flush. Checking it
    // keeps a lost report from ending in status 0 or 1.
    if (std::fflush(stdout) != 0)
      throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(errno));
    // Failure is tested before same, so a broken stream ends in 2 even when differences were
    // printed before the break.
    if (result.failed) {
      std::fprintf(stderr, "rasterout diff: %s\n", result.message.c_str());
      return 2;
    }
    return result.same ? 0 : 1;
  } catch (const std::exception &error) {
    // Pushes out the differences already printed, so that they come before the error message when
    // both streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "rasterout diff: %s\n", error.what());
    return 2;
  }
}

}  // namespace rasterout::tool
