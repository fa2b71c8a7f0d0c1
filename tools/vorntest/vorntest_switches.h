// vorntest_switches.h: vorntest's two switch tables and their handlers.
// A handler returns null (or the text of an informational switch) and
// records what it found in vorntestSettings: a refused value clears the
// go-on flag after its message; help and the other texts set the exit flag.

#ifndef TOOLS_VORNTEST_VORNTEST_SWITCHES_H_
#define TOOLS_VORNTEST_VORNTEST_SWITCHES_H_

#include "cmdline.h"

// The rows of the help and text switches, registered first, then the rows
// of the measurement switches; each ends with the end row. Both point into
// vorntestSettings.
const CmdLineSwitch *VorntestTextSwitches(void);
const CmdLineSwitch *VorntestRunSwitches(void);

char *HandleStrayWords(CmdLineHandlerParams *params);  // "--*"
char *HandleHelp(CmdLineHandlerParams *params);        // -?, --help
char *GetVorntestDescription(CmdLineHandlerParams *params);
char *GetVorntestUsage(CmdLineHandlerParams *params);
char *GetVorntestVersion(CmdLineHandlerParams *params);
char *HandleServer(CmdLineHandlerParams *params);      // -s
char *HandleVolume(CmdLineHandlerParams *params);      // -v
char *HandleUser(CmdLineHandlerParams *params);        // -u
char *HandlePassword(CmdLineHandlerParams *params);    // -p
char *HandleLog(CmdLineHandlerParams *params);         // --log
char *HandleIterations(CmdLineHandlerParams *params);  // -i
char *HandleScanTypes(CmdLineHandlerParams *params);   // -c
char *HandleCluster(CmdLineHandlerParams *params);     // --cluster
char *HandleGrowth(CmdLineHandlerParams *params);      // -g
char *HandleAverage(CmdLineHandlerParams *params);     // --ave
char *HandleResultFile(CmdLineHandlerParams *params);  // -f, --outfile

#endif  // TOOLS_VORNTEST_VORNTEST_SWITCHES_H_
