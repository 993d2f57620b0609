// Opening and closing sessions, the call-sequence machine, the null-handle
// answers of every entry point and the unsupported entries.
#include "engine/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_guard.h"
#include "support/sessions.h"

namespace rasterout {
namespace {

using testing::JobFields;
using testing::LeakCheck;
using testing::MakeParams;

// ---- Open and close --------------------------------------------------------

TEST(OutputOpen, NullAddressAllocatesNothing) {
  LeakCheck leaks;
  const std::int64_t callsBefore = seam::Counts().totalCalls;
  EXPECT_EQ(OutputOpen(nullptr), OUTPUT_STATUS_NOT_OPENED);
  EXPECT_EQ(seam::Counts().totalCalls, callsBefore);
}

TEST(OutputOpen, OpensInTheInitialStateOfSequenceA) {
  LeakCheck leaks;
  OutputHandle handle = reinterpret_cast<OutputHandle>(0x1);
  ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->sequenceState->state, 1);
  EXPECT_EQ(handle->sequenceState->table, 0);
  EXPECT_EQ(handle->interfaceLevel, 0);
  EXPECT_EQ(handle->bandHeight, 0);
  EXPECT_EQ(handle->planeCount, 0);
  EXPECT_EQ(handle->outputResult->singleChunk->data, nullptr);
  EXPECT_EQ(handle->outputResult->singleChunk->length, 0);
  // Open allocates the context and its six fixed records.
  EXPECT_EQ(leaks.Blocks(), 7);
  OutputClose(&handle);
  EXPECT_NE(handle, nullptr) << "close leaves the caller's variable alone";
}

TEST(OutputOpen, EveryFailedAllocationLeavesNothing) {
  for (std::int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    LeakCheck leaks;
    OutputHandle handle = reinterpret_cast<OutputHandle>(0x1);
    seam::FailAllocation(k);
    const std::int32_t result = OutputOpen(&handle);
    seam::FailAllocation(0);
    if (result == OUTPUT_STATUS_OPENED) {
      EXPECT_EQ(k, 8) << "open makes seven allocations";
      OutputClose(&handle);
      break;
    }
    EXPECT_EQ(result, OUTPUT_STATUS_NOT_OPENED);
    EXPECT_EQ(handle, nullptr);
    ASSERT_LT(k, 8);
  }
}

TEST(OutputClose, NullHandleVariableIsIgnored) {
  OutputHandle handle = nullptr;
  OutputClose(&handle);
  EXPECT_EQ(handle, nullptr);
}

TEST(OutputClose, ReleasesJobBuffersInEveryState) {
  // Close after job setup, in the middle of a page, and right after a
  // producing call that was never released.
  const PrintParams params = MakeParams(JobFields{});
  RasterLineSet lines{};
  for (int stop = 0; stop < 3; ++stop) {
    SCOPED_TRACE(stop);
    LeakCheck leaks;
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
    ASSERT_EQ(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), 0);
    if (stop >= 1) {
      ASSERT_EQ(OutputInitPart(&handle, &params), 0);
    }
    if (stop >= 2) {
      ChunkList *list = nullptr;
      ASSERT_EQ(OutputProduceThree(&handle, &lines, &list), 0);
    }
    OutputClose(&handle);
  }
}

// ---- Null handles and unsupported entries -------------------------------------

TEST(EntryPoints, NullHandleAnswersMinus128AndWritesNoOutput) {
  OutputHandle handle = nullptr;
  const PrintParams params = MakeParams(JobFields{});
  RasterLineSet lines{};
  auto *const untouchedList = reinterpret_cast<ChunkList *>(0x1234);
  auto *const untouchedResult = reinterpret_cast<OutputResult *>(0x5678);
  ChunkList *list = untouchedList;
  OutputResult *result = untouchedResult;
  EXPECT_EQ(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), -128);
  EXPECT_EQ(OutputInitPart(&handle, &params), -128);
  EXPECT_EQ(OutputProduceThree(&handle, &lines, &list), -128);
  EXPECT_EQ(OutputCompleteThree(&handle), -128);
  EXPECT_EQ(OutputFlushThree(&handle, &list), -128);
  EXPECT_EQ(OutputFormFeedThree(&handle, &result), -128);
  EXPECT_EQ(list, untouchedList);
  EXPECT_EQ(result, untouchedResult);
}

