/* headers_c_test.c: the public headers compile as C and the library links
 * from C; krvut_c_round_trip is called by c_header_test.cc. */

#include <stdlib.h>
#include <string.h>

#include "krvut.h"

int krvut_c_round_trip(void) {
  void *list = NULL;
  QZKRNameInfo info;
  KRDFField field;
  KRDFFieldInfo read;
  unsigned char out[16];
  uint32_t value = 300;
  int ok;
  if (QZKRPutOneName(&list, 2, 0, 0, "", "/", "/c/path") != UTIL_OK) return 0;
  ok = QZKRGetOneName(list, QZKRGetNameListSize(list), &info) == UTIL_OK &&
       strcmp(info.name, "/c/path") == 0 && info.count == 2;
  free(list);
  memset(&field, 0, sizeof field);
  field.fid = 0x2B;
  field.data = &value;
  ok = ok && KRDFPutNextField(out, sizeof out, &field, KRDF_SIZE_UINT, 4) == UTIL_OK &&
       field.bytesWritten == 4 && KRDFGetNextField(out, 4, &read) == UTIL_OK &&
       read.dataSize == 2;
  return ok;
}
