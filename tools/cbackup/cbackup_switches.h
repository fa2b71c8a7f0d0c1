// cbackup_switches.h: cbackup's switch tables and its own switch handlers.
// The handlers follow the shared convention (shared_switches.h): they
// return null, never stop the parse, and record a failure in
// cbackupSettings.options (the last failure wins).

#ifndef TOOLS_CBACKUP_CBACKUP_SWITCHES_H_
#define TOOLS_CBACKUP_CBACKUP_SWITCHES_H_

#include <stdint.h>

#include "client_context.h"
#include "cmdline.h"

#define CBACKUP_BUILT_ROW_COUNT 50
#define CBACKUP_FIXED_ROW_COUNT 6

// The 50 rows registered first, built for this context (-f, -V, -U, -L
// and --progress-interval write into it), followed by the end row. The
// table stays valid until the next call.
const CmdLineSwitch *BuildCbackupSwitches(ClientContext *ctx);
// The fixed rows registered second, followed by the end row.
const CmdLineSwitch *CbackupFixedSwitches(void);

// Binds the shared handlers and the command-line reports to cbackup's
// state and message numbers.
void BindCbackupSharedSwitches(void);

// Records a failed switch whose message names text (a "%s" row).
void FailSwitchNaming(uint32_t message, const char *text);

// Rows that set their 16-bit flag (the row's value); SetActionFlag also
// counts an action (-c, -a, -x, -t).
char *SetSwitchFlag(CmdLineHandlerParams *params);
char *SetActionFlag(CmdLineHandlerParams *params);
char *SetListMetadataAction(CmdLineHandlerParams *params);   // -l, either form
char *SetKeepOldFiles(CmdLineHandlerParams *params);         // -k
char *SetTapeLength(CmdLineHandlerParams *params);           // -L
char *MarkLabelGiven(CmdLineHandlerParams *params);          // -V
char *MarkProgressIntervalGiven(CmdLineHandlerParams *params);
char *MarkDateGiven(CmdLineHandlerParams *params);           // the six date switches
char *CheckArchiveName(CmdLineHandlerParams *params);        // -f
char *HidePasswordValue(CmdLineHandlerParams *params);       // -P

char *CollectPathArguments(CmdLineHandlerParams *params);    // the catch-all
char *AddExtractDir(CmdLineHandlerParams *params);
char *AddExtractFile(CmdLineHandlerParams *params);
char *AddExtractObject(CmdLineHandlerParams *params);
char *ReadRenameOptions(CmdLineHandlerParams *params);       // -r
char *SetMoveToDirectory(CmdLineHandlerParams *params);      // -m
char *ReadCheckpointName(CmdLineHandlerParams *params);      // --checkpoint
char *CheckInputFile(CmdLineHandlerParams *params);          // -T
char *GetVersionMessage(CmdLineHandlerParams *params);       // --version

// Splits "old new" at the first blank that is followed by '/' or by a
// host:path text and appends the pair (name space 2) to the rename list;
// sets restore option given. 0 when split; otherwise message 104 (or 27)
// is recorded and the answer is non-zero.
int32_t ParseRenamePair(const char *text);

#endif  // TOOLS_CBACKUP_CBACKUP_SWITCHES_H_