TEST(EntryPoints, UnsupportedEntriesAnswerMinus128WithAnyArguments) {
  using AnyArguments = int32_t (*)(void *, void *, int);
  int32_t (*const entries[])(void) = {OutputInit,     OutputProduce, OutputProduceTwo,
                                      OutputComplete, OutputFlush,   OutputFormFeed};
  int scratch = 0;
  for (auto entry : entries) {
    EXPECT_EQ(entry(), -128);
    // The caller may pass arguments; the body reads none of them.
    auto withArguments = reinterpret_cast<AnyArguments>(reinterpret_cast<void (*)(void)>(entry));
    EXPECT_EQ(withArguments(nullptr, nullptr, 0), -128);
    EXPECT_EQ(withArguments(&scratch, reinterpret_cast<void *>(0xDEAD), -1), -128);
    EXPECT_EQ(entry, entries[0]) << "the six names share one body";
  }
}

// ---- The call-sequence machine ---------------------------------------------------

enum class Call { Job, JobBadVersion, Page, Line, Release, Flush, FormFeed };

struct Step {
  Call call;
  std::int16_t result;
  std::int16_t stateAfter;
};

struct SequenceCase {
  const char *name;
  std::uint16_t formFeedMode;
  std::vector<Step> steps;
};

std::int16_t Perform(OutputHandle *handle, Call call) {
  static const PrintParams params = MakeParams(JobFields{});
  static const RasterLineSet lines{};
  ChunkList *list = nullptr;
  OutputResult *result = nullptr;
  PrintParams job = params;
  job.formFeedMode = (*handle)->printParams.formFeedMode;
  switch (call) {
    case Call::Job:
    case Call::JobBadVersion:
      return OutputInitTwo(handle, &job, call == Call::Job ? OUTPUT_PARAMS_VERSION : 408);
    case Call::Page: return OutputInitPart(handle, &params);
    case Call::Line: return OutputProduceThree(handle, &lines, &list);
    case Call::Release: return OutputCompleteThree(handle);
    case Call::Flush: return OutputFlushThree(handle, &list);
    case Call::FormFeed: return OutputFormFeedThree(handle, &result);
  }
  return 0;
}

const char *NameOf(Call call) {
  switch (call) {
    case Call::Job: return "job setup";
    case Call::JobBadVersion: return "job setup, version 408";
    case Call::Page: return "page setup";
    case Call::Line: return "line set";
    case Call::Release: return "release";
    case Call::Flush: return "flush";
    case Call::FormFeed: return "form feed";
  }
  return "?";
}

