// cmdline_reports.h: what cbackup and krvls print for a command line the
// option library refused, and the help-screen texts both give the library.
//
// Each program binds its own message numbers, lookup and printer once,
// before it parses (BindCmdLineReports). The help-text handlers record a
// failed allocation through the shared switch state (FailSwitch of
// shared_switches.h), which the program binds as well.
//
// Thread-safety: bound and used on the main thread while the command line
// is parsed.

#ifndef TOOLS_CBACKUP_CMDLINE_REPORTS_H_
#define TOOLS_CBACKUP_CMDLINE_REPORTS_H_

#include <stdint.h>

#include "cmdline.h"

// Prints a formatted message at a level: 1 errors, 7 always shown.
typedef void (*CmdLineReportPrinter)(int32_t level, const char *format, ...);

struct CmdLineReportBinding {
  CmdLineGetMessageText lookup;   // the program's message lookup
  CmdLineReportPrinter print;
  uint32_t msgRunTimeAtStartUp;   // code -16
  uint32_t msgStartUpAtRunTime;   // -15
  uint32_t msgNoValueAllowed;     // -14, then the hint
  uint32_t msgInvalidOption;      // -13, then the hint
  uint32_t msgValueRequired;      // -12, then the hint
  uint32_t msgOutOfRange;         // -11
  uint32_t msgOtherError;         // any other non-zero code
  uint32_t msgTryHelp;            // the hint, printed at level 7
  uint32_t msgDescription;
  uint32_t msgUsage;
  uint32_t msgExample;
  uint32_t msgNoMemory;
};

// Copies the binding; null clears it (the calls below then print nothing
// and the help texts are absent).
void BindCmdLineReports(const CmdLineReportBinding *binding);

// Prints the message for an option library result code with the offending
// switch as its argument; 0 prints nothing.
void ReportCmdLineError(int32_t code, const char *optionText);

// Help-screen handlers: a new copy of the description, usage or example
// message, or null after recording the memory message.
char *GetDescriptionMessage(CmdLineHandlerParams *params);
char *GetUsageMessage(CmdLineHandlerParams *params);
char *GetExampleMessage(CmdLineHandlerParams *params);

#endif  // TOOLS_CBACKUP_CMDLINE_REPORTS_H_
