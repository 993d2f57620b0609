// Comparing two command streams unit by unit, in the stream's own terms:
// the pages, their settings, and in each band the plane, line and dot (or
// byte, without a print mode) where they first part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/stream_reader.h"

namespace rasterout::tool {

// Where two streams differ.  A band difference carries both bands (a band
// one stream skips is all 0 there) for a picture of it.
struct Difference {
  std::string text;  // "page 2 band 5 plane 1 (M) line 83 dot 120: level 3 in A, 0 in B"
  bool band = false;
  std::int32_t page = 0;
  const reader::Band *a = nullptr;  // null: blank in A
  const reader::Band *b = nullptr;
  std::string colorOrder;
};

struct DiffResult {
  bool same = true;
  bool failed = false;  // a stream broke or could not be read: message says why
  std::string message;
};

// What a difference is counted in: a band's line as levels, one per dot,
// with a plane coding; as its decoded bytes without.  A missing band or
// plane gives an empty line.
void LineValues(const reader::Band *band, std::size_t plane, std::size_t line,
                const reader::PlaneFacts *coding, std::vector<std::uint8_t> &out);

// Reads both streams side by side.  Each difference goes to onDifference,
// which returns true to go on to the next one (every differing band of
// every page) or false to stop at it.  With a mode, both streams must agree
// with it and lines are compared as dots; without, as decoded bytes.
DiffResult CompareStreams(const std::string &pathA, const std::string &pathB, const reader::ModeFacts *mode,
                          const std::function<bool(const Difference &)> &onDifference);

}  // namespace rasterout::tool
