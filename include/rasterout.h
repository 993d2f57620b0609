/*
 * rasterout.h -- exported interface of the rasterout printer output module.
 *
 * The module turns halftoned colour planes into the printer's command stream.
 * A caller (the rendering side of a printer driver) keeps one handle variable
 * per session and passes its ADDRESS to every function.  A session runs:
 *
 *   OutputOpen                      create the session
 *   OutputInitTwo(params, 409)      job setup: print mode, band height, buffers
 *   per page:
 *     OutputInitPart(params)        page setup
 *     OutputProduceThree(lines)     one call per raster line set  -> chunk list
 *     OutputCompleteThree           after every producing call: release output
 *     OutputFlushThree (sequence A) or OutputFormFeedThree (sequence B) page end
 *     OutputCompleteThree
 *   OutputFlushThree + OutputCompleteThree   job end (sequence B only)
 *   OutputClose                     release everything
 *
 * Every function reports by its result: a signed 16-bit status (carried in 32
 * bits by the functions typed int32_t).  The module does no I/O, writes no
 * log and keeps no global mutable state; calls on one session come one at a
 * time, different sessions are independent.
 *
 * The records below cross the boundary with the exact sizes and offsets
 * checked by the static assertions at the end of this file; they assume the
 * 64-bit targets the module is built for (LP64 Linux, LLP64 Windows).
 */
#ifndef RASTEROUT_H
#define RASTEROUT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* Exports are named, with their ordinals, in the module-definition file. */
#define RASTEROUT_API
#else
#define RASTEROUT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define RASTEROUT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define RASTEROUT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Status codes ------------------------------------------------------ */

/* clang-format off */
enum {
  OUTPUT_STATUS_DONE = 0,
  OUTPUT_STATUS_OPENED = 512,          /* OutputOpen succeeded (0x0200)      */
  OUTPUT_STATUS_NOT_OPENED = -32256,   /* OutputOpen failed (0x8200)         */
  OUTPUT_STATUS_NULL_HANDLE = -128,    /* handle variable null; unsupported  */
  OUTPUT_STATUS_OUT_OF_SEQUENCE = -256,/* not admitted in this state         */
  OUTPUT_STATUS_NEVER_ALLOWED = -1,    /* never admitted in this sequence    */
  OUTPUT_STATUS_NO_MEMORY = -108       /* no memory for a further chunk      */
};

/* The only parameter-record version that job setup accepts. */
enum { OUTPUT_PARAMS_VERSION = 409 };

/* ---- PrintParams: the caller's 232-byte job and page record ----------- */

/* Byte offsets of the fields the module interprets; all are 16-bit. */
enum {
  PRINT_PARAMS_SIZE = 232,
  PRINT_PARAMS_OFFSET_VERSION = 0,
  PRINT_PARAMS_OFFSET_PRINT_MODE_CODE = 2,
  PRINT_PARAMS_OFFSET_MODE_VARIANT = 16,
  PRINT_PARAMS_OFFSET_RESOLUTION_A = 22,
  PRINT_PARAMS_OFFSET_RESOLUTION_B = 24,
  PRINT_PARAMS_OFFSET_FORM_FEED_MODE = 26,
  PRINT_PARAMS_OFFSET_LEVEL_CODE = 94,
  PRINT_PARAMS_OFFSET_PAGE_OPTION_CODE = 190
};

/* Everything but the named fields is carried unread. */
typedef struct PrintParams {
  uint16_t paramsVersion;  /* replaced by the version in the session's copy */
  int16_t printModeCode;   /* selects the print mode                       */
  uint8_t reserved4[12];
  int16_t modeVariant;     /* 1 selects the second variant                 */
  uint8_t reserved18[4];
  uint16_t resolutionA;    /* 300: bands of 8 lines; 1200 x 1200: 16 lines  */
  uint16_t resolutionB;
  uint16_t formFeedMode;   /* 1: sequence B (pages end with a form feed)   */
  uint8_t reserved28[66];
  int16_t levelCode;       /* 0, 5, 10, 15: level index 0..3               */
  uint8_t reserved96[94];
  uint16_t pageOptionCode; /* per page: 1, 2, other; 10 = no page option   */
  uint8_t reserved192[40];
} PrintParams;

/* ---- Raster line sets: the input of OutputProduceThree ---------------- */

enum { RASTEROUT_MAX_PLANES = 8 };

/* One plane's line: packed pixels, most significant bits first. */
typedef struct PlaneLine {
  const uint8_t *pixels; /* null: nothing on this line                    */
  int16_t width;         /* pixels in the line, at most 32767             */
  int16_t leftMargin;    /* pixels at the start that are ignored          */
  int16_t rightMargin;   /* pixels at the end that are ignored            */
  uint16_t reserved;
} PlaneLine;

typedef struct RasterLineSet {
  int32_t lineNumber;    /* the page's first raster line is 0             */
  uint32_t reserved;
  PlaneLine planes[RASTEROUT_MAX_PLANES]; /* in the print mode's plane order */
} RasterLineSet;

/* ---- Output records: what a producing call hands out ------------------ */

typedef struct OutputChunk {
  const uint8_t *data;   /* first byte of the chunk                       */
  int32_t length;        /* bytes in the chunk, never negative            */
  uint32_t reserved;
} OutputChunk;

typedef struct ChunkList {
  uint16_t count;        /* valid entries at chunks; 0: the call wrote nothing */
  uint8_t reserved[6];
  OutputChunk *chunks;   /* send chunks[0..count-1] in order              */
} ChunkList;

typedef struct OutputResult {
  ChunkList *list;          /* the session's chunk list                   */
  OutputChunk *singleChunk; /* always {null, 0}                           */
} OutputResult;
/* clang-format on */

