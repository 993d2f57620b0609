// PrintJob: one module session driven in its calling order.
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "rasterout.h"
#include "render/halftone.h"
#include "render/pack.h"
#include "render/render.h"
#include "render/separate.h"

namespace rasterout::render {

namespace {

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
// this library broke the calling order, which is a fault of the library.
[[noreturn]] void Fail(const char *function, std::int32_t status, const std::string &where) {
  if (status == OUTPUT_STATUS_NO_MEMORY)
    throw Error("the module ran out of memory " + where + " (" + function + " returned -108)");
  throw Error(std::string(function) + " failed " + where + ": status " + StatusText(status));
}

std::string ModeName(const ModeOptions &mode) {
  return "print mode " + std::to_string(mode.printModeCode) + " (level " + std::to_string(mode.levelCode) +
         ", variant " + std::to_string(mode.modeVariant) + ")";
}

}  // namespace

struct PrintJob::State {
  JobSettings settings;
  ChunkSink sink;
  PrintMode mode;
  PrintParams params{};
  OutputHandle handle = nullptr;
  bool sequenceB = false;
  int threads = 1;
  JobStats stats;
  bool failed = false;  // a member threw: only destruction is valid
  bool finished = false;
  bool inPage = false;
  std::int32_t page = 0;  // pages started
  std::int32_t width = 0, height = 0, row = 0;
  PixelFormat format = PixelFormat::Rgb8;

  Separator separator;
  std::vector<Halftoner> halftoners;
  std::vector<std::vector<std::uint8_t>> tones, levels, packed;
  std::vector<std::uint8_t *> toneRows;
  std::vector<const std::uint8_t *> levelRows;

  explicit State(const JobSettings &s)
      : settings(s), mode(DescribePrintMode(s.mode)), separator(mode.colorOrder) {}
  ~State() {
    if (handle != nullptr) OutputClose(&handle);
  }

  std::string PageName() const { return "page " + std::to_string(page); }

  // Sends the chunks of a producing call's list, in order, and releases them.
  void Send(const ChunkList *list, const std::string &where) {
    if (list == nullptr || (list->count > 0 && list->chunks == nullptr))
      throw Error("the module handed out no chunk list " + where);
    for (std::uint16_t i = 0; i < list->count; ++i) {
      const OutputChunk &chunk = list->chunks[i];
      if (chunk.length < 0 || (chunk.length > 0 && chunk.data == nullptr))
        throw Error("the module handed out a malformed chunk " + where);
      const auto size = static_cast<std::size_t>(chunk.length);
      if (size > 0 && !sink(chunk.data, size)) throw Error("the device did not take the stream " + where);
      stats.streamBytes += size;
    }
    const std::int16_t status = OutputCompleteThree(&handle);
    if (status != OUTPUT_STATUS_DONE) Fail("OutputCompleteThree", status, where);
  }

