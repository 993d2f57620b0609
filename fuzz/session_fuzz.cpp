// Drives sessions through the exported functions with job and page records,
// calls, line numbers, widths, margins and pixels taken from the input, in
// any order, while the allocation seam refuses the requests the input
// names.  Every status must be the one the call sequence and the failure
// rules give: -108 only from a producing call whose chunk allocation was
// refused, a failed job setup never admitted, and the session going on
// afterwards exactly as a model of both call sequences says.  A job whose
// calls were all admitted and whose allocations all succeeded must give a
// stream that the stream reader accepts for the job's print mode,
// and closing must leave nothing allocated.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/format.h"
#include "fuzz/fuzz_input.h"
#include "platform/platform.h"
#include "rasterout.h"
#include "reader/print_mode_facts.h"
#include "reader/stream_reader.h"

namespace {

using rasterout::fuzz::FuzzInput;

struct PageCount : rasterout::reader::EventSink {
  int pages = 0;
  void OnPageEnd(const rasterout::reader::PageInfo &) override { ++pages; }
};

// Stops the run at a broken rule, naming the line of the rule.
// (std::source_location is not there with Clang 14 and libstdc++ 12; both
// compilers give the caller's line through this builtin.)
void Require(bool condition, unsigned line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "session_fuzz.cpp:%u: rule broken\n", line);
  std::abort();
}

// ---- The call sequences, as the caller sees them ---------------------------------------

enum Operation { kJobSetup = 1, kPageSetup = 3, kLineSet = 4, kRelease = 5, kFlush = 6, kFormFeed = 8 };

struct Transition {
  int operation, from, to;
};

// Sequence A: pages end with a flush.  Sequence B: pages end with a form
// feed and the job with a flush; from state 19 nothing is admitted.
constexpr Transition kSequenceA[] = {{kJobSetup, 1, 2}, {kPageSetup, 2, 3}, {kLineSet, 3, 4},
                                     {kRelease, 4, 3},  {kRelease, 7, 2},   {kFlush, 3, 7}};
constexpr Transition kSequenceB[] = {{kJobSetup, 9, 10}, {kPageSetup, 10, 11}, {kLineSet, 11, 12},
                                     {kRelease, 12, 11}, {kRelease, 15, 10},   {kRelease, 16, 19},
                                     {kFlush, 10, 16},   {kFormFeed, 11, 15}};

struct SequenceModel {
  bool sequenceB = false;
  int state = 1;

  // The status a call must get before its work: 0 admitted, -256 not in
  // this state, -1 never in this sequence.
  int Check(int operation) const {
    if (operation == kFormFeed && !sequenceB) return -1;
    return Find(operation) != nullptr ? 0 : -256;
  }
  void Commit(int operation) { state = Find(operation)->to; }

  const Transition *Find(int operation) const {
    if (sequenceB) {
      for (const Transition &t : kSequenceB) {
        if (t.operation == operation && t.from == state) return &t;
      }
    } else {
      for (const Transition &t : kSequenceA) {
        if (t.operation == operation && t.from == state) return &t;
      }
    }
    return nullptr;
  }
};

// ---- Reading records from the input -----------------------------------------------------

// Mostly a value the tables know, sometimes any value of the field's type.
std::uint16_t Field(FuzzInput &input, const std::uint16_t *known, std::size_t count) {
  const std::uint8_t pick = input.Byte();
  return pick < 224 ? known[pick % count] : input.Word();
}

template <std::size_t N>
std::uint16_t Field(FuzzInput &input, const std::uint16_t (&known)[N]) {
  return Field(input, known, N);
}

constexpr std::uint16_t kModeCodes[] = {0,  7,  8,  16, 18, 22, 27, 28, 31, 32, 36, 42, 45, 49,
                                        50, 51, 54, 56, 58, 59, 61, 63, 64, 65, 66, 67, 68, 69};
