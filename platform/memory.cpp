// Zero-filled allocation for the module, with the test seam when
// RASTEROUT_ALLOCATION_SEAM is defined.
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#if defined(RASTEROUT_ALLOCATION_SEAM)
#include <atomic>
#endif

namespace rasterout {
namespace {

void *SystemAllocateZeroed(std::size_t bytes) {
#if defined(_WIN32)
  return reinterpret_cast<void *>(GlobalAlloc(GMEM_ZEROINIT, bytes));
#else
  // calloc zero-fills; a zero-byte request still yields a distinct block.
  return std::calloc(1, bytes == 0 ? 1 : bytes);
#endif
}

void SystemRelease(void *block) {
#if defined(_WIN32)
  GlobalFree(reinterpret_cast<HGLOBAL>(block));
#else
  std::free(block);
#endif
}

#if defined(RASTEROUT_ALLOCATION_SEAM)
// The seam keeps each block's size in a header in front of it so that the
// live byte count can be kept exactly.  The header is 16 bytes so that the
// block stays aligned as the system allocator aligns it.
constexpr std::size_t kHeaderBytes = 16;

// The requests to refuse, by their number in totalCalls; 0 marks an unused
// entry (request numbers start at 1).  The counters are atomic so that
// tests that run sessions on several threads keep exact counts; the plan is
// set from one thread while no session allocates.
std::atomic<std::int64_t> failAt[seam::kMaxPlannedFailures] = {};
std::atomic<std::int64_t> liveBlocks{0};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> totalCalls{0};
std::atomic<std::int64_t> failedCalls{0};

bool PlannedToFail(std::int64_t call) {
  for (const std::atomic<std::int64_t> &planned : failAt) {
    if (planned.load(std::memory_order_relaxed) == call) return true;
  }
  return false;
}
#endif

}  // namespace

void *AllocateZeroed(std::size_t bytes) {
#if defined(RASTEROUT_ALLOCATION_SEAM)
  if (PlannedToFail(++totalCalls)) {
    ++failedCalls;
    return nullptr;
  }
  auto *raw = static_cast<unsigned char *>(SystemAllocateZeroed(bytes + kHeaderBytes));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<std::size_t *>(raw) = bytes;
  ++liveBlocks;
  liveBytes += static_cast<std::int64_t>(bytes);
  return raw + kHeaderBytes;
#else
  return SystemAllocateZeroed(bytes);
#endif
}

void ReleaseBlock(void *block) {
  if (block == nullptr) return;
#if defined(RASTEROUT_ALLOCATION_SEAM)
  auto *raw = static_cast<unsigned char *>(block) - kHeaderBytes;
  --liveBlocks;
  liveBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t *>(raw));
  SystemRelease(raw);
#else
  SystemRelease(block);
#endif
}

}  // namespace rasterout

#if defined(RASTEROUT_ALLOCATION_SEAM)
namespace rasterout::seam {

void FailAllocations(const std::int64_t *numbers, std::size_t count) {
  const std::int64_t now = totalCalls.load();
  for (std::size_t i = 0; i < kMaxPlannedFailures; ++i) {
    failAt[i] = i < count && numbers[i] > 0 ? now + numbers[i] : 0;
  }
}

void FailAllocation(std::int64_t k) { FailAllocations(&k, 1); }

AllocationCounts Counts() {
  return AllocationCounts{liveBlocks.load(), liveBytes.load(), totalCalls.load(), failedCalls.load()};
}

}  // namespace rasterout::seam
#endif
