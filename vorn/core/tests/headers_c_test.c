/* headers_c_test.c: every public header of the agent core compiles as C. */
#include "debug_log.h"
#include "message_catalogue.h"
#include "shared_counter.h"
#include "sidf_field_name.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "tracked_lock.h"
#include "vorn_error.h"

int main(void) {
  struct WorkStartRecord record = {0, 0, 0};
  return (int)record.reserved2 + (VORN_ERR_INTERNAL == 0xFFFDFFB1u ? 0 : 1);
}
