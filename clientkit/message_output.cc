// message_output.cc: leveled messages and the report of a failed call.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "client_output.h"
#include "krvut_time.h"
#include "toolkit_settings.h"

namespace {

// Prints leveled messages and failed-call reports to standard error, first running the registered
// barrier so that its output comes earlier; PrintMessage filters by level before that, while
// ReportAPIError runs it on every call.
void (*g_barrier)(void *) = nullptr;
void *g_barrierArg = nullptr;
bool g_inBarrier = false;

void Barrier() {
  if (g_barrier == nullptr || g_inBarrier) return;
  // Messages the callback itself prints find the flag set and go straight out instead of
  // recursing.
  g_inBarrier = true;
  g_barrier(g_barrierArg);
  g_inBarrier = false;
}

}  // namespace

extern "C" {

void SetOutputBarrier(void (*barrier)(void *arg), void *arg) {
  g_barrier = barrier;
  g_barrierArg = arg;
}

int32_t MessageShown(int32_t level) {
  // At debug level 3, levels 1 to 3 and 7 pass while 4 and 5 are dropped.
  return toolkitDebugLevel == 0 || level <= toolkitDebugLevel || level == CLIENT_LEVEL_ALWAYS;
}

void PrintMessage(int32_t level, const char *format, ...) {
  if (format == nullptr || MessageShown(level) == 0) return;
  Barrier();
  char text[CLIENT_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // After a formatting error the buffer's content can't be relied on, so an empty text is printed.
  if (written < 0) text[0] = '\0';
  if (moduleName[0] != '\0' && level == CLIENT_LEVEL_ERROR)
    fprintf(stderr, "\n%s: %s\n", moduleName, text);
  else if (moduleName[0] != '\0' && level == CLIENT_LEVEL_ALWAYS)
    fprintf(stderr, "%s: %s\n", moduleName, text);
  else
    fputs(text, stderr);
}

void ReportAPIError(uint32_t code, const char *callName, uint32_t line,
                    const ClientContext *ctx) {
  Barrier();
  char text[CLIENT_ERROR_TEXT_SIZE] = {};
  QZKRConvertError(ctx != nullptr ? ctx->connection : 0, code, text, sizeof(text));
  if (callName == nullptr) callName = "";
  // Debug level 0 takes the short form here, although MessageShown treats it as showing
  // everything.
  if (toolkitDebugLevel > 4) {
    if (line != 0)
      fprintf(stderr, "\n\n%s:  (line = %u)\n   \"%s\"\n\n", callName, line, text);
    else
      fprintf(stderr, "\n\n%s:\n   \"%s\"\n\n", callName, text);
  } else if (text[0] != '\0') {
    fprintf(stderr, "\n%s: %s\n", moduleName, text);
  }
}

}  // extern "C"
