/*
 * backup_job.h: the backup path's records and the services the agent core
 * calls: data sets (DataSetRecord) with their read buffers and the cache
 * policy, jobs (JobRecord) with their scan control, data-set handles and
 * look-ups, the scan ring between the scan worker and the engine, the
 * directory stack, the ScanInformation handed to the engine, the hard-link
 * table, the SIDF template buffers and the read-buffer cache semaphore.
 *
 * DataSetHandle (u32): bits 16 to 30 the job number in its connection
 * (job-list entry + 1; 0 and 0x7FFF are invalid), bits 0 to 15 the data
 * set's slot, bit 31 set for a data set opened for backup.
 *
 * Thread-safety and lock order: a connection's job list is read under its
 * jobListLock. A job's mutex guards its ring, counters and cursors and is
 * always taken before a data set's lock, never the reverse. A data set's
 * lock guards its state flags, errors, counters, piece cursor and buffer
 * queue. The shared counters' mutex is innermost.
 *
 * Ownership: records are allocated zero-filled with the counted allocator
 * (MemCalloc); name lists of the libkrvut layout with the system allocator.
 * Every destroy tolerates a partly built record.
 */
#ifndef VORN_INCLUDE_BACKUP_JOB_H_
#define VORN_INCLUDE_BACKUP_JOB_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "fs_handle.h"
#include "fs_table.h"
#include "hard_link.h"
#include "krvut_names.h"
#include "scan_records.h"
#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;
struct JobRecord;
struct OwnerNameCache;

/* ---- handles ---- */
#define DATA_SET_HANDLE_JOB(h) (((h) >> 16) & 0x7FFFu)
#define DATA_SET_HANDLE_SLOT(h) ((h) & 0xFFFFu)
#define DATA_SET_HANDLE_BACKUP_BIT 0x80000000u
#define DATA_SET_HANDLE_MAKE(slot, job) \
  (((uint32_t)(slot) & 0xFFFFu) | (((uint32_t)(job) & 0x7FFFu) << 16))
#define JOB_NUMBER_INVALID 0x7FFFu
#define JOB_MODE_BACKUP 1
#define JOB_MODE_RESTORE 2
#define JOB_RING_SLOTS 65         /* scan ring: 65 slots, at most 64 data sets */
#define JOB_RING_LIMIT 64
#define JOB_RING_RESTART 32       /* the scan restarts below this occupancy */
#define JOB_DEAD_SLOTS 64
#define JOB_CLOSE_SLOTS 64
#define JOB_SELECTION_LISTS 8
#define JOB_NAME_SPACES 5
#define RESTORE_DIRECT_SLOTS 64   /* restore handle numbers 0..63 held in restoreRing */
#define RESTORE_FIRST_OVERFLOW 66 /* handle numbers of the overflow list */
#define FS_KIND_CHOSEN 3          /* file-system kind once the FSTable is chosen */
#define OPEN_MODE_UNSET 0xB1B1B1B1u
#define JOB_CURSOR_NONE 0xFFFFFFFFu

#define JOB_TAG "GX_S"
#define DSET_TAG_BACKUP "GX_B"
#define DSET_TAG_RESTORE "GX_R"
#define DSET_KIND_BACKUP 1u
#define DSET_KIND_RESTORE 2u

/* Scan type bit of the engine's scan control: purge a file immediately
 * before deleting it. */
#define JOB_OPTION_PURGE_IMMEDIATE 0x20000u
/* zInfo attribute bits the core reads. */
#define ZINFO_ATTR_DIRECTORY 0x10u
#define ZINFO_ATTR_PURGE_IMMEDIATE 0x10000u

/* Job option flags (JobRecord.optionFlags). */
#define JOB_OPT_ALWAYS 0x1u
#define JOB_OPT_DATA_STREAMS 0x2u
#define JOB_OPT_EXTENDED_ATTRIBUTES 0x4u
#define JOB_OPT_40 0x40u
#define JOB_OPT_80 0x80u

/* Data-set state flags. */
#define DSET_F_HANDED_OUT 0x2u
#define DSET_F_OPENING 0x10u
#define DSET_F_OPENED 0x20u
#define DSET_F_ENGINE_OPEN 0x40u
#define DSET_F_ENGINE_OPENING 0x80u
#define DSET_F_READ_COMPLETE 0x100u
#define DSET_F_END_DELIVERED 0x200u
#define DSET_F_READER_WAITING 0x400u
#define DSET_F_OPEN_FAILED 0x800u
#define DSET_F_DATA_STREAMS 0x1000u
#define DSET_F_EXTRA_STREAMS 0x2000u
#define DSET_F_RESTORE_OPEN 0x4000u
#define DSET_F_TARGET_CREATED 0x8000u
#define DSET_F_RESTORE_DONE 0x10000u
#define DSET_F_CLOSE_WAITING 0x20000u
#define DSET_F_HEADER_SEEN 0x40000u
#define DSET_F_TRAILER_SEEN 0x80000u
#define DSET_F_RESTORE_FAILED 0x100000u
#define DSET_F_PATHS_SEEN 0x200000u
#define DSET_F_CLOSING 0x400000u      /* the engine closes it: no one may hold it anew */
/* The word is shared, its bits are not: each bit has one meaning, for one
 * path. */
#define DSET_F_BACKUP_BITS                                                           \
  (DSET_F_HANDED_OUT | DSET_F_OPENING | DSET_F_OPENED | DSET_F_ENGINE_OPEN |         \
   DSET_F_ENGINE_OPENING | DSET_F_READ_COMPLETE | DSET_F_END_DELIVERED |             \
   DSET_F_READER_WAITING | DSET_F_OPEN_FAILED | DSET_F_DATA_STREAMS | DSET_F_EXTRA_STREAMS)
