// Whole pages through the shared library, as a driver drives it, against
// memcpy of the same raster bytes and libtiff's PackBits encoder on the
// same plane lines; then each encoder alone on those lines.  Prints the
// tables in Markdown.  One thread: run it pinned, `taskset -c 2 page_table`.
//
// Pages are generated from a seed: photo (a smooth image error-diffused to
// each plane's levels), text (small type on the black plane: most lines
// blank), blank, solid (every pixel at the top level) and mixed (text over
// photo).  Throughput is in MB/s of input raster bytes: every byte of every
// plane line handed over, blank lines included.  Each figure is the fastest
// of several runs.
#include <dlfcn.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "rasterout.h"
#include "render/halftone.h"
#include "render/pack.h"
#include "render/print_mode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rasterout::render::PrintMode;

struct Options {
  std::int32_t width = 9900;
  std::int32_t lines = 512;
  std::int32_t repeats = 7;
  std::uint32_t seed = 1;
  std::string library = RASTEROUT_LIBRARY_PATH;
  std::string only;  // --only CONTENT: time that content alone (for profiling)
};

[[noreturn]] void Fail(const std::string &message) {
  std::fprintf(stderr, "page_table: %s\n", message.c_str());
  std::exit(1);
}

// Keeps the compiler from dropping work whose result nobody reads.
inline void KeepMemory(const void *p) { asm volatile("" : : "r"(p) : "memory"); }

// ---- The shared library, loaded as a driver loads it ------------------------

struct Library {
  void *handle = nullptr;
  decltype(&OutputOpen) open = nullptr;
  decltype(&OutputClose) close = nullptr;
  decltype(&OutputInitTwo) initTwo = nullptr;
  decltype(&OutputInitPart) initPart = nullptr;
  decltype(&OutputProduceThree) produce = nullptr;
  decltype(&OutputCompleteThree) complete = nullptr;
  decltype(&OutputFlushThree) flush = nullptr;

  explicit Library(const std::string &path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) Fail(path + ": " + dlerror());
    Bind(open, "OutputOpen");
    Bind(close, "OutputClose");
    Bind(initTwo, "OutputInitTwo");
    Bind(initPart, "OutputInitPart");
    Bind(produce, "OutputProduceThree");
    Bind(complete, "OutputCompleteThree");
    Bind(flush, "OutputFlushThree");
  }
  ~Library() { dlclose(handle); }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  template <typename F>
  void Bind(F &function, const char *name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    if (function == nullptr) Fail(std::string("the library exports no ") + name);
  }
};

// ---- Pages --------------------------------------------------------------------

enum class Content { kPhoto, kText, kBlank, kSolid, kMixed };
constexpr Content kContents[] = {Content::kPhoto, Content::kText, Content::kBlank, Content::kSolid,
                                 Content::kMixed};
const char *ContentName(Content c) {
  switch (c) {
    case Content::kPhoto: return "photo";
    case Content::kText: return "text";
    case Content::kBlank: return "blank";
    case Content::kSolid: return "solid";
    case Content::kMixed: return "mixed";
  }
  return "?";
}

// One page: per plane, `lines` packed lines of `lineBytes` bytes each.
struct Page {
  std::int32_t lineBytes = 0;
  std::vector<std::vector<Bytes>> planes;  // [plane][line]
  std::int64_t RasterBytes() const {
    std::int64_t total = 0;
    for (const auto &plane : planes) total += static_cast<std::int64_t>(plane.size()) * lineBytes;
    return total;
  }
};

