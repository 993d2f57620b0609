// The reader's expectations of a print mode, taken from the module's one
// print-mode resolver and its published facts (plane codings, colour
// letters, the no-device-block code): the one place where the reader meets
// the print-mode tables.  The reader itself needs only the plain facts.
#pragma once

#include <string>

#include "modes/print_modes.h"
#include "reader/stream_reader.h"

namespace rasterout::reader {

// What the request's mode makes the stream carry; name is how messages call
// the mode.  usable is false (and the facts are partial) when job setup
// would refuse the mode.
inline ModeFacts FactsOf(const ModeRequest &request, std::string name, bool &usable) {
  const ResolvedMode mode = ResolvePrintMode(request);
  const std::string_view letters = ColorOrderLetters(mode.colorOrderCode);
  usable = mode.problem == ModeProblem::kNone && letters.size() == static_cast<std::size_t>(mode.planeCount);
  ModeFacts facts;
  facts.name = std::move(name);
  facts.bandHeight = mode.bandHeight;
  facts.colorOrder = std::string(letters);
  facts.deviceBlock = mode.deviceBlockIndex != kNoDeviceBlock;
  if (!usable) return facts;
  for (std::int32_t k = 0; k < mode.planeCount; ++k) {
    const PlaneCoding coding = PlaneCodingOf(mode.planes[k]);
    facts.planes.push_back(
        PlaneFacts{coding.bitsPerPixel, coding.levels, coding.packed, letters[static_cast<std::size_t>(k)]});
  }
  return facts;
}

}  // namespace rasterout::reader