constexpr std::uint16_t kLevels[] = {0, 5, 10, 15, 20};
constexpr std::uint16_t kVariants[] = {0, 1};
constexpr std::uint16_t kResolutions[] = {300, 600, 1200};
constexpr std::uint16_t kFormFeedModes[] = {0, 1};
constexpr std::uint16_t kPageOptions[] = {1, 2, 10, 0};
constexpr std::uint16_t kVersions[] = {OUTPUT_PARAMS_VERSION};

PrintParams ReadParams(FuzzInput &input) {
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.paramsVersion = input.Word();
  params.printModeCode = static_cast<std::int16_t>(Field(input, kModeCodes));
  params.levelCode = static_cast<std::int16_t>(Field(input, kLevels));
  params.modeVariant = static_cast<std::int16_t>(Field(input, kVariants));
  params.resolutionA = Field(input, kResolutions);
  params.resolutionB = Field(input, kResolutions);
  params.formFeedMode = Field(input, kFormFeedModes);
  params.pageOptionCode = Field(input, kPageOptions);
  return params;
}

// Pixels that do not compress: a window, chosen by the seed, of one noise
// block made once (making noise for every line would cost most of a run).
void Noise(std::uint32_t seed, std::int16_t width, std::vector<std::uint8_t> &pixels) {
  constexpr std::size_t kWindows = 4096;
  static const std::vector<std::uint8_t> block = [] {
    std::vector<std::uint8_t> bytes(16384 + kWindows);
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint8_t &byte : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
  }();
  const int pixelsWide = width > 0 ? width : 0;
  const auto bytes = static_cast<std::size_t>((pixelsWide * 4 + 7) / 8);
  const auto from = block.begin() + static_cast<std::ptrdiff_t>(seed % kWindows);
  pixels.assign(from, from + static_cast<std::ptrdiff_t>(bytes));
}

// Pixels for one plane line.  Buffers are sized for the deepest pixels (4
// bits), so every range the line's width and margins name is readable.
void ReadPixels(FuzzInput &input, std::int16_t width, std::vector<std::uint8_t> &pixels) {
  const int pixelsWide = width > 0 ? width : 0;
  pixels.assign(static_cast<std::size_t>((pixelsWide * 4 + 7) / 8), 0);
  const std::uint8_t fill = input.Byte();
  switch (fill % 4) {
    case 0:  // blank
      break;
    case 1:  // sparse dots
      for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(fill | 1)) pixels[i] = fill;
      break;
    case 2:  // bytes from the input, then a repeat of them
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i < 64 ? input.Byte() : pixels[i % 64];
      break;
    case 3:  // noise
      Noise(input.Long32(), width, pixels);
      break;
  }
}

std::int16_t ReadWidth(FuzzInput &input) {
  const std::uint16_t word = input.Word();
  switch (word & 3) {
    case 0: return static_cast<std::int16_t>(word);  // any value, negative included
    case 1: return static_cast<std::int16_t>(word % 32768);
    default: return static_cast<std::int16_t>(word % 700);
  }
}

std::int16_t ReadMargin(FuzzInput &input) {
  return static_cast<std::int16_t>(input.Byte() < 230 ? input.Byte() % 40 : input.Word());
}

void Take(const ChunkList *list, std::vector<std::uint8_t> &stream) {
  Require(list->count <= rasterout::kChunkArrayEntries);
  for (int i = 0; i < list->count; ++i) {
    const OutputChunk &chunk = list->chunks[i];
    Require(chunk.data != nullptr && chunk.length >= 0 && chunk.length < rasterout::kChunkBytes);
    stream.insert(stream.end(), chunk.data, chunk.data + chunk.length);
  }
}