// Where small type puts ink: rows of glyphs 9 lines high every 48 lines,
// words of 3 to 9 glyphs of 6 pixels and 2-pixel spacing, each glyph a
// random pattern of strokes.
class TextLayout {
 public:
  TextLayout(std::int32_t width, std::int32_t lines, std::uint32_t seed) : width_(width) {
    std::mt19937 random(seed);
    rows_.resize(static_cast<std::size_t>(lines));
    for (std::int32_t top = 24; top + 9 <= lines; top += 48) {
      std::int32_t x = 160;
      std::vector<std::uint16_t> glyphs;  // one 6x9 bitmap per glyph, as 9 rows of 6 bits
      while (x + 60 < width - 160) {
        const std::int32_t letters = 3 + static_cast<std::int32_t>(random() % 7);
        for (std::int32_t g = 0; g < letters; ++g, x += 8) {
          for (std::int32_t r = 0; r < 9; ++r) {
            const std::uint32_t bits = random() & random() & 0x3Fu;
            for (std::int32_t c = 0; c < 6; ++c)
              if ((bits >> c) & 1u) rows_[static_cast<std::size_t>(top + r)].push_back(x + c);
          }
        }
        x += 10 + static_cast<std::int32_t>(random() % 8);  // space between words
      }
    }
  }
  // Inked pixel positions of line y, ascending within each glyph row.
  const std::vector<std::int32_t> &Row(std::int32_t y) const { return rows_[static_cast<std::size_t>(y)]; }
  std::int32_t width() const { return width_; }

 private:
  std::int32_t width_;
  std::vector<std::vector<std::int32_t>> rows_;
};

// A smooth tone per plane: a few slow waves with phases from the seed,
// kept inside (0, 1) but reaching near both ends.
float PhotoTone(std::int32_t plane, std::int32_t x, std::int32_t y, std::uint32_t seed) {
  const float phase =
      static_cast<float>((seed * 2654435761u + static_cast<std::uint32_t>(plane) * 40503u) % 1000u) / 159.0f;
  const float u = static_cast<float>(x) / 900.0f, v = static_cast<float>(y) / 300.0f;
  const float wave = std::sin(u + phase) * 0.5f + std::sin(0.37f * u - v + 2.0f * phase) * 0.3f +
                     std::sin(1.7f * v + 0.2f * u + phase) * 0.2f;
  return std::clamp(0.5f + 0.48f * wave, 0.01f, 0.99f);
}