#define DSET_F_RESTORE_BITS                                                          \
  (DSET_F_RESTORE_OPEN | DSET_F_TARGET_CREATED | DSET_F_RESTORE_DONE |               \
   DSET_F_CLOSE_WAITING | DSET_F_HEADER_SEEN | DSET_F_TRAILER_SEEN |                 \
   DSET_F_RESTORE_FAILED | DSET_F_PATHS_SEEN | DSET_F_CLOSING)

/* The head of an entry-information record as the core reads it: `info` of
 * a data set points at the attribute word of its zInfo (offset 76). */
struct ZInfoHead {
  uint32_t attributes;
};

/* The view of a file-system operation table that the core calls through: a
 * u32 version, then the operation pointers in slot order (FSTable). */
#define FS_TABLE_VIEW_SLOTS 58
#define FS_SLOT_DELETE_SET_PURGE 35
#define FS_SLOT_DELETE_FILE 36
struct FSTableView {
  uint32_t version;
  void (*slots[FS_TABLE_VIEW_SLOTS])(void);
};
typedef uint32_t (*FSDeleteSetPurgeFn)(void *handle, uint32_t attributes);
typedef uint32_t (*FSDeleteFileFn)(void *handle, uint32_t deleteFlag);

/* ---- engine records: ScanControl and ScanInformation (scan_records.h) ---- */

/* ---- read buffers ---- */
struct ReadBuffer {
  struct ReadBuffer *next;
  uint8_t *data;
  uint32_t capacity;            /* bytes allocated */
  uint32_t used;                /* bytes written */
  uint64_t pending;             /* 1 while a read worker fills it */
};
typedef struct ReadBuffer ReadBuffer;

/* Both ends of a queue of buffers (a data set's read queue, a restore data
 * set's write queue); the caller holds the data set's lock. */
static inline void BufferQueue_Append(ReadBuffer **head, ReadBuffer **tail,
                                      ReadBuffer *buffer) {
  buffer->next = NULL;
  if (*tail != NULL)
    (*tail)->next = buffer;
  else
    *head = buffer;
  *tail = buffer;
}
/* The first buffer, taken off the queue; NULL when it is empty. */
static inline ReadBuffer *BufferQueue_TakeFirst(ReadBuffer **head, ReadBuffer **tail) {
  ReadBuffer *first = *head;
  if (first == NULL) return NULL;
  *head = first->next;
  if (*head == NULL) *tail = NULL;
  first->next = NULL;
  return first;
}

/* A growable text (error entries gathered for the connection's log). */
struct GrowText {
  char *text;
  uint32_t length;
  uint32_t capacity;
};

/* ---- data set ---- */
struct DataSetRecord {
  /* The file-system handle comes first so that the record's address is the
   * FileOrDirHandle the layers take. */
  FileOrDirHandle fileHandle;
  char tag[4];                  /* "GX_B" or "GX_R" */
  uint32_t kind;                /* DSET_KIND_* */
  uint32_t ringSlot;            /* backup: the scan-ring slot (restore: handleNumber) */
  uint32_t mode;                /* JOB_MODE_* of the owning job */
  struct JobRecord *job;
  uint32_t isDirectory;         /* 1 for a directory */
  uint32_t volumeWord;
  struct zInfo *entryInfo;      /* private 8,192-byte copy, or NULL */
  struct ZInfoHead *info;       /* &entryInfo->attributes, or NULL */
  uint32_t entryInfoSize;
  uint32_t primaryNameSpace;
  wchar_t *names[JOB_NAME_SPACES];
  char *byteNames[JOB_NAME_SPACES];
  wchar_t *widePaths[JOB_NAME_SPACES];
  char *bytePaths[JOB_NAME_SPACES];
  uint32_t usedNameSpaces[JOB_NAME_SPACES];
  char *byteFullPath;
  ScanInformation *scanInfo;
  void *nameList;               /* libkrvut list, system heap */
  uint32_t stateFlags;          /* DSET_F_BACKUP_BITS or DSET_F_RESTORE_BITS by kind */
  uint32_t openError;
  uint32_t streamLockState;     /* 0 none, 1 locked, 2 a lock failed, 3 no locking */
  uint32_t readError;
  TrackedSemaphore *openSemaphore;  /* "VORN DataSet Open Synchronisation" */
  TrackedSemaphore *readSemaphore;  /* "VORN DataSet Read Synchronisation" */
  ReadBuffer *queueHead;        /* backup: the read queue, counted in ReadBufferBytes */
  ReadBuffer *queueTail;        /* (a restore data set queues on writeQueueHead) */
  uint32_t consumed;
  uint32_t streamIndex;
  uint64_t pieceOffset;
  uint64_t serverSpecific;
  uint64_t copyOnWrite;
  uint64_t readWord;
  uint64_t remoteData;
  uint32_t openMode;            /* OPEN_MODE_UNSET until given */
  uint32_t activeReaders;
  uint32_t readStarted;
  uint32_t readDone;
  struct GrowText readLog;
  struct GrowText openLog;
  TrackedMutex *logLock;        /* "VornDSetLogErrorLock" */
  RestoreLinkRecord link;       /* link record (hard_link.h); cleared when link handling fails */
  ScanEntry scanEntry;          /* copy of the job's scan entry */
  uint16_t noDataStreams;       /* bit 0x1: no data streams are sent */
  uint16_t emulation;
  uint32_t fileSystemKind;      /* FS_KIND_CHOSEN once fsTable is set */
  uint32_t fsVersion;
  const struct FSTableView *fsTable;
  PlainMutex *lock;             /* the data-set lock */
  uint64_t nameSpaceSelection[JOB_NAME_SPACES];
  void *mailContext;
  /* Mail-database support (quillpost.h). Its flags are fileHandle.flags, the
   * time to record fileHandle.activityTime, the connection's engine record
   * mailContext. The full path and its upper-case form are cached once
   * (agent allocator, owned here) under mailPathLock, which the first
   * thread to need it makes; DSET_Destroy frees all three. restoreParent is
   * the parent data set a restore data set's name is relative to (set by
   * the restore path; never owned). */
  wchar_t *mailFullPath;
  wchar_t *mailFullPathUpper;
  TrackedMutex *mailPathLock;
  struct DataSetRecord *restoreParent;
  /* ---- Restore fields (kind 2; restore_job.h). The open writes the name,
   * mode and copies; the restore step and its decoders the rest. Cursor
   * fields are touched only by the step holding restoreStepRunning. ---- */
  uint32_t handleNumber;        /* 0..63 its restoreRing slot, 66.. the overflow list */
  uint32_t restoreMode;         /* the engine's open mode + option bits */
  uint32_t restoreStage;        /* section kind framed, not committed; 0 none */
  TrackedSemaphore *closeSemaphore;  /* "VORN DataSet Close Synchronisation" */
  uint64_t nameFullyQualified;  /* 1: restoreName is a full path */
  ReadBuffer *writeQueueHead;   /* write buffers (FreeVORNWriteBuffer), not counted */
  ReadBuffer *writeQueueTail;
  void *restoreState;           /* the restore step's state (restore_target.cc) */
  QZKRList bytePathList;        /* full paths decoded from the stream, */
  QZKRList widePathList;        /* by name-space family */
  QZKRList vfsPathList;
  uint8_t *sectionStart;        /* the framed section in the current buffer */
  uint8_t *sectionEnd;
  uint32_t sectionFid;
  uint32_t bytesLeft;           /* bytes of the current buffer not committed */
  uint8_t *leftover;            /* an unfinished section kept (MemAlloc) */
  uint32_t leftoverLength;
  uint32_t restoreNameSpace;    /* byte or wide family */
  void *restoreName;            /* MemAlloc: char * (byte) or wchar_t * (wide) */
  uint32_t nameFlags;           /* RESTORE_NAME_* */
  uint32_t restoreError;        /* first error of the restore step */
  uint32_t pathsDecodedTag;     /* "GX_R" once paths are decoded, target resolved */
  uint32_t activeSteps;         /* counter: callers working on the record */
  uint32_t childCount;          /* open children naming this record (job mutex) */
  uint16_t talvexEmulation;
  uint16_t targetDeleted;       /* the failed target was deleted once */
  uint64_t compressedData;      /* the data stream being restored */
  uint64_t sparseData;
  uint32_t restoreStreamIndex;
  uint32_t trailerCRC;
  uint64_t streamBytesDone;
};
typedef struct DataSetRecord DataSetRecord;

