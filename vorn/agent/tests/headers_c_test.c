/* headers_c_test.c: the agent's boundary headers compile as C and their
 * records keep their layouts there too. */
#include <assert.h>
#include <stddef.h>

#include "agent_globals.h"
#include "agent_operations.h"
#include "backup_job.h"
#include "connection.h"
#include "module_registration.h"
#include "vornfs_entry.h"

static_assert(sizeof(ModuleRecord) == 474, "ModuleRecord");
static_assert(offsetof(ModuleRecord, useCount) == 470, "useCount");
static_assert(sizeof(OperationTable) == 768, "OperationTable");
static_assert(offsetof(struct FSTableView, slots) == 8, "FSTableView");

int main(void) {
  VORNInitFn init = VORNInit;
  return init == 0 && SLOT_CONFIGURE != 51;
}
