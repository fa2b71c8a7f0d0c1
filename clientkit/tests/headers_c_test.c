/* headers_c_test.c: the toolkit's headers compile as C and the library
 * links from C; clientkit_c_context is called by client_context_test.cc. */

#include <string.h>

#include "client_context.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "client_text_utils.h"
#include "toolkit_settings.h"

int clientkit_c_context(void) {
  ClientContext *ctx = CreateClientContext();
  int ok;
  if (ctx == NULL) return 0;
  ok = ctx->scanControl.controlSize == CLIENT_SCAN_CONTROL_CONTROL_SIZE &&
       MapToUtf8NameSpace(CLIENT_NS_LONG) == CLIENT_NS_UTF8_LONG &&
       strcmp(GetClientMessageAsStored(CLIENT_MSG_NO_MEMORY), "error allocating memory") == 0;
  FreeClientContext(ctx);
  return ok;
}
