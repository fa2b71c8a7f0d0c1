/* selection_headers_c_test.c: the selection and resource-choice headers stay
 * usable from C. */
#include "resource_choice.h"
#include "selection_list.h"

int main(void) {
  return SelectionIsByteNameSpace(2) && SelectionIsUtf8NameSpace(258) &&
                 NODE_COUNT_INVALID == 0xFFFBFFFDu
             ? 0
             : 1;
}