/* ---- job ---- */
struct RestoreListNode {
  DataSetRecord *dataSet;
  struct RestoreListNode *next;
  uint32_t handle;
};

struct EngineDirNode {
  void *data;
  struct EngineDirNode *next;
};

/* The scan worker's state for the directory being walked. The directory
 * stack saves and restores it whole. */
struct JobScanState {
  FileOrDirHandle handle;       /* what the layer's GetInfo and InitScan take */
  ScanContext context;          /* the open directory listing */
  int64_t scanHandle;           /* -1 when no listing is open */
  uint64_t scanKey;
  ScanEntry entry;
  wchar_t *currentPath;
  wchar_t *directoryName;
  StreamEntry *streamSlot;      /* the job's own stream slot */
  char *bytePath;
  uint32_t nameSpace;
  uint32_t wholeResource;
  uint32_t directoryRoot;
  uint32_t infoWords[3];
  uint64_t openKey;
  uint64_t directoryKey;
  wchar_t *resourceName;
  uint64_t scanWord;
  uint32_t connectionNumber;    /* the connection's file-system connection, each cycle */
};

struct DirectoryFrame;

struct JobRecord {
  char tag[4];                  /* "GX_S" */
  uint32_t jobNumber;           /* job-list entry + 1 */
  struct Connection *connection;
  uint32_t mode;                /* JOB_MODE_* */
  uint32_t valid;               /* 1 built, 0 from the start of destruction */
  PlainMutex *mutex;            /* the job mutex */
  TrackedSemaphore *scanSemaphore;     /* "Job Scan Synchronisation": wakes a waiting engine */
  TrackedSemaphore *readSemaphore;     /* "Job Read Synchronisation" */
  TrackedSemaphore *openModeSemaphore; /* "Job Open Mode Synchronisation" */
  uint32_t readersWaiting;
  uint32_t scanRunning;         /* exchange word of the scan worker */
  uint32_t scanEnded;
  uint32_t readGate;            /* 0 run, 1 resume pending, 2 paused */
  struct JobScanState scanState;
  uint8_t fsTask[20];
  uint32_t fsTaskWord;
  uint32_t entryInfoCapacity;   /* 8,192 */
  uint8_t *entryInfo;           /* the scan's zInfo buffer */
  void *nameListBuffer;         /* 1,031 bytes, first u16 1,031 */
  ScanInformation *scanInfoBuffer;
  struct EngineDirNode *engineStack;
  uint64_t returnToParent;
  QZKRList selectionLists[JOB_SELECTION_LISTS];
  wchar_t *paths[JOB_NAME_SPACES];
  uint32_t pathLengths[JOB_NAME_SPACES];
  wchar_t *pathPrefix;
  uint32_t pathPrefixLength;
  DataSetRecord *ring[JOB_RING_SLOTS];  /* backup: the scan ring (restore: restoreRing) */
  uint32_t engineWaiting;
  uint32_t ringRestartMark;
  uint32_t ringLimit;
  uint32_t occupied;
  uint32_t insertIndex;
  uint32_t extractIndex;
  uint32_t scanError;
  uint32_t singleFile;
  uint32_t queued;
  uint64_t openAheadRunning;
  uint64_t reopenResume;
  uint32_t openRestartMark;
  uint32_t openLimit;
  uint32_t openCount;
  uint32_t openCursor;
  uint32_t secondCursor;
  uint32_t jobOpenMode;
  uint32_t savedOpenCursor;
  uint32_t optionFlags;
  void *resourceList;           /* system heap */
  QZKRNameCursor *resourceCursor;
  wchar_t *resourceWideName;
  uint32_t walkWord;
  uint32_t currentNameSpace;
  ScanControl *scanControl;     /* the copy at the record's end (backup) */
  void *selectionListCopy;
  uint32_t doneCount;
  uint32_t nextStart;
  uint32_t readCursor;
  uint32_t pendingCursor;
  uint32_t activeReaders;
  DataSetRecord *closeList[JOB_CLOSE_SLOTS];
  uint32_t closeThreshold;
  uint32_t closeCount;
  uint32_t closeInsert;
  uint32_t closeExtract;
  PlainMutex *closeListLock;    /* "JOBCloseList_Lock" */
  TrackedSemaphore *closeSemaphore; /* "Job Close Synchronisation" */
  uint64_t closeRunning;
  uint32_t closeFullWaiters;
  DataSetRecord *deadList[JOB_DEAD_SLOTS];
  uint32_t deadCount;
  TrackedMutex *deadListLock;   /* "Job Dead DSet Lock" */
  const FSTable *fsTable;       /* chosen for the current resource */
  uint32_t fsVersion;
  uint64_t logJobs[2];          /* "ERROR LOG", "SKIPPED DATA SETS" */
  uint64_t serverJob;
  uint64_t synchronous;
  uint32_t readBufferSize;
  uint32_t readThreadsPerJob;
  uint32_t readThreadsPerDataSet;
  uint32_t readAheadThrottle;
  /* Bytes of the job's read buffers the engine has not taken: complete
   * buffers at their capacity, buffers being filled at their planned size
   * (changed atomically; read_workers.cc, read_queue.cc). */
  uint64_t readAheadBytes;
  uint64_t readAheadPeak;       /* the most readAheadBytes held (atomic) */
  uint32_t readAheadWaiters;    /* workers waiting for the engine to take bytes (job mutex) */
  uint64_t cachingOff;
  uint16_t mailDatabaseJob;
  uint16_t emulation;
  uint32_t gateWaiters;
  struct HardLinkTable *hardLinks;
  struct OwnerNameCache *ownerNames;  /* owner_name_cache.h; made at first use */
  uint32_t userId;
  uint32_t groupId;
  uint64_t identity;
  uint64_t copyOnWrite;
  uint64_t continued;           /* a ScanDataSetContinue job */
  char *continueParentPath;
  char *continueName;
  uint32_t continueNameSpace;
  uint8_t savedParentsOnly;
  uint8_t savedChildOnly;
  struct DirectoryFrame *dirStack;
  /* The scan worker's walk (scan_worker*.cc); everything it needs to resume
   * lives here, nothing on a worker's stack. */
  uint32_t scanOpen;            /* a listing of the current resource is open */
  uint32_t subdirEntered;       /* a subdirectory was pushed; the next cycle opens it */
  uint64_t filePass;            /* 1 while the current directory's files are listed */
  uint64_t directoriesOnly;     /* the entered directory is walked for descent only */
  uint32_t rootEntryMarked;     /* the next entry is the resource's own root entry */
  uint32_t resourceChosen;      /* 0 until the first resource name was taken */
  QZKRNameInfo currentResource; /* the engine's name being scanned (points into resourceList) */
  /* ---- Restore job (mode 2; restore_job.h): restoreRing holds handle
   * numbers 0 to 63, overflowHead/overflowCount the rest. Kept before the
   * scan control copy, which must stay last. ---- */
  DataSetRecord *restoreRing[RESTORE_DIRECT_SLOTS];
  struct RestoreListNode overflowHead;
  uint32_t overflowCount;
  void *restoreState;           /* the restore step's job state (restore_target.cc) */
  uint32_t restoreStepRunning;  /* exchange word: 1 while a restore step runs */
  uint32_t restoreCount;        /* data sets in the ring (job mutex) */
  uint32_t restoreCapacity;     /* 64 */
  uint32_t parentWaiter;        /* 1 while an open waits for a parent (job mutex) */
  TrackedSemaphore *childSemaphore;  /* "Job Child Synchronisation" */
  /* Restore options (restore_options.h), under the job mutex. */
  uint64_t restoreOptionsSet;   /* 1 once SetRestoreOptions gave a selection list */
  uint64_t restoreCheckCRC;     /* the engine's check-CRC flag, sign-extended */
  uint32_t scanControlRoom;     /* bytes reserved below, >= 64 (backup) */
  uint8_t scanControlCopy[];    /* the engine's scan control (backup) */
};
typedef struct JobRecord JobRecord;

