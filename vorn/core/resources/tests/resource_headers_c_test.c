/* resource_headers_c_test.c: the resource-list header stays usable from C. */
#include "resource_list.h"

int main(void) {
  struct ResourceMountEntry entry = {"src", "/m", "ext4", "rw"};
  return (sizeof(struct ResourceEntry) == 4200 && entry.type[0] == 'e' &&
          LockResourceList() == 0xFFFDFFB1u) ? 0 : 1;
}
