// vorntest_command_line.h: vorntest's set-up before the first measurement:
// the command line, the choice of the agent, the histogram check, the
// screen and the login.

#ifndef TOOLS_VORNTEST_VORNTEST_COMMAND_LINE_H_
#define TOOLS_VORNTEST_VORNTEST_COMMAND_LINE_H_

#include <stdint.h>

#include "krvut_names.h"

// Reads the switches into vorntestSettings (the read size is 65,536 before
// any switch is read), blanks the -p value in argv, then chooses the agent
// (SelectAgentKind). false when the message domain could not be bound: the
// message is printed and the tool must end. Switch errors clear the go-on
// flag; help and the other texts set the exit flag.
bool SetUpCommandLine(int32_t argc, char **argv);

// The message for an option-library code, with the offending switch, on
// standard output; clears the go-on flag.
void ReportCmdLineError(int32_t code, const char *option);

// With the statistics log on, the histogram switches must give every
// bucket a width of at least one: a bucket count above 0, a maximum above
// the minimum and a difference that is a multiple of the count. Prints why
// not and clears go-on.
void CheckBucketSwitches(void);

// Lists the agents of the server ("<server>.*") and applies
// ChooseAgentKind; a failing list call leaves everything as it was.
void SelectAgentKind(void);

// Takes the first agent of the list that is a Talvex file system (a path
// then gets a final '\'), a Linux file system (where -v is refused) or a
// Talvex cluster file system (with -v, a path gets its own separator at the
// end) into vorntestSettings.agentName; other entries are passed over.
void ChooseAgentKind(const QZKRList *agents);

// Starts the screen and draws its frame, asks for a missing user name and
// password (the environment variable YUB_KRV_PASSWORD is tried first) and
// shows what will be backed up.
void SetUpScreenAndLogin(void);

// The command line, the histogram check, the screen and the login; the
// go-on flag (false: do not measure).
bool PrepareRun(int32_t argc, char **argv);

#endif  // TOOLS_VORNTEST_VORNTEST_COMMAND_LINE_H_