/* A directory level being walked above the current one. */
struct DirectoryFrame {
  struct DirectoryFrame *next;
  struct JobScanState state;    /* owns the saved open listing */
  StreamEntry *streamSlot;      /* the frame's copy of the job's stream slot */
  wchar_t *directoryName;
  uint64_t scanWord;
  uint32_t pathPrefixLength;
  uint32_t pathLengths[JOB_NAME_SPACES];
  wchar_t *fullPath;            /* prefix + name + separator */
};
typedef struct DirectoryFrame DirectoryFrame;

/* ---- job records (job_record.cc) ---- */
/* The job of a handle's job number, or NULL (number 0 or 0x7FFF, beyond the
 * connection's job list, or no list). Reads the list under its lock. */
JobRecord *JOB_FindJob(struct Connection *connection, uint32_t handle);
/* The data set in the handle's slot (backup: ring 0..64; restore:
 * restoreRing 0..63, 66 and up in the overflow list), under the job mutex;
 * NULL when empty. */
DataSetRecord *JOB_FindDataSet(JobRecord *job, uint32_t handle);
/* A new job (mode 1 backup scan, 2 restore), or NULL with the code in *code.
 * resourceList, scanControl and selectionList are the engine's buffers; a
 * missing scan control means 64 zero bytes. */
