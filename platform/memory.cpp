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

std::atomic<std::int64_t> failCountdown{0};
std::atomic<std::int64_t> liveBlocks{0};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> totalCalls{0};
#endif

}  // namespace

void *AllocateZeroed(std::size_t bytes) {
#if defined(RASTEROUT_ALLOCATION_SEAM)
  ++totalCalls;
  if (failCountdown.load() > 0 && --failCountdown == 0) return nullptr;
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

void FailAllocation(std::int64_t k) { failCountdown = k > 0 ? k : 0; }

AllocationCounts Counts() { return AllocationCounts{liveBlocks.load(), liveBytes.load(), totalCalls.load()}; }

}  // namespace rasterout::seam
#endif
