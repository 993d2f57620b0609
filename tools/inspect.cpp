// rasterout inspect: check a printer command stream against the format the
// module writes, list its commands, summarise its pages and decode them to
// plane images.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands.h"
#include "mode_options.h"
#include "output_file.h"
#include "png_write.h"
#include "progress.h"
#include "stream_reader.h"

namespace rasterout::tool {

namespace {

const char kHelp[] =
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
    "  --threads N         threads decoding bands for --png and --planes-out\n"
    "                      (default: the machine's cores); the files are the same\n"
    "                      for every N\n"
    "  -h, --help          show this help\n"
    "\n"
    "print mode (what the stream is decoded as; the stream must agree with it in\n"
    "band height, colour order and device block):\n"
    "%s"
    "The stream is checked against the print mode when one of these options,\n"
    "--png or --planes-out is given; otherwise only its format is checked.\n"
    "\n"
    "Summary: per page the bands written and skipped, the bytes of each plane's\n"
    "band data commands and of the whole page, and the compression ratio: raw /\n"
    "band data bytes.  A plane's raw bytes are the bytes of the page's longest\n"
    "line times the page's raster lines (bands written and skipped, times the\n"
    "band height).  The longest line is counted in the plane's pixel bytes when\n"
    "the print mode is in use (six-level planes unpacked, 4 bits per pixel), and\n"
    "in bytes after undoing PackBits otherwise (six-level planes still packed).\n"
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
    "exit status: 0 valid stream, 1 violation or failure, 2 bad usage\n";

// The largest image a page may decode to, per plane: far above any real page
// (a letter page at 1200 dpi is about 2^27 pixels), low enough that a
// hostile skip count cannot make the tool write without end.
constexpr std::int64_t kMaxPagePixels = std::int64_t{1} << 30;

struct Options {
  std::string stream;
  bool list = false;
  std::string pngDir;
  std::string planesDir;
  std::int32_t width = -1;
  std::int32_t threads = 0;  // 0: the machine's cores
  ModeOptions mode;
};

Options ParseOptions(int argc, char **argv, bool &help) {
  Options options;
  bool haveStream = false;
  for (int i = 1; i < argc;) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
      return options;
    }
    if (ParseModeOption(argc, argv, i, options.mode)) continue;
    auto value = [&](std::string_view name) -> std::string {
      if (argument == name) {
        if (i + 1 >= argc) throw UsageError(std::string(name) + ": missing value");
        i += 2;
        return argv[i - 1];
      }
      i += 1;
      return std::string(argument.substr(name.size() + 1));
    };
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
      const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), width);
      if (text.empty() || error != std::errc() || stop != text.data() + text.size() || width < 1 ||
          width > kMaxPixelsPerLine) {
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
      options.threads = threads;
    } else if (argument.size() > 1 && argument[0] == '-') {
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

std::vector<std::uint8_t> ReadAll(const std::string &path, const std::string &name) {
  std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error(name + ": cannot open: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (file != stdin) std::fclose(file);
  if (failed) throw std::runtime_error(name + ": cannot read: " + std::strerror(error));
  return bytes;
}

std::string Hex2(std::int32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

std::string PageOptionWords(std::int32_t option) {
  if (option == 1) return Hex2(option) + " (option code 1)";
  if (option == 3) return Hex2(option) + " (option code 2)";
  return Hex2(option) + " (any other option code)";
}

void PrintCommand(const Command &command, std::int32_t bandHeight) {
  std::string words;
  switch (command.letter) {
    case 'I': words = "page " + std::to_string(command.page) + ": page header"; break;
    case 'J': words = "band height " + std::to_string(command.value); break;
    case 'm': words = command.value == 1 ? "device block follows" : "no device block"; break;
    case 'U': words = "device block, 1595 bytes"; break;
    case 'r': words = "page option " + PageOptionWords(command.value); break;
    case 'e':
      words = "skip " + std::to_string(command.value) + (command.value == 1 ? " band" : " bands");
      break;
    case 'L': words = "colour order " + command.colorOrder; break;
    case 'N': {
      const std::int64_t first = command.band * bandHeight;
      words = "band " + std::to_string(command.band) + " (lines " + std::to_string(first) + "-" +
              std::to_string(first + bandHeight - 1) + ") plane " + std::to_string(command.plane) + " " +
              command.ink + ": ";
      words += command.length == 1 ? std::string("empty (length 1)")
                                   : "length " + std::to_string(command.length) + ", longest line " +
                                         std::to_string(command.longestLine) + " bytes decoded";
      break;
    }
    default: break;
  }
  std::printf("%10zu  %s  %s\n", command.offset, CommandName(command.letter).c_str(), words.c_str());
}

std::string Ratio(std::int64_t raw, std::uint64_t bytes) {
  if (bytes == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(raw) / static_cast<double>(bytes));
  return text;
}

// The raw bytes of a plane's line whose PackBits-decoded form has the given
// bytes: the renderer's packed pixels when the print mode is known (so that
// six-level packing counts as compression), else the decoded bytes.
std::int64_t RawLineBytes(std::int32_t decodedBytes, const PrintMode *mode, std::size_t plane) {
  if (mode == nullptr) return decodedBytes;
  const PlaneCoding &coding = mode->planes[plane];
  return (PixelsOfLineBytes(decodedBytes, coding) * coding.bitsPerPixel + 7) / 8;
}

void PrintSummary(const std::string &name, const StreamInfo &info, std::size_t size, const PrintMode *mode) {
  std::printf("%s: valid, %zu page%s, %zu bytes\n", name.c_str(), info.pages.size(),
              info.pages.size() == 1 ? "" : "s", size);
  for (std::size_t n = 0; n < info.pages.size(); ++n) {
    const PageInfo &page = info.pages[n];
    std::printf("page %zu at offset %zu: %zu bytes, band height %d, %s, page option %s\n", n + 1, page.offset,
                page.bytes, page.bandHeight, page.deviceBlock ? "device block" : "no device block",
                page.pageOption < 0 ? "none" : PageOptionWords(page.pageOption).c_str());
    std::printf("  bands: %d written, %" PRId64 " skipped; %" PRId64 " raster lines\n", page.bandsWritten,
                page.bandsSkipped, page.Lines());
    if (page.colorOrder.empty()) continue;
    std::int64_t longest = 0;
    for (std::size_t p = 0; p < page.planeLongestLine.size(); ++p) {
      longest = std::max(longest, RawLineBytes(page.planeLongestLine[p], mode, p));
    }
    const std::int64_t raw = longest * page.Lines();
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < page.planeBytes.size(); ++p) {
      std::printf("  plane %zu %c: %" PRIu64 " bytes, raw %" PRId64 ", ratio %s\n", p, page.colorOrder[p],
                  page.planeBytes[p], raw, Ratio(raw, page.planeBytes[p]).c_str());
      total += page.planeBytes[p];
    }
    const std::int64_t rawAll = raw * static_cast<std::int64_t>(page.planeBytes.size());
    std::printf("  band data: %" PRIu64 " bytes, raw %" PRId64 ", ratio %s\n", total, rawAll,
                Ratio(rawAll, total).c_str());
  }
}

// The ink colour of a colour-order letter, as RGB over white.
struct Ink {
  double red, green, blue;
};

Ink InkOf(char letter) {
  switch (letter) {
    case 'C': return {0x00, 0xFF, 0xFF};
    case 'M': return {0xFF, 0x00, 0xFF};
    case 'Y': return {0xFF, 0xFF, 0x00};
    case 'k': return {0x00, 0x00, 0x00};
    case 'c': return {0x80, 0xFF, 0xFF};
    case 'm': return {0xFF, 0x80, 0xFF};
    case 'H': return {0xE0, 0x30, 0x30};
    case 'L': return {0xC0, 0xC0, 0xC0};
    default: return {0x80, 0x80, 0x80};
  }
}

// A thread joined however its scope is left.
struct Joined {
  std::thread thread;
  void Join() {
    if (thread.joinable()) thread.join();
  }
  ~Joined() { Join(); }
};

// Everything written for one page: per plane a PGM and a PNG, and the preview.
class PageImages {
 public:
  PageImages(const Options &options, const PrintMode &mode, std::size_t page, std::int32_t width,
             std::int64_t height, std::size_t threads)
      : mode_(mode), width_(width), threads_(threads) {
    const std::string prefix = "page-" + std::to_string(page);
    const bool png = !options.pngDir.empty() && width > 0 && height > 0;
    const std::size_t planes = mode.planes.size();
    for (std::size_t p = 0; p < planes; ++p) {
      const std::string plane = prefix + "-plane-" + std::to_string(p);
      if (!options.planesDir.empty()) {
        pgm_.push_back(std::make_unique<OutputFile>(options.planesDir + "/" + plane + ".pgm"));
        const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        pgm_.back()->Write(header.data(), header.size());
      }
      if (png) {
        png_.push_back(
            std::make_unique<PngWriter>(options.pngDir + "/" + plane + "-" + mode.planes[p].letter + ".png",
                                        width, static_cast<std::int32_t>(height), 1));
      }
    }
    if (png) {
      preview_ = std::make_unique<PngWriter>(options.pngDir + "/" + prefix + ".png", width,
                                             static_cast<std::int32_t>(height), 3);
    }
    rows_.assign(planes, std::vector<std::uint8_t>(static_cast<std::size_t>(width), 0));
    if (png) {
      band_.assign(planes, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * kBandRows));
      written_ = band_;
    }
  }

  // The row buffer of a plane: its levels, width bytes, to fill before WriteRow.
  std::vector<std::uint8_t> &Row(std::size_t plane) { return rows_[plane]; }

  void ClearRows() {
    for (auto &row : rows_) std::fill(row.begin(), row.end(), 0);
  }

  void WriteRow() {
    for (std::size_t p = 0; p < pgm_.size(); ++p) pgm_[p]->Write(rows_[p].data(), rows_[p].size());
    if (png_.empty()) return;
    const auto width = static_cast<std::size_t>(width_);
    for (std::size_t p = 0; p < rows_.size(); ++p)
      std::copy(rows_[p].begin(), rows_[p].end(),
                band_[p].begin() + static_cast<std::ptrdiff_t>(bandRows_ * width));
    if (++bandRows_ == kBandRows) WriteBand();
  }

  void Finish() {
    if (bandRows_ > 0) WriteBand();
    JoinWriters();
    for (auto &file : pgm_) file->Commit();
    for (auto &png : png_) png->Finish();
    if (preview_) preview_->Finish();
  }

  ~PageImages() {
    for (std::thread &thread : writers_) thread.join();
  }
  PageImages(const PageImages &) = delete;
  PageImages &operator=(const PageImages &) = delete;

 private:
  // The PNG files of a page are written a band of rows at a time, each file
  // on its own thread, while the next band is decoded into the other
  // buffer; the writers share nothing but the band, which they only read.
  static constexpr std::size_t kBandRows = 256;

  void WriteBand() {
    JoinWriters();
    std::swap(band_, written_);
    writtenRows_ = bandRows_;
    bandRows_ = 0;
    std::vector<std::function<void()>> jobs;
    for (std::size_t p = 0; p < png_.size(); ++p) jobs.emplace_back([this, p] { WritePlaneBand(p); });
    if (preview_) jobs.emplace_back([this] { WritePreviewBand(); });
    failures_.assign(jobs.size(), nullptr);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      writers_.emplace_back([this, job = std::move(jobs[k]), k] {
        try {
          job();
        } catch (...) {
          failures_[k] = std::current_exception();
        }
      });
    }
  }

  void JoinWriters() {
    for (std::thread &thread : writers_) thread.join();
    writers_.clear();
    for (const std::exception_ptr &failure : failures_)
      if (failure) std::rethrow_exception(failure);
    failures_.clear();
  }

  void WritePlaneBand(std::size_t p) {
    const auto width = static_cast<std::size_t>(width_);
    const std::int32_t top = mode_.planes[p].levels - 1;
    // Level to grey, 0 = white.
    std::uint8_t greyOf[256];
    for (std::int32_t level = 0; level < 256; ++level)
      greyOf[level] = static_cast<std::uint8_t>(255 - (std::min(level, top) * 255 + top / 2) / top);
    std::vector<std::uint8_t> grey(width);
    for (std::size_t row = 0; row < writtenRows_; ++row) {
      const std::uint8_t *levels = written_[p].data() + row * width;
      for (std::size_t x = 0; x < width; ++x) grey[x] = greyOf[levels[x]];
      png_[p]->WriteRow(grey.data());
    }
  }

  void WritePreviewBand() {
    const auto width = static_cast<std::size_t>(width_);
    // Each plane's share of the light left, per level and channel.
    std::vector<std::array<std::array<double, 3>, 256>> keep(rows_.size());
    for (std::size_t p = 0; p < rows_.size(); ++p) {
      const PlaneCoding &coding = mode_.planes[p];
      const std::int32_t top = coding.levels - 1;
      const Ink ink = InkOf(coding.letter);
      for (std::int32_t level = 0; level < 256; ++level) {
        const double cover = static_cast<double>(std::min(level, top)) / top;
        keep[p][static_cast<std::size_t>(level)] = {1 - cover * (1 - ink.red / 255),
                                                    1 - cover * (1 - ink.green / 255),
                                                    1 - cover * (1 - ink.blue / 255)};
      }
    }
    // The colours are worked out by several threads, each a share of the
    // rows; only the compression is left to this one.
    colours_.resize(writtenRows_ * width * 3);
    auto blend = [&](std::size_t begin, std::size_t end) {
      for (std::size_t row = begin; row < end; ++row) {
        std::uint8_t *colour = colours_.data() + row * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
          double red = 1, green = 1, blue = 1;
          for (std::size_t p = 0; p < rows_.size(); ++p) {
            const std::uint8_t level = written_[p][row * width + x];
            if (level == 0) continue;
            const auto &k = keep[p][level];
            red *= k[0];
            green *= k[1];
            blue *= k[2];
          }
          // Rounded half up, as lround does for these positive values.
          colour[3 * x] = static_cast<std::uint8_t>(red * 255 + 0.5);
          colour[3 * x + 1] = static_cast<std::uint8_t>(green * 255 + 0.5);
          colour[3 * x + 2] = static_cast<std::uint8_t>(blue * 255 + 0.5);
        }
      }
    };
    const std::size_t shares = std::clamp<std::size_t>(writtenRows_ / 16, 1, threads_);
    {
      std::vector<Joined> helpers(shares - 1);
      for (std::size_t k = 1; k < shares; ++k)
        helpers[k - 1].thread =
            std::thread(blend, writtenRows_ * k / shares, writtenRows_ * (k + 1) / shares);
      blend(0, writtenRows_ / shares);
    }
    for (std::size_t row = 0; row < writtenRows_; ++row)
      preview_->WriteRow(colours_.data() + row * width * 3);
  }

  const PrintMode &mode_;
  std::int32_t width_;
  std::vector<std::unique_ptr<OutputFile>> pgm_;
  std::vector<std::unique_ptr<PngWriter>> png_;
  std::unique_ptr<PngWriter> preview_;
  std::vector<std::vector<std::uint8_t>> rows_;
  std::vector<std::vector<std::uint8_t>> band_;  // kBandRows rows per plane, being decoded
  std::size_t bandRows_ = 0;
  std::vector<std::vector<std::uint8_t>> written_;  // the band the writers read
  std::size_t writtenRows_ = 0;
  std::vector<std::thread> writers_;
  std::vector<std::exception_ptr> failures_;
  std::size_t threads_;
  std::vector<std::uint8_t> colours_;  // the preview's rows of the band being written
};