JobRecord *JOB_CreateJob(struct Connection *connection, void *resourceList, void *scanControl,
                         void *selectionList, int32_t mode, uint32_t *code);
/* Waits until the job's workers have ended, then frees the job and all it
 * owns; NULL does nothing. */
void JOB_DestroyJob(JobRecord *job);
/* As JOB_CreateJob with the bytes the engine actually sent for its scan
 * control and selection list, so that their size words are checked against
 * them (UINT32_MAX: the size words are trusted). */
JobRecord *JOB_CreateJobChecked(struct Connection *connection, void *resourceList,
                                void *scanControl, uint32_t scanControlBytes,
                                void *selectionList, uint32_t selectionListBytes, int32_t mode,
                                uint32_t *code);
uint32_t _JOB_InsertIntoLockedSortedList(JobRecord *job, DataSetRecord *dataSet);
DataSetRecord *_JOB_ExtractFromSortedList(JobRecord *job, int32_t *handleNumber);
void _JOB_DestroySortedList(JobRecord *job);
uint32_t Job_ClusterDestroyDataSets(JobRecord *job, uint32_t handle);
uint32_t Job_ClusterSetOpenInsert(JobRecord *job, uint32_t handle);
/* The job option flags of a scan type. */
uint32_t JOB_ComputeOptionFlags(uint32_t scanType);
/* 1 when a return-name-space word is one the agent can answer. */
int32_t JOB_IsReturnNameSpaceAccepted(int32_t returnNameSpace);

/* ---- data sets (data_set.cc) ---- */
DataSetRecord *DSET_Create(JobRecord *job, uint32_t *status, uint32_t kind);
uint32_t DSET_Destroy(DataSetRecord *dataSet);
uint32_t DSET_DynamicStreamAlloc(DataSetRecord *dataSet, uint32_t optionFlags,
                                 uint32_t scanControlFlags, uint32_t openMode);
uint32_t DSET_LockDataSetStreams(DataSetRecord *dataSet, JobRecord *job);
uint32_t DSET_UnlockDataSetStreams(DataSetRecord *dataSet);
void DSET_QueueReadBuffer(DataSetRecord *dataSet, ReadBuffer *buffer);
ReadBuffer *DSET_GetFirstReadBuffer(DataSetRecord *dataSet);
uint32_t DSET_FreeFirstReadBuffer(DataSetRecord *dataSet);
uint32_t DSET_DestroyCache(DataSetRecord *dataSet, uint32_t handle);
/* The engine's read of a data set the engine holds open (read_queue.cc):
 * copies complete buffers, in queue order, into out (up to wanted bytes)
 * under the data-set lock, waiting for the next in one-second rounds and
 * starting the read workers again once when none is left. 0 with *copied
 * (short only at the end, *ended then 1); the data set's read error;
 * VORN_ERR_INVALID_DATA_SET_HANDLE when the engine does not hold it open. */
uint32_t JOB_ReadQueuedBuffers(JobRecord *job, DataSetRecord *dataSet, uint32_t wanted,
                               uint8_t *out, uint32_t *copied, uint32_t *ended);
/* Wakes the job's read workers that wait for the engine to take bytes:
 * once a quarter of the job's bound is free, or always (the engine waits
 * with nothing buffered). Takes the job mutex: call it without the data-set
 * lock. */
void JOB_WakeReadAheadWaiters(JobRecord *job, uint32_t always);

/* ---- read buffers and cache policy (read_buffer.cc) ---- */
ReadBuffer *NewReadBuffer(void);
uint32_t AllocVORNReadBuffer(ReadBuffer *buffer, uint32_t length);
uint32_t ReAllocVORNReadBuffer(ReadBuffer *buffer, uint32_t length);
void FreeVORNReadBuffer(ReadBuffer *buffer);
/* 1 when the bytes in buffers are within the limit, 0 after ten waits. */
int32_t CacheManager_EnforcePolicy(void);
/* The limit the policy computes for these figures (before the wait). */
uint64_t CacheManager_ComputeLimit(uint64_t available, uint64_t physical, uint64_t threshold);
/* The bytes one job may hold in read buffers ahead of its engine: 512 read
 * buffers of its size (32 MiB of 64 KiB buffers: slack for a worker that a
 * loaded machine schedules late), never above the limit the policy last
 * computed. */
uint64_t CacheManager_ReadAheadLimit(uint32_t readBufferSize);
#define JOB_READ_AHEAD_BUFFERS 512u
/* Bytes held in buffer data areas, and the last computed limit. */
extern uint64_t ReadBufferBytes;
extern uint64_t CacheLimitBytes;

/* ---- scan ring and directory stack (scan_ring.cc, directory_stack.cc) ---- */
uint32_t JOB_QueueScannedDataSet(JobRecord *job, DataSetRecord *dataSet);
DataSetRecord *JOB_DequeueScannedDataSet(JobRecord *job);
uint32_t JOB_WaitForScanData(JobRecord *job, uint32_t *handle, void *scanInformation,
                             void *nameList, DataSetRecord **dataSet, uint32_t waitFlag);
