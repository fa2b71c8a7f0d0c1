/*
 * hard_link.h: the hard-link table of a connection and the link handling of
 * data sets.
 *
 * A file with several names is backed up with its data once and restored
 * as one file with several names; a symbolic link is backed up and restored
 * as a link. The connection keeps a HardLinkTable of the multi-link files it
 * has met: 1,543 buckets, bucket = file identity modulo 1,543, each a singly
 * linked list of HardLinkEntry, newest first. An entry matches only when
 * file identity, both halves of the volume identity and the origin agree.
 *
 * Origin: entries recorded by backup data sets and by restore data sets are
 * kept apart. A restore must never link a restored name to a file that a
 * backup of the same connection only saw (it would make the restored name a
 * link into the live tree and write the restored data through it), and the
 * paths of the two kinds differ in form (backup: wide; restore: the form of
 * the target's name space).
 *
 * The data set's link record is a RestoreLinkRecord (fs_handle.h), the form
 * in which the file-system layer's Create, SetReadyFileDirForRestore, Link
 * and CreateSoftLink read it.
 *
 * Thread-safety: the HL_ operations keep no lock of their own. Every access
 * to a connection's table outside its creation and deletion is made under
 * the connection's linkTableLock ("VORN link table Serializiation Lock");
 * the DSET_ operations take it themselves, and a look-up and the update or
 * insertion that depends on it are made under one holding of the lock.
 *
 * Ownership: tables, entries and their paths come from the counted
 * allocator (MemCalloc / MemFree). Paths handed out are new copies the
 * caller frees with MemFree. The paths of a link record belong to its data
 * set and are freed by DSET_FreeLinkRecord (called by DSET_Destroy).
 */
#ifndef VORN_INCLUDE_HARD_LINK_H_
#define VORN_INCLUDE_HARD_LINK_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "fs_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DataSetRecord;
struct zInfo;

#define HARD_LINK_BUCKETS 1543u
#define HARD_LINK_VOLUME_ID_SIZE 16u

/* Origin of an entry: the kind of the data set that recorded it. */
#define HL_ORIGIN_BACKUP 1u   /* = DSET_KIND_BACKUP */
#define HL_ORIGIN_RESTORE 2u  /* = DSET_KIND_RESTORE */

/* Link kinds of a link record. */
#define LINK_KIND_NONE 0u
#define LINK_KIND_HARD 1u
#define LINK_KIND_SYMBOLIC 2u
#define LINK_KIND_SYMBOLIC_MULTI 3u  /* a symbolic link whose file has several names */

/* Link flags: on backup only 0x1 (the data streams were dropped); on
 * restore RESTORE_LINK_HARD (0x1), RESTORE_LINK_SYMBOLIC (0x2),
 * RESTORE_LINK_STEP_4 (0x4, link created), RESTORE_LINK_STEP_8 (0x8, link
 * creation failed) of fs_handle.h. */
#define LINK_FLAG_STREAMS_DROPPED 0x1u

/* One multi-link file met on the connection. */
struct HardLinkEntry {
  uint64_t fileId;                            /*  0 the key, never 0 */
  uint8_t volumeId[HARD_LINK_VOLUME_ID_SIZE]; /*  8 the volume the file lies on */
  uint32_t linkCount;                         /* 24 names of the file, as last reported */
  uint32_t linksSeen;                         /* 28 names met so far (1 at insertion) */
  uint32_t date;                              /* 32 DOS date/time of the last update */
  uint16_t dataFlag;                          /* 36 1: that data set's data went into the backup */
  uint32_t nameWord;                          /* 40 name space of the recorded path */
  void *path;                                 /* 48 first name recorded (owned) */
  struct HardLinkEntry *next;                 /* 56 next entry of the bucket */
  uint32_t origin;                            /* 64 HL_ORIGIN_* */
};
typedef struct HardLinkEntry HardLinkEntry;

struct HardLinkTable {
  HardLinkEntry *buckets[HARD_LINK_BUCKETS];
};
typedef struct HardLinkTable HardLinkTable;

/* ---- the table ---- */

/* Allocates a zero-filled table into *holder; nothing is done when it
 * already holds one. 0; VORN_ERR_OUT_OF_MEMORY; VORN_ERR_INVALID_PARAMETER
 * without a holder. */
uint32_t HL_AllocTable(HardLinkTable **holder);
/* Frees the table (and any entry still in it) and clears the holder. A
 * missing holder or table is ignored. */
void HL_FreeTable(HardLinkTable **holder);
/* Frees every entry with its path; the buckets become empty. A missing
 * table is ignored. */
void HL_ClearTable(HardLinkTable *table);

/* Removes the matching entry and frees it with its path; with onlyIfUnseen
 * an entry whose links seen is not 0 stays. No match: nothing. */
void HL_RemoveLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                   uint32_t onlyIfUnseen, uint32_t origin);
/* Looks the file up. *found (may be NULL) becomes 0, or 1 on a match; then
 * *path (when path is not NULL) gets a new copy of the entry's path, the
 * old *path being freed first, and nameWord, date and dataFlag (each may be
 * NULL) the entry's values. 0 (also for identity 0 and no match);
 * VORN_ERR_OUT_OF_MEMORY when the path cannot be copied (*path and *found
 * are then unchanged and 0). */
