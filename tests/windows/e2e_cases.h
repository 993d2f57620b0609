// End-to-end jobs through the exported functions, generated from a seeded
// generator of its own so that every platform feeds the module the same
// pixels and can compare the command streams byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entry_points.h"

namespace rasterout::crossplatform {

struct CaseOutcome {
  std::vector<std::uint8_t> stream;   // every chunk handed out, in order
  std::vector<std::string> problems;  // statuses or records that were not as expected
};

std::size_t CaseCount();

// A short name of case `index` (print mode, sequence), usable in messages
// and file names.
std::string CaseName(std::size_t index);

// Runs case `index` (< CaseCount()) as a whole job from open to close and
// returns the concatenated stream.  Every call must answer 0 (open 512).
CaseOutcome RunCase(const EntryPoints &entries, std::size_t index);

}  // namespace rasterout::crossplatform
