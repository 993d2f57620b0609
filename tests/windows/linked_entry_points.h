// The entry points of the library a program links (on Linux, the shared
// library), as the table the cross-platform cases run against.
#pragma once

#include "entry_points.h"

namespace rasterout::crossplatform {

inline EntryPoints LinkedEntryPoints() {
  return EntryPoints{
      OutputOpen,
      OutputClose,
      OutputInitTwo,
      OutputInitPart,
      OutputProduceThree,
      OutputCompleteThree,
      OutputFlushThree,
      OutputFormFeedThree,
      {OutputInit, OutputProduce, OutputProduceTwo, OutputComplete, OutputFlush, OutputFormFeed}};
}

}  // namespace rasterout::crossplatform
