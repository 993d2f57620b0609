// The module's fourteen exported functions as a table of pointers, so that
// the same checks run against the Linux shared library (linked) and the
// Windows DLL (resolved with GetProcAddress).
#pragma once

#include <cstdint>
#include <string>

#include "rasterout.h"

namespace rasterout::crossplatform {

struct EntryPoints {
  decltype(&OutputOpen) open;
  decltype(&OutputClose) close;
  decltype(&OutputInitTwo) initTwo;
  decltype(&OutputInitPart) initPart;
  decltype(&OutputProduceThree) produceThree;
  decltype(&OutputCompleteThree) completeThree;
  decltype(&OutputFlushThree) flushThree;
  decltype(&OutputFormFeedThree) formFeedThree;
  // The six unsupported entries, in the order OutputInit, OutputProduce,
  // OutputProduceTwo, OutputComplete, OutputFlush, OutputFormFeed.
  decltype(&OutputInit) unsupported[6];
};

// Counts checks and prints each failure on stdout with what was checked.
struct CheckLog {
  std::int32_t passed = 0;
  std::int32_t failed = 0;
};

void Check(CheckLog &log, bool ok, const std::string &what);

}  // namespace rasterout::crossplatform
