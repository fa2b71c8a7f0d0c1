// krvtool_flow.h: krvtool's run after its command line: connecting the
// source (and for --finddiff the destination) context, the listing of
// paths, cluster volumes and resource extensions, and the difference finder.
//
// Everything runs on the main thread. The two signal flags are the only
// state a signal handler touches; the loops test them between calls, so an
// interrupted run still ends its scans, frees its contexts and exits with
// KRVTOOL_STATUS_INTERRUPTED.

#ifndef TOOLS_KRVTOOL_KRVTOOL_FLOW_H_
#define TOOLS_KRVTOOL_KRVTOOL_FLOW_H_

#include <signal.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "client_context.h"
#include "krvut_names.h"
#include "krvut_strings.h"

// Scan codes the flow branches on.
#define KRVTOOL_SCAN_END 0xFFFDFFD1u            // no further data set
#define KRVTOOL_NOT_FOUND 0xFFFDFFF2u           // lookup: no such data set
#define KRVTOOL_NOT_FOUND_PATH 0xFFFDFFDCu      // lookup: no such path
#define KRVTOOL_INVALID_RESOURCE 0xFFFDFFC5u
#define KRVTOOL_SEQUENCE_PRESET 0xFF00FF00u
#define KRVTOOL_NOT_OFFERED 0xFFFEFFFBu         // an operation the daemon lacks
#define KRVTOOL_CONFIGURE_CACHING 0x10003u

// Scan-control bits krvtool sets.
#define KRVTOOL_SCAN_NO_SUBDIRECTORIES 0x1u
#define KRVTOOL_SCAN_NO_TRUSTEES 0x40u
#define KRVTOOL_SCAN_NO_QUOTAS 0x80u
#define KRVTOOL_SCAN_NO_DATA 0x1000u
#define KRVTOOL_SCAN_DATES_OR 0x800000u

// Exit statuses of the flow besides message numbers and agent codes.
#define KRVTOOL_STATUS_CHECKS_FAILED (-1)     // the process status is 255
#define KRVTOOL_STATUS_INTERRUPTED 130        // SIGINT, as a shell reports it
#define KRVTOOL_STATUS_CONNECT 24
#define KRVTOOL_STATUS_RESOLVE 32
#define KRVTOOL_STATUS_NO_UTF8_DESTINATION 48

// The run: the exit status (krvtool_run.cc).
int32_t RunKrvtool(int32_t argc, char **argv);

// Set by the handlers; read by the loops.
extern volatile sig_atomic_t krvtoolInterrupted;
extern volatile sig_atomic_t krvtoolProgressWanted;

// Installs the SIGINT and SIGALRM handlers (a second SIGINT ends the
// process at once) and arms the progress alarm.
void InstallKrvtoolSignals(void);
void ArmKrvtoolProgressAlarm(void);

// Separators and name-space type of one side (QZKRTSGetNameSpaceTypeInfo).
struct KrvtoolNameSpaceInfo {
  uint16_t reverseOrder = 0;
  QZKRString *volumeSeparator = nullptr;
  QZKRString *pathSeparator = nullptr;
  const char *Volume() const { return volumeSeparator != nullptr ? volumeSeparator->text : ""; }
  const char *Path() const { return pathSeparator != nullptr ? pathSeparator->text : "/"; }
};
// Asks for ctx->nameSpace's separators (an earlier answer is freed). 0 or
// the call's code, reported.
uint32_t GetKrvtoolNameSpaceInfo(ClientContext *ctx, KrvtoolNameSpaceInfo *info);
void FreeKrvtoolNameSpaceInfo(KrvtoolNameSpaceInfo *info);

// Where a path list stands (the host-only cursor of a context).
struct KrvtoolPathCursor {
  const QZKRListEntry *next = nullptr;
  int restart = 1;
};

// The process-wide state of a run beside krvtoolSettings.
struct KrvtoolRun {
  KrvtoolNameSpaceInfo source;
  KrvtoolNameSpaceInfo destination;
  KrvtoolPathCursor sourceCursor;
  KrvtoolPathCursor destinationCursor;
  // The current path of each side as the user gave it (UTF-8).
  std::string sourcePath;
  std::string destinationPath;
  // The last name printed or passed, in the scan's own name space and form,
  // so that a scan can continue after it following a failover.
  std::string lastName;
};
extern KrvtoolRun krvtoolRun;

// --- connection (krvtool_connect.cc) ---
int32_t ConnectKrvtoolContext(ClientContext *ctx, bool isSource, const char *password);
// Switches the agent's caching off; the call's code.
uint32_t DisableKrvtoolCaching(ClientContext *ctx);

// --- paths and listing (krvtool_list_files.cc) ---
uint32_t FillExcludeSelectionList(ClientContext *ctx);
// 1 with the next path's name list in ctx->backupOptions->startNames and
// *path set to the path, 0 when the list is done; *error holds a failure.
int GetNextListPath(ClientContext *ctx, const QZKRList *paths, KrvtoolPathCursor *cursor,
                    const KrvtoolNameSpaceInfo &info, std::string *path, uint32_t *error);
uint32_t ListFiles(ClientContext *ctx);

// The name of the current data set in ctx->nameSpace as UTF-8 (into *utf8)
// and in the scan's own form (into *raw). 0, or the message/code printed.
uint32_t CurrentDataSetName(ClientContext *ctx, const void *names, std::string *utf8,
                            std::string *raw);
// After a failover code from a scan call: ends the scan, reconnects and
// continues after krvtoolRun.lastName. 0 with the scan running again, or
// the code that ended it (already printed).
uint32_t ResumeScanAfterFailover(ClientContext *ctx, KrvtoolNameSpaceInfo *info,
                                 uint32_t *sequence, ScanInformation **scanInfo, void **names);

// --- resources (krvtool_resources.cc) ---
// The target calls the resource listings make; tests put in their own.
struct KrvtoolResourceCalls {
  uint32_t (*ListTSResources)(uint32_t connection, QZKRList **list);
  uint32_t (*FreeNameList)(QZKRList *list);
  uint32_t (*ScanTargetServiceResource)(uint32_t connection, uint32_t *sequence, char *name);
  uint32_t (*GetTargetResourceInfoEx)(uint32_t connection, const char *resource,
                                      uint32_t *length, void *buffer);
};
extern const KrvtoolResourceCalls *krvtoolResourceCalls;
uint32_t ListClusterVolumes(ClientContext *ctx);
// 0, or the code of the failure it printed (a run that lists nothing fails).
uint32_t ListExtensions(ClientContext *ctx);

// --- differences (krvtool_find_diff.cc, krvtool_find_deleted.cc) ---
uint32_t FindDifferences(ClientContext *source, ClientContext *destination);
uint32_t FindDeletedPaths(ClientContext *source, ClientContext *destination);

// --- output (krvtool_output.cc) ---
// The output of listings: the -o file or standard output.
FILE *KrvtoolListOutput(void);
// Writes `name` escaped (see AppendEscapedName) after `prefix`, and a line
// feed. False when the write failed.
bool WriteKrvtoolName(FILE *out, const char *prefix, const char *name, size_t length);
// Appends name[0..length-1] to *out in the one form every list uses: a
// backslash becomes "\\", each byte below 0x20 and 0x7F becomes '\' and
// three octal digits ("\012" for a line feed); every other byte is kept.
void AppendEscapedName(std::string *out, const char *name, size_t length);
// The first failure of the run's writes to a list (errno), 0 when none.
int KrvtoolOutputError(void);
bool FlushKrvtoolOutputs(void);

#endif  // TOOLS_KRVTOOL_KRVTOOL_FLOW_H_
