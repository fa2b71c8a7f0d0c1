/*
 * backup_job.h: what the agent core uses of the backup and restore paths:
 * the job and data-set records (the fields the core touches), data-set
 * handles, the job look-ups, the hard-link table, the SIDF template buffers
 * and the read-buffer cache semaphore.
 *
 * The backup and restore paths extend these records and give the look-ups
 * their full behaviour; until then the core's callers get the behaviour
 * below, which is what they rely on.
 *
 * DataSetHandle: bits 16 to 30 the job number in its connection (job-list
 * entry + 1; 0 and 0x7FFF are invalid), bits 0 to 15 the data set's slot,
 * bit 31 set for a data set opened for backup. Scan sequence numbers have the
 * same form without bit 31.
 *
 * Thread-safety: a connection's job list is read under its jobListLock; a
 * job's data sets under the job's mutex.
 */
#ifndef VORN_INCLUDE_BACKUP_JOB_H_
#define VORN_INCLUDE_BACKUP_JOB_H_

#include <stddef.h>
#include <stdint.h>

#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

#define DATA_SET_HANDLE_JOB(h) (((h) >> 16) & 0x7FFFu)
#define DATA_SET_HANDLE_SLOT(h) ((h) & 0xFFFFu)
#define DATA_SET_HANDLE_BACKUP_BIT 0x80000000u
#define JOB_NUMBER_INVALID 0x7FFFu
#define JOB_MODE_BACKUP 1
#define JOB_MODE_RESTORE 2
#define JOB_RING_SLOTS 65         /* ring of a backup job's scanned data sets */
#define RESTORE_DIRECT_SLOTS 64   /* restore data sets 1..64 held directly */
#define FS_KIND_CHOSEN 3          /* file-system kind once the FSTable is chosen */
#define FS_TABLE_VERSION     3u

/* Option word bit of the engine's scan control or restore options: purge a
 * file immediately before deleting it. */
#define JOB_OPTION_PURGE_IMMEDIATE 0x20000u
/* zInfo attribute bits the core reads. */
#define ZINFO_ATTR_DIRECTORY 0x10u
#define ZINFO_ATTR_PURGE_IMMEDIATE 0x10000u

/* The head of an entry-information record: the attribute word the core
 * reads and sets. The file-system layer's record begins with it. */
struct ZInfoHead {
  uint32_t attributes;
};

/* The view of a file-system operation table that the core calls through: a
 * u32 version, then the operation pointers in slot order (the layout of
 * FSTable in fs_table.h, which the asserts there fix). */
#define FS_TABLE_VIEW_SLOTS 58
#define FS_SLOT_DELETE_SET_PURGE 35
#define FS_SLOT_DELETE_FILE 36
struct FSTableView {
  uint32_t version;
  void (*slots[FS_TABLE_VIEW_SLOTS])(void);
};
typedef uint32_t (*FSDeleteSetPurgeFn)(void *handle, uint32_t attributes);
typedef uint32_t (*FSDeleteFileFn)(void *handle, uint32_t deleteFlag);

struct DataSetRecord {
  uint8_t handle[8];         /* start of the embedded FileOrDirHandle */
  uint32_t isDirectory;
  uint32_t stateFlags;       /* 2 handed out, 0x40 opened by the engine */
  uint32_t mode;             /* JOB_MODE_* */
  uint32_t fileSystemKind;   /* FS_KIND_CHOSEN once fsTable is set */
  const struct FSTableView *fsTable;
  uint32_t fsVersion;
  uint32_t reserved;
  struct ZInfoHead *info;    /* the entry's information, or NULL */
};
typedef struct DataSetRecord DataSetRecord;

/* The option word at the start of the job's copy of the engine's scan
 * control or restore options. */
struct JobOptions {
  uint32_t scanType;
  uint32_t flags;
};

struct JobRecord {
  uint32_t jobNumber;        /* job-list entry + 1 */
  uint32_t active;
  uint32_t mode;             /* JOB_MODE_* */
  uint32_t reserved;
  PlainMutex *mutex;         /* the job's mutex */
  struct JobOptions *options;/* the engine's options, or NULL */
  DataSetRecord *ring[JOB_RING_SLOTS];            /* backup data sets */
  DataSetRecord *restoreSlots[RESTORE_DIRECT_SLOTS + 1]; /* restore 1..64 */
};
typedef struct JobRecord JobRecord;

/* The job of a handle's job number, or NULL (number 0 or 0x7FFF, beyond the
 * connection's job list, or no list). Reads the list under its lock. */
JobRecord *JOB_FindJob(struct Connection *connection, uint32_t handle);
/* The job's data set for the handle (backup: ring slot; restore: slots 1 to
 * 64), read under the job's mutex; NULL when the slot is empty. */
DataSetRecord *JOB_FindDataSet(JobRecord *job, uint32_t handle);
/* A new job of the mode (1 backup scan, 2 restore) or NULL with the code in
 * *code (VORN_ERR_OUT_OF_MEMORY). The engine's arguments may be NULL. */
JobRecord *JOB_CreateJob(struct Connection *connection, void *resourceList, void *scanControl,
                         void *selectionList, int32_t mode, uint32_t *code);
/* Frees the job and what it owns; NULL does nothing. */
void JOB_DestroyJob(JobRecord *job);

/* Hard-link table: 1,543 buckets. */
#define HARD_LINK_BUCKETS 1543
struct HardLinkEntry {
  struct HardLinkEntry *next;
  char *firstLinkName;
};
struct HardLinkTable {
  struct HardLinkEntry *buckets[HARD_LINK_BUCKETS];
};
typedef struct HardLinkTable HardLinkTable;
/* Allocates the buckets when *table is NULL: 0, or VORN_ERR_OUT_OF_MEMORY. */
uint32_t HL_AllocTable(HardLinkTable **table);
/* Frees every entry; the buckets stay, empty. NULL does nothing. */
void HL_ClearTable(HardLinkTable *table);
/* Frees the buckets and clears the pointer: 0. */
uint32_t HL_FreeTable(HardLinkTable **table);

/* The two process-wide SIDF template buffers: 0, or non-zero when they
 * cannot be built. Free releases both whether or not they exist. */
uint32_t SIDF_InitPreFormatBuffers(void);
void SIDF_FreePreFormatBuffers(void);
/* The template buffers (NULL while not built) and their sizes. */
extern uint8_t *SIDFPreFormatBuffer[2];
extern uint32_t SIDFPreFormatBufferSize[2];

/* "VORNFS: Memory allocation control": the backup path's read-buffer
 * semaphore; created by the backup path, destroyed by shutdown. */
extern TrackedSemaphore *CacheSemaphore;

#ifdef __cplusplus
}  /* extern "C" */
static_assert(offsetof(FSTableView, slots) == 8);
static_assert(sizeof(FSTableView) == 8 + 58 * 8);
#endif

#endif  /* VORN_INCLUDE_BACKUP_JOB_H_ */
