// krvtool_command_line.h: krvtool's command line as a whole: registration,
// parsing, the report of a failed parse and the checks of the switch
// combination that run before any connection.

#ifndef TOOLS_KRVTOOL_KRVTOOL_COMMAND_LINE_H_
#define TOOLS_KRVTOOL_KRVTOOL_COMMAND_LINE_H_

#include <stdint.h>

#include "client_context.h"

// Parses the command line into krvtoolSettings and the source context.
// 0 when it was accepted or the help screen was shown
// (krvtoolSettings.options.helpShown); otherwise the failure is printed
// and the answer is a message number or the option library's code.
int32_t SetUpKrvtoolCommandLine(int32_t argc, char **argv, ClientContext *source);

// Prints the message for an option-library result code and the offending
// switch.
void ReportKrvtoolCmdLineError(int32_t code, const char *optionText);

// True when the switches go together; it also parses the date switches
// and completes the user names from the environment. False after printing
// why not.
bool CheckKrvtoolSwitches(void);

#endif  // TOOLS_KRVTOOL_KRVTOOL_COMMAND_LINE_H_
