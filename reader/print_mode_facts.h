// The reader's expectations of a print mode, taken from the mode resolver's
// published facts: the one place where the reader meets the print-mode
// tables.  The reader itself needs only the plain facts below.
#pragma once

#include "reader/stream_reader.h"
#include "render/print_mode.h"

namespace rasterout::reader {

// What a usable print mode makes the stream carry.
inline ModeFacts FactsOf(const render::PrintMode &mode) {
  ModeFacts facts;
  facts.name = render::OptionsText(mode.options);
  facts.bandHeight = mode.bandHeight;
  facts.colorOrder = mode.colorOrder;
  facts.deviceBlock = mode.deviceBlockIndex != 7;
  for (const render::PlaneCoding &plane : mode.planes) {
    facts.planes.push_back(PlaneFacts{plane.bitsPerPixel, plane.levels, plane.packed, plane.letter});
  }
  return facts;
}

}  // namespace rasterout::reader
