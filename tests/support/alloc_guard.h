// Test helpers around the allocation seam.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace rasterout::testing {

// Fails the test when the blocks and bytes live at its end differ from
// those at its start: whatever the scope allocated, it released.
class LeakCheck {
 public:
  LeakCheck() : before_(seam::Counts()) {}
  ~LeakCheck() {
    seam::FailAllocation(0);
    const seam::AllocationCounts after = seam::Counts();
    EXPECT_EQ(after.liveBlocks, before_.liveBlocks) << "blocks leaked";
    EXPECT_EQ(after.liveBytes, before_.liveBytes) << "bytes leaked";
  }
  LeakCheck(const LeakCheck &) = delete;
  LeakCheck &operator=(const LeakCheck &) = delete;

  // Blocks and bytes allocated since the check began.
  std::int64_t Blocks() const { return seam::Counts().liveBlocks - before_.liveBlocks; }
  std::int64_t Bytes() const { return seam::Counts().liveBytes - before_.liveBytes; }

 private:
  seam::AllocationCounts before_;
};

}  // namespace rasterout::testing
