/* headers_c_test.c: the conversion headers compile as C, and a few calls
 * link from C with every argument spelled out. */
#include <string.h>

#include "convert.h"
#include "vorn_error.h"

int main(void) {
  char volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE];
  char path[NAME_SPACE_PATH_SEPARATOR_SIZE];
  uint32_t length = 0;
  char *out = NULL;
  int failures = 0;
  if (GetNameSpaceSeparatorsEx(NAME_SPACE_MAC, volume, path, 1) != 0 || strcmp(volume, "::") != 0)
    ++failures;
  if (NameSpaceByteToUTF8(NAME_SPACE_LONG) != 260) ++failures;
  if (KRV_UnicodeToLocal(NULL, &length, &out, NULL) != VORN_ERR_INVALID_PATH) ++failures;
  if (NextRingIndex(63, 64) != 0) ++failures;
  return failures;
}
