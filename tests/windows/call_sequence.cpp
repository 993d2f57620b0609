/*
 * Drives a table of entry points through refused and admitted calls and records each answer in the
 * caller's log. The scripted cases come from the shared test support and are replayed step by
 * step; the null-handle, unsupported-entry and output-record checks are written out here. The
 * groups share nothing but the table and the log, and each opens the sessions it needs and closes
 * them again. A failed check does not stop the run, so one pass reports every group.
 */
#include "call_sequence.h"

#include <string>

#include "support/call_sequences.h"

namespace rasterout::crossplatform {
namespace {

PrintParams JobRecord(std::uint16_t formFeedMode) { return testing::SequenceJobRecord(false, formFeedMode); }

// Each case gets a session of its own, so state left by one case cannot alter the answers of the
// next. A failed open counts as one failure and skips that case's steps.
void CheckSequences(const EntryPoints &entries, CheckLog &log) {
  for (const testing::SequenceCase &c : testing::CallSequenceCases()) {
    OutputHandle handle = nullptr;
    if (entries.open(&handle) != OUTPUT_STATUS_OPENED || handle == nullptr) {
      Check(log, false, std::string(c.name) + ": open");
      continue;
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const testing::SequenceStep &step = c.steps[i];
      const std::int16_t result = testing::PerformCall(entries, &handle, step.call, c.formFeedMode);
      // A mismatch does not end the case. The remaining steps still run on the same session, so
      // one wrong answer may be followed by others that it caused.
      Check(log, result == step.result,
            std::string(c.name) + ", step " + std::to_string(i) + " (" + testing::NameOf(step.call) +
                "): expected " + std::to_string(step.result) + ", got " + std::to_string(result));
    }
    entries.close(&handle);
  }
}

void CheckOpenAndNullHandles(const EntryPoints &entries, CheckLog &log) {
  Check(log, entries.open(nullptr) == OUTPUT_STATUS_NOT_OPENED, "open with a null address answers -32256");

  OutputHandle handle = nullptr;
  entries.close(&handle);
  Check(log, handle == nullptr, "close of a null handle variable leaves it alone");

  const PrintParams job = JobRecord(0);
  const RasterLineSet lines{};
  // Made-up non-null addresses, only compared and never dereferenced. Starting from null would
  // hide a call that clears the output pointer before refusing.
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
    // 0xDEAD is no address of an object here, so a body that followed it would probably crash,
    // while a write through the first argument would show in scratch.
    Check(log, withArguments(&scratch, reinterpret_cast<void *>(0xDEAD), -1) == -128 && scratch == 0,
          name + " answers -128 with arguments and touches none");
    Check(log, entry == entries.unsupported[0], name + " shares the one body");
  }
}

// The output pointers of the producing calls: the session's one chunk list,
// reached directly or through the result record, whose single chunk is empty.
void CheckOutputRecords(const EntryPoints &entries, CheckLog &log) {
  const PrintParams job = JobRecord(1);
  const RasterLineSet lines{};
  OutputHandle handle = nullptr;
  if (entries.open(&handle) != OUTPUT_STATUS_OPENED) {
    Check(log, false, "output records: open");
    return;
  }
  ChunkList *fromLine = nullptr;
  ChunkList *fromFlush = nullptr;
  OutputResult *fromFormFeed = nullptr;
  // The chain stops at the first nonzero answer, leaving later pointers null, which is why the
  // checks below test for null first. Each producing call is followed by its release before the
  // next one.
  const bool admitted =
      entries.initTwo(&handle, &job, OUTPUT_PARAMS_VERSION) == 0 && entries.initPart(&handle, &job) == 0 &&
      entries.produceThree(&handle, &lines, &fromLine) == 0 && entries.completeThree(&handle) == 0 &&
      entries.formFeedThree(&handle, &fromFormFeed) == 0 && entries.completeThree(&handle) == 0 &&
      entries.flushThree(&handle, &fromFlush) == 0 && entries.completeThree(&handle) == 0;
  Check(log, admitted, "output records: a one-page job in sequence B is admitted");
  Check(log, fromLine != nullptr && fromLine == fromFlush, "line set and flush hand out the same chunk list");
  // The records are read after their releases but before close, so these checks rely on them
  // staying readable while the session is open.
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
