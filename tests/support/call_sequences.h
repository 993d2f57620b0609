// The call-sequence cases: the calls a caller makes, in order, with what
// each must answer and the state it leaves.  The session test runs them
// against the linked functions and checks the state record too; the
// cross-platform program runs them against the Linux library and the
// Windows DLL and checks the answers.  Needs only the exported interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "rasterout.h"

namespace rasterout::testing {

enum class Call { Job, JobBadVersion, JobWithoutPlanes, Page, Line, Release, Flush, FormFeed };

inline const char *NameOf(Call call) {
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

struct SequenceStep {
  Call call;
  std::int16_t result;
  std::int16_t stateAfter;  // the sequence state number after the call
};

struct SequenceCase {
  const char *name;
  std::uint16_t formFeedMode;  // of every job record: 1 selects sequence B
  std::vector<SequenceStep> steps;
};

// clang-format off
inline const std::vector<SequenceCase> &CallSequenceCases() {
  using C = Call;
  static const std::vector<SequenceCase> cases = {
      {"A: page setup before job setup", 0,
       {{C::Page, -256, 1}, {C::Release, -256, 1}, {C::Job, 0, 2}, {C::Page, 0, 3}}},
      {"A: two pages", 0,
       {{C::Job, 0, 2}, {C::Page, 0, 3}, {C::Line, 0, 4}, {C::Release, 0, 3}, {C::Line, 0, 4},
        {C::Release, 0, 3}, {C::Flush, 0, 7}, {C::Release, 0, 2}, {C::Page, 0, 3}, {C::Line, 0, 4},
        {C::Release, 0, 3}, {C::Flush, 0, 7}, {C::Release, 0, 2}}},
      {"A: refusals change nothing", 0,
       {{C::Job, 0, 2}, {C::Flush, -256, 2}, {C::Release, -256, 2}, {C::Page, 0, 3}, {C::Page, -256, 3},
        {C::Release, -256, 3}, {C::Line, 0, 4}, {C::Line, -256, 4}, {C::Flush, -256, 4},
        {C::Page, -256, 4}, {C::Release, 0, 3}, {C::Flush, 0, 7}, {C::Flush, -256, 7},
        {C::Line, -256, 7}, {C::Release, 0, 2}, {C::Flush, -256, 2}, {C::Page, 0, 3}}},
      {"A: flush right after page setup", 0,
       {{C::Job, 0, 2}, {C::Page, 0, 3}, {C::Flush, 0, 7}, {C::Flush, -256, 7}, {C::Release, 0, 2}}},
      {"A: form feed is never admitted", 0,
       {{C::FormFeed, -1, 1}, {C::Job, 0, 2}, {C::FormFeed, -1, 2}, {C::Page, 0, 3},
        {C::FormFeed, -1, 3}, {C::Line, 0, 4}, {C::FormFeed, -1, 4}, {C::Release, 0, 3}}},
      {"A: job setup once", 0,
       {{C::Job, 0, 2}, {C::Job, -1, 2}, {C::Page, 0, 3}, {C::Job, -1, 3}, {C::Flush, 0, 7}}},
      {"A: a failed job setup may be tried again", 0,
       {{C::JobBadVersion, 0, 1}, {C::Page, -256, 1}, {C::Line, -256, 1}, {C::JobWithoutPlanes, 0, 1},
        {C::Page, -256, 1}, {C::Job, 0, 2}, {C::Page, 0, 3}}},
      {"B: pages and the job end", 1,
       {{C::Job, 0, 10}, {C::Page, 0, 11}, {C::Line, 0, 12}, {C::Release, 0, 11}, {C::Flush, -256, 11},
        {C::FormFeed, 0, 15}, {C::Release, 0, 10}, {C::FormFeed, -256, 10}, {C::Page, 0, 11},
        {C::FormFeed, 0, 15}, {C::Release, 0, 10}, {C::Flush, 0, 16}, {C::Release, 0, 19}}},
      {"B: empty job, then everything refused", 1,
       {{C::Job, 0, 10}, {C::Flush, 0, 16}, {C::Page, -256, 16}, {C::Release, 0, 19}, {C::Page, -256, 19},
        {C::Line, -256, 19}, {C::Flush, -256, 19}, {C::FormFeed, -256, 19}, {C::Release, -256, 19},
        {C::Job, -1, 19}}},
      {"B: job setup once", 1,
       {{C::Job, 0, 10}, {C::Job, -1, 10}, {C::Page, 0, 11}, {C::Job, -1, 11}}},
      {"B: a failed job setup is final", 1,
       {{C::JobBadVersion, 0, 9}, {C::Job, -1, 9}, {C::Page, -256, 9}, {C::Flush, -256, 9}}},
      {"B: a mode without planes is final", 1,
       {{C::JobWithoutPlanes, 0, 9}, {C::Job, -1, 9}, {C::Page, -256, 9}}},
      {"B: release right after job or page setup", 1,
       {{C::Job, 0, 10}, {C::Release, -256, 10}, {C::Page, 0, 11}, {C::Release, -256, 11},
        {C::Line, 0, 12}, {C::Line, -256, 12}, {C::Release, 0, 11}}},
  };
  return cases;
}
// clang-format on

// A job record of a usable mode (code 28, level code 5) or, with code 36
// and level code 0, of a mode that has no planes.
inline PrintParams SequenceJobRecord(bool withoutPlanes, std::uint16_t formFeedMode) {
  PrintParams params;
  std::memset(&params, 0, sizeof params);
  params.printModeCode = withoutPlanes ? 36 : 28;
  params.levelCode = withoutPlanes ? 0 : 5;
  params.resolutionA = 600;
  params.resolutionB = 600;
  params.formFeedMode = formFeedMode;
  params.pageOptionCode = 10;
  return params;
}

// Makes one call of a case through `entries`, a table of the exported
// functions (open, initTwo, initPart, produceThree, ...), and returns its
// answer.  Line sets carry no plane.
template <typename Entries>
std::int16_t PerformCall(const Entries &entries, OutputHandle *handle, Call call,
                         std::uint16_t formFeedMode) {
  const PrintParams job = SequenceJobRecord(false, formFeedMode);
  const PrintParams withoutPlanes = SequenceJobRecord(true, formFeedMode);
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

}  // namespace rasterout::testing