uint32_t JOB_ScanGarbageCollect(JobRecord *job, uint16_t slot, uint32_t count);
void JOB_Invalidate(JobRecord *job, uint32_t code);
/* Wakes a waiting engine when data sets are queued (the worker calls it
 * when it stops or leaves a directory; the queue itself wakes the engine
 * only once a batch is queued). */
void JOB_WakeWaitingEngine(JobRecord *job);
/* The job's dead list (under its dead-list lock): data sets out of the ring
 * that the scan worker destroys. Put answers 0 when the list is full (the
 * caller destroys the data set itself). */
int32_t JOB_PutDeadDataSet(JobRecord *job, DataSetRecord *dataSet);
void JOB_DestroyDeadDataSets(JobRecord *job);
/* 1 when the ring has no free slot (the one after insert is extract). */
int32_t JOB_IsRingFull(const JobRecord *job);
uint32_t JOB_PushDirectory(JobRecord *job);
uint32_t JOB_PopDirectory(JobRecord *job);
void JOB_ReleaseDirFrames(JobRecord *job);
uint32_t JOB_GetInfoAboutFirstDataSet(JobRecord *job);
uint32_t JOB_GetInfoAboutFirstDataSetEx(JobRecord *job, uint32_t *answer);

/* ---- population and names for the engine (scan_information.cc) ---- */
/* Fills the scan information from an entry information record. */
uint32_t DSET_FillScanInformation(ScanInformation *scanInfo, const struct zInfo *info,
                                  uint32_t resourceRoot);
uint32_t PopulateVFSSIExtension(ScanInformation *scanInfo, const ScanEntry *entry);
uint32_t PopulateMetadataModifiedTimeExtension(ScanInformation *scanInfo,
                                               const ScanEntry *entry);
int32_t DSET_IsReturnNameSpace(int32_t returnType, int32_t nameSpace, int32_t primary,
                               int32_t bytePass);
uint32_t CopyDataSetNameList(void **destination, const void *list);
/* The job's resource list from the engine's (job_resource_lists.cc): a
 * copy, except for "Talvex server" (every resource of this server behind
 * "Server Specific Info", and the job marked a server job) and "Full Pool"
 * (the resources that hold the connection's cluster target's volumes). */
uint32_t JOB_BuildResourceNameList(struct JobRecord *job, const void *request);
uint32_t CopyDataSetNameListForEngine(void *destination, const void *list);
/* As CopyDataSetNameListForEngine into a buffer of `capacity` bytes. */
uint32_t CopyDataSetNameListForEngineEx(void *destination, uint32_t capacity,
                                        const void *list);

/* ---- scan and open-ahead workers (scan_worker*.cc, open_ahead.cc) ---- */
/* Starts the scan worker unless one runs (then 0): on the caller's thread
 * for a synchronous or caching-off job, else through vornScheduleWork. 0 or
 * the failure of the start, with the running word put back. */
uint32_t StartJobScan(JobRecord *job);
/* The producer the scan ring starts when it needs entries: StartJobScan,
 * unless another is set (a test's producer of made-up entries); null sets
 * StartJobScan again. Set before the first job. */
typedef uint32_t (*ScanProducerFn)(JobRecord *job);
void JOB_SetScanProducer(ScanProducerFn producer);
/* The scan worker (a VornWorkFunction): walks until the ring is full, one
 * data set of a synchronous job is queued, the engine returns to a parent
 * or the scan ends; frees its WorkStartRecord. Always NULL; the outcome is
 * in the job (ring, scanEnded, scanError). */
void *vornScanThread(void *workStartRecord);
/* Starts the open-ahead worker (a second start waits for the running one
 * to finish, then runs one more); nothing while the read gate is paused. */
uint32_t StartJobOpen(JobRecord *job);
void *vornOpenThread(void *workStartRecord);
/* Runs the worker on the calling thread with a WorkStartRecord {job, 0, 0}.
 * 0xFFFDFFDD without a worker, 0xFFFDFFC9 when the record cannot be had,
 * else 0 whatever the worker did. */
uint32_t RunWorkInline(void *(*worker)(void *), JobRecord *job);

/* ---- the open list and opens for the engine (open_list.cc, open_mode.cc) ----
 * The open list is a view of the scan ring: openCount data sets of the ring
 * are opened (DSET_F_OPENED, with or without an open error), openCursor is
 * the slot opened last (JOB_CURSOR_NONE before the first), savedOpenCursor
 * the one to go on from after a roll-back. openCount counts every opened
 * data set except one whose open failed in a caching-off job. Cursors and
 * counts change under the job mutex; a data set's flags under its lock
 * taken after it. The file-system calls of an open run with no lock held;
 * DSET_F_OPENING keeps the data set meanwhile. */
#define OPEN_MODE_TYPE_MASK 0xFu          /* low 4 bits: the mode type */
#define OPEN_MODE_EXTRA_BITS 0x3u         /* the engine may add them without a reopen */
#define OPEN_MODE_NO_STREAMS 0x100u       /* no data streams (also 0x100000) */
#define OPEN_MODE_NO_RECALL 0x20000u      /* do not recall migrated data */
#define OPEN_MODE_KEEP_ACCESS_TIME 0x40000u
#define JOB_OPEN_LIMIT 64u
#define JOB_OPEN_RESTART 32u
#define JOB_READ_GATE_RUN 0u
#define JOB_READ_GATE_RESUME 1u
#define JOB_READ_GATE_PAUSED 2u

