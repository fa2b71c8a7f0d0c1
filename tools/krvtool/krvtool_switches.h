// krvtool_switches.h: krvtool's switch tables and its own switch handlers.
// The handlers follow the shared convention (shared_switches.h): they
// return null and record a failure in krvtoolSettings.options.

#ifndef TOOLS_KRVTOOL_KRVTOOL_SWITCHES_H_
#define TOOLS_KRVTOOL_KRVTOOL_SWITCHES_H_

#include <stdint.h>

#include "client_context.h"
#include "cmdline.h"

#define KRVTOOL_BUILT_ROW_COUNT 27
#define KRVTOOL_FIXED_ROW_COUNT 5

// The 27 rows registered first, built for this source context (-R writes
// straight into its agent name), followed by the end row. The table stays
// valid until the next call.
const CmdLineSwitch *BuildKrvtoolSwitches(ClientContext *source);
// The fixed rows registered second, followed by the end row.
const CmdLineSwitch *KrvtoolFixedSwitches(void);

// Binds the shared handlers to krvtool's state and message numbers.
void BindKrvtoolSharedSwitches(void);

char *AddListPaths(CmdLineHandlerParams *params);        // --listfiles
char *AddDiffPairs(CmdLineHandlerParams *params);        // --finddiff
char *SetSourceUser(CmdLineHandlerParams *params);       // -U
char *SetDestinationUser(CmdLineHandlerParams *params);  // --destuser
char *OpenOutputFile(CmdLineHandlerParams *params);      // -o
char *OpenMetaOutputFile(CmdLineHandlerParams *params);  // --metaoutput-file
char *MarkDateGiven(CmdLineHandlerParams *params);       // the seven date switches
char *AddListExtensions(CmdLineHandlerParams *params);   // --list-extensions
char *GetKrvtoolDescription(CmdLineHandlerParams *params);
char *GetKrvtoolUsage(CmdLineHandlerParams *params);
char *GetKrvtoolExample(CmdLineHandlerParams *params);

// Splits "source destination" at the first blank that is followed by '/'
// or by a host:path text and appends the two sides to the source and
// destination path lists. 0 when split; otherwise the pair is refused
// (message 52, or 16 when memory ran out) and the answer is non-zero.
int32_t SplitDiffPair(const char *text);

#endif  // TOOLS_KRVTOOL_KRVTOOL_SWITCHES_H_