uint32_t HL_CheckLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                      void **path, uint32_t *nameWord, uint16_t *found, uint32_t *date,
                      uint16_t *dataFlag, uint32_t origin);
/* One more name of a recorded file: links seen + 1, date, link count, and
 * the data flag when the given one is not 0; *linksSeen (may be NULL) gets
 * the new count. 0; VORN_ERR_INVALID_PARAMETER for identity 0;
 * VORN_ERR_INTERNAL when there is no such entry. */
uint32_t HL_UpdateLinkInfo(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                           uint32_t date, uint32_t linkCount, uint16_t dataFlag,
                           uint32_t *linksSeen, uint32_t origin);
/* Inserts a new entry at the head of its bucket with links seen 1 and a
 * copy of path: wide for HL_ORIGIN_BACKUP, for HL_ORIGIN_RESTORE wide or
 * bytes by nameWord (QZKRIsNameSpaceUnicode). No duplicate check: callers
 * look first. 0; VORN_ERR_INTERNAL for identity 0; VORN_ERR_INVALID_PARAMETER
 * for no table or path; VORN_ERR_OUT_OF_MEMORY (nothing inserted). */
uint32_t HL_AddLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                    const void *path, uint32_t date, uint32_t nameWord, uint32_t linkCount,
                    uint16_t dataFlag, uint32_t origin);

/* The volume identity of an entry information record: its 16 bytes at 32;
 * when those are all zero (records of the Linux layer, and its volume
 * information), the device number at 56 in the first 8 bytes. */
void HL_VolumeIdentityOf(const struct zInfo *info, uint8_t volumeId[HARD_LINK_VOLUME_ID_SIZE]);

/* ---- link records of data sets ---- */

/* Backup, after a successful open: fills the link record of a symbolic link
 * or a file with several names and drops the data streams of a name whose
 * data another name already carries. 0, or the failure (the record is then
 * cleared and its paths freed). */
uint32_t DSET_ManageLinkBackups(struct DataSetRecord *dataSet);
/* Close of a backup data set read to the end or a restore data set whose
 * trailer was decoded: records the name in the connection's table, or
 * counts it and removes the entry once every name was met. 0 or a failure
 * (callers only log it). */
uint32_t DSET_UpdateHardLink(struct DataSetRecord *dataSet);
/* Restore, when the characteristics arrive: decides whether the data set
 * becomes a hard link to a name restored earlier on this connection or a
 * symbolic link. It reads the record's restore half (name form, restore
 * flags) and changes its restore mode in place (bits 0x100 and 0x200).
 * Always 0; a failure is logged (message 210 or 211) and the data set is
 * restored as a plain file. */
uint32_t DSET_ManageLinkRestore(struct DataSetRecord *dataSet);
/* Restore: creates the link the record asks for. createFlags and attributes
 * are passed on to SetReadyFileDirForRestore. 0, or the failure of
 * SetReadyFileDirForRestore; a link that cannot be made is logged and the
 * data set's data is then restored normally. */
uint32_t DSET_CreateLink(struct DataSetRecord *dataSet, uint32_t createFlags, uint64_t attributes);
/* Frees the paths of the data set's link record and clears it. */
void DSET_FreeLinkRecord(struct DataSetRecord *dataSet);

/* The 64-bit identity shared by all names of the data set's file. 0 and
 * *fileId, or a failure. The file-system layer provides it; without one,
 * the identity is the object identity (24) of the data set's entry
 * information. */
uint32_t FS_GetHardLinkFileID(FileOrDirHandle *handle, ScanEntry *entry, uint64_t *fileId);

/* Builds the restore data set's fully qualified path into its link record
 * (newPath, nameSpace). Provided by the restore names; while it is absent
 * restore links are not made. */
uint32_t DSET_PopulateFullyQualifiedPathForChild(struct DataSetRecord *dataSet);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(offsetof(HardLinkEntry, fileId) == 0);
static_assert(sizeof(((HardLinkEntry *)0)->fileId) == 8);
static_assert(offsetof(HardLinkEntry, volumeId) == 8);
static_assert(offsetof(HardLinkEntry, linkCount) == 24);
static_assert(offsetof(HardLinkEntry, linksSeen) == 28);
static_assert(offsetof(HardLinkEntry, date) == 32);
static_assert(offsetof(HardLinkEntry, dataFlag) == 36);
static_assert(sizeof(((HardLinkEntry *)0)->dataFlag) == 2);
static_assert(offsetof(HardLinkEntry, nameWord) == 40);
static_assert(offsetof(HardLinkEntry, path) == 48);
static_assert(offsetof(HardLinkEntry, next) == 56);
static_assert(offsetof(HardLinkEntry, origin) == 64);
static_assert(sizeof(HardLinkTable) == HARD_LINK_BUCKETS * sizeof(void *));
#endif

#endif  /* VORN_INCLUDE_HARD_LINK_H_ */
