/* auth_header_c_test.c: auth.h compiles as C and its records keep their
 * layout there too. */
#include <stddef.h>

#include "auth.h"

_Static_assert(sizeof(struct AuthLogin) == 32, "AuthLogin layout");
_Static_assert(offsetof(struct AuthLogin, fsGroupId) == 24, "AuthLogin layout");
_Static_assert(sizeof(struct VornPamConversation) == 16, "VornPamConversation layout");

int main(void) {
  struct AuthLogin login = {0};
  return login.userId == 0 && AUTH_KIND_PRINCIPAL == 5 ? 0 : 1;
}
