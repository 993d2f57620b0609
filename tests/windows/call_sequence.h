// Admitted and refused calls through the exported functions: the null
// handle answers, the unsupported entries, and both call sequences.
#pragma once

#include "entry_points.h"

namespace rasterout::crossplatform {

// Runs every call-sequence case against `entries`, one check per call.
void RunCallSequenceChecks(const EntryPoints &entries, CheckLog &log);

}  // namespace rasterout::crossplatform