/* Opens the next data set of the ring in its (or the job's) open mode: the
 * open-ahead worker's step. 0 after one open, whatever its result (kept as
 * the data set's open error); VORN_STATUS_OPEN_LIST_FULL when every data
 * set of the ring is opened; VORN_STATUS_OPEN_LIST_AT_MAXIMUM at 64 open;
 * VORN_ERR_INTERNAL when no data set to open was found. */
uint32_t JOB_InsertOpenList(JobRecord *job);
/* Takes a closed data set out of the ring and the open list, once no reader
 * works on it (readers are told to stop meanwhile). 0;
 * VORN_STATUS_OPEN_LIST_BELOW_LIMIT when the open count fell to 32 or
 * below; VORN_ERR_INVALID_HANDLE_TAG when it is not in its slot or was
 * never opened. The caller owns the data set afterwards. */
uint32_t JOB_RemoveOpenList(JobRecord *job, DataSetRecord *dataSet);
/* Puts the data set back to not opened (closing its handle, dropping its
 * buffers and rewinding the open and read cursors to it) and gives it the
 * open mode. Waits for its readers and a running open. 0. */
uint32_t JOB_RollBackTillDataSet(JobRecord *job, DataSetRecord *dataSet, uint32_t openMode);
/* The engine's open mode for this data set: the job's first mode starts the
 * open-ahead and read workers; a mode other than the data set's (bits 0x1
 * and 0x2 aside) rolls the data set back to be opened again in it. 0, or
 * the failure to start the open-ahead worker. */
uint32_t JOB_ProcessOpenMode(JobRecord *job, DataSetRecord *dataSet, uint32_t openMode);
/* Hands an opened data set to the engine, under its lock: the engine handle
 * (handle with bit 31 set) with *status 0, or 0xB1B1B1B1 with *status
 * VORN_ERR_INVALID_SEQUENCE_NUMBER (not handed out), VORN_STATUS_NOT_OPENED_YET,
 * VORN_ERR_DATA_SET_ALREADY_OPEN, the data set's open error, or
 * VORN_ERR_DATA_SET_IN_USE (the mode type is below the stream-lock state);
 * the last two set DSET_F_OPEN_FAILED. */
uint32_t DSET_OpenDataSetForEngine(DataSetRecord *dataSet, uint32_t handle, uint32_t *status,
                                   uint32_t openMode);
/* The engine's open of a scanned data set (the work of OpenDataSetForBackup
 * between finding the data set and the logs): marks the engine open in
 * progress, applies --doNotDemigrate, processes the mode and waits, in
 * one-second rounds while the job is valid, until the data set is opened.
 * 0 with *engineHandle; VORN_ERR_DATA_SET_ALREADY_OPEN; the open error;
 * VORN_ERR_DATA_SET_IN_USE; VORN_ERR_INTERNAL when the open-ahead worker
 * cannot start, the wait fails or the job ends. *engineHandle is 0 on
 * failure. */
uint32_t JOB_EngineOpenDataSet(JobRecord *job, DataSetRecord *dataSet, uint32_t handle,
                               uint32_t openMode, uint32_t *engineHandle);

/* ---- population and names for the engine (population*.cc) ---- */
/* Fills a new backup data set from the job's current scan entry; clears
 * *rootMark. 0; 0xFFFDFFDD; 0xFFFDFFC9; 0xFFFDFFC5 for a vanished
 * resource; the failures of the parts. */
uint32_t DSET_PopulateFromScanEntry(DataSetRecord *dataSet, JobRecord *job, uint32_t *rootMark);
/* Full path = the job's path prefix + name (wide, fileHandle.path) and its
 * byte form (byteFullPath). 0; 0xFFFDFFC9; 0xFFFDFFB1 (no byte path). */
uint32_t DSET_PopulateFullName(DataSetRecord *dataSet, JobRecord *job, const wchar_t *name);
/* Sets fileHandle.qlpHandle when the byte full path lies on a QLP volume. */
uint32_t QLP_Populate(DataSetRecord *dataSet);
/* widePaths[nameSpace] = the job's path in that name space + name. */
uint32_t DSET_PopulatePathNameSpaces(DataSetRecord *dataSet, JobRecord *job,
                                     const wchar_t *name, uint32_t nameSpace);
/* Builds the data set's paths per name space and its name list for the
 * engine. 0; 0xFFFDFFE0 when no name could be given; a failure. */
uint32_t DSET_ReturnNameToEngine(JobRecord *job, DataSetRecord *dataSet, uint32_t rootMark,
                                 uint32_t primaryNameSpace);
/* Adds the data set's name in nameSpace (byte 0..4 or UTF-8 256..260) to
 * its name list, opening *cursor on the first name. */
uint32_t DSET_EnginePutName(DataSetRecord *dataSet, uint32_t childOnly, uint32_t directory,
                            int32_t nameSpace, QZKRNameCursor **cursor);
/* A wide path in the byte or UTF-8 form of nameSpace (child component only
 * on request, separator appended on request): *out is new (MemFree).
 * 0; 0xFFFDFFDC; 0xFFFDFFE0; 0xFFFDFFC9; conversion failures. */
uint32_t DSET_GenericConvertScanNames(const wchar_t *path, uint32_t childOnly, char **out,
                                      uint32_t appendSeparator, int32_t nameSpace,
                                      uint32_t version);

/* ---- read workers and read scheduling (read_schedule.cc, read_workers.cc) ----
 * Read workers turn opened data sets into ready SIDF bytes ahead of the
 * engine. A piece (data set, stream, offset, length) is handed out and its
 * empty buffer queued under the job mutex, which fixes the order of each
 * data set's queue; buffers are filled with no lock held and marked
 * complete under the data-set lock. Stream cursors (pieceOffset,
 * streamIndex) and the stream's read state (sidf_plan.h) change only under
 * the job mutex. Every walk of the ring is bounded by its 65 slots. */
