/*
 * restore_options.h: what the engine asks of a restore before and beside
 * the streams (restore options, the restore selection lists and the
 * exclusion question), and the restore of the rights a stream carries
 * (trustees, volume restrictions) with the name-to-identity look-up and
 * the tree-to-tree name mapping those share with the characteristics.
 *
 * Conventions:
 *  1. Results are 0 or a VORNError / UtilityError code unless said.
 *  2. Names of the stream (TRUSTEE_NAME, VOLUME_RSTRCTNS_NAME) are 2-byte
 *     UTF-16 strings, little-endian, given with their size in bytes; no
 *     terminating unit is needed.
 *  3. Strings handed out come from the agent's allocator (MemAlloc); the
 *     caller frees them with MemFree.
 *  4. Selection-list names keep the width of their name space (bytes, or
 *     4-byte characters for the wide family 512 to 767).
 *
 * State owned here, in the connection's restore job (JobRecord):
 *  - selectionLists[8] (indices SEL_LIST_* of selection_list.h), the
 *    restore selection lists. SetRestoreOptions builds a new set aside and
 *    swaps it in whole, under the job mutex, only when every entry was
 *    accepted; a refused list leaves the lists in force as they were.
 *  - restoreOptionsSet: 1 once SetRestoreOptions was given a list; the
 *    lists are consulted only then.
 *  - restoreCheckCRC: the engine's check-CRC flag (16-bit, sign-extended),
 *    which the data-stream decoder reads.
 *
 * Thread-safety: the lists and both words are written and read under the
 * job mutex (readers: IsDataSetExcluded on the engine's threads,
 * ExcludedByRestoreSelectionList inside the restore step). No other lock
 * is taken while it is held, except a data set's lock after it (the lock
 * order of the restore path). The rights decoders run inside the restore
 * step, like every section decoder, on the section the step has framed
 * (sectionStart to sectionEnd of the data set).
 */
#ifndef VORN_INCLUDE_RESTORE_OPTIONS_H_
#define VORN_INCLUDE_RESTORE_OPTIONS_H_

#include <stddef.h>
#include <stdint.h>

#include "backup_job.h"
#include "krvut_names.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

/* Kinds judged by ExcludedByRestoreSelectionList. */
#define RESTORE_SEL_KIND_FILE 1
#define RESTORE_SEL_KIND_DIRECTORY 2
#define RESTORE_SEL_KIND_VOLUME 3
#define RESTORE_SEL_KIND_SERVER_SPECIFIC 6

/* Restore-mode bits the rights decoders honour (restoreMode). */
#define RESTORE_MODE_NO_DIRECTORY_TRUSTEES 0x400u
#define RESTORE_MODE_NO_FILE_TRUSTEES 0x800u
#define RESTORE_MODE_NO_VOLUME_RESTRICTIONS 0x1000u

/* Sizes of the identities the look-up fills. */
#define RESTORE_OBJECT_ID_SIZE 16u
#define RESTORE_AD_RECORD_SIZE 68u
/* The tree-to-tree hook writes at most this many bytes. */
#define RESTORE_TREE_MAP_OUTPUT_SIZE 512u

/* ---- operations 5 and 17 (their frames: the agent library) ---- */
/* Slot 5. The check-CRC and don't-check values are 16-bit; the second is
 * only written to the debug log. */
uint32_t SetRestoreOptions(uint32_t connection, uint32_t checkCRC,
                           uint32_t dontCheckSelectionList, void *selectionList);
/* Slot 17: 0 when the data set would be restored,
 * VORN_ERR_DATA_SET_EXCLUDED when it would not, or an error. */
uint32_t IsDataSetExcluded(uint32_t connection, uint32_t isParent, void *nameList);

/* Their work, between entering and leaving the connection. Without a
 * selection list SetRestoreOptions changes nothing and answers 0. */
uint32_t RESTORE_SetRestoreOptions(struct Connection *connection, uint16_t checkCRC,
                                   uint16_t dontCheckSelectionList, const void *selectionList);
uint32_t RESTORE_IsDataSetExcluded(struct Connection *connection, uint16_t isParent,
                                   const void *nameList);

/* ---- the restore step's questions ---- */
/* 0 (restore it) or VORN_ERR_DATA_SET_EXCLUDED, which also sets
 * RESTORE_NAME_EXCLUDED in the data set's nameFlags. Kind 1 file, 2 or 3
 * directory or volume, 6 server-specific (always excluded); any other kind
 * answers 0. A data set whose parent is excluded is excluded; names that
 * cannot be had exclude too. Takes the job mutex, then the data set's lock
 * to set the flag. Answers 0 while no list was set. */
