/* A caller written in C against the installed package: it opens a session,
 * sets up a job and closes it, and fails unless each status is the one the
 * interface promises. */
#include <rasterout.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  OutputHandle handle;
  PrintParams params;
  memset(&params, 0, sizeof params);
  params.printModeCode = 28;
  params.levelCode = 5;
  if (OutputOpen(&handle) != OUTPUT_STATUS_OPENED) return 1;
  if (OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION) != OUTPUT_STATUS_DONE) return 2;
  if (OutputInitPart(&handle, &params) != OUTPUT_STATUS_DONE) return 3;
  if (OutputInit() != OUTPUT_STATUS_NULL_HANDLE) return 4;
  OutputClose(&handle);
  puts("consumer: session ran");
  return 0;
}
