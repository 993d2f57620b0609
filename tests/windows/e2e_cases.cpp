#include "e2e_cases.h"

#include <cstring>

namespace rasterout::crossplatform {
namespace {

// xorshift64: plain integer arithmetic, identical on every platform (the
// standard distributions may give different numbers on different C++ libraries).
struct Generator {
  std::uint64_t state;

  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // A value in [0, bound); bound > 0.
  std::int32_t Below(std::int32_t bound) {
    return static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(bound));
  }
  bool OneIn(std::int32_t n) { return Below(n) == 0; }
};

// A print mode and what the print-mode table says about its planes, which
// the generator needs to produce valid pixels.
struct ModeCase {
  const char *label;
  std::int16_t printModeCode;
  std::int16_t modeVariant;
  std::int16_t levelCode;
  std::uint16_t resolutionA;
  std::uint16_t resolutionB;
  std::int32_t bitsPerPixel;
  std::int32_t levels;  // pixel values 0 .. levels - 1
  std::int32_t planes;
};

// label                       code var level  resA  resB  bpp levels planes
constexpr ModeCase kModes[] = {
    {"1bit-4planes", 0, 0, 15, 600, 600, 1, 2, 4},
    {"2bit-8planes", 36, 0, 10, 600, 600, 2, 4, 8},
    {"16level-8planes", 28, 0, 5, 600, 600, 4, 16, 8},
    {"9level-8planes", 51, 0, 10, 600, 600, 4, 9, 8},
    {"sixlevel-8planes", 0, 0, 5, 600, 600, 4, 6, 8},
    {"sixlevel-4planes", 0, 0, 10, 600, 600, 4, 6, 4},
    {"sixlevel-4planes-band16", 0, 0, 10, 1200, 1200, 4, 6, 4},
    {"2bit-deviceblock-300dpi", 54, 0, 5, 300, 300, 2, 4, 8},
    {"16level-deviceblock-var1", 66, 1, 5, 600, 600, 4, 16, 8},
};
constexpr std::size_t kModeCount = sizeof kModes / sizeof kModes[0];
constexpr std::size_t kSequences = 2;  // formFeedMode 0 (sequence A) and 1 (B)

// Longest line of a case, one per job, on its first page.
constexpr std::int16_t kLongLinePixels = 20001;

enum class Ink { Blank, Sparse, Dense };

// One plane line's pixels, packed most significant bits first.  The pixels
// in the margins carry ink too, and the unused bits after the last pixel
// hold noise: the module must ignore both.
std::vector<std::uint8_t> MakePixels(Generator &rng, const ModeCase &mode, std::int32_t width, Ink ink) {
  const std::int32_t bpp = mode.bitsPerPixel;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((width * bpp + 7) / 8), 0);
  auto put = [&](std::int32_t pixel, std::int32_t value) {
    const std::int32_t bit = pixel * bpp;
    const std::int32_t shift = 8 - bpp - bit % 8;
    bytes[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(value << shift);
  };
  auto inkValue = [&]() { return 1 + rng.Below(mode.levels - 1); };

  std::int32_t pixel = 0;
  while (pixel < width) {
    const std::int32_t segment = 1 + rng.Below(ink == Ink::Sparse ? 400 : 48);
    const std::int32_t end = pixel + segment < width ? pixel + segment : width;
    if (ink == Ink::Dense) {
      const std::int32_t kind = rng.Below(10);
      const std::int32_t runValue = kind < 2 ? 0 : inkValue();
      for (; pixel < end; ++pixel) {
        if (kind < 4) {
          put(pixel, runValue);  // a run: blank (20%) or one level (20%)
        } else if (!rng.OneIn(10)) {
          put(pixel, inkValue());
        }
      }
    } else if (ink == Ink::Sparse) {
      // A long blank stretch ending in a dot or two.
      pixel = end;
      for (std::int32_t dots = rng.Below(3); dots > 0 && pixel < width; --dots, ++pixel)
        put(pixel, inkValue());
    } else {
      pixel = end;
    }
  }
  const std::int32_t tailBits = static_cast<std::int32_t>(bytes.size()) * 8 - width * bpp;
  if (tailBits > 0) {
    bytes.back() |= static_cast<std::uint8_t>(rng.Next() & ((1u << tailBits) - 1u));
  }
  return bytes;
}

struct Session {
  const EntryPoints &entries;
  OutputHandle handle = nullptr;
  CaseOutcome outcome;

