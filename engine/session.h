// session.h -- the session record behind a caller's handle, the
// call-sequence machine that admits the entry points in their fixed order,
// and the work of each entry point once it is admitted.
#pragma once

#include <cstdint>

#include "format/format.h"
#include "modes/print_modes.h"
#include "raster/raster.h"
#include "rasterout.h"

namespace rasterout {

// ---- Sizes the session is built from ------------------------------------

inline constexpr std::int32_t kStreamBufferBytes = 32768;    // scratch for one encoded line
inline constexpr std::int32_t kEncodeBufferBytes = 0x22000;  // six-level packed line

inline constexpr std::int32_t kBandBufferBytes = kBandSlots * kLineSlotBytes;  // one plane's band
static_assert(kLongestEncodedLine <= kStreamBufferBytes);

// ---- Call sequence --------------------------------------------------------

// state: current state number; table: 0 selects table A, anything else B.
struct SequenceState {
  std::int16_t state;
  std::int16_t table;
};

// One admitting entry of an operation's list, or its terminator
// (fromState -1): `result` is what SequenceCheck answers when it applies.
struct TransitionEntry {
  std::int16_t fromState;
  std::int16_t toState;
  std::int16_t result;
};

// Operation numbers of the entry points.
inline constexpr std::int16_t kOpJobSetup = 1;
inline constexpr std::int16_t kOpPageSetup = 3;
inline constexpr std::int16_t kOpLineSet = 4;
inline constexpr std::int16_t kOpRelease = 5;
inline constexpr std::int16_t kOpFlush = 6;
inline constexpr std::int16_t kOpFormFeed = 8;

inline constexpr std::int16_t kInitialStateA = 1;
inline constexpr std::int16_t kInitialStateB = 9;

// Answers whether `operation` is admitted now: 0 admitted, -256 not in this
// state, -1 never in this sequence (or no record, or an unknown operation).
// Changes nothing.
[[nodiscard]] std::int16_t SequenceCheck(SequenceState *const *sequence, std::int16_t operation);

// Job setup's entry test, made before its sequence check: a session in its
// initial state moves to sequence B when formFeedMode is 1.  Returns 0, or
// -1 (changing nothing) when there is no record or it is not in state 1.
[[nodiscard]] std::int16_t SequenceEnter(SequenceState *const *sequence, std::uint16_t formFeedMode);

// Moves the state along the admitting entry of `operation` and returns 0;
// returns -1 and leaves the state when no entry admits it now.
[[nodiscard]] std::int16_t SequenceCommit(SequenceState *const *sequence, std::int16_t operation);

// ---- Session record -------------------------------------------------------

// clang-format off
// The band being gathered for one plane.
struct BandStore {
  std::uint8_t *buffer;                   // kBandSlots slots of kLineSlotBytes (job setup)
  std::uint8_t *lineSlot[kBandSlots];     // slot j = buffer + j * kLineSlotBytes (each producing call)
  std::int16_t lineLength[kBandSlots];    // bytes held in each slot; 0 = no line
};

}  // namespace rasterout

// The session.  Field order and names are fixed; the comment says who sets
// each field.  Everything starts zero-filled.
struct OutputContext {
  std::uint8_t *streamBuffer;          // open: scratch for one encoded plane line
  std::uint8_t *streamCursor;          // open: = streamBuffer, where each plane line is compressed
  std::int32_t lastLine;               // page setup (0), line sets: last line that stored ink
  std::int32_t currentLine;            // page setup (0), line sets: last line submitted
  std::int16_t bitsPerPixel;           // job setup: 1, 2 or 4
  std::uint8_t codePath;               // open: the encoders' rasterout::CodePath for this processor
  OutputResult *outputResult;          // open: the caller-visible result records
  std::int16_t planeEncoding[RASTEROUT_MAX_PLANES];  // job setup: kEncodingPlain / kEncodingSixLevel
  rasterout::BandStore bandStore[RASTEROUT_MAX_PLANES];  // job setup, line sets, flushes
  std::int16_t bandLine;               // next line slot of the current band
  std::int16_t headerPending;          // page setup (1): page header still to be written
  std::uint8_t planeHasData[RASTEROUT_MAX_PLANES];  // plane stored a line in this band
  std::int32_t blankBands;             // blank bands not yet written as a skip
  std::int16_t planeCount;             // job setup: 0 to 8
  std::int16_t colorOrderCode;         // job setup: 7 or 12
  std::int16_t colorOrderPending;      // page setup (-1): colour order still owed this page
  OutputChunk *chunkArray;             // open: kChunkArrayEntries entries handed to the caller
  rasterout::ChunkNode headChunk;      // job setup (buffer): first chunk of every call's output
  PrintParams printParams;             // job and page setup: the session's copy
  std::int16_t interfaceLevel;         // open (0), job setup (512)
  std::uint8_t *encodeBuffer;          // job setup: six-level packing output
  std::int16_t bandHeight;             // job setup: 8 or 16; 0 before
  std::int16_t pageOptionCode;         // page setup: 10 = no page option
  rasterout::SequenceState *sequenceState;  // open
  std::int16_t firstLinePending;       // page setup (1): first advance counts one line more
  std::int16_t deviceBlockIndex;       // job setup: 0..6, 7 = none
};
// clang-format on

namespace rasterout {

// ---- The entry points' work -----------------------------------------------------
// The exported entry points test the handle and the sequence, call one of
// these and commit the sequence step; these presume a live session.

// Allocates a session and its records, each zero-filled, and writes it into
// *handle: OUTPUT_STATUS_OPENED, or OUTPUT_STATUS_NOT_OPENED with *handle
// null and nothing left allocated.  A null handle is refused.
[[nodiscard]] std::int32_t OpenSession(OutputHandle *handle);

// Releases everything the session holds, output never released included,
// and the record last.
void CloseSession(OutputContext *context);

// Job setup's work: copies the record, selects the print mode and allocates
// the job's buffers.  True when the job is set up (the step is committed);
// false when it failed, leaving what it reached for a retry or close.
[[nodiscard]] bool SetUpJob(OutputContext *context, const PrintParams *params, std::uint16_t version);

// Page setup's work: takes the page option and resets the per-page state.
// Cannot fail.
void SetUpPage(OutputContext *context, const PrintParams *params);

// A producing call's work: stores each inked plane line of the set and
// writes the bands it completes.  OUTPUT_STATUS_DONE with *listOut set, or
// OUTPUT_STATUS_NO_MEMORY with *listOut untouched (the step is then not
// committed).
[[nodiscard]] std::int16_t ProduceLines(OutputContext *context, const RasterLineSet *lineSet,
                                        ChunkList **listOut);

}  // namespace rasterout
