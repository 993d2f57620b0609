// PrintJob: one module session driven in its calling order.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "rasterout.h"
#include "render/pack.h"
#include "render/render.h"
#include "render/row_pipeline.h"
#include "render/worker_pool.h"

namespace rasterout::render {

namespace {

// Names the known statuses for error messages; others keep their number and read as unexpected.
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

// Everything the job's members share. The module session is opened once in the constructor, used
// for all pages and closed by the destructor, while the flags below enforce the order of calls.
struct PrintJob::State {
  JobSettings settings;
  ChunkSink sink;
  PrintMode mode;
  PrintParams params{};
  OutputHandle handle = nullptr;
  // Chooses how pages end. When true, each page ends with a form feed call and Finish flushes once
  // for the job; when false, each page is flushed at its end and Finish has nothing to send.
  bool sequenceB = false;
  int threads = 1;
  JobStats stats;
  bool failed = false;  // a member threw: only destruction is valid
  bool finished = false;
  bool inPage = false;
  std::int32_t page = 0;  // pages started
  // `row` counts the rows handed to the pipeline in this page, not those the module has received;
  // the two can differ until EndPage drains the pipeline.
  std::int32_t width = 0, height = 0, row = 0;
  PixelFormat format = PixelFormat::Rgb8;

  std::unique_ptr<RowPipeline> pipeline;
  RowPipeline::Take take;

  // `take` captures this object's address, so the State must stay where it was built; PrintJob
  // holds it by pointer.
  explicit State(const JobSettings &s) : settings(s), mode(DescribePrintMode(s.mode)) {
    take = [this](const RowPipeline::Row &r) { ProduceRow(r); };
  }
  ~State() {
    // The constructor resets the handle to null when opening fails, so only an opened session is
    // closed.
    if (handle != nullptr) OutputClose(&handle);
  }

  std::string PageName() const { return "page " + std::to_string(page); }

  // Sends the chunks of a producing call's list, in order, and releases them.
  void Send(const ChunkList *list, const std::string &where) {
    // A list with no chunks may have a null array and is accepted.
    if (list == nullptr || (list->count > 0 && list->chunks == nullptr))
      throw Error("the module handed out no chunk list " + where);
    for (std::uint16_t i = 0; i < list->count; ++i) {
      const OutputChunk &chunk = list->chunks[i];
      if (chunk.length < 0 || (chunk.length > 0 && chunk.data == nullptr))
        throw Error("the module handed out a malformed chunk " + where);
      const auto size = static_cast<std::size_t>(chunk.length);
      // Empty chunks never reach the sink, as their data may be null. Bytes are counted only once
      // the sink has taken them.
      if (size > 0 && !sink(chunk.data, size)) throw Error("the device did not take the stream " + where);
      stats.streamBytes += size;
    }
    // Completion comes after the last chunk because it releases the list; the sink must be done
    // with the data when it returns. A throw above skips this call, and the job then counts as
    // failed.
    const std::int16_t status = OutputCompleteThree(&handle);
    if (status != OUTPUT_STATUS_DONE) Fail("OutputCompleteThree", status, where);
  }

  // Hands one finished row to the module and its chunks to the sink.
  void ProduceRow(const RowPipeline::Row &r) {
    RasterLineSet lineSet;
    // Cleared first, so that the plane entries the mode does not use carry no pixels and no width.
    std::memset(&lineSet, 0, sizeof lineSet);
    lineSet.lineNumber = r.number;
    for (std::size_t p = 0; p < mode.planes.size(); ++p) {
      lineSet.planes[p].pixels = r.packed[p];
      // StartPage has already held the width to 1 to kMaxLineWidth before this narrowing.
      lineSet.planes[p].width = static_cast<std::int16_t>(width);
      // Counts the packed planes as they go into the module, to set against streamBytes, which
      // counts what comes out. A plane 10 dots wide at 2 bits adds 3 bytes a row.
      stats.rawBytes += PackedLineBytes(width, mode.planes[p].bitsPerPixel);
    }
    ChunkList *list = nullptr;
    const std::int16_t status = OutputProduceThree(&handle, &lineSet, &list);
    if (status != OUTPUT_STATUS_DONE) Fail("OutputProduceThree", status, Where(r.number));
    Send(list, Where(r.number));
    // The optional callback runs only after the row's chunks have all been sent.
    if (settings.rowDone) settings.rowDone(r.number, r.levels);
  }

  std::string Where(std::int32_t line) const {
    return "at line " + std::to_string(line) + " of " + PageName();
  }