// Decoded rows of a batch of bands (two batches are held), beside the images being written.
constexpr std::size_t kDecodeBytes = std::size_t{16} << 20;

// One inked band decoded to pixel levels: per plane, one row per line.  A
// band that fails to decode keeps its failure, thrown when its turn comes,
// so that the rows before it are written as they would be on one thread.
struct DecodedBand {
  std::vector<std::vector<std::vector<std::uint8_t>>> lines;
  std::exception_ptr failure;
};

// Decodes bands [first, first + count) of a page into decoded[0, count).
// Each band depends only on its own bytes, so the bands are shared out
// among the threads; the result is the same for any count.
void DecodeBands(const std::vector<std::uint8_t> &bytes, const PageInfo &page, const PrintMode &mode,
                 std::size_t first, std::size_t count, std::size_t threads,
                 std::vector<DecodedBand> &decoded) {
  decoded.assign(count, {});
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k = next++; k < count; k = next++) {
      DecodedBand &out = decoded[k];
      try {
        const BandData &band = page.bands[first + k];
        for (std::size_t p = 0; p < band.planeOffset.size(); ++p) {
          std::vector<std::vector<std::uint8_t>> lines =
              DecodeBandData(bytes.data(), bytes.size(), band.planeOffset[p], page.bandHeight);
          for (std::vector<std::uint8_t> &line : lines) line = LinePixels(line, mode.planes[p]);
          out.lines.push_back(std::move(lines));
        }
      } catch (...) {
        out.failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(work);
  work();
  for (std::thread &helper : helpers) helper.join();
}

void DecodePages(const Options &options, const PrintMode &mode, const std::string &name,
                 const std::vector<std::uint8_t> &bytes, const StreamInfo &info) {
  const unsigned cores = std::thread::hardware_concurrency();
  const std::size_t threads =
      options.threads > 0 ? static_cast<std::size_t>(options.threads) : std::max(cores, 1u);
  for (const std::string &dir : {options.pngDir, options.planesDir}) {
    if (dir.empty()) continue;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw std::runtime_error(dir + ": cannot create folder: " + error.message());
  }
  std::int64_t totalRows = 0;
  for (const PageInfo &page : info.pages) totalRows += page.Lines();
  Progress progress(static_cast<std::int32_t>(info.pages.size()), totalRows);
  for (std::size_t n = 0; n < info.pages.size(); ++n) {
    const PageInfo &page = info.pages[n];
    std::int64_t longest = 0;
    for (std::size_t p = 0; p < page.planeLongestLine.size(); ++p) {
      longest = std::max(longest, PixelsOfLineBytes(page.planeLongestLine[p], mode.planes[p]));
    }
    const std::int32_t width = options.width > 0 ? options.width : static_cast<std::int32_t>(longest);
    const std::int64_t height = page.Lines();
    if (static_cast<std::int64_t>(width) * height > kMaxPagePixels || height > 0x7FFFFFFF) {
      throw std::runtime_error(name + ": page " + std::to_string(n + 1) + " decodes to " +
                               std::to_string(width) + " x " + std::to_string(height) +
                               " pixels, more than the " + std::to_string(kMaxPagePixels) +
                               " pixels per plane that images are written for");
    }
    PageImages images(options, mode, n + 1, width, height, threads);
    const auto bandHeight = static_cast<std::int64_t>(page.bandHeight);
    std::int64_t row = 0;
    auto report = [&] { progress.Update(static_cast<std::int32_t>(n + 1), static_cast<std::int32_t>(row)); };
    const std::size_t bandBytes =
        std::max<std::size_t>(1, static_cast<std::size_t>(bandHeight) * mode.planes.size() *
                                     static_cast<std::size_t>(std::max(width, 1)));
    const std::size_t batch = std::clamp<std::size_t>(kDecodeBytes / bandBytes, threads, 8 * threads);
    // The next batch is decoded while this one is written.
    const std::size_t bands = page.bands.size();
    std::vector<DecodedBand> decoded, ahead;
    DecodeBands(bytes, page, mode, 0, std::min(batch, bands), threads, ahead);
    for (std::size_t first = 0; first < bands; first += batch) {
      const std::size_t count = std::min(batch, bands - first);
      std::swap(decoded, ahead);
      std::exception_ptr aheadFailure;
      Joined decoder;
      if (const std::size_t next = first + batch; next < bands) {
        decoder.thread = std::thread([&, next] {
          try {
            DecodeBands(bytes, page, mode, next, std::min(batch, bands - next), threads, ahead);
          } catch (...) {
            aheadFailure = std::current_exception();
          }
        });
      }
      for (std::size_t k = 0; k < count; ++k) {
        const BandData &band = page.bands[first + k];
        images.ClearRows();
        for (; row < band.index * bandHeight; ++row) {
          images.WriteRow();
          if ((row & 1023) == 0) report();
        }
        if (decoded[k].failure) std::rethrow_exception(decoded[k].failure);
        const auto &planes = decoded[k].lines;
        for (std::int64_t line = 0; line < bandHeight; ++line, ++row) {
          for (std::size_t p = 0; p < planes.size(); ++p) {
            const std::vector<std::uint8_t> &pixels = planes[p][static_cast<std::size_t>(line)];
            std::vector<std::uint8_t> &target = images.Row(p);
            const std::size_t copied = std::min(pixels.size(), target.size());
            std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(copied), target.begin());
            std::fill(target.begin() + static_cast<std::ptrdiff_t>(copied), target.end(), 0);
          }
          images.WriteRow();
        }
        report();
      }
      decoder.Join();
      if (aheadFailure) std::rethrow_exception(aheadFailure);
    }
    images.Finish();
    std::printf("page %zu: decoded %d x %" PRId64 " pixels\n", n + 1, width, height);
    if (!options.pngDir.empty() && (width == 0 || height == 0)) {
      std::printf("page %zu: no raster data, no PNG written\n", n + 1);
    }
  }
  progress.Finish();
}

}  // namespace

