// Eight sessions at once on eight threads, each a whole job of its own
// print mode and call sequence, must give byte for byte the streams the
// same jobs give one after the other on one thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "e2e_cases.h"
#include "linked_entry_points.h"

namespace {

using rasterout::crossplatform::CaseCount;
using rasterout::crossplatform::CaseName;
using rasterout::crossplatform::CaseOutcome;
using rasterout::crossplatform::EntryPoints;
using rasterout::crossplatform::RunCase;

const EntryPoints kEntries = rasterout::crossplatform::LinkedEntryPoints();

constexpr std::size_t kThreads = 8;
constexpr int kRounds = 3;

TEST(ConcurrentSessions, EightJobsAtOnceGiveTheStreamsEachGivesAlone) {
  // Cases come in pairs, sequence A then B, per print mode: thread t takes
  // mode t in sequence A for even t and B for odd t, so the eight jobs
  // differ in mode and both sequences run side by side.  Each job has
  // several pages.
  ASSERT_GE(CaseCount(), 2 * kThreads);
  std::vector<std::size_t> cases;
  for (std::size_t t = 0; t < kThreads; ++t) cases.push_back(2 * t + t % 2);

  std::vector<CaseOutcome> alone;
  for (std::size_t c : cases) {
    alone.push_back(RunCase(kEntries, c));
    ASSERT_TRUE(alone.back().problems.empty()) << CaseName(c) << ": " << alone.back().problems.front();
    ASSERT_FALSE(alone.back().stream.empty()) << CaseName(c);
  }

  // Every round starts its threads together, and each round shifts which
  // job a thread runs, so different jobs overlap from round to round.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<CaseOutcome> together(kThreads);
    std::latch start(static_cast<std::ptrdiff_t>(kThreads));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      const std::size_t job = (t + static_cast<std::size_t>(round)) % kThreads;
      threads.emplace_back([&, job] {
        start.arrive_and_wait();
        together[job] = RunCase(kEntries, cases[job]);
      });
    }
    for (std::thread &thread : threads) thread.join();
    for (std::size_t j = 0; j < kThreads; ++j) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + CaseName(cases[j]));
      EXPECT_TRUE(together[j].problems.empty()) << together[j].problems.front();
      EXPECT_EQ(together[j].stream.size(), alone[j].stream.size());
      EXPECT_TRUE(together[j].stream == alone[j].stream) << "the streams differ";
    }
  }
}

}  // namespace
