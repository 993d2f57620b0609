// Page setup: opens a page and resets the per-page state.
#include <cstring>

#include "engine/session.h"
#include "modes/print_modes.h"

namespace rasterout {

void SetUpPage(OutputContext *context, const PrintParams *params) {
  // The print mode is the job's: of the new record only the page option is
  // used, and the version word that job setup stored is kept.
  const PrintParams *page = params;
  if (context->interfaceLevel > kPageCopyLevelLimit) {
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
}

}  // namespace rasterout
