/* The mail-database support's header compiles as C. */
#include "quillpost.h"
#include "utf16_name.h"

int main(void) {
  struct QuillpostEngineContext engine = {0};
  return sizeof(engine) == 64 && QP_FLAG_COMPLETE == 0x80u ? 0 : 1;
}