std::int64_t Refused() { return rasterout::seam::Counts().failedCalls; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const rasterout::seam::AllocationCounts before = rasterout::seam::Counts();
  FuzzInput input(data, size);

  // Which allocation requests of the session fail, counted from its open.
  std::int64_t failAt[rasterout::seam::kMaxPlannedFailures] = {};
  const std::size_t failures = input.Byte() % (rasterout::seam::kMaxPlannedFailures + 1);
  for (std::size_t i = 0; i < failures; ++i) failAt[i] = 1 + input.Word() % 512;
  rasterout::seam::FailAllocations(failAt, failures);

  PrintParams job = ReadParams(input);
  const std::uint16_t version = Field(input, kVersions);

  OutputHandle handle = nullptr;
  const std::int64_t refusedBeforeOpen = Refused();
  const std::int32_t opened = OutputOpen(&handle);
  if (Refused() != refusedBeforeOpen) {
    // A failed open releases what it had and leaves the handle null.
    Require(opened == OUTPUT_STATUS_NOT_OPENED && handle == nullptr);
    rasterout::seam::FailAllocation(0);
    const rasterout::seam::AllocationCounts after = rasterout::seam::Counts();
    Require(after.liveBlocks == before.liveBlocks && after.liveBytes == before.liveBytes);
    return 0;
  }
  Require(opened == OUTPUT_STATUS_OPENED && handle != nullptr);

  bool modeUsable = false;
  const rasterout::reader::ModeFacts facts = rasterout::reader::FactsOf(
      {job.printModeCode, job.modeVariant, job.levelCode, job.resolutionA, job.resolutionB, job.formFeedMode},
      "the job's", modeUsable);

  SequenceModel model;
  std::vector<std::uint8_t> stream;
  std::vector<std::vector<std::uint8_t>> pixels(RASTEROUT_MAX_PLANES);
  bool ordered = true;          // every call so far was admitted
  bool allocationsHeld = true;  // no request of the session was refused
  bool jobSetUp = false;
  int pagesEnded = 0;
  bool pageStarted = false;  // the open page has had a producing call
  int heavyLeft = 3;         // enough to fill three chunks in one band
  std::int32_t line = 0;
  bool first = true;
  for (int calls = 0; calls < 400 && (first || !input.Done()); ++calls) {
    // The first call is always the job setup; later ones come from the input.
    const auto pick = static_cast<std::uint8_t>(first ? 5 : input.Byte() % 7);
    first = false;
    // Output pointers start at our own records, so a call that must not
    // write them is seen to have left them.
    ChunkList unwrittenList{};
    OutputResult unwrittenResult{};
    ChunkList *const untouchedList = &unwrittenList;
    OutputResult *const untouchedResult = &unwrittenResult;
    ChunkList *list = untouchedList;
    OutputResult *result = untouchedResult;
    int operation = 0;
    int status = 0;
    const std::int64_t refusedBefore = Refused();
    const std::int64_t requestsBefore = rasterout::seam::Counts().totalCalls;
    const int expected = [&] {
      switch (pick) {
        case 0: return model.Check(kPageSetup);
        case 1:
        case 6: return model.Check(kLineSet);
        case 2: return model.Check(kRelease);
        case 3: return model.Check(kFlush);
        case 4: return model.Check(kFormFeed);
        default:
          // Job setup is admitted only in the initial state, and a form-feed
          // mode of 1 moves the session to sequence B before anything else.
          if (model.state != 1) return -1;
          return 0;
      }
    }();
    switch (pick) {
      case 0: {
        operation = kPageSetup;
        PrintParams page = ReadParams(input);  // only its page option may matter
        status = OutputInitPart(&handle, &page);
        break;
      }
      case 1:
      case 6: {
        // Kind 6 is a line set of noise on every plane at nearly the
        // widest line: a band of them fills many chunks.
        const bool heavy = pick == 6 && heavyLeft > 0;
        heavyLeft -= heavy ? 1 : 0;
        operation = kLineSet;
        RasterLineSet set{};
        const std::uint8_t step = input.Byte();
        // Numbers climb mostly, wrap past the largest and jump anywhere.
        line = static_cast<std::int32_t>(step < 200 ? static_cast<std::uint32_t>(line) + step % 20u
                                                    : input.Long32());
        set.lineNumber = line;
        const std::uint8_t planes = heavy ? 0xFF : input.Byte();
        for (std::size_t p = 0; p < RASTEROUT_MAX_PLANES; ++p) {
          if ((planes >> p & 1) == 0) continue;
          PlaneLine &plane = set.planes[p];
          if (heavy) {
            plane.width = static_cast<std::int16_t>(32767 - input.Byte());
            Noise(input.Long32(), plane.width, pixels[p]);
          } else {
            plane.width = ReadWidth(input);
            plane.leftMargin = ReadMargin(input);
            plane.rightMargin = ReadMargin(input);
            ReadPixels(input, plane.width, pixels[p]);
          }
          plane.pixels = pixels[p].empty() ? nullptr : pixels[p].data();
        }
        status = OutputProduceThree(&handle, &set, &list);
        break;
      }
      case 2:
        operation = kRelease;
        status = OutputCompleteThree(&handle);
        break;
      case 3:
        operation = kFlush;
        status = OutputFlushThree(&handle, &list);
        break;
      case 4:
        operation = kFormFeed;
        status = OutputFormFeedThree(&handle, &result);
        break;
      default: {
        operation = kJobSetup;
        const bool wasInitial = model.state == 1;
        status = OutputInitTwo(&handle, &job, version);
        if (wasInitial && job.formFeedMode == 1) {
          model.sequenceB = true;
          model.state = 9;
        }
        // A job setup that fails after its check still answers 0.
        Require(status == expected);
        const bool setUp =
            wasInitial && version == OUTPUT_PARAMS_VERSION && modeUsable && Refused() == refusedBefore;
        if (setUp) model.Commit(kJobSetup);
        jobSetUp |= setUp;
        // A refused job setup allocates nothing; a failed one is no stream.
        if (status != 0) Require(rasterout::seam::Counts().totalCalls == requestsBefore);
        ordered &= status == 0;
        break;
      }
    }
    const bool refusedHere = Refused() != refusedBefore;
    const bool allocated = rasterout::seam::Counts().totalCalls != requestsBefore;
    allocationsHeld &= !refusedHere;
    if (operation == kJobSetup) continue;

    if (expected != 0) {
      // Refused before its work: the status of the sequence, nothing written.
      Require(status == expected && !allocated);
      Require(list == untouchedList && result == untouchedResult);
      ordered = false;
      continue;
    }
    const bool producing = operation == kLineSet || operation == kFlush || operation == kFormFeed;
    // Only a producing call allocates, and only it reports running out.
    Require(producing || !allocated);
    Require(status == (refusedHere ? -108 : 0));
    if (operation == kFlush) Require(list != untouchedList);
    if (operation == kFormFeed) {
      Require(result != untouchedResult);
      list = result->list;
    }
    if (producing && status == 0) Take(list, stream);
    if (status == -108) {
      ordered = false;
      // A page end out of memory hands out an empty list; a line set hands
      // out nothing.
      if (operation == kLineSet)
        Require(list == untouchedList);
      else
        Require(list->count == 0);
    }
    // A line set out of memory is not committed; a page end is.
    if (!(operation == kLineSet && status == -108)) model.Commit(operation);
    // A page is in the stream from its first producing call on.
    if (operation == kPageSetup) pageStarted = false;
    if (operation == kLineSet && status == 0) pageStarted = true;
    const bool pageEnd = (operation == kFlush && !model.sequenceB) || operation == kFormFeed;
    if (pageEnd) {
      ++pagesEnded;
      pageStarted = false;
    }
  }

  if (jobSetUp && ordered && allocationsHeld) {
    // Every page end gave one page, and so did a page left open after its
    // first line set; the stream is one a printer gets.
    rasterout::reader::StreamReader reader(rasterout::reader::ReaderOptions{&facts, true});
    PageCount pages;
    reader.Feed(stream, pages);
    Require(reader.Finish(pages) == rasterout::reader::ReadStatus::kDone);
    Require(pages.pages == pagesEnded + (pageStarted ? 1 : 0));
  }
  OutputClose(&handle);
  rasterout::seam::FailAllocation(0);
  const rasterout::seam::AllocationCounts after = rasterout::seam::Counts();
  Require(after.liveBlocks == before.liveBlocks && after.liveBytes == before.liveBytes);
  return 0;
}
