// platform.h -- the module's one door to system memory.
//
// Every record and buffer of the module comes from AllocateZeroed and goes
// back through ReleaseBlock.  On Windows these are GlobalAlloc(GMEM_ZEROINIT)
// and GlobalFree; elsewhere a zero-filling allocator over the C library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rasterout {

// Returns `bytes` zero-filled bytes, or null when no memory is left.
// Every caller tests the result.  Never throws.
[[nodiscard]] void *AllocateZeroed(std::size_t bytes);

// Releases a block from AllocateZeroed; a null block is ignored.
void ReleaseBlock(void *block);

}  // namespace rasterout

// Test seam, compiled only into the static library that tests link
// (RASTEROUT_ALLOCATION_SEAM); the shared library has none of it, so it
// keeps no mutable global state and exports nothing but its entry points.
namespace rasterout::seam {

struct AllocationCounts {
  std::int64_t liveBlocks;   // blocks allocated and not yet released
  std::int64_t liveBytes;    // their bytes
  std::int64_t totalCalls;   // allocation requests since process start
  std::int64_t failedCalls;  // requests the seam refused
};

// Most requests one plan can refuse.
inline constexpr std::size_t kMaxPlannedFailures = 8;

// Makes the k-th allocation request from now fail (k = 1: the next one);
// only that one.  k <= 0 cancels a pending failure.  Replaces any plan.
void FailAllocation(std::int64_t k);

// Makes every request whose number counted from now (1: the next) is among
// the first kMaxPlannedFailures of `numbers` fail; numbers <= 0 are ignored
// and count 0 cancels the plan.  Replaces any plan.
void FailAllocations(const std::int64_t *numbers, std::size_t count);

// Current counts; tests compare them before and after an operation.
AllocationCounts Counts();

}  // namespace rasterout::seam