  // Shared checks for both ways of writing a row. In a page of 100 rows, `row` is 99 before the
  // last one is accepted and 100 afterwards, when the next is refused.
  void CheckRow(const char *member, bool given) const {
    if (!inPage) throw Error(std::string(member) + " outside a page");
    if (row >= height)
      throw Error(std::string(member) + " beyond the " + std::to_string(height) + " rows of " + PageName());
    if (!given) throw Error(std::string(member) + " without pixels");
  }
};

namespace {

// Runs a member's body; any exception leaves the job failed, after which
// only destruction is valid.
template <typename Body>
void Guarded(bool &failed, Body &&body) {
  // Tested before the body, so a failed job gives this message whatever is called next. Misuse
  // counts as failure too: one WriteRow outside a page ends the job for good.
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

// Checks the sink and the mode before it opens a session, so bad settings fail without touching
// the module. From the moment state_ is set, any later throw here destroys the State, which closes
// an open session.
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
  // Zero or a negative count asks for the default number of threads.
  s.threads = settings.threads > 0 ? settings.threads : DefaultThreadCount();
  const std::int32_t status = OutputOpen(&s.handle);
  if (status != OUTPUT_STATUS_OPENED) {
    s.handle = nullptr;
    throw Error("cannot open a session of the module: OutputOpen returned " + std::to_string(status));
  }
  // The parameters are kept in the State because each page start passes them to the module again.
  s.params = MakeJobParams(settings.mode, settings.pageOptionCode);
  const std::int16_t setup = OutputInitTwo(&s.handle, &s.params, OUTPUT_PARAMS_VERSION);
  if (setup != OUTPUT_STATUS_DONE) Fail("OutputInitTwo", setup, "in job setup");
  s.sequenceB = settings.mode.formFeedMode == 1;
  s.pipeline = std::make_unique<RowPipeline>(s.mode, s.threads);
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
    // Raised before the module is called, so that the messages below name the page being started
    // and the first page is recognised as 1.
    ++s.page;
    // Job setup answers 0 also when it refuses the mode; the refusal shows
    // as the first page setup being out of sequence.
    const std::int16_t status = OutputInitPart(&s.handle, &s.params);
    if (status == OUTPUT_STATUS_OUT_OF_SEQUENCE && s.page == 1)
      throw Error("job setup failed for " + ModeName(s.settings.mode) + " (out of memory?)");
    if (status != OUTPUT_STATUS_DONE) Fail("OutputInitPart", status, "at the start of " + s.PageName());
    // The page counts as open only once the module has accepted it. The size is set before any row
    // can arrive, since ProduceRow reads the width.
    s.inPage = true;
    s.width = widthDots;
    s.height = heightDots;
    s.row = 0;
    s.format = format;
    s.pipeline->StartPage(widthDots, format);
  });
}

void PrintJob::WriteRow(const std::uint8_t *pixels) {
  State &s = *state_;
  Guarded(s.failed, [&] {
    s.CheckRow("WriteRow", pixels != nullptr);
    // The pipeline gets `take` so that it can pass finished rows on to ProduceRow. Those rows
    // carry their own number, which is why ProduceRow does not use `row`.
    s.pipeline->Put(pixels, s.take);
    ++s.row;
  });
}

// Takes a function that fills in the row instead of the pixels themselves. It may run later and on
// another thread, so whatever it uses must stay alive until then.
void PrintJob::WriteRowWith(std::function<void(std::uint8_t *pixels)> makeRow) {
  State &s = *state_;
  Guarded(s.failed, [&] {
    s.CheckRow("WriteRowWith", static_cast<bool>(makeRow));
    s.pipeline->Put(std::move(makeRow), s.take);
    ++s.row;
  });
}

void PrintJob::EndPage() {
  State &s = *state_;
  Guarded(s.failed, [&] {
    if (!s.inPage) throw Error("EndPage outside a page");
    // Too few rows is an error rather than padded with white; too many were already refused by
    // CheckRow.
    if (s.row != s.height)
      throw Error("EndPage after " + std::to_string(s.row) + " of the " + std::to_string(s.height) +
                  " rows of " + s.PageName());
    // Rows still in the pipeline must reach the module before the page is ended, or they would
    // come after its closing call.
    s.pipeline->Drain(s.take);
    const std::string pageEnd = "at the end of " + s.PageName();
    if (s.sequenceB) {
      OutputResult *result = nullptr;
      const std::int16_t status = OutputFormFeedThree(&s.handle, &result);
      if (status != OUTPUT_STATUS_DONE) Fail("OutputFormFeedThree", status, pageEnd);
      if (result == nullptr) throw Error("the module handed out no result " + pageEnd);
      // The form feed call wraps its chunk list in a result, while the flush below returns the
      // list directly; both are sent and completed the same way.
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

// Must be called by the job's owner after the last page: the destructor only closes the session
// and sends nothing, so with form feed page ends the final flush would be lost. After it,
// StartPage and a second Finish both throw.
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