int RunInspect(int argc, char **argv) {
  Options options;
  try {
    bool help = false;
    options = ParseOptions(argc, argv, help);
    if (help) {
      std::printf(kHelp, kModeOptionsHelp);
      return 0;
    }
  } catch (const UsageError &error) {
    std::fprintf(stderr, "rasterout inspect: %s\nRun 'rasterout inspect --help' for the options.\n",
                 error.what());
    return 2;
  }

  const std::string name = options.stream == "-" ? std::string("standard input") : options.stream;
  const bool decode = !options.pngDir.empty() || !options.planesDir.empty();
  PrintMode mode;
  if (decode || options.mode.given) {
    mode = DescribePrintMode(options.mode);
    if (!mode.usable) {
      std::fprintf(stderr, "rasterout inspect: print mode %s is not usable: %s\n",
                   OptionsText(options.mode).c_str(), mode.problem.c_str());
      return 2;
    }
  }
  try {
    const std::vector<std::uint8_t> bytes = ReadAll(options.stream, name);
    std::int32_t bandHeight = 0;
    std::function<void(const Command &)> list;
    if (options.list) {
      list = [&bandHeight](const Command &command) {
        if (command.letter == 'J') bandHeight = command.value;
        PrintCommand(command, bandHeight);
      };
    }
    const StreamInfo info = ReadStream(bytes.data(), bytes.size(), mode.usable ? &mode : nullptr, list);
    std::fflush(stdout);
    if (!info.valid) {
      const StreamError &error = info.error;
      std::fprintf(stderr, "%s: offset %zu: %s%s%s\n", name.c_str(), error.offset, error.command.c_str(),
                   error.command.empty() ? "" : ": ", error.message.c_str());
      return 1;
    }
    PrintSummary(name, info, bytes.size(), mode.usable ? &mode : nullptr);
    if (decode) DecodePages(options, mode, name, bytes, info);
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
