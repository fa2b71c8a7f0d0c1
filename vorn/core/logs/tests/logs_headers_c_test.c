/* logs_headers_c_test.c: the logs headers compile as C and link. */
#include "error_log.h"
#include "temp_file.h"

int main(void) {
  struct TempFile file = {0, 0, 0, -1, 0, -1, 0, 0, 0};
  struct MessageBuffer buffer = {0, 0, 0};
  int bad = 0;
  bad |= CloseAndDeleteTempFile(&file) != 0;  /* a closed record: only a debug line */
  bad |= MessageBuffer_Append(&buffer, "abc", 3) == 0 || buffer.capacity != 3;
  MessageBuffer_Free(&buffer);
  bad |= LogWriteBuffer("x", 1) != 0;         /* switch off: nothing done */
  return bad;
}
