// cbackup_command_line.h: cbackup's command line as a whole: registration,
// parsing, the report of a failed parse and the check of the switch
// combination that runs before any connection.

#ifndef TOOLS_CBACKUP_CBACKUP_COMMAND_LINE_H_
#define TOOLS_CBACKUP_CBACKUP_COMMAND_LINE_H_

#include <stdint.h>

#include "client_context.h"

// Parses the command line into cbackupSettings, the toolkit settings and
// ctx (which the settings keep as their context). 0 when it was accepted
// or the help screen or the version was shown
// (cbackupSettings.options.helpShown); otherwise the failure is printed
// and the answer is a message number or the option library's code.
// Password values are overwritten in argv once parsed.
int32_t SetUpCommandLine(int32_t argc, char **argv, ClientContext *ctx);

// 1 when the switches go together (the user may be completed from the
// environment on the way); 0 after printing why not and the hint.
int32_t CheckSwitchCombination(void);

#endif  // TOOLS_CBACKUP_CBACKUP_COMMAND_LINE_H_
