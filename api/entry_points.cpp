// The fourteen exported entry points, beside rasterout.def, which lists them
// with their ordinals.  Each tests the handle and asks the call-sequence
// machine first (Admit), hands the admitted call to the engine, and commits
// its sequence step as the entry's contract says; everything below trusts
// that this has been done.
#include "engine/bands.h"
#include "engine/session.h"
#include "rasterout.h"

namespace rasterout {
namespace {

// The session behind the handle when `operation` is admitted now, else
// null with *status the entry's result: -128 for a null handle, the
// sequence check's -256 or -1.  Job setup passes its record: its entry test
// (initial state, and the sequence its form-feed mode picks) comes first.
OutputContext *Admit(OutputHandle *handle, std::int16_t operation, std::int16_t *status,
                     const PrintParams *jobRecord = nullptr) {
  OutputContext *context = *handle;
  if (context == nullptr) {
    *status = OUTPUT_STATUS_NULL_HANDLE;
    return nullptr;
  }
  if (jobRecord != nullptr && SequenceEnter(&context->sequenceState, jobRecord->formFeedMode) < 0) {
    *status = OUTPUT_STATUS_NEVER_ALLOWED;
    return nullptr;
  }
  *status = SequenceCheck(&context->sequenceState, operation);
  return *status < 0 ? nullptr : context;
}

// The step of an admitted operation.  Its result only repeats what the
// check that admitted it found, so the entries do not test it.
void Commit(OutputContext *context, std::int16_t operation) {
  (void)SequenceCommit(&context->sequenceState, operation);
}

// The two page ends differ only in their operation and in what they hand
// out.  Both hand it out and commit also after -108, so that the caller's
// release frees what was chained before the failure.
OutputContext *EndPage(OutputHandle *handle, std::int16_t operation, std::int16_t *status) {
  OutputContext *context = Admit(handle, operation, status);
  if (context == nullptr) return nullptr;
  *status = EndBandPage(context);
  Commit(context, operation);
  return context;
}

}  // namespace
}  // namespace rasterout

using namespace rasterout;

extern "C" {

RASTEROUT_API int32_t OutputOpen(OutputHandle *handle) { return OpenSession(handle); }

RASTEROUT_API void OutputClose(OutputHandle *handle) {
  OutputContext *context = *handle;
  if (context != nullptr) CloseSession(context);
}

RASTEROUT_API int16_t OutputInitTwo(OutputHandle *handle, const PrintParams *params, uint16_t version) {
  // Job setup is admitted once per session, in its initial state.
  std::int16_t status = 0;
  OutputContext *context = Admit(handle, kOpJobSetup, &status, params);
  if (context == nullptr) return status;
  // A job that could not be set up still answers 0, uncommitted.
  if (SetUpJob(context, params, version)) Commit(context, kOpJobSetup);
  return OUTPUT_STATUS_DONE;
}

RASTEROUT_API int16_t OutputInitPart(OutputHandle *handle, const PrintParams *params) {
  std::int16_t status = 0;
  OutputContext *context = Admit(handle, kOpPageSetup, &status);
  if (context == nullptr) return status;
  // Page setup commits before its work, which cannot fail.
  Commit(context, kOpPageSetup);
  SetUpPage(context, params);
  return OUTPUT_STATUS_DONE;
}

RASTEROUT_API int16_t OutputProduceThree(OutputHandle *handle, const RasterLineSet *lineSet,
                                         ChunkList **listOut) {
  std::int16_t status = 0;
  OutputContext *context = Admit(handle, kOpLineSet, &status);
  if (context == nullptr) return status;
  status = ProduceLines(context, lineSet, listOut);
  if (status == OUTPUT_STATUS_DONE) Commit(context, kOpLineSet);
  return status;
}

RASTEROUT_API int16_t OutputFlushThree(OutputHandle *handle, ChunkList **listOut) {
  std::int16_t status = 0;
  const OutputContext *context = EndPage(handle, kOpFlush, &status);
  if (context != nullptr) *listOut = context->outputResult->list;
  return status;
}

RASTEROUT_API int16_t OutputFormFeedThree(OutputHandle *handle, OutputResult **resultOut) {
  std::int16_t status = 0;
  const OutputContext *context = EndPage(handle, kOpFormFeed, &status);
  if (context != nullptr) *resultOut = context->outputResult;
  return status;
}

RASTEROUT_API int16_t OutputCompleteThree(OutputHandle *handle) {
  std::int16_t status = 0;
  OutputContext *context = Admit(handle, kOpRelease, &status);
  if (context == nullptr) return status;
  ReleaseChain(&context->headChunk);
  Commit(context, kOpRelease);
  return OUTPUT_STATUS_DONE;
}

// One body behind the six unsupported entries: it reads no argument and
// touches no session.
int32_t RasteroutUnsupportedEntry(void) { return OUTPUT_STATUS_NULL_HANDLE; }

}  // extern "C"

#define RASTEROUT_UNSUPPORTED(name) \
  extern "C" RASTEROUT_API int32_t name(void) __attribute__((alias("RasteroutUnsupportedEntry")))

RASTEROUT_UNSUPPORTED(OutputInit);
RASTEROUT_UNSUPPORTED(OutputProduce);
RASTEROUT_UNSUPPORTED(OutputProduceTwo);
RASTEROUT_UNSUPPORTED(OutputComplete);
RASTEROUT_UNSUPPORTED(OutputFlush);
RASTEROUT_UNSUPPORTED(OutputFormFeed);
