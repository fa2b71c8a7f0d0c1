// krvls_flow.h: the steps of a krvls run: the command line and its checks,
// the connection and the changed-file scan, the file-event list of the
// DRAV volume with its epochs, and the state file.
//
// Results follow the program's exit statuses: 0 success, a message number
// or a code otherwise. Single-threaded.

#ifndef TOOLS_KRVLS_KRVLS_FLOW_H_
#define TOOLS_KRVLS_KRVLS_FLOW_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "client_context.h"

// Exit status of a run stopped by Ctrl-C or SIGTERM.
#define KRVLS_STATUS_INTERRUPTED 130

// ---- Command line -------------------------------------------------------
int32_t SetUpKrvlsCommandLine(int32_t argc, char **argv, ClientContext *ctx);
// The --path handler's work: the first "dravvol" mount whose directory is
// the path or ends at a separator in it, the longest such mount winning.
// false (message 60) when none holds the path or the volume name is not a
// plain name.
bool FindDravVolume(const char *path);
int32_t CheckKrvlsSwitches(void);

// ---- Connection and scan ------------------------------------------------
int32_t ConnectKrvlsContext(ClientContext *ctx);
int32_t OpenKrvlsOutputFiles(void);
uint32_t ScanChangedFiles(ClientContext *ctx);
// The name as the lists write it: between double quotes, with '"', '\\'
// and control characters escaped ("\\\"", "\\\\", "\\ooo").
std::string QuoteListedName(const char *name, size_t length);
void FreeKrvlsState(ClientContext *ctx);

// ---- File-event list ----------------------------------------------------
// Sends one request to the volume's file-event list; *reply holds the
// whole reply. 0 or the reply's result; -1 when the file cannot be opened,
// 57 when nothing came back, 58 when the reply has no result.
int32_t SendEflRequest(const char *volume, const std::string &request, std::string *reply);
int32_t ListEpochs(const char *volume, std::vector<std::string> *epochs);
int32_t StartEventEpoch(const char *volume, std::string *epoch);
int32_t StopEventEpoch(const char *volume, const char *epoch);
int32_t RemoveEventEpoch(const char *volume, const char *epoch);
int32_t InitializeEpoch(void);
int32_t ShowEpochs(void);
int32_t ListDeletedFiles(void);

// ---- State file ---------------------------------------------------------
// 0 or -1 (no file, a line without ':', an unknown key, a date that does
// not parse).
int32_t ReadStateFile(void);
// Writes the state file for `epoch` and the run's start time atomically
// (a temporary file in the same directory, flushed to disk, renamed over
// it), keeping the previous one as ".prev". 0 or -1.
int32_t UpdateConfFile(const char *epoch);
// "day-month-year [hour:minute[:second]]" to a packed date, or -1.
int64_t ParseStoredDate(const char *text);
// "%d-%m-%Y %H:%M:%S" of `when` in local time; false when it cannot be.
bool FormatTime(time_t when, char *buffer, size_t size);

// The answer to a y/n question on standard input: 'y' or 'n' (the end of
// input counts as 'n').
char AskYesNo(const char *question);

#endif  // TOOLS_KRVLS_KRVLS_FLOW_H_
