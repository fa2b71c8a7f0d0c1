/* The file-system layer's headers compile as C. */
#include "fs_access_id.h"
#include "fs_handle.h"
#include "fs_table.h"
#include "vfs.h"
#include "zinfo.h"

int main(void) {
  FSTable table;
  table.version = FS_TABLE_VERSION;
  return sizeof(struct zInfo) == ZINFO_VARIABLE_AREA && table.version == 3 ? 0 : 1;
}
