// Job setup: fixes the session's call sequence, selects the print mode and
// allocates the job's buffers.
#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "setup/setup.h"

extern "C" RASTEROUT_API int16_t OutputInitTwo(OutputHandle *handle, const PrintParams *params,
                                               uint16_t version) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;

  // Job setup is admitted once per session, in its initial state; the
  // record's form-feed mode picks the sequence before anything else.
  rasterout::SequenceState *sequence = context->sequenceState;
  if (sequence == nullptr || sequence->state != rasterout::kInitialStateA) return OUTPUT_STATUS_NEVER_ALLOWED;
  if (params->formFeedMode == 1) {
    sequence->table = 1;
    sequence->state = rasterout::kInitialStateB;
  }
  const std::int16_t result = rasterout::SequenceCheck(&context->sequenceState, rasterout::kOpJobSetup);
  if (result < 0) return result;

  // A failure after the check returns 0 without the commit: page setup is
  // then refused, and in sequence A job setup may be tried again.
  if (version != OUTPUT_PARAMS_VERSION) return OUTPUT_STATUS_DONE;

  (void)rasterout::SequenceCommit(&context->sequenceState, rasterout::kOpJobSetup);
  return OUTPUT_STATUS_DONE;
}