Page MakePage(const PrintMode &mode, Content content, const Options &options) {
  const std::int32_t width = options.width, lines = options.lines;
  const std::size_t planeCount = mode.planes.size();
  const std::int32_t bits = mode.planes.front().bitsPerPixel;
  Page page;
  page.lineBytes = static_cast<std::int32_t>(rasterout::render::PackedLineBytes(width, bits));
  page.planes.assign(planeCount, std::vector<Bytes>(static_cast<std::size_t>(lines),
                                                    Bytes(static_cast<std::size_t>(page.lineBytes), 0)));
  const auto blackPlane = mode.colorOrder.find('k');
  const TextLayout text(width, lines, options.seed + 7);
  const bool photo = content == Content::kPhoto || content == Content::kMixed;
  const bool typed = content == Content::kText || content == Content::kMixed;

  std::vector<rasterout::render::Halftoner> halftoners;
  for (const auto &plane : mode.planes) halftoners.emplace_back(width, plane.levels);
  std::vector<std::uint8_t> tone(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> levels(static_cast<std::size_t>(width));
  for (std::int32_t y = 0; y < lines; ++y) {
    for (std::size_t p = 0; p < planeCount; ++p) {
      const std::uint8_t top = static_cast<std::uint8_t>(mode.planes[p].levels - 1);
      if (photo) {
        for (std::int32_t x = 0; x < width; ++x)
          tone[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(
              255.0f * PhotoTone(static_cast<std::int32_t>(p), x, y, options.seed) + 0.5f);
        halftoners[p].Run(tone.data(), levels.data());
      } else {
        std::fill(levels.begin(), levels.end(), content == Content::kSolid ? top : 0);
      }
      if (typed) {
        for (const std::int32_t x : text.Row(y))
          levels[static_cast<std::size_t>(x)] = p == blackPlane ? top : 0;
      }
      rasterout::render::PackLevels(levels.data(), width, mode.planes[p].bitsPerPixel,
                                    page.planes[p][static_cast<std::size_t>(y)].data());
    }
  }
  return page;
}

// ---- Timing ---------------------------------------------------------------------

// Fastest of `repeats` runs of `work`, in seconds.
double Fastest(std::int32_t repeats, const std::function<void()> &work) {
  double best = 1e30;
  for (std::int32_t r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

double MegabytesPerSecond(std::int64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

// One page through a session whose job is set up: page setup, one line set
// per raster line, page end, each answered by OutputCompleteThree.  Returns
// the stream bytes.
std::int64_t PrintPage(const Library &lib, OutputHandle *handle, const PrintParams &params, const Page &page,
                       std::int32_t width) {
  std::int64_t streamBytes = 0;
  if (lib.initPart(handle, &params) != 0) Fail("page setup refused");
  const std::size_t lines = page.planes.front().size();
  RasterLineSet set{};
  for (std::size_t y = 0; y < lines; ++y) {
    set.lineNumber = static_cast<std::int32_t>(y);
    for (std::size_t p = 0; p < page.planes.size(); ++p) {
      set.planes[p].pixels = page.planes[p][y].data();
      set.planes[p].width = static_cast<std::int16_t>(width);
    }
    ChunkList *list = nullptr;
    if (lib.produce(handle, &set, &list) != 0) Fail("a line set was refused");
    for (int i = 0; i < list->count; ++i) streamBytes += list->chunks[i].length;
    if (lib.complete(handle) != 0) Fail("completion refused");
  }
  ChunkList *list = nullptr;
  if (lib.flush(handle, &list) != 0) Fail("page end refused");
  for (int i = 0; i < list->count; ++i) streamBytes += list->chunks[i].length;
  if (lib.complete(handle) != 0) Fail("completion refused");
  return streamBytes;
}

// memcpy of every plane line into one output chunk's worth of memory,
// starting again at its front when the next line would not fit.
void CopyPage(const Page &page, std::uint8_t *chunk, std::size_t chunkBytes) {
  std::size_t at = 0;
  const std::size_t bytes = static_cast<std::size_t>(page.lineBytes);
  for (std::size_t y = 0; y < page.planes.front().size(); ++y) {
    for (const auto &plane : page.planes) {
      if (at + bytes > chunkBytes) at = 0;
      std::memcpy(chunk + at, plane[y].data(), bytes);
      at += bytes;
    }
  }
  KeepMemory(chunk);
}

// libtiff writing to memory: a growable buffer behind TIFFClientOpen.
struct MemoryFile {
  Bytes data;
  std::size_t at = 0;
};
tmsize_t MemoryRead(thandle_t, void *, tmsize_t) { return 0; }
tmsize_t MemoryWrite(thandle_t h, void *buffer, tmsize_t size) {
  auto &file = *static_cast<MemoryFile *>(h);
  const std::size_t n = static_cast<std::size_t>(size);
  if (file.at + n > file.data.size()) file.data.resize(file.at + n);
  std::memcpy(file.data.data() + file.at, buffer, n);
  file.at += n;
  return size;
}
toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
  auto &file = *static_cast<MemoryFile *>(h);
  std::size_t base = whence == SEEK_CUR ? file.at : whence == SEEK_END ? file.data.size() : 0;
  file.at = base + static_cast<std::size_t>(offset);
  return file.at;
}
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<const MemoryFile *>(h)->data.size(); }
int MemoryMap(thandle_t, void **, toff_t *) { return 0; }
void MemoryUnmap(thandle_t, void *, toff_t) {}

// The page's planes as PackBits TIFF images in memory, one per plane,
// written a scanline at a time in the order the module receives them.
std::int64_t TiffPage(const Page &page, std::int32_t width, std::int32_t bitsPerPixel,
                      std::vector<MemoryFile> &files) {
  const std::size_t planes = page.planes.size();
  const std::uint32_t lines = static_cast<std::uint32_t>(page.planes.front().size());
  std::vector<TIFF *> tiffs(planes);
  for (std::size_t p = 0; p < planes; ++p) {
    files[p].at = 0;
    tiffs[p] = TIFFClientOpen("plane", "w", &files[p], MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                              MemorySize, MemoryMap, MemoryUnmap);
    if (tiffs[p] == nullptr) Fail("libtiff could not open a memory image");
    TIFFSetField(tiffs[p], TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiffs[p], TIFFTAG_IMAGELENGTH, lines);
    TIFFSetField(tiffs[p], TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bitsPerPixel));
    TIFFSetField(tiffs[p], TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1));
    TIFFSetField(tiffs[p], TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiffs[p], TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiffs[p], TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tiffs[p], TIFFTAG_ROWSPERSTRIP, lines);
  }
  for (std::uint32_t y = 0; y < lines; ++y) {
    for (std::size_t p = 0; p < planes; ++p) {
      if (TIFFWriteScanline(tiffs[p], const_cast<std::uint8_t *>(page.planes[p][y].data()), y, 0) != 1)
        Fail("libtiff refused a scanline");
    }
  }
  std::int64_t written = 0;
  for (std::size_t p = 0; p < planes; ++p) {
    TIFFClose(tiffs[p]);
    written += static_cast<std::int64_t>(files[p].at);
  }
  return written;
}

// ---- Encoders alone ---------------------------------------------------------------

constexpr rasterout::CodePath kPaths[] = {rasterout::CodePath::kPlain, rasterout::CodePath::kPortable,
                                          rasterout::CodePath::kSse2, rasterout::CodePath::kSsse3,
                                          rasterout::CodePath::kAvx2};
const char *PathName(rasterout::CodePath path) {
  switch (path) {
    case rasterout::CodePath::kPlain: return "plain";
    case rasterout::CodePath::kPortable: return "portable";
    case rasterout::CodePath::kSse2: return "SSE2";
    case rasterout::CodePath::kSsse3: return "SSSE3";
    case rasterout::CodePath::kAvx2: return "AVX2";
  }
  return "?";
}

// MB/s of input line bytes per code path (0: the path does not run here,
// or the mode has no six-level plane).
struct EncoderRates {
  double trim[std::size(kPaths)] = {}, packBits[std::size(kPaths)] = {}, sixLevel[std::size(kPaths)] = {};
};

// Each path's fastest pass of `encode` over every line of the page, in
// MB/s.  The paths take turns, one pass each a round, the first of each
// round moving on by one: the machine's speed drifts over seconds (other
// jobs, the host), and paths timed one after another would each see a
// different machine, while paths that alternate see the same one.
template <typename Encode>
void TimePathsInTurn(const Page &page, std::int32_t rounds, double *rates, Encode encode) {
  std::vector<std::size_t> running;
  for (std::size_t k = 0; k < std::size(kPaths); ++k)
    if (rasterout::CodePathRuns(kPaths[k])) running.push_back(k);
  std::vector<double> best(std::size(kPaths), 1e30);
  volatile std::int32_t sink = 0;
  for (std::int32_t round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < running.size(); ++turn) {
      const std::size_t k = running[(turn + static_cast<std::size_t>(round)) % running.size()];
      const auto start = std::chrono::steady_clock::now();
      std::int32_t total = 0;
      for (const auto &plane : page.planes)
        for (const Bytes &line : plane) total += encode(kPaths[k], line);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      sink = total;
      best[k] = std::min(best[k], took.count());
    }
  }
  static_cast<void>(sink);
  for (const std::size_t k : running) rates[k] = MegabytesPerSecond(page.RasterBytes(), best[k]);
}

