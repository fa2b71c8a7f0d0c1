/* header_c_test.c: the public header compiles as C, and a conversion works
 * from C. */

#include <string.h>

#include "charconv.h"

int main(void) {
  char buf[8];
  uint64_t len = sizeof buf;
  if (KRuni2utf8(buf, L"a\u00e9", &len) != 0) return 1;
  if (len != 3 || strcmp(buf, "a\xC3\xA9") != 0) return 1;
  if (sizeof(struct KRUtf8TabRow) != 32 || tab[6].cmask != 0) return 1;
  return 0;
}