/* The caller's handle variable; the context behind it is the module's. */
typedef struct OutputContext *OutputHandle;

/* ---- Entry points ------------------------------------------------------ */

/* Opens a session.  in: address of the handle variable (null: -32256, nothing
 * allocated).  out: the variable is set to null, then to the new session.
 * Result: 512, or -32256 when an allocation failed (nothing stays allocated).
 */
RASTEROUT_API int32_t OutputOpen(OutputHandle *handle);

/* Releases the session and everything it owns, in any state of the call
 * sequence, including output that was never released.  A variable holding
 * null is left alone.  The variable itself is not cleared: do not pass it
 * again until it is reopened. */
RASTEROUT_API void OutputClose(OutputHandle *handle);

/* Job setup.  in: params (232 readable bytes), version (must be 409).
 * Result: -128 null handle; -1 when job setup was already tried (or the
 * session is not new); otherwise 0.  0 does not prove success: a refused
 * mode or a failed allocation also returns 0 and leaves the session where
 * page setup is refused with -256. */
RASTEROUT_API int16_t OutputInitTwo(OutputHandle *handle, const PrintParams *params, uint16_t version);

/* Page setup.  in: params (232 readable bytes; only pageOptionCode is used).
 * Result: 0, -128 null handle, -256 out of sequence.  Writes no bytes. */
RASTEROUT_API int16_t OutputInitPart(OutputHandle *handle, const PrintParams *params);

/* Submits one raster line set.  out: *listOut = the session's chunk list
 * (written only on success).  Result: 0, -128, -256, or -108 when no memory
 * was left for a further chunk (then nothing is handed out and the call is
 * not committed). */
RASTEROUT_API int16_t OutputProduceThree(OutputHandle *handle, const RasterLineSet *lineSet,
                                         ChunkList **listOut);

/* Releases the output of the previous producing call.  Result: 0, -128,
 * -256.  The chunks of the previous list must not be read afterwards. */
RASTEROUT_API int16_t OutputCompleteThree(OutputHandle *handle);

/* Page end (sequence A) or job end (sequence B).  out: *listOut = the
 * session's chunk list, also after -108 (then with count 0).  Result: 0,
 * -128, -256, -108. */
RASTEROUT_API int16_t OutputFlushThree(OutputHandle *handle, ChunkList **listOut);

/* Page end in sequence B.  out: *resultOut = the session's OutputResult
 * (its list is the chunk list), also after -108.  Result: 0, -128, -256,
 * -108, or -1 in sequence A. */
RASTEROUT_API int16_t OutputFormFeedThree(OutputHandle *handle, OutputResult **resultOut);

/* Unsupported entries: read no argument, touch no session, return -128.
 * Callers may pass any arguments; they are ignored. */
RASTEROUT_API int32_t OutputInit(void);
RASTEROUT_API int32_t OutputProduce(void);
RASTEROUT_API int32_t OutputProduceTwo(void);
RASTEROUT_API int32_t OutputComplete(void);
RASTEROUT_API int32_t OutputFlush(void);
RASTEROUT_API int32_t OutputFormFeed(void);

/* ---- Layout checks ----------------------------------------------------- */

RASTEROUT_STATIC_ASSERT(sizeof(void *) == 8, "the records assume 8-byte pointers");
RASTEROUT_STATIC_ASSERT(sizeof(PrintParams) == PRINT_PARAMS_SIZE, "PrintParams is 232 bytes");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, paramsVersion) == PRINT_PARAMS_OFFSET_VERSION, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, printModeCode) == PRINT_PARAMS_OFFSET_PRINT_MODE_CODE,
                        "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, modeVariant) == PRINT_PARAMS_OFFSET_MODE_VARIANT, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, resolutionA) == PRINT_PARAMS_OFFSET_RESOLUTION_A, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, resolutionB) == PRINT_PARAMS_OFFSET_RESOLUTION_B, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, formFeedMode) == PRINT_PARAMS_OFFSET_FORM_FEED_MODE, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, levelCode) == PRINT_PARAMS_OFFSET_LEVEL_CODE, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PrintParams, pageOptionCode) == PRINT_PARAMS_OFFSET_PAGE_OPTION_CODE,
                        "offset");

RASTEROUT_STATIC_ASSERT(sizeof(PlaneLine) == 16, "PlaneLine is 16 bytes");
RASTEROUT_STATIC_ASSERT(offsetof(PlaneLine, pixels) == 0, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PlaneLine, width) == 8, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PlaneLine, leftMargin) == 10, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(PlaneLine, rightMargin) == 12, "offset");
RASTEROUT_STATIC_ASSERT(sizeof(RasterLineSet) == 136, "RasterLineSet is 136 bytes");
RASTEROUT_STATIC_ASSERT(offsetof(RasterLineSet, lineNumber) == 0, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(RasterLineSet, planes) == 8, "offset");

RASTEROUT_STATIC_ASSERT(sizeof(OutputChunk) == 16, "OutputChunk is 16 bytes");
RASTEROUT_STATIC_ASSERT(offsetof(OutputChunk, data) == 0, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(OutputChunk, length) == 8, "offset");
RASTEROUT_STATIC_ASSERT(sizeof(ChunkList) == 16, "ChunkList is 16 bytes");
RASTEROUT_STATIC_ASSERT(offsetof(ChunkList, count) == 0, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(ChunkList, chunks) == 8, "offset");
RASTEROUT_STATIC_ASSERT(sizeof(OutputResult) == 16, "OutputResult is 16 bytes");
RASTEROUT_STATIC_ASSERT(offsetof(OutputResult, list) == 0, "offset");
RASTEROUT_STATIC_ASSERT(offsetof(OutputResult, singleChunk) == 8, "offset");

#ifdef __cplusplus
}
#endif

#endif /* RASTEROUT_H */
