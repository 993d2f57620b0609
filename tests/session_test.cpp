// Opening and closing sessions, the call-sequence machine, the null-handle
// answers of every entry point and the unsupported entries.
#include "engine/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_guard.h"
#include "support/call_sequences.h"
#include "support/sessions.h"
#include "windows/linked_entry_points.h"

namespace rasterout {
namespace {

using testing::JobFields;
using testing::LeakCheck;
using testing::MakeParams;

// ---- Open and close --------------------------------------------------------

TEST(OutputOpen, NullAddressAllocatesNothing) {
  LeakCheck leaks;
  // The call count also reveals a block that is taken and given back at once, which a balance of
  // live blocks would miss.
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
  // The variable is not cleared, so after this call it holds the address of a released context and
  // may only be compared, not dereferenced.
  OutputClose(&handle);
  EXPECT_NE(handle, nullptr) << "close leaves the caller's variable alone";
}

TEST(OutputOpen, EveryFailedAllocationLeavesNothing) {
  // One allocation fails per round: k = 1 to 7 each break a different allocation of open, and at k
  // = 8 nothing is left to break, so open succeeds and the loop ends.
  for (std::int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    LeakCheck leaks;
    // Starts as a non-null value, so the null expected after a failed open must have been written
    // by OutputOpen itself.
    OutputHandle handle = reinterpret_cast<OutputHandle>(0x1);
    seam::FailAllocation(k);
    const std::int32_t result = OutputOpen(&handle);
    // Switched off before the checks and the close: at k = 8 the armed failure was not reached and
    // could otherwise strike a later allocation.
    seam::FailAllocation(0);
    if (result == OUTPUT_STATUS_OPENED) {
      EXPECT_EQ(k, 8) << "open makes seven allocations";
      OutputClose(&handle);
      break;
    }
    EXPECT_EQ(result, OUTPUT_STATUS_NOT_OPENED);
    EXPECT_EQ(handle, nullptr);
    // Ends the test if open still fails at k = 8; without this bound the loop would have no end.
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
    // Job setup also answers 0 when it fails, so this check alone does not prove a committed job.
    // The page setup below does, because it is refused without one.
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
  // Marker addresses that are compared but not dereferenced, so a write to an out parameter shows
  // up even if it stores null.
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
  // Comparing addresses, as the loop does last, demands more than equal answers: an entry given a
  // body of its own fails even if it still returns -128.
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

TEST(CallSequence, AdmitsAndRefusesInBothSequences) {
  const crossplatform::EntryPoints entries = crossplatform::LinkedEntryPoints();
  for (const testing::SequenceCase &c : testing::CallSequenceCases()) {
    SCOPED_TRACE(c.name);
    LeakCheck leaks;
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // The steps of a case share one session, so each starts in the state its predecessor left,
      // and the order of steps in a case matters. The state is checked after refused steps too.
      const testing::SequenceStep &step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + ": " + testing::NameOf(step.call));
      EXPECT_EQ(testing::PerformCall(entries, &handle, step.call, c.formFeedMode), step.result);
      EXPECT_EQ(handle->sequenceState->state, step.stateAfter);
      // This must hold from the first step on, so with form feed mode 1 the very first call of a
      // case already has to switch the table to 1.
      EXPECT_EQ(handle->sequenceState->table, c.formFeedMode == 1 ? 1 : 0);
    }
    OutputClose(&handle);
  }
}

TEST(CallSequence, CheckAndCommitWithoutARecordAnswerMinus1) {
  // Both functions take the address of the record pointer, so a session without a record is a null
  // behind a valid address.
  SequenceState *missing = nullptr;
  EXPECT_EQ(SequenceCheck(&missing, kOpJobSetup), -1);
  EXPECT_EQ(SequenceCommit(&missing, kOpJobSetup), -1);
}

TEST(CallSequence, CommitOfARefusedOperationLeavesTheState) {
  // State 3 in table 0 is where page setup leaves a session of sequence A. A bare record on the
  // stack is enough, as the two functions are handed nothing else of a session.
  SequenceState record{3, 0};
  SequenceState *sequence = &record;
  // Refusals in this state carry two codes: -256 for release, -1 for form feed and for the unknown
  // number 7. Commit answers -1 to the same release, so the two functions' codes are not
  // interchangeable.
  EXPECT_EQ(SequenceCheck(&sequence, kOpRelease), -256);
  EXPECT_EQ(SequenceCommit(&sequence, kOpRelease), -1);
  EXPECT_EQ(record.state, 3);
  EXPECT_EQ(SequenceCheck(&sequence, kOpFormFeed), -1);
  EXPECT_EQ(SequenceCheck(&sequence, 7), -1) << "numbers that are no operation are never admitted";
}

}  // namespace
}  // namespace rasterout
