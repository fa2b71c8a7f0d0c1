/* client_restore.h: the restore engine of the client toolkit and the
 * archive listing.
 *
 * PerformRestore reads the data sets of an archive session the host opened
 * with StartRestoreSession and writes each selected one back through the
 * target service: parents open without a parent handle, children with the
 * handle of the parent open at the time, each record's data goes to the
 * write call, and every data set is closed before the next one opens. The
 * extract lists of toolkitSettings, the rename pairs of ctx->restoreOptions
 * and the restore switches of toolkitSettings apply. ListArchive prints an
 * archive's session label and the names of its data sets.
 *
 * Thread-safety: one run at a time per process (the call table and the
 * toolkit settings are process-wide).
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_RESTORE_H_
#define CLIENTKIT_INCLUDE_CLIENT_RESTORE_H_

#include <stdint.h>

#include "client_context.h"
#include "krvut_strings.h"
#include "vorn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answers of the target's write call that are not failures of the run:
 * VORN_ERR_VALID_PARENT_HANDLE, _DATA_SET_EXCLUDED, _DATA_SET_NAME_IN_USE and
 * _TARGET_IS_NEWER; VORN_ERR_OUT_OF_DISK_SPACE ends the run. */

/* Open-mode words of a restore. */
#define CLIENT_RESTORE_MODE_OVERWRITE 0x1u
#define CLIENT_RESTORE_MODE_KEEP 0x2u
#define CLIENT_RESTORE_MODE_IF_NEWER 0x4u
#define CLIENT_RESTORE_MODE_NO_FILE_DATA 0x100u
#define CLIENT_RESTORE_MODE_NO_TRUSTEES 0xC00u
#define CLIENT_RESTORE_MODE_NO_USER_QUOTAS 0x1000u
#define CLIENT_RESTORE_MODE_NO_DIRECTORY_QUOTAS 0x2000u
#define CLIENT_RESTORE_MODE_DEMIGRATE 0x4000u
#define CLIENT_RESTORE_MODE_DELETE_TRUSTEES 0x8000u
#define CLIENT_RESTORE_MODE_DELETE_ON_ERROR 0x1000000u

/* Longest parent path an extract-file entry or a selection name keeps. */
#define CLIENT_SELECTION_PATH_SIZE 1024u

/* Runs one restore of the open archive session and closes the archive.
 * Answers the last result code (0, a target code, or the reader's code when
 * the archive ended damaged). *ok is 1, or 0 when not even the first
 * transfer buffer could be read. When *ok is 1 the context's data-set
 * count, total bytes and elapsed seconds are this run's. Open and write
 * failures of a data set are reported and the run goes on; a full target
 * ends it. */
uint32_t PerformRestore(ClientContext *ctx, int32_t *ok);

/* Opens ctx->archiveName, prints its session label ("Session Name: ...")
 * and the name line of every data set in it, and closes it. 0, or the code
 * of what failed (1 for a file that is no archive, 27, 69, the reader's). */
uint32_t ListArchive(ClientContext *ctx);

/* The new name list of a data set after the first rename pair whose old
 * name is its name or a whole leading part of it (ending at a separator).
 * *newName is null when no pair matches. 0, or a code (messages 39, 40,
 * 41 or 27 printed). */
uint32_t ApplyRename(ClientContext *ctx, const void *nameList, void **newName);

/* The name the extract-file list is matched against, UTF-8, in *out (the
 * caller frees it): the name itself for a parent or a plain child name,
 * the last element of a child's full path. 0 or 27. */
uint32_t GetSelectionName(int32_t isParent, const char *name, const ClientContext *ctx,
                          int32_t isUtf8, char **out);

/* Where the extract-file match of a run stands. Zero it before the run. */
typedef struct ExtractFileMatch {
  char matchedDirectory[CLIENT_SELECTION_PATH_SIZE];
  const void *start;          /* list entry of the directory's first match */
  int32_t directoryMatched;
  int32_t firstChildPending;  /* the next child is the directory's first */
} ExtractFileMatch;

/* Matches a data set's selection name against the extract-file list of
 * toolkitSettings: a parent is selected when an entry lies directly in it,
 * a child when an entry names it. Without a list, or for the children of a
 * directory that did not match, *selected is left alone. 0 or 27. */
uint32_t MatchExtractFileList(int32_t isParent, ExtractFileMatch *match, const ClientContext *ctx,
                              const char *selectionName, int32_t *selected);

/* *selected becomes 1 when an entry of the extract-object list equals the
 * data set's name exactly, else 0; left alone without a list. 0 or 27. */
uint32_t MatchExtractObjectList(const void *nameList, int32_t *selected);

/* The target-service calls of a restore, replaceable as the backup's. */
typedef struct RestoreTargetCalls {
  uint32_t (*setRestoreOptions)(uint32_t connection, uint32_t checkCRC,
                                uint32_t doNotCheckSelection, const void *selectionList);
  uint32_t (*openForRestore)(uint32_t connection, uint32_t parentHandle,
                             const void *dataSetNames, uint32_t openMode, uint32_t *handle);
  uint32_t (*write)(uint32_t connection, uint32_t handle, uint32_t bytes, const void *buffer);
  uint32_t (*close)(uint32_t connection, uint32_t handle);
  uint32_t (*getNameSpaceTypeInfo)(uint32_t connection, uint32_t nameSpace,
                                   uint16_t *reverseOrder, QZKRString **volumeSeparator,
                                   QZKRString **pathSeparator);
  /* Calls sent without waiting, their results taken in the order they were
   * sent (each answers 0 once on its way, or the call's code at once; then
   * nothing is owed). openLater writes *handle when its result is taken;
   * writeChained writes to the data set the last openLater opened and
   * answers KRV_ERR_SKIPPED, without reaching the target, when that open
   * failed. All four null: every call waits for its result. */
  uint32_t (*openLater)(uint32_t connection, uint32_t parentHandle, const void *dataSetNames,
                        uint32_t openMode, uint32_t *handle);
  uint32_t (*writeChained)(uint32_t connection, uint32_t bytes, const void *buffer);
  uint32_t (*closeLater)(uint32_t connection, uint32_t handle);
  uint32_t (*takeResult)(uint32_t connection);
  /* With these two as well (both null: each data set's results are taken
   * before the next data set's calls), the next data sets' calls go before
   * the last ones' results: closeChained closes the data set of the last
   * openLater (KRV_ERR_SKIPPED when that open failed); after
   * setStopCode(c, code) answered 0, no call sent without waiting is made
   * once a call answered that code (KRV_ERR_SKIPPED); non-zero: the target
   * cannot, and the engine takes each data set's results first. */
  uint32_t (*closeChained)(uint32_t connection);
  uint32_t (*setStopCode)(uint32_t connection, uint32_t code);
} RestoreTargetCalls;

/* Installs a call table (copied; every member must be set but the six
 * calls sent without waiting, which may be null as said above); null
 * restores the transport's calls. */
void SetRestoreTargetCalls(const RestoreTargetCalls *calls);
const RestoreTargetCalls *GetRestoreTargetCalls(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_RESTORE_H_ */
