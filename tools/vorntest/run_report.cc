// run_report.cc: the rolling log and the error log of a measurement run.

#include "vorntest_report.h"

#include <stdarg.h>
#include <stdio.h>

#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace {

// Two independent message channels: one formats a line for the screen log and stays silent in
// presentation mode, the other writes to a file held open between OpenErrorLog and CloseErrorLog.
FILE *g_errorLog = nullptr;

}  // namespace

void Report(const char *format, ...) {
  if (vorntestSettings.presentation) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written < 0) return;
  // Passed through "%s" so that a percent sign in the formatted text is not read as a conversion.
  RollingLog("%s", text);
}

void ErrorLog(const char *format, ...) {
  if (g_errorLog == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(g_errorLog, format, args);
  va_end(args);
  fflush(g_errorLog);
}

bool OpenErrorLog(void) {
  const char *name = vorntestSettings.errorLogName;
  // No log wanted, or one already open, counts as success.
  if (name[0] == '\0' || g_errorLog != nullptr) return true;
  g_errorLog = fopen(name, "wt");
  if (g_errorLog == nullptr) {
    RollingLog("Failed to open file %s", name);
    return false;
  }
  return true;
}

void CloseErrorLog(void) {
  if (g_errorLog != nullptr) fclose(g_errorLog);
  g_errorLog = nullptr;
}
