/* Walks a sequence-A job and a sequence-B job through the exported
 * functions, printing the status of every call. */
#include <rasterout.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

/* A mismatch is only counted, so the remaining calls still run and main turns the count into the
   exit status. */
static void show(const char *call, int32_t status, int32_t expected) {
  printf("  %-28s %6d%s\n", call, (int)status, status == expected ? "" : "   <- unexpected");
  if (status != expected) ++failures;
}

/* The order of calls matters, as each successful step moves the session's state: sequence A goes
   1, 2, 3, 4, 3, 7, 2 and sequence B 9, 10, 11, 12, 11, 15, 10, 16, 19. */
static void run_job(uint16_t formFeedMode) {
  OutputHandle handle;
  PrintParams params;
  RasterLineSet lines;
  ChunkList *list = NULL;
  OutputResult *result = NULL;
  memset(&params, 0, sizeof params);
  memset(&lines, 0, sizeof lines);
  params.printModeCode = 28;
  params.levelCode = 5;
  params.formFeedMode = formFeedMode;
  params.pageOptionCode = 10;

  printf("sequence %c\n", formFeedMode == 1 ? 'B' : 'A');
  show("OutputOpen", OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  show("OutputInitTwo", OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), 0);
  show("OutputInitPart", OutputInitPart(&handle, &params), 0);
  show("OutputProduceThree", OutputProduceThree(&handle, &lines, &list), 0);
  show("OutputCompleteThree", OutputCompleteThree(&handle), 0);
  if (formFeedMode == 1) {
    /* Table B admits a flush only from state 10; here the state is 11, and the refusal leaves it
       there for the form feed. */
    show("OutputFlushThree (page open)", OutputFlushThree(&handle, &list), OUTPUT_STATUS_OUT_OF_SEQUENCE);
    show("OutputFormFeedThree", OutputFormFeedThree(&handle, &result), 0);
    show("OutputCompleteThree", OutputCompleteThree(&handle), 0);
    show("OutputFlushThree (job end)", OutputFlushThree(&handle, &list), 0);
  } else {
    /* Table A has no form feed entry, so the state stays 3, from which the flush is admitted. */
    show("OutputFormFeedThree", OutputFormFeedThree(&handle, &result), OUTPUT_STATUS_NEVER_ALLOWED);
    show("OutputFlushThree", OutputFlushThree(&handle, &list), 0);
  }
  show("OutputCompleteThree", OutputCompleteThree(&handle), 0);
  /* Job setup needs state 1, but the session now stands at 2 or 19. */
  show("OutputInitTwo (again)", OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION),
       OUTPUT_STATUS_NEVER_ALLOWED);
  show("OutputInit (unsupported)", OutputInit(), OUTPUT_STATUS_NULL_HANDLE);
  OutputClose(&handle);
  printf("  OutputClose\n");
}

int main(void) {
  run_job(0);
  run_job(1);
  return failures == 0 ? 0 : 1;
}
