/* client_backup.h: the backup engine of the client toolkit: one backup run
 * over a connected ClientContext into the archive writer (or, when the host
 * only lists metadata, into the metadata dump), its pre-scan for the
 * progress totals, the name lines it prints, the scan-information
 * extensions it reads and the progress figures.
 *
 * A run scans from the start name list of ctx->backupOptions, opens each
 * data set for backup, reads its stream in reads of CLIENT_DATA_BUFFER_SIZE
 * bytes (a shorter read is the data set's last) and closes it. It can start
 * after a checkpoint and, with a ReconnectPolicy, reconnect after a cluster
 * failover and continue the scan after the last data set it completed. The
 * host opens the archive session before the run and closes it after.
 *
 * Thread-safety: one run at a time per process (the progress figures and
 * the call table are process-wide). The alarm handlers only set the tick
 * flag, re-arm the alarm and write the file counts with write(2).
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_BACKUP_H_
#define CLIENTKIT_INCLUDE_CLIENT_BACKUP_H_

#include <stdint.h>

#include "client_context.h"
#include "krvut_strings.h"
#include "vorn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A name with more separators than a scan can follow. */
#define CLIENT_ERR_NAME_TOO_DEEP 0xFFFBFFFAu
/* Answers of QZKRTSScanDataSetContinue from a target without it. */
#define CLIENT_CONTINUE_NOT_OFFERED 0xFFFEFFFBu
#define CLIENT_CONTINUE_NOT_SUPPORTED VORN_ERR_NOT_SUPPORTED

/* Open modes of a backup. */
#define CLIENT_BACKUP_OPEN_MODE 0u
#define CLIENT_BACKUP_OPEN_MODE_METADATA 2u

/* Scan-information extensions. */
#define CLIENT_SCAN_EXTENSION_MODE 1u          /* mode, links, owner, group, ctime */
#define CLIENT_SCAN_EXTENSION_META_MODIFIED 5u /* metadata-change time, DOS */
#define CLIENT_SCAN_EXTENSION_MODE_WORDS 5u
/* Mode bit of a directory in the mode extension. */
#define CLIENT_MODE_DIRECTORY 0x4000u
/* Attribute bit of the system's modify flag. */
#define CLIENT_ATTRIBUTE_MODIFY_BIT 0x40000000u

/* Progress alarm interval when the host gives none, in seconds. */
#define CLIENT_PROGRESS_INTERVAL_DEFAULT 30u

/* Runs one backup. *ok becomes 1 when the run ended after scanning (also
 * when the scan could not begin, a reconnect failed or the metadata dump
 * failed: each is reported); it is left alone when the run failed (memory,
 * checkpoint problems, a failed record start, a failed resume after a
 * reconnect). Open and read failures of a data set are reported and the run
 * goes on with the next one. The run's files, directories, data sets, bytes
 * and seconds are added to the context's statistics when *ok is set. */
void PerformBackup(ClientContext *ctx, int32_t *ok);

/* The pre-scan of the progress figures: adds one file and the primary size
 * of every data set the run would scan (after the checkpoint, when one is
 * set) to toolkitSettings.filesTotal and bytesTotal. 0, or the failing
 * call's code. ctx->checkpointName is cleared (not freed) once it was used:
 * the caller keeps its pointer and puts it back for the run. */
uint32_t CountBackupTotals(ClientContext *ctx);

/* Begins a scan from the start names and steps on until a data set's first
 * name equals ctx->checkpointName: 0 with the scan open on that data set
 * (*sequence and ctx->scanInformation are its). VORN_ERR_NO_MORE_DATA_SETS
 * when the scan ended first, or the failing code; in both cases the scan
 * is ended. verbose prints what failed. */
uint32_t ScanToCheckpoint(ClientContext *ctx, uint32_t *sequence, int32_t verbose);

/* Prints the name line of a data set: to standard output in list mode,
 * else at level 3. *parentName is the remembered parent name: for a parent
 * it is replaced by a copy of this name (the caller frees it in the end);
 * children are printed under it unless their names are full paths. 0, or
 * 27 (message 27) when the name cannot be copied. */
uint32_t PrintDataSetName(int32_t isParent, char **parentName, ClientContext *ctx,
                          int32_t isBackup, const void *nameList);

/* The five words of the mode extension, or the metadata-modified time of
 * the scan information: 0, or -1 when it carries none. */
int32_t GetScanInfoModeExtension(const ScanInformation *scanInformation,
                                 uint32_t out[CLIENT_SCAN_EXTENSION_MODE_WORDS]);
int32_t GetScanInfoMetaModifiedTime(const ScanInformation *scanInformation, uint32_t *out);
/* The primary data-stream size with its high word. */
uint64_t GetScanInfoPrimarySize(const ScanInformation *scanInformation);

/* "\nProcessed %lluMB of %lluMB" of the bytes done and total. */
void PrintProgress(void);
/* SIGALRM handlers: the backup's sets the tick flag that makes the engine
 * print at its next read; the metadata listing's prints the file counts.
 * Both re-arm the alarm with toolkitSettings.progressInterval. */
void ProgressAlarmHandler(int signal);
void FileCountAlarmHandler(int signal);

/* The target-service calls of a run. The engine reaches the target only
 * through this table, so a host or a test can serve the calls itself; the
 * default table holds the transport's calls and ReconnectAfterFailover. */
typedef struct BackupTargetCalls {
  uint32_t (*scanBegin)(uint32_t connection, const void *resourceNames,
                        const struct ScanControl *scanControl, const void *selectionList,
                        uint32_t *sequence, struct ScanInformation **scanInformation,
                        void **dataSetNames);
  uint32_t (*scanContinue)(uint32_t connection, const void *resourceNames,
                           const struct ScanControl *scanControl, const void *selectionList,
                           const void *cursorNames, uint32_t *sequence,
                           struct ScanInformation **scanInformation, void **dataSetNames);
  uint32_t (*scanNext)(uint32_t connection, uint32_t *sequence,
                       struct ScanInformation **scanInformation, void **dataSetNames);
  uint32_t (*scanEnd)(uint32_t connection, uint32_t *sequence,
                      struct ScanInformation **scanInformation, void **dataSetNames);
  uint32_t (*openForBackup)(uint32_t connection, uint32_t sequence, uint32_t openMode,
                            uint32_t *handle);
  uint32_t (*read)(uint32_t connection, uint32_t handle, uint32_t bytesRequested,
                   uint32_t *bytesRead, void *buffer);
  uint32_t (*close)(uint32_t connection, uint32_t handle);
  uint32_t (*getNameSpaceTypeInfo)(uint32_t connection, uint32_t nameSpace,
                                   uint16_t *reverseOrder, QZKRString **volumeSeparator,
                                   QZKRString **pathSeparator);
  uint32_t (*separateName)(uint32_t connection, uint32_t nameSpace, const char *name,
                           void **parent, void **child);
  int32_t (*reconnect)(ClientContext *ctx);
  /* A close sent ahead of the next call, and its result taken after that
   * call returned (0 or the code the close answered at once; then the
   * close's own result). Both null: the engine closes with `close`. */
  uint32_t (*closeLater)(uint32_t connection, uint32_t handle);
  uint32_t (*closeResult)(uint32_t connection);
} BackupTargetCalls;

/* Installs a call table (copied; every member must be set but the pair
 * closeLater and closeResult, which may both be null); null restores the
 * default. */
void SetBackupTargetCalls(const BackupTargetCalls *calls);
const BackupTargetCalls *GetBackupTargetCalls(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_BACKUP_H_ */