  void ProduceRow() {
    RasterLineSet lineSet;
    std::memset(&lineSet, 0, sizeof lineSet);
    lineSet.lineNumber = row;
    for (std::size_t p = 0; p < mode.planes.size(); ++p) {
      halftoners[p].Run(toneRows[p], levels[p].data());
      PackLevels(levels[p].data(), width, mode.planes[p].bitsPerPixel, packed[p].data());
      lineSet.planes[p].pixels = packed[p].data();
      lineSet.planes[p].width = static_cast<std::int16_t>(width);
      stats.rawBytes += packed[p].size();
    }
    ChunkList *list = nullptr;
    const std::int16_t status = OutputProduceThree(&handle, &lineSet, &list);
    const std::string where = "at line " + std::to_string(row) + " of " + PageName();
    if (status != OUTPUT_STATUS_DONE) Fail("OutputProduceThree", status, where);
    Send(list, where);
    if (settings.rowDone) settings.rowDone(row, levelRows.data());
  }
};

namespace {

// Runs a member's body; any exception leaves the job failed, after which
// only destruction is valid.
template <typename Body>
void Guarded(bool &failed, Body &&body) {
  if (failed) throw Error("the print job has already failed");
  try {
    body();
  } catch (const Error &) {
    failed = true;
    throw;
  } catch (const std::bad_alloc &) {
    failed = true;
    throw Error("out of memory while rendering");
  } catch (const std::exception &error) {
    failed = true;
    throw Error(error.what());
  }
}

}  // namespace

PrintJob::PrintJob(const JobSettings &settings, ChunkSink sink) {
  try {
    state_ = std::make_unique<State>(settings);
  } catch (const std::bad_alloc &) {
    throw Error("out of memory while setting up the print job");
  }
  State &s = *state_;
  s.sink = std::move(sink);
  if (!s.sink) throw Error("the print job has no sink for its stream");
  if (!s.mode.usable) {
    if (s.mode.planes.empty()) throw Error(ModeName(settings.mode) + " has no planes: job setup refuses it");
    throw Error(ModeName(settings.mode) + " is not usable: " + s.mode.problem);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  s.threads = settings.threads > 0 ? settings.threads : static_cast<int>(cores > 0 ? cores : 1);
  const std::int32_t status = OutputOpen(&s.handle);
  if (status != OUTPUT_STATUS_OPENED) {
    s.handle = nullptr;
    throw Error("cannot open a session of the module: OutputOpen returned " + std::to_string(status));
  }
  s.params = MakeJobParams(settings.mode, settings.pageOptionCode);
  const std::int16_t setup = OutputInitTwo(&s.handle, &s.params, OUTPUT_PARAMS_VERSION);
  if (setup != OUTPUT_STATUS_DONE) Fail("OutputInitTwo", setup, "in job setup");
  s.sequenceB = settings.mode.formFeedMode == 1;
}

PrintJob::~PrintJob() = default;

const PrintMode &PrintJob::Mode() const { return state_->mode; }
JobStats PrintJob::Stats() const { return state_->stats; }
int PrintJob::Threads() const { return state_->threads; }

void PrintJob::StartPage(std::int32_t widthDots, std::int32_t heightDots, PixelFormat format) {
  State &s = *state_;
  Guarded(s.failed, [&] {
    if (s.finished) throw Error("StartPage after the job was finished");
    if (s.inPage) throw Error("StartPage inside " + s.PageName() + ", which has not ended");
    if (widthDots < 1 || widthDots > kMaxLineWidth)
      throw Error("a page is 1 to " + std::to_string(kMaxLineWidth) + " dots wide, not " +
                  std::to_string(widthDots));
    if (heightDots < 1) throw Error("a page has at least one row, not " + std::to_string(heightDots));
    ++s.page;
    // Job setup answers 0 also when it refuses the mode; the refusal shows
    // as the first page setup being out of sequence.
    const std::int16_t status = OutputInitPart(&s.handle, &s.params);
    if (status == OUTPUT_STATUS_OUT_OF_SEQUENCE && s.page == 1)
      throw Error("job setup failed for " + ModeName(s.settings.mode) + " (out of memory?)");
    if (status != OUTPUT_STATUS_DONE) Fail("OutputInitPart", status, "at the start of " + s.PageName());
    s.inPage = true;
    s.width = widthDots;
    s.height = heightDots;
    s.row = 0;
    s.format = format;
    const std::size_t planes = s.mode.planes.size();
    const auto n = static_cast<std::size_t>(widthDots);
    s.halftoners.clear();
    s.tones.assign(planes, std::vector<std::uint8_t>(n));
    s.levels.assign(planes, std::vector<std::uint8_t>(n));
    s.packed.assign(planes, {});
    s.toneRows.assign(planes, nullptr);
    s.levelRows.assign(planes, nullptr);
    for (std::size_t p = 0; p < planes; ++p) {
      s.halftoners.emplace_back(widthDots, s.mode.planes[p].levels);
      s.packed[p].resize(PackedLineBytes(widthDots, s.mode.planes[p].bitsPerPixel));
      s.toneRows[p] = s.tones[p].data();
      s.levelRows[p] = s.levels[p].data();
    }
  });
}

void PrintJob::WriteRow(const std::uint8_t *pixels) {
  State &s = *state_;
  Guarded(s.failed, [&] {
    if (!s.inPage) throw Error("WriteRow outside a page");
    if (s.row >= s.height)
      throw Error("WriteRow beyond the " + std::to_string(s.height) + " rows of " + s.PageName());
    if (pixels == nullptr) throw Error("WriteRow without pixels");
    switch (s.format) {
      case PixelFormat::Rgb8: s.separator.Rgb(pixels, s.width, s.toneRows.data()); break;
      case PixelFormat::Gray8: s.separator.Grey(pixels, s.width, s.toneRows.data()); break;
      case PixelFormat::Tones8:
        for (std::size_t p = 0; p < s.toneRows.size(); ++p)
          std::memcpy(s.toneRows[p], pixels + p * static_cast<std::size_t>(s.width),
                      static_cast<std::size_t>(s.width));
        break;
    }
    s.ProduceRow();
    ++s.row;
  });
}

void PrintJob::EndPage() {
  State &s = *state_;
  Guarded(s.failed, [&] {
    if (!s.inPage) throw Error("EndPage outside a page");
    if (s.row != s.height)
      throw Error("EndPage after " + std::to_string(s.row) + " of the " + std::to_string(s.height) +
                  " rows of " + s.PageName());
    const std::string pageEnd = "at the end of " + s.PageName();
    if (s.sequenceB) {
      OutputResult *result = nullptr;
      const std::int16_t status = OutputFormFeedThree(&s.handle, &result);
      if (status != OUTPUT_STATUS_DONE) Fail("OutputFormFeedThree", status, pageEnd);
      if (result == nullptr) throw Error("the module handed out no result " + pageEnd);
      s.Send(result->list, pageEnd);
    } else {
      ChunkList *list = nullptr;
      const std::int16_t status = OutputFlushThree(&s.handle, &list);
      if (status != OUTPUT_STATUS_DONE) Fail("OutputFlushThree", status, pageEnd);
      s.Send(list, pageEnd);
    }
    s.inPage = false;
    ++s.stats.pages;
  });
}

void PrintJob::Finish() {
  State &s = *state_;
  Guarded(s.failed, [&] {
    if (s.finished) throw Error("Finish called twice");
    if (s.inPage) throw Error("Finish inside " + s.PageName() + ", which has not ended");
    if (s.sequenceB) {
      ChunkList *list = nullptr;
      const std::int16_t status = OutputFlushThree(&s.handle, &list);
      if (status != OUTPUT_STATUS_DONE) Fail("OutputFlushThree", status, "at the end of the job");
      s.Send(list, "at the end of the job");
    }
    s.finished = true;
  });
}

}  // namespace rasterout::render