uint32_t ExcludedByRestoreSelectionList(DataSetRecord *dataSet, int32_t kind);

/* The data set's path in a name space (byte or UTF-8 type, or -2 for 0) as
 * a new terminated byte string in *path (NULL on failure). byteList and
 * wideList are its decoded full-path lists (either may be NULL);
 * fsVersion is its table's version word. VORN_ERR_INVALID_PATH without
 * lists or without an entry; VORN_ERR_INVALID_NAME_SPACE for other types. */
uint32_t GetSidfIncludeExcluedPath(const QZKRList *byteList, const QZKRList *wideList,
                                   uint32_t fsVersion, char **path, int32_t nameSpace);
/* The parts the file rules compare, as new byte strings: the data set's own
 * name and the path of the directory it lies in (ending with the name
 * space's separator). Both NULL on failure. */
uint32_t BuildRestoreIncludeExcludeNameList(DataSetRecord *dataSet, char **ownName,
                                            char **directoryPath, int32_t nameSpace);
/* The first entry of that name space, or NULL. */
const QZKRListEntry *GetNameFromNameSpaceList(const QZKRList *list, int32_t nameSpace);

/* ---- trustees and volume restrictions (section kinds 8 and 9) ---- */
/* The TRUSTEE_HEADER section framed in the data set: each name/rights
 * pair becomes one trustee of the target (AddTrustee of its table, one
 * call per trustee, or one for all with --trusteeOptimization). Trustees
 * that cannot be restored are logged and skipped. 0; a field-reader code;
 * VORN_ERR_INVALID_DATA for a section that is not one; VORN_ERR_OUT_OF_MEMORY.
 * VORN_ERR_ACCESS_DENIED (nothing changed) when the restoring user is not
 * root: trustees are rights over the volume the daemon changes as root. */
uint32_t SIDF_DecodeTrustees(DataSetRecord *dataSet);
/* The VOLUME_RESTRICTIONS section: each user's quota set on the volume of
 * a DRAV volume root. Logged and 0 on Linux file systems and on data sets
 * that are not a volume. VORN_ERR_ACCESS_DENIED (nothing set) for a
 * restoring user who is not root. */
uint32_t SIDF_DecodeVolumeRestrictions(DataSetRecord *dataSet);

/* The identity of a name on the data set's file system: with adFlag 1 the
 * 68-byte AD record (ConvertNameToADID), else the 16-byte object id
 * (ConvertNameToID) of the name as the tree-to-tree mapping gives it, or
 * as backed up. *found becomes 1 on success. VORN_ERR_OBJECT_ID_MISMATCH
 * when the connection asks for tree-to-tree migration and the mapping has
 * no name; the table's code otherwise. objectId and adRecord may each be
 * NULL when that kind is not asked for. */
uint32_t GetTrusteeObjectIDFromFid(DataSetRecord *dataSet, const uint16_t *name,
                                   uint32_t nameBytes, uint32_t *found, uint8_t *objectId,
                                   uint8_t *adRecord, uint16_t adFlag);
/* The same without the AD choice. */
uint32_t GetObjectIDFromFid(DataSetRecord *dataSet, const uint16_t *name, uint32_t nameBytes,
                            uint32_t *found, uint8_t *objectId);
/* The name the tree-to-tree hook maps it to, as a new 2-byte string with a
 * terminating unit (*size: its bytes, terminator included), or NULL (and
 * *size untouched) while no mapping is active or it fails. */
uint16_t *GetNewFDNTreetoTreeMigration(const uint16_t *name, uint32_t nameBytes,
                                       uint32_t *size);
/* The resource id of the volume a path lies on (byte or wide path by its
 * name type). VORN_ERR_INVALID_NAME_SPACE, VORN_ERR_INVALID_PATH,
 * VORN_ERR_RESOURCE_NOT_FOUND. */
uint32_t RESTORE_GetResourceIdOfPath(const void *path, int32_t nameType, uint32_t *resourceId);

/* The DRAV layer's quota call, behind one small table so that a test can
 * record what the decoder asks: AddUserSpaceRestriction unless a test
 * installed its own (NULL puts the layer's call back; an installed table
 * must outlive its use). A null entry answers VORN_ERR_NOT_SUPPORTED for
 * each user's quota, said once in the debug log. */
struct RestoreOptionCalls {
  uint32_t (*addUserSpaceRestriction)(uint32_t resourceId, const uint16_t *userName,
                                      uint64_t limit, uint32_t adFlag);
};
typedef struct RestoreOptionCalls RestoreOptionCalls;
void RESTORE_InstallOptionCalls(const RestoreOptionCalls *calls);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_RESTORE_OPTIONS_H_ */
