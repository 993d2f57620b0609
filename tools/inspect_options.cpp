/*
 * Parses the arguments of the inspect command into an InspectOptions and holds its help text. The
 * parser goes through argv once: mode options are offered to ParseModeOption first, then come this
 * command's own options, and what is left is the stream name. Two lambdas serve the options that
 * take a value, one matching the name, the other fetching the value and moving the index. Bad
 * usage is thrown as UsageError, which RunInspect turns into a message and status 2.
 */
#include "inspect_options.h"

#include <charconv>
#include <string_view>

#include "reader/stream_reader.h"

namespace rasterout::tool {

// RunInspect hands this text to printf as a format whose one %s receives the mode help, so a
// percent sign added to the prose must be doubled. The defaults and formulas it states are set in
// code and have to change along with it.
const char kInspectHelp[] =
    "usage: rasterout inspect [options] STREAM\n"
    "\n"
    "Checks a printer command stream (a file, or standard input for '-') against\n"
    "the format the output module writes, prints a summary of its pages and, on\n"
    "request, lists its commands and decodes its pages to images.  On the first\n"
    "violation it names the byte offset, the command and what it expected and\n"
    "found, and exits with status 1.\n"
    "\n"
    "options:\n"
    "  --list              print one line per command: offset, command, parameters\n"
    "  --png DIR           write per page and plane DIR/page-N-plane-P-LETTER.png\n"
    "                      (greyscale: 255 - round(255 * level / highest level),\n"
    "                      so 0 is white and the highest level black) and a\n"
    "                      colour preview DIR/page-N.png\n"
    "  --planes-out DIR    write per page and plane DIR/page-N-plane-P.pgm: binary\n"
    "                      PGM, maxval 255, each sample the pixel's level as decoded\n"
    "  --width N           page width in pixels for --png and --planes-out; longer\n"
    "                      lines are cut (default: the page's longest decoded line)\n"
    "  --threads N         threads writing the images of --png (default: the\n"
    "                      processors it may use); the files are the same for every N\n"
    "  -h, --help          show this help\n"
    "\n"
    "print mode (what the stream is decoded as; the stream must agree with it in\n"
    "band height, colour order and device block):\n"
    "%s"
    "The stream is checked against the print mode when one of these options,\n"
    "--png or --planes-out is given; otherwise only its format is checked.\n"
    "\n"
    "Summary: after each page's commands, the bands written and skipped, the\n"
    "bytes of each plane's band data commands and of the whole page, and the\n"
    "compression ratio: raw / band data bytes.  A plane's raw bytes are the bytes\n"
    "of the page's longest line times the page's raster lines (bands written and\n"
    "skipped, times the band height).  The longest line is counted in the\n"
    "plane's pixel bytes when the print mode is in use (six-level planes\n"
    "unpacked, 4 bits per pixel), and in bytes after undoing PackBits otherwise\n"
    "(six-level planes still packed).\n"
    "\n"
    "Images run from line 0 to the end of the page's last written band.  The\n"
    "preview lays the planes' inks over white paper: for each plane, cover =\n"
    "level / highest level, and each channel is multiplied by\n"
    "1 - cover * (1 - ink / 255), the ink of each letter being\n"
    "  C cyan 00FFFF, M magenta FF00FF, Y yellow FFFF00, k black 000000,\n"
    "  c light cyan 80FFFF, m light magenta FF80FF, H red E03030,\n"
    "  L light grey C0C0C0.\n"
    "Levels above a plane's highest are shown as the highest.  A page without\n"
    "raster data gets no PNG; its PGM files have 0 rows.\n"
    "\n"
    "The last line names the stream as valid, with its pages and bytes.  The\n"
    "stream is read in pieces, from a file or a pipe, in bounded memory; images\n"
    "need a second reading, for which standard input is kept in a temporary file.\n"
    "\n"
    "exit status: 0 valid stream, 1 violation or failure, 2 bad usage\n";

// The loop header leaves i alone: each branch must step over exactly what it took, or the loop
// would stall or skip an argument. When help is set the options come back incomplete, possibly
// without a stream, so the caller must test help before using them.
InspectOptions ParseInspectOptions(int argc, char **argv, bool &help) {
  InspectOptions options;
  bool haveStream = false;
  for (int i = 1; i < argc;) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
      return options;
    }
    if (ParseModeOption(argc, argv, i, options.mode)) continue;
    // Serves both spellings and must be called only after is() has matched the name. '--width 600'
    // moves i by two and returns the second word; '--width=600' moves it by one and returns what
    // follows the 8 characters of '--width='.
    auto value = [&](std::string_view name) -> std::string {
      if (argument == name) {
        if (i + 1 >= argc) throw UsageError(std::string(name) + ": missing value");
        i += 2;
        return argv[i - 1];
      }
      i += 1;
      return std::string(argument.substr(name.size() + 1));
    };
    // Demands '=' right after a name that does not end the argument, so '--width=600' matches,
    // while '--widths' does not and ends as an unknown option.
    auto is = [&](std::string_view name) {
      return argument == name || (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
                                  argument[name.size()] == '=');
    };
    if (argument == "--list") {
      options.list = true;
      ++i;
    } else if (is("--png")) {
      options.pngDir = value("--png");
      if (options.pngDir.empty()) throw UsageError("--png: missing folder");
    } else if (is("--planes-out")) {
      options.planesDir = value("--planes-out");
      if (options.planesDir.empty()) throw UsageError("--planes-out: missing folder");
    } else if (is("--width")) {
      const std::string text = value("--width");
      std::int32_t width = 0;
      // from_chars takes no leading blanks or plus sign and stops at the first character it cannot
      // use, so '12px' leaves stop short of the end and is refused. A number too large for 32 bits
      // comes back as an error.
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), width);
      if (text.empty() || error != std::errc() || stop != text.data() + text.size() || width < 1 ||
          width > reader::kMaxPixelsPerLine) {
        // The upper limit is spelled out in this message but tested against kMaxPixelsPerLine, so
        // the two have to agree.
        throw UsageError("--width: expected a whole number from 1 to 32767, found '" + text + "'");
      }
      options.width = width;
    } else if (is("--threads")) {
      const std::string text = value("--threads");
      std::int32_t threads = 0;
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
      if (text.empty() || error != std::errc() || stop != text.data() + text.size() || threads < 1 ||
          threads > 256) {
        throw UsageError("--threads: expected a whole number from 1 to 256, found '" + text + "'");
      }
      // RunInspect replaces a count that is not positive with the default one; the lower bound of
      // 1 keeps a given count distinct from that.
      options.threads = threads;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // The size test lets a lone '-' through to the next branch, where it names standard input.
      throw UsageError("unknown option '" + std::string(argument) + "'");
    } else {
      if (haveStream) throw UsageError("more than one STREAM given");
      options.stream = std::string(argument);
      haveStream = true;
      ++i;
    }
  }
  if (!haveStream) throw UsageError("missing STREAM (a file, or - for standard input)");
  return options;
}

}  // namespace rasterout::tool