#define READ_DEFAULT_BUFFER_SIZE 65536u  /* a job without a read buffer size */

/* Starts the job's read workers: read threads per job of them (one for a
 * job whose scan control asks for CRCs). 0, or the scheduler's failure for
 * the worker that could not start (the ones started before run on). */
uint32_t StartJobRead(JobRecord *job);
/* The read worker (a VornWorkFunction; frees its WorkStartRecord). Ends
 * when the scan has ended and every data set is read, when the job becomes
 * invalid, or when memory runs out. Always NULL. */
void *vornReadThread(void *workStartRecord);
/* The same for the thread pool. */
void *vornReadThreadProc(void *workStartRecord);
/* The next piece to read (job mutex held by the caller). 0 with the piece
 * and the data set's active readers raised; VORN_STATUS_NOTHING_TO_READ;
 * VORN_ERR_NO_MORE_DATA_SETS when the scan has ended and every data set is
 * read. */
uint32_t JOB_GetNextDSetAndOffset(JobRecord *job, DataSetRecord **dataSet, uint64_t *offset,
                                  uint32_t *streamIndex, uint32_t *stateFlags,
                                  uint32_t *pieceLength, uint64_t *firstPiece);
/* As JOB_GetNextDSetAndOffset; with starvingOnly set it answers only a
 * piece of the data set the engine reads and has nothing buffered for (the
 * one piece the cache policy lets through when memory is short). */
uint32_t JOB_GetNextPiece(JobRecord *job, uint32_t starvingOnly, DataSetRecord **dataSet,
                          uint64_t *offset, uint32_t *streamIndex, uint32_t *stateFlags,
                          uint32_t *pieceLength, uint64_t *firstPiece);
/* 1 when such a piece would be answered now (job mutex held). */
int32_t JOB_EngineStarving(JobRecord *job);
/* Cuts the next piece of a stream: *offset in the stream (the first piece
 * at 0), *length at most bufferSize and never past the stream's size;
 * sparse streams in runs of allocated blocks, holes never cut. A sparse
 * stream with nothing more gives the offset size + 1 and length 0. */
void JOB_NextStreamPiece(StreamEntry *stream, uint64_t *offset, uint64_t firstPiece,
                         uint32_t *length, uint32_t bufferSize);
/* One bounded round of the cache policy: as CacheManager_EnforcePolicy
 * with at most `waits` one-second waits. */
int32_t CacheManager_EnforcePolicyWaits(uint32_t waits);

/* ---- the close list and the close worker (close_list.cc) ----
 * A closed backup data set waits on the job's close list (at most 63) until
 * the close worker destroys it. The close-list lock guards the slots, the
 * indices and closeFullWaiters; it is never held while a data set is
 * destroyed. closeRunning changes only by exchange. */
void JOBCloseList_Lock(JobRecord *job);
void JOBCloseList_Unlock(JobRecord *job);
/* 0; VORN_STATUS_CLOSE_LIST_THRESHOLD once 32 or more are held;
 * VORN_STATUS_CLOSE_LIST_FULL (not inserted) when 63 are held. The Locked
 * form expects the close-list lock held. */
uint32_t JOBCloseList_Insert(JobRecord *job, DataSetRecord *dataSet);
uint32_t JOBCloseList_InsertLocked(JobRecord *job, DataSetRecord *dataSet);
/* The oldest data set of the list, or NULL. */
DataSetRecord *JOBCloseList_Remove(JobRecord *job);
DataSetRecord *JOBCloseList_RemoveLocked(JobRecord *job);
/* Destroys every data set of the list (with checkValid set, stops once the
 * job is invalid) and wakes the closers waiting for room. 0. */
uint32_t JOB_ParseCloseList(JobRecord *job, uint32_t checkValid);
/* 0; VORN_ERR_INTERNAL when a close worker runs; the scheduler's error. */
uint32_t StartJobClose(JobRecord *job);
void *vornCloseThread(void *workStartRecord);
void *vornCloseThreadProc(void *workStartRecord);
/* The engine's close of an opened backup data set: out of the ring and the
 * open list (restarting the scan when the ring ran low), then onto the
 * close list, waiting for room when it is full. 0, the scan restart's
 * failure (the data set is queued all the same), or the removal's failure
 * (the data set is left where it was). */
uint32_t JOB_CloseBackupDataSet(JobRecord *job, DataSetRecord *dataSet);

/* ---- SIDF templates, cache semaphore (hard links: hard_link.h) ---- */
/* The SIDF templates (sidf_templates.h). */
uint32_t SIDF_InitPreFormatBuffers(void);
void SIDF_FreePreFormatBuffers(void);

/* "VORNFS: Memory allocation control": created once by the cache policy,
 * destroyed by shutdown. */
extern TrackedSemaphore *CacheSemaphore;

#ifdef __cplusplus
}  /* extern "C" */
static_assert(offsetof(FSTableView, slots) == 8);
static_assert(sizeof(FSTableView) == 8 + 58 * 8);
static_assert(offsetof(DataSetRecord, fileHandle) == 0);
static_assert((DSET_F_BACKUP_BITS & DSET_F_RESTORE_BITS) == 0,
              "a state bit has one meaning, for one path");
static_assert(sizeof(ReadBuffer) == 32);
static_assert(sizeof(RestoreListNode) == 24);
static_assert(sizeof(((JobRecord *)0)->restoreRing) == RESTORE_DIRECT_SLOTS * sizeof(void *));
#endif

#endif  /* VORN_INCLUDE_BACKUP_JOB_H_ */
