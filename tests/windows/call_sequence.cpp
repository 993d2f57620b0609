#include "call_sequence.h"

#include <cstring>
#include <vector>

namespace rasterout::crossplatform {
namespace {

PrintParams JobRecord(std::int16_t printModeCode, std::int16_t levelCode, std::uint16_t formFeedMode) {
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.printModeCode = printModeCode;
  params.levelCode = levelCode;
  params.resolutionA = 600;
  params.resolutionB = 600;
  params.formFeedMode = formFeedMode;
  params.pageOptionCode = 10;
  return params;
}

enum class Call { Job, JobBadVersion, JobWithoutPlanes, Page, Line, Release, Flush, FormFeed };

const char *NameOf(Call call) {
  switch (call) {
    case Call::Job: return "job setup";
    case Call::JobBadVersion: return "job setup, version 408";
    case Call::JobWithoutPlanes: return "job setup, mode without planes";
    case Call::Page: return "page setup";
    case Call::Line: return "line set";
    case Call::Release: return "release";
    case Call::Flush: return "flush";
    case Call::FormFeed: return "form feed";
  }
  return "?";
}

struct Step {
  Call call;
  std::int16_t result;
};

struct SequenceCase {
  const char *name;
  std::uint16_t formFeedMode;
  std::vector<Step> steps;
};

std::int16_t Perform(const EntryPoints &entries, OutputHandle *handle, Call call,
                     std::uint16_t formFeedMode) {
  const PrintParams job = JobRecord(28, 5, formFeedMode);
  // Code 36 with level code 0 names a print mode that has no planes.
  const PrintParams withoutPlanes = JobRecord(36, 0, formFeedMode);
  const RasterLineSet lines{};
  ChunkList *list = nullptr;
  OutputResult *result = nullptr;
  switch (call) {
    case Call::Job: return entries.initTwo(handle, &job, OUTPUT_PARAMS_VERSION);
    case Call::JobBadVersion: return entries.initTwo(handle, &job, 408);
    case Call::JobWithoutPlanes: return entries.initTwo(handle, &withoutPlanes, OUTPUT_PARAMS_VERSION);
    case Call::Page: return entries.initPart(handle, &job);
    case Call::Line: return entries.produceThree(handle, &lines, &list);
    case Call::Release: return entries.completeThree(handle);
    case Call::Flush: return entries.flushThree(handle, &list);
    case Call::FormFeed: return entries.formFeedThree(handle, &result);
  }
  return 0;
}

void CheckSequences(const EntryPoints &entries, CheckLog &log) {
  using C = Call;
  const std::vector<SequenceCase> cases = {
      {"A: page setup before job setup", 0, {{C::Page, -256}, {C::Release, -256}, {C::Job, 0}, {C::Page, 0}}},
      {"A: two pages",
       0,
       {{C::Job, 0},
        {C::Page, 0},
        {C::Line, 0},
        {C::Release, 0},
        {C::Line, 0},
        {C::Release, 0},
        {C::Flush, 0},
        {C::Release, 0},
        {C::Page, 0},
        {C::Line, 0},
        {C::Release, 0},
        {C::Flush, 0},
        {C::Release, 0}}},
      {"A: refusals change nothing",
       0,
       {{C::Job, 0},
        {C::Flush, -256},
        {C::Release, -256},
        {C::Page, 0},
        {C::Page, -256},
        {C::Release, -256},
        {C::Line, 0},
        {C::Line, -256},
        {C::Flush, -256},
        {C::Page, -256},
        {C::Release, 0},
        {C::Flush, 0},
        {C::Flush, -256},
        {C::Line, -256},
        {C::Release, 0},
        {C::Flush, -256},
        {C::Page, 0}}},
      {"A: form feed is never admitted",
       0,
       {{C::FormFeed, -1},
        {C::Job, 0},
        {C::FormFeed, -1},
        {C::Page, 0},
        {C::FormFeed, -1},
        {C::Line, 0},
        {C::FormFeed, -1},
        {C::Release, 0}}},
      {"A: job setup once", 0, {{C::Job, 0}, {C::Job, -1}, {C::Page, 0}, {C::Job, -1}, {C::Flush, 0}}},
      {"A: a failed job setup may be tried again",
       0,
       {{C::JobBadVersion, 0},
        {C::Page, -256},
        {C::Line, -256},
        {C::JobWithoutPlanes, 0},
        {C::Page, -256},
        {C::Job, 0},
        {C::Page, 0}}},
      {"B: pages and the job end",
       1,
       {{C::Job, 0},
        {C::Page, 0},
        {C::Line, 0},
        {C::Release, 0},
        {C::Flush, -256},
        {C::FormFeed, 0},
        {C::Release, 0},
        {C::FormFeed, -256},
        {C::Page, 0},
        {C::FormFeed, 0},
        {C::Release, 0},
        {C::Flush, 0},
        {C::Release, 0}}},
      {"B: empty job, then everything refused",
       1,
       {{C::Job, 0},
        {C::Flush, 0},
        {C::Page, -256},
        {C::Release, 0},
        {C::Page, -256},
        {C::Line, -256},
        {C::Flush, -256},
        {C::FormFeed, -256},
        {C::Release, -256},
        {C::Job, -1}}},
      {"B: job setup once", 1, {{C::Job, 0}, {C::Job, -1}, {C::Page, 0}, {C::Job, -1}}},
      {"B: a failed job setup is final",
       1,
       {{C::JobBadVersion, 0}, {C::Job, -1}, {C::Page, -256}, {C::Flush, -256}}},
      {"B: a mode without planes is final", 1, {{C::JobWithoutPlanes, 0}, {C::Job, -1}, {C::Page, -256}}},
      {"B: release right after job or page setup",
       1,
       {{C::Job, 0},
        {C::Release, -256},
        {C::Page, 0},
        {C::Release, -256},
        {C::Line, 0},
        {C::Line, -256},
        {C::Release, 0}}},
  };

  for (const SequenceCase &c : cases) {
    OutputHandle handle = nullptr;
    if (entries.open(&handle) != OUTPUT_STATUS_OPENED || handle == nullptr) {
      Check(log, false, std::string(c.name) + ": open");
      continue;
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step &step = c.steps[i];
      const std::int16_t result = Perform(entries, &handle, step.call, c.formFeedMode);
      Check(log, result == step.result,
            std::string(c.name) + ", step " + std::to_string(i) + " (" + NameOf(step.call) + "): expected " +
                std::to_string(step.result) + ", got " + std::to_string(result));
    }
    entries.close(&handle);
  }
}

void CheckOpenAndNullHandles(const EntryPoints &entries, CheckLog &log) {
  Check(log, entries.open(nullptr) == OUTPUT_STATUS_NOT_OPENED, "open with a null address answers -32256");

  OutputHandle handle = nullptr;
  entries.close(&handle);
  Check(log, handle == nullptr, "close of a null handle variable leaves it alone");

  const PrintParams job = JobRecord(28, 5, 0);
  const RasterLineSet lines{};
  auto *const untouchedList = reinterpret_cast<ChunkList *>(0x1234);
  auto *const untouchedResult = reinterpret_cast<OutputResult *>(0x5678);
  ChunkList *list = untouchedList;
  OutputResult *result = untouchedResult;
  Check(log, entries.initTwo(&handle, &job, OUTPUT_PARAMS_VERSION) == -128, "null handle: job setup -128");
  Check(log, entries.initPart(&handle, &job) == -128, "null handle: page setup -128");
  Check(log, entries.produceThree(&handle, &lines, &list) == -128, "null handle: line set -128");
  Check(log, entries.completeThree(&handle) == -128, "null handle: release -128");
  Check(log, entries.flushThree(&handle, &list) == -128, "null handle: flush -128");
  Check(log, entries.formFeedThree(&handle, &result) == -128, "null handle: form feed -128");
  Check(log, list == untouchedList && result == untouchedResult, "null handle: no output pointer written");
}

void CheckUnsupportedEntries(const EntryPoints &entries, CheckLog &log) {
  // The caller may pass arguments of any kind; the body reads none.
  using AnyArguments = std::int32_t (*)(void *, void *, int);
  int scratch = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto entry = entries.unsupported[i];
    const auto withArguments = reinterpret_cast<AnyArguments>(reinterpret_cast<void (*)(void)>(entry));
    const std::string name = "unsupported entry " + std::to_string(i);
    Check(log, entry() == -128, name + " answers -128");
    Check(log, withArguments(&scratch, reinterpret_cast<void *>(0xDEAD), -1) == -128 && scratch == 0,
          name + " answers -128 with arguments and touches none");
    Check(log, entry == entries.unsupported[0], name + " shares the one body");
  }
}

// The output pointers of the producing calls: the session's one chunk list,
// reached directly or through the result record, whose single chunk is empty.
void CheckOutputRecords(const EntryPoints &entries, CheckLog &log) {
  const PrintParams job = JobRecord(28, 5, 1);
  const RasterLineSet lines{};
  OutputHandle handle = nullptr;
  if (entries.open(&handle) != OUTPUT_STATUS_OPENED) {
    Check(log, false, "output records: open");
    return;
  }
  ChunkList *fromLine = nullptr;
  ChunkList *fromFlush = nullptr;
  OutputResult *fromFormFeed = nullptr;
  const bool admitted =
      entries.initTwo(&handle, &job, OUTPUT_PARAMS_VERSION) == 0 && entries.initPart(&handle, &job) == 0 &&
      entries.produceThree(&handle, &lines, &fromLine) == 0 && entries.completeThree(&handle) == 0 &&
      entries.formFeedThree(&handle, &fromFormFeed) == 0 && entries.completeThree(&handle) == 0 &&
      entries.flushThree(&handle, &fromFlush) == 0 && entries.completeThree(&handle) == 0;
  Check(log, admitted, "output records: a one-page job in sequence B is admitted");
  Check(log, fromLine != nullptr && fromLine == fromFlush, "line set and flush hand out the same chunk list");
  Check(log, fromFormFeed != nullptr && fromFormFeed->list == fromLine,
        "form feed hands out the result record of that list");
  Check(log,
        fromFormFeed != nullptr && fromFormFeed->singleChunk != nullptr &&
            fromFormFeed->singleChunk->data == nullptr && fromFormFeed->singleChunk->length == 0,
        "the result record's single chunk stays empty");
  entries.close(&handle);
}

}  // namespace

void RunCallSequenceChecks(const EntryPoints &entries, CheckLog &log) {
  CheckOpenAndNullHandles(entries, log);
  CheckUnsupportedEntries(entries, log);
  CheckSequences(entries, log);
  CheckOutputRecords(entries, log);
}

}  // namespace rasterout::crossplatform