// Trimming on the text page's lines (mostly blank: the scans run their
// full length), the others on the photo page's.
void TimeEncoders(const PrintMode &mode, const Page &page, Content content, const Options &options,
                  EncoderRates &rates) {
  const std::int16_t bits = static_cast<std::int16_t>(mode.planes.front().bitsPerPixel);
  Bytes out(static_cast<std::size_t>(rasterout::CompressRunsBound(page.lineBytes)));
  if (content == Content::kText) {
    TimePathsInTurn(page, options.repeats, rates.trim, [&](rasterout::CodePath path, const Bytes &line) {
      std::int16_t start = 0, count = static_cast<std::int16_t>(options.width);
      rasterout::EdgeBytes edges{};
      return rasterout::TrimLineToBytesOn(path, line.data(), bits, &start, &count, &edges) + count;
    });
    return;
  }
  if (content != Content::kPhoto) return;
  TimePathsInTurn(page, options.repeats, rates.packBits, [&](rasterout::CodePath path, const Bytes &line) {
    const std::int32_t written =
        rasterout::CompressRunsOn(path, out.data(), line.data(), static_cast<std::int16_t>(line.size()));
    KeepMemory(out.data());
    return written;
  });
  if (mode.planes.front().packed) {
    TimePathsInTurn(page, options.repeats, rates.sixLevel, [&](rasterout::CodePath path, const Bytes &line) {
      const rasterout::EdgeBytes edges{line.front(), 0};
      const std::int32_t written = rasterout::PackSixLevelLineOn(
          path, out.data(), line.data(), static_cast<std::int16_t>(line.size()), &edges, 0);
      KeepMemory(out.data());
      return written;
    });
  }
}

