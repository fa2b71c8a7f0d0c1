// cbackup_job.h: cbackup's job driver: the run of one action after the
// command line was accepted (list an archive, back up, append, list
// metadata, extract, or ask the agent's version), the connection to the
// agent, the names to back up, the selection list, the warnings file that
// receives the agent's logs after a run, and the end of the program.
//
// Single-threaded. The interrupt handler only records the signal; the
// engines stop at their next step and the main flow finishes the archive,
// so an archive cut by Ctrl-C still ends with its trailer.

#ifndef TOOLS_CBACKUP_CBACKUP_JOB_H_
#define TOOLS_CBACKUP_CBACKUP_JOB_H_

#include <signal.h>
#include <stdint.h>

#include "client_context.h"
#include "krvut_names.h"
#include "krvut_strings.h"

// Exit statuses of the run.
#define CBACKUP_EXIT_SUCCESS 0
#define CBACKUP_EXIT_FAILURE 1
// An interrupted run: 128 + SIGINT, as a shell reports it.
#define CBACKUP_EXIT_INTERRUPTED 130

// The password variables: the local agent's and a remote one's (-R).
#define CBACKUP_LOCAL_PASSWORD_VARIABLE "KRV_LOCAL_PASSWORD"
#define CBACKUP_REMOTE_PASSWORD_VARIABLE "KRV_REMOTE_PASSWORD"

// The agent's two logs, read as resources after a run.
#define CBACKUP_ERROR_LOG "Error Log"
#define CBACKUP_SKIPPED_DATA_SETS "Skipped Data Sets"

// What the job driver keeps beside the context for one run.
struct CbackupJobState {
  // The path-list cursor of GetNextBackupName: the entry handed out last;
  // restart 1 starts again at the head.
  const QZKRListEntry *nameCursor;
  uint16_t nameRestart;
  // The names of the target's resources, compared with each path (a path
  // equal to one is sent as a resource name); fetched on first use.
  QZKRList *resources;
  uint16_t resourcesFetched;
  uint16_t connectionLocal;     // the agent is this machine's
  char host[512];               // the host whose agent the run uses
  int32_t warningsFd;           // -1 when the warnings file is not open
  uint16_t warningsHeaderPending;
  uint16_t warningsWritten;     // the file got bytes in this run
  char warningsName[4096];
};

extern CbackupJobState cbackupJob;

// Set by OnInterruptSignal; read by the main flow and (through the
// toolkit's interrupt flag) by the engines.
extern volatile sig_atomic_t cbackupInterrupted;

// The whole run: the exit status.
int32_t RunJob(int32_t argc, char **argv);

// Finds the agent of the -R host (or this machine), connects to it, picks
// its target service and logs in as ctx->userName. 0, -1 when no agent was
// found, or the failing call's code; on failure nothing stays connected.
int32_t ConnectToAgent(ClientContext *ctx);

// Rebuilds ctx->selectionList from the archive (excluded from its own
// backup), the exclude lists and the extract directories. 0 or the
// toolkit's code.
uint32_t FillSelectionList(ClientContext *ctx);

// Builds the next name to back up into ctx->backupOptions->startNames from
// the path list, else the -T file, else standard input. 1 when a name was
// produced (*error may still be set: the name could not be used), 0 when
// the names are exhausted.
int32_t GetNextBackupName(ClientContext *ctx, QZKRList *paths, uint16_t nameSpaceType,
                          const QZKRString *volumeSeparator, const QZKRString *pathSeparator,
                          uint32_t *error);

// The warnings file "<archive>_backup.warn" or "..._restore.warn" (the
// archive name less everything after the first '.' of its base name), or
// "cbackup_backup.warn" / "cbackup_restore.warn" without an archive. 0 when
// open, 1 when it cannot be opened (message 43).
int32_t OpenWarningsFile(ClientContext *ctx);
void CloseWarningsFile(ClientContext *ctx);
// The name OpenWarningsFile uses, into out (size bytes).
void WarningsFileName(const ClientContext *ctx, char *out, size_t size);

// Copies one of the agent's logs (CBACKUP_ERROR_LOG, CBACKUP_SKIPPED_DATA_SETS)
// into the warnings file, which is created only when there is something to
// write. After the skipped data sets the file is closed and its CR LF line
// ends become LF.
void DumpAgentLogResource(ClientContext *ctx, const char *resourceName);

// Closes the connection, releases the command line's lists and frees the
// context.
void FreeProgramState(ClientContext *ctx);

// SIGINT: records the interrupt for the main flow.
void OnInterruptSignal(int signalNumber);

#endif  // TOOLS_CBACKUP_CBACKUP_JOB_H_
