// Building job records and driving sessions in tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "rasterout.h"

namespace rasterout::testing {

// Mode and level codes work as a pair: 28 with 5 is usable, whereas SequenceJobRecord uses 36 with
// 0 for a mode without planes. Change them together.
struct JobFields {
  std::int16_t printModeCode = 28;  // a usable mode: eight 16-level planes
  std::int16_t modeVariant = 0;
  std::int16_t levelCode = 5;
  std::uint16_t resolutionA = 600;
  std::uint16_t resolutionB = 600;
  std::uint16_t formFeedMode = 0;
  std::uint16_t pageOptionCode = 10;
};

inline PrintParams MakeParams(const JobFields &fields) {
  PrintParams params;
  // PrintParams starts out uninitialised, so clearing it makes any member not assigned below read
  // as zero.
  std::memset(&params, 0, sizeof params);
  params.printModeCode = fields.printModeCode;
  params.modeVariant = fields.modeVariant;
  params.levelCode = fields.levelCode;
  params.resolutionA = fields.resolutionA;
  params.resolutionB = fields.resolutionB;
  params.formFeedMode = fields.formFeedMode;
  params.pageOptionCode = fields.pageOptionCode;
  return params;
}

}  // namespace rasterout::testing
