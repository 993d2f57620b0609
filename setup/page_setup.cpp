// Page setup: opens a page and resets the per-page state.  It commits
// before its work because that work cannot fail.
#include <cstring>

#include "modes/print_modes.h"
#include "session/session.h"

extern "C" RASTEROUT_API int16_t OutputInitPart(OutputHandle *handle, const PrintParams *params) {
  OutputContext *context = *handle;
  if (context == nullptr) return OUTPUT_STATUS_NULL_HANDLE;
  std::int16_t result = rasterout::SequenceCheck(&context->sequenceState, rasterout::kOpPageSetup);
  if (result < 0) return result;
  result = rasterout::SequenceCommit(&context->sequenceState, rasterout::kOpPageSetup);
  if (result < 0) return result;

  // The print mode is the job's: of the new record only the page option is
  // used, and the version word that job setup stored is kept.
  const PrintParams *page = params;
  if (context->interfaceLevel > rasterout::kPageCopyLevelLimit) {
    const std::uint16_t version = context->printParams.paramsVersion;
    std::memcpy(&context->printParams, params, sizeof(PrintParams));
    context->printParams.paramsVersion = version;
    page = &context->printParams;
  }

  context->lastLine = 0;
  context->currentLine = 0;
  context->firstLinePending = 1;
  context->headerPending = 1;
  context->blankBands = 0;
  context->bandLine = 0;
  std::memset(context->planeHasData, 0, sizeof(context->planeHasData));
  context->colorOrderPending = -1;
  context->pageOptionCode = static_cast<std::int16_t>(page->pageOptionCode);
  return OUTPUT_STATUS_DONE;
}
