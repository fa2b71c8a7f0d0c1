// switch_value_file.cc: reads the file an "@file" switch value names, one
// value a line. Whole lines are read, so a long line stays one value, and
// only a real line end is removed, so a last line without one keeps its
// last character.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include "shared_switches.h"

extern "C" {

int32_t ForEachSwitchFileLine(FILE *file, SwitchFileLineHandler lineHandler, void *arg) {
  if (file == nullptr || lineHandler == nullptr) return 0;
  char *line = nullptr;
  size_t capacity = 0;
  int32_t rc = 0;
  for (;;) {
    errno = 0;
    ssize_t len = getline(&line, &capacity, file);
    if (len < 0) {
      if (errno == ENOMEM) rc = -1;
      break;
    }
    if (len > 0 && line[len - 1] == '\n') {
      line[--len] = '\0';
      if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    }
    rc = lineHandler(line, arg);
    if (rc != 0) break;
  }
  free(line);
  return rc;
}

}  // extern "C"