  // The first few problems of a case tell the story; the rest are counted.
  std::int32_t moreProblems = 0;
  void Problem(const std::string &where, const std::string &what) {
    if (outcome.problems.size() < 8) {
      outcome.problems.push_back(where + ": " + what);
    } else {
      ++moreProblems;
    }
  }
  void Expect(std::int32_t result, std::int32_t expected, const std::string &where) {
    if (result != expected) {
      Problem(where, "answered " + std::to_string(result) + ", expected " + std::to_string(expected));
    }
  }
  void Take(const ChunkList *list, const std::string &where) {
    if (list == nullptr) {
      Problem(where, "no chunk list handed out");
      return;
    }
    if (list->count > 0 && list->chunks == nullptr) {
      Problem(where, "chunk list without chunks");
      return;
    }
    for (std::uint16_t i = 0; i < list->count; ++i) {
      const OutputChunk &chunk = list->chunks[i];
      if (chunk.length < 0 || (chunk.length > 0 && chunk.data == nullptr)) {
        Problem(where, "chunk " + std::to_string(i) + " is malformed");
        return;
      }
      outcome.stream.insert(outcome.stream.end(), chunk.data, chunk.data + chunk.length);
    }
  }
  // Every producing call is answered by a release before the next call.
  void Release(const std::string &where) { Expect(entries.completeThree(&handle), 0, where + ", release"); }
};

PrintParams JobRecord(const ModeCase &mode, std::uint16_t formFeedMode) {
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.printModeCode = mode.printModeCode;
  params.modeVariant = mode.modeVariant;
  params.levelCode = mode.levelCode;
  params.resolutionA = mode.resolutionA;
  params.resolutionB = mode.resolutionB;
  params.formFeedMode = formFeedMode;
  params.pageOptionCode = 10;
  return params;
}

// One page: page setup, line sets with stretches of blank, sparse and dense
// ink, gaps in the line numbers, and the page end of the job's sequence.
void RunPage(Session &session, Generator &rng, const ModeCase &mode, const PrintParams &job,
             std::int32_t page, bool withLongLine, std::int32_t lineSets) {
  const std::string where = "page " + std::to_string(page);
  static constexpr std::uint16_t kPageOptions[] = {1, 2, 10, 3};
  PrintParams pageRecord = job;
  pageRecord.pageOptionCode = kPageOptions[page % 4];
  session.Expect(session.entries.initPart(&session.handle, &pageRecord), 0, where + ", page setup");

  // Odd base widths, so that lines end inside a byte and inside a group.
  const std::int32_t baseWidth = 1 + 2 * (40 + rng.Below(900));
  std::int32_t lineNumber = rng.OneIn(3) ? rng.Below(40) : 0;
  Ink ink = Ink::Dense;
  for (std::int32_t set = 0; set < lineSets; ++set) {
    if (rng.OneIn(12)) ink = static_cast<Ink>(rng.Below(3));
    const bool longLine = withLongLine && set == lineSets / 2;

    std::vector<std::vector<std::uint8_t>> pixels(static_cast<std::size_t>(mode.planes));
    RasterLineSet lines;
    std::memset(&lines, 0, sizeof lines);
    lines.lineNumber = lineNumber;
    for (std::int32_t plane = 0; plane < mode.planes; ++plane) {
      PlaneLine &line = lines.planes[plane];
      if (!longLine && rng.OneIn(8)) continue;  // nothing on this plane
      const std::int32_t width = longLine ? kLongLinePixels : baseWidth - rng.Below(8);
      std::int32_t left = rng.OneIn(3) ? rng.Below(width / 6 + 1) : 0;
      std::int32_t right = rng.OneIn(3) ? rng.Below(width / 6 + 1) : 0;
      if (rng.OneIn(40)) left = width;  // a line whose margins leave nothing
      if (left == width) right = 0;
      pixels[static_cast<std::size_t>(plane)] = MakePixels(rng, mode, width, longLine ? Ink::Dense : ink);
      line.pixels = pixels[static_cast<std::size_t>(plane)].data();
      line.width = static_cast<std::int16_t>(width);
      line.leftMargin = static_cast<std::int16_t>(left);
      line.rightMargin = static_cast<std::int16_t>(right);
    }

    const std::string call =
        where + ", line set " + std::to_string(set) + " (line " + std::to_string(lineNumber) + ")";
    ChunkList *list = nullptr;
    session.Expect(session.entries.produceThree(&session.handle, &lines, &list), 0, call);
    session.Take(list, call);
    session.Release(call);

    // Mostly the next line; sometimes a gap of blank lines that spans bands.
    lineNumber += rng.OneIn(10) ? 2 + rng.Below(60) : 1;
  }

  ChunkList *list = nullptr;
  if (job.formFeedMode == 1) {
    OutputResult *result = nullptr;
    session.Expect(session.entries.formFeedThree(&session.handle, &result), 0, where + ", form feed");
    session.Take(result == nullptr ? nullptr : result->list, where + ", form feed");
  } else {
    session.Expect(session.entries.flushThree(&session.handle, &list), 0, where + ", flush");
    session.Take(list, where + ", flush");
  }
  session.Release(where + ", page end");
}

}  // namespace

std::size_t CaseCount() { return kModeCount * kSequences; }

std::string CaseName(std::size_t index) {
  return std::string(kModes[index / kSequences].label) + (index % kSequences == 0 ? "-seqA" : "-seqB");
}

CaseOutcome RunCase(const EntryPoints &entries, std::size_t index) {
  const ModeCase &mode = kModes[index / kSequences];
  const auto formFeedMode = static_cast<std::uint16_t>(index % kSequences);
  Generator rng{0x9E3779B97F4A7C15u * (index + 1) ^ 0x5DEECE66Du};
  Session session{entries, nullptr, {}, 0};

  session.Expect(entries.open(&session.handle), OUTPUT_STATUS_OPENED, "open");
  if (session.handle == nullptr) return session.outcome;
  const PrintParams job = JobRecord(mode, formFeedMode);
  session.Expect(entries.initTwo(&session.handle, &job, OUTPUT_PARAMS_VERSION), 0, "job setup");

  // Three pages with content; every other case adds a page without line sets.
  for (std::int32_t page = 0; page < 3; ++page) {
    RunPage(session, rng, mode, job, page, page == 0, 40 + rng.Below(90));
  }
  if (index / kSequences % 2 == 1) RunPage(session, rng, mode, job, 3, false, 0);

  if (formFeedMode == 1) {
    ChunkList *list = nullptr;
    session.Expect(entries.flushThree(&session.handle, &list), 0, "job end");
    session.Take(list, "job end");
    session.Release("job end");
  }
  entries.close(&session.handle);
  if (session.moreProblems > 0) {
    session.outcome.problems.push_back("and " + std::to_string(session.moreProblems) + " more problems");
  }
  return session.outcome;
}

}  // namespace rasterout::crossplatform
