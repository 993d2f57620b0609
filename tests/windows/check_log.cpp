/*
 * A failed check is only counted and printed, so the caller's run continues.
 */
#include <cstdio>

#include "entry_points.h"

namespace rasterout::crossplatform {

void Check(CheckLog &log, bool ok, const std::string &what) {
  if (ok) {
    ++log.passed;
  } else {
    ++log.failed;
    std::printf("FAIL %s\n", what.c_str());
  }
}

}  // namespace rasterout::crossplatform
