/* headers_c_test.c: the public headers compile as C11 and keep their
 * layouts there. */

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "pelk.h"
#include "pelk_module.h"
#include "pelk_daemon.h"

int main(void) {
  ModuleRecord r = {0};
  ConfigEventMessage m = {0};
  if (sizeof r != 474 || offsetof(ModuleRecord, useCount) != 470 || sizeof m != 2064 ||
      sizeof(OperationTable) != 768 || sizeof(PELKResourceRecord) != 365 ||
      offsetof(PELKDataRequester, responder) != 8 || offsetof(PELKDataRequester, mutex) != 32) {
    fprintf(stderr, "layout mismatch\n");
    return 1;
  }
  /* The entry points link from C under their plain names. */
  char path[PELK_LIBRARY_PATH_SIZE];
  if (GetDLNameForModule("vornfs", path) != PELK_OK || GetDLNameForModule("../x", path) == PELK_OK) {
    fprintf(stderr, "GetDLNameForModule from C\n");
    return 1;
  }
  return 0;
}