// ---- The tables ---------------------------------------------------------------------

struct ModeRow {
  rasterout::render::ModeOptions options;
  std::string label;
};

struct Measured {
  double module = 0, memcpy = 0, tiff = 0;  // MB/s
  double streamRatio = 0;                   // stream bytes / raster bytes
};

void Usage() {
  std::printf(
      "usage: page_table [--lines N] [--width PIXELS] [--repeats N] [--seed N] [--library PATH]\n"
      "                  [--only photo|text|blank|solid|mixed]\n"
      "Times whole pages through the shared library against memcpy and libtiff's\n"
      "PackBits, and each encoder alone, and prints the tables in Markdown.\n"
      "Run it pinned to one CPU: taskset -c 2 page_table\n");
}

Options ParseOptions(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage();
      std::exit(0);
    }
    if (i + 1 >= argc) Fail("option " + arg + " needs a value (see --help)");
    const std::string value = argv[++i];
    char *end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    const bool numeric = end != value.c_str() && *end == '\0' && number > 0;
    if (arg == "--library") {
      options.library = value;
    } else if (arg == "--only") {
      options.only = value;
    } else if (!numeric) {
      Fail("option " + arg + " needs a positive number, not '" + value + "'");
    } else if (arg == "--lines") {
      options.lines = static_cast<std::int32_t>(std::min(number, 1L << 20));
    } else if (arg == "--width") {
      options.width = static_cast<std::int32_t>(std::min(number, 32767L));
    } else if (arg == "--repeats") {
      options.repeats = static_cast<std::int32_t>(std::min(number, 1000L));
    } else if (arg == "--seed") {
      options.seed = static_cast<std::uint32_t>(number);
    } else {
      Fail("unknown option " + arg + " (see --help)");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  const Options options = ParseOptions(argc, argv);
  const Library lib(options.library);

  std::vector<ModeRow> rows(4);
  const std::int16_t modes[][2] = {{0, 15}, {0, 10}, {28, 5}, {42, 5}};  // code, level
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows[r].options.printModeCode = modes[r][0];
    rows[r].options.levelCode = modes[r][1];
    rows[r].label = rasterout::render::PlanesText(rasterout::render::DescribePrintMode(rows[r].options)) +
                    " (code " + std::to_string(modes[r][0]) + ", level " + std::to_string(modes[r][1]) + ")";
  }

  std::printf("%d-pixel lines, %d lines a page, seed %u, fastest of %d runs; MB/s of input raster bytes\n\n",
              options.width, options.lines, options.seed, options.repeats);
  std::vector<std::vector<Measured>> measured(rows.size());
  std::vector<EncoderRates> encoders(rows.size());
  Bytes chunk(0x22000);

  for (std::size_t r = 0; r < rows.size(); ++r) {
    const PrintMode mode = rasterout::render::DescribePrintMode(rows[r].options);
    if (!mode.usable) Fail(rows[r].label + ": " + mode.problem);
    const PrintParams params = rasterout::render::MakeJobParams(rows[r].options, 10);
    OutputHandle handle = nullptr;
    if (lib.open(&handle) != 512) Fail("OutputOpen failed");
    if (lib.initTwo(&handle, &params, OUTPUT_PARAMS_VERSION) != 0) Fail("job setup refused");
    std::vector<MemoryFile> files(mode.planes.size());

    for (const Content content : kContents) {
      if (!options.only.empty() && options.only != ContentName(content)) {
        measured[r].push_back(Measured{1, 1, 1, 0});
        continue;
      }
      const Page page = MakePage(mode, content, options);
      const std::int64_t bytes = page.RasterBytes();
      for (auto &file : files) file.data.reserve(static_cast<std::size_t>(bytes) / mode.planes.size() * 2);
      Measured m;
      std::int64_t stream = 0;
      m.module = MegabytesPerSecond(bytes, Fastest(options.repeats, [&] {
                                      stream = PrintPage(lib, &handle, params, page, options.width);
                                    }));
      m.memcpy = MegabytesPerSecond(
          bytes, Fastest(options.repeats, [&] { CopyPage(page, chunk.data(), chunk.size()); }));
      m.tiff = MegabytesPerSecond(bytes, Fastest(options.repeats, [&] {
                                    TiffPage(page, options.width, mode.planes.front().bitsPerPixel, files);
                                  }));
      m.streamRatio = static_cast<double>(stream) / static_cast<double>(bytes);
      measured[r].push_back(m);
      TimeEncoders(mode, page, content, options, encoders[r]);
    }
    lib.close(&handle);
  }

  auto ratio = [](double a, double b) { return a / b; };
  std::printf(
      "| mode | blank ×memcpy | text ×memcpy | solid ×memcpy | solid ×libtiff | photo ×libtiff | mixed "
      "×libtiff |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|\n");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto &m = measured[r];
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", rows[r].label.c_str(),
                ratio(m[2].module, m[2].memcpy), ratio(m[1].module, m[1].memcpy),
                ratio(m[3].module, m[3].memcpy), ratio(m[3].module, m[3].tiff), ratio(m[0].module, m[0].tiff),
                ratio(m[4].module, m[4].tiff));
  }

  std::printf("\nMB/s: module / memcpy / libtiff (stream bytes per raster byte)\n\n");
  std::printf("| mode |");
  for (const Content c : kContents) std::printf(" %s |", ContentName(c));
  std::printf("\n|---|");
  for (std::size_t i = 0; i < std::size(kContents); ++i) std::printf("--:|");
  std::printf("\n");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::printf("| %s |", rows[r].label.c_str());
    for (const Measured &m : measured[r])
      std::printf(" %.0f / %.0f / %.0f (%.3f) |", m.module, m.memcpy, m.tiff, m.streamRatio);
    std::printf("\n");
  }

  std::printf(
      "\nEncoders alone, MB/s of input line bytes, per code path: trimming on the text page's\n"
      "plane lines, PackBits and six-level packing on the photo page's; the paths of each\n"
      "encoder timed in turn, a pass each a round, %d rounds, each figure its fastest pass\n\n",
      options.repeats);
  std::printf("| mode | encoder |");
  for (const rasterout::CodePath path : kPaths)
    if (rasterout::CodePathRuns(path)) std::printf(" %s |", PathName(path));
  std::printf("\n|---|---|");
  for (const rasterout::CodePath path : kPaths)
    if (rasterout::CodePathRuns(path)) std::printf("--:|");
  std::printf("\n");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const EncoderRates &e = encoders[r];
    auto row = [&](const char *name, const double *rates) {
      if (rates[0] == 0) return;
      std::printf("| %s | %s |", rows[r].label.c_str(), name);
      for (std::size_t k = 0; k < std::size(kPaths); ++k)
        if (rasterout::CodePathRuns(kPaths[k])) std::printf(" %.0f |", rates[k]);
      std::printf("\n");
    };
    row("trimming", e.trim);
    row("PackBits", e.packBits);
    row("six-level packing", e.sixLevel);
  }
  return 0;
}