TEST(CallSequence, AdmitsAndRefusesInBothSequences) {
  using C = Call;
  const std::vector<SequenceCase> cases = {
      {"A: page setup before job setup", 0, {{C::Page, -256, 1}, {C::Release, -256, 1}, {C::Job, 0, 2}}},
      {"A: a whole page",
       0,
       {{C::Job, 0, 2},
        {C::Page, 0, 3},
        {C::Line, 0, 4},
        {C::Release, 0, 3},
        {C::Line, 0, 4},
        {C::Release, 0, 3},
        {C::Flush, 0, 7},
        {C::Release, 0, 2},
        {C::Page, 0, 3}}},
      {"A: refusals change nothing",
       0,
       {{C::Job, 0, 2},
        {C::Flush, -256, 2},
        {C::Release, -256, 2},
        {C::Page, 0, 3},
        {C::Page, -256, 3},
        {C::Release, -256, 3},
        {C::Line, 0, 4},
        {C::Line, -256, 4},
        {C::Flush, -256, 4},
        {C::Page, -256, 4},
        {C::Release, 0, 3}}},
      {"A: flush right after page setup",
       0,
       {{C::Job, 0, 2}, {C::Page, 0, 3}, {C::Flush, 0, 7}, {C::Flush, -256, 7}, {C::Release, 0, 2}}},
      {"A: form feed is never admitted",
       0,
       {{C::FormFeed, -1, 1}, {C::Job, 0, 2}, {C::FormFeed, -1, 2}, {C::Page, 0, 3}, {C::FormFeed, -1, 3}}},
      {"A: job setup once", 0, {{C::Job, 0, 2}, {C::Job, -1, 2}, {C::Page, 0, 3}, {C::Job, -1, 3}}},
      {"A: a failed job setup may be tried again",
       0,
       {{C::JobBadVersion, 0, 1}, {C::Page, -256, 1}, {C::Line, -256, 1}, {C::Job, 0, 2}}},
      {"B: pages and the job end",
       1,
       {{C::Job, 0, 10},
        {C::Page, 0, 11},
        {C::Line, 0, 12},
        {C::Release, 0, 11},
        {C::Flush, -256, 11},
        {C::FormFeed, 0, 15},
        {C::Release, 0, 10},
        {C::FormFeed, -256, 10},
        {C::Page, 0, 11},
        {C::FormFeed, 0, 15},
        {C::Release, 0, 10},
        {C::Flush, 0, 16},
        {C::Release, 0, 19}}},
      {"B: empty job, then everything refused",
       1,
       {{C::Job, 0, 10},
        {C::Flush, 0, 16},
        {C::Page, -256, 16},
        {C::Release, 0, 19},
        {C::Page, -256, 19},
        {C::Line, -256, 19},
        {C::Flush, -256, 19},
        {C::FormFeed, -256, 19},
        {C::Release, -256, 19},
        {C::Job, -1, 19}}},
      {"B: job setup once", 1, {{C::Job, 0, 10}, {C::Job, -1, 10}}},
      {"B: a failed job setup is final",
       1,
       {{C::JobBadVersion, 0, 9}, {C::Job, -1, 9}, {C::Page, -256, 9}, {C::Flush, -256, 9}}},
      {"B: release right after job or page setup",
       1,
       {{C::Job, 0, 10}, {C::Release, -256, 10}, {C::Page, 0, 11}, {C::Release, -256, 11}}},
  };

  for (const SequenceCase &c : cases) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
    handle->printParams.formFeedMode = c.formFeedMode;  // read by Perform for job setup
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step &step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + ": " + NameOf(step.call));
      EXPECT_EQ(Perform(&handle, step.call), step.result);
      EXPECT_EQ(handle->sequenceState->state, step.stateAfter);
      EXPECT_EQ(handle->sequenceState->table, c.formFeedMode == 1 ? 1 : 0);
    }
    OutputClose(&handle);
  }
}

TEST(CallSequence, CheckAndCommitWithoutARecordAnswerMinus1) {
  SequenceState *missing = nullptr;
  EXPECT_EQ(SequenceCheck(&missing, kOpJobSetup), -1);
  EXPECT_EQ(SequenceCommit(&missing, kOpJobSetup), -1);
}

TEST(CallSequence, CommitOfARefusedOperationLeavesTheState) {
  SequenceState record{3, 0};
  SequenceState *sequence = &record;
  EXPECT_EQ(SequenceCheck(&sequence, kOpRelease), -256);
  EXPECT_EQ(SequenceCommit(&sequence, kOpRelease), -1);
  EXPECT_EQ(record.state, 3);
  EXPECT_EQ(SequenceCheck(&sequence, kOpFormFeed), -1);
  EXPECT_EQ(SequenceCheck(&sequence, 7), -1) << "numbers that are no operation are never admitted";
}

}  // namespace
}  // namespace rasterout
