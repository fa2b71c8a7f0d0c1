/*
 * connection.h: the agent's table of open connections, the Connection
 * record and what it owns (job list, error log, skipped-data-set log,
 * hard-link table, locks, connection parameters), and the connect and
 * release operations' internal steps.
 *
 * ConnectionTable: 65 slots, slot 0 never used; a free slot has id -16 and a
 * null pointer, a used slot's id equals its index, which is the handle the
 * engine passes (1 to 64). "VORN Connection Table Lock" guards every slot and
 * is held for look-ups and slot changes only. The daemon's transport lets a
 * client session use only the handles that session created.
 *
 * Use counts: BecomeConnection raises the connection's use count while it
 * still holds the table lock, so a connection found in the table cannot be
 * freed between the look-up and the raise. Removing a connection from the
 * table does not wait for its users: DeleteConnection releases what the
 * connection owns at once, and the record itself is freed by whoever lowers
 * the use count to 0 last (the deleting thread, a leaving operation or a
 * worker), so no thread ever touches a freed record.
 *
 * Lock order: table lock, then a connection's paramsLock; "VORN Resource
 * List Lock" before "File System Access Lock"; the counter mutex is
 * innermost. jobListLock is held while a job is destroyed; logLock while an
 * entry is written into either log and while ConfigureLog copies one.
 */
#ifndef VORN_INCLUDE_CONNECTION_H_
#define VORN_INCLUDE_CONNECTION_H_

#include <stddef.h>
#include <stdint.h>

#include "temp_file.h"
#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_MAX_CONNECTIONS 64
#define CONNECTION_SLOT_FREE (-16)
#define CONNECTION_TAG 0x435F5847u /* "GX_C" in memory order */

#define CONNECTION_JOB_LIST_STEP 64u     /* first size and growth of a job list */
#define CONNECTION_JOB_LIST_LIMIT 0x7FFFu /* a list never grows past this */
#define CONNECTION_RESTORE_JOB_SLOT 1u   /* the restore job's slot (job number 2) */

/* ConfigureLog `which` */
#define CONNECTION_LOG_SKIPPED 0
#define CONNECTION_LOG_ERROR   1

/* Connection_SetStartupParam groups */
#define CONNECTION_PARAMS_CACHING 1u
#define CONNECTION_PARAMS_READ    2u
#define CONNECTION_PARAMS_MAIL    4u

struct JobRecord;
struct HardLinkTable;
struct QuillpostEngineContext;  /* the mail-database support's record */

struct Connection {
  uint32_t tag;            /* "GX_C" */
  uint32_t useCount;       /* operations and workers inside; counter ops only */
  uint32_t userId;         /* 0xFFFFFFFF until authenticated */
  uint32_t reserved0;
  TempFile errorLog;       /* resource "ERROR LOG" */
  uint64_t errorLogNamed;  /* 1 once ConfigureLog gave it the engine's file */
  TempFile skippedLog;     /* resource "SKIPPED DATA SETS" */
  uint64_t skippedLogNamed;
  struct JobRecord **jobs; /* job list; a null entry is a free slot */
  uint32_t jobCount;
  uint32_t jobCapacity;    /* 64 at creation, grown by 64 */
  TrackedMutex *jobListLock;   /* "VORN Job List Access Lock" */
  char *targetName;            /* heap copy of the connect's target name */
  uint64_t isClusterTarget;    /* 1: made to a cluster target */
  TrackedMutex *logLock;       /* "VORN Logfiles Write Serializiation Lock" */
  TrackedMutex *linkTableLock; /* "VORN link table Serializiation Lock" */
  TrackedMutex *paramsLock;    /* "VORN Connection Startup Params Lock" */
  int16_t excludeBackupFlaggedVolumes;  /* configure action 0x10002 */
  int16_t reserved1[3];
  uint64_t treeMigrationWord;  /* configure action 0x10004 */
  /* connection parameters, written under paramsLock by the parameter push */
  uint32_t readBufferSize;
  uint32_t readThreadsPerJob;
  uint32_t readThreadsPerDataSet;
  uint32_t readAheadThrottle;
  uint64_t cachingDisabled;
  uint64_t mailDatabaseEnabled;
  struct HardLinkTable *linkTable;
  void *pamHandle;             /* the login's PAM transaction, or NULL */
  uint32_t fsUserId;           /* the user's file-system identity */
  uint32_t fsGroupId;
  char *userName;              /* heap copy of the authenticated name */
  int16_t emulation;           /* 1: made through a Talvex-emulation connect */
  int16_t codeSetChanged;      /* 1 after configure action 0x20003 */
  uint32_t released;           /* 0 live; 1 deleted, record freed at count 0;
                                  2 the record is being freed */
  struct QuillpostEngineContext *mailEngine;  /* owned by the mail support */
  uint32_t fsConnectionNumber; /* the file-system layer's connection (0 on Linux) */
  uint32_t reserved2;
};
typedef struct Connection Connection;

struct ConnectionSlot {
  int32_t id;              /* -16 free, else the slot's index */
  Connection *connection;
};

struct ConnectionTable {
  uint32_t count;
  TrackedMutex *lock;      /* "VORN Connection Table Lock"; null when down */
  struct ConnectionSlot slots[VORN_MAX_CONNECTIONS + 1];
};
extern struct ConnectionTable VORNConnectionTable;

/* ---- the table ---- */

/* Creates the table lock and frees every slot: 0, or VORN_ERR_OUT_OF_MEMORY. */
uint32_t ConnectionTable_Init(void);
/* Removes and deletes every connection regardless of its use count, then
 * destroys the lock. 0 or the code of the last failed deletion. */
uint32_t ShutDownVORNConnectionServices(void);
uint32_t ConnectionTable_Lock(void);    /* 0 or VORN_ERR_INTERNAL */
uint32_t ConnectionTable_Unlock(void);
/* Puts the connection into the lowest free slot: 0 with the handle, or
 * VORN_ERR_INTERNAL when all 64 are used or the lock fails. */
uint32_t ConnectionTable_Insert(Connection *connection, uint32_t *handle);
/* Takes the connection out of its slot and returns it, or NULL (bad or free
 * handle, or users inside while doNotCheckUseCount is 0). */
Connection *ConnectionTable_Remove(uint32_t handle, int32_t doNotCheckUseCount);

/* ---- entering and leaving ---- */

/* The connection with its use count raised, or NULL. The word is never
 * written (kept for the callers' signature). */
Connection *BecomeConnection(uint32_t handle, uint32_t *unused);
/* 0 with the use count lowered; VORN_ERR_INVALID_CONNECTION for a bad or
 * free handle; VORN_ERR_INTERNAL when the table lock cannot be taken (the
 * count then stays raised, which keeps the record alive). */
uint32_t LeaveConnection(uint32_t handle, uint32_t unused);
/* Leaves the connection an operation entered: its use count always goes
 * down by one (even when a release took it out of the table meanwhile; the
 * last one out of a deleted connection frees it); 0 when the handle still
 * names it, VORN_ERR_INVALID_CONNECTION when it no longer does. */
uint32_t LeaveConnectionRecord(uint32_t handle, Connection *connection);
/* Use count +1 / -1 for workers that run for the connection; a decrement
 * that ends the last use of a deleted connection frees the record. */
void CONN_IncrementUseCount(Connection *connection);
void CONN_DecrementUseCount(Connection *connection);
/* Lowers the use count by one; when that ends the last use of a deleted
 * connection, frees the record. */
void CONN_DropUse(Connection *connection);
/* Marks the connection deleted and drops the caller's use of it: the record
 * is freed now or by the last user to leave. */
void CONN_FreeWhenUnused(Connection *connection);

/* ---- life of one connection ---- */

/* Releases what the connection owns (jobs, logs, names, locks, PAM session,
 * hard-link table) and frees the record once no operation or worker is
 * inside it. 0, VORN_ERR_INVALID_PARAMETER for NULL, or the code of the
 * last failing release step. The caller must have taken it out of the table
 * (or never put it there). */
uint32_t DeleteConnection(Connection *connection);
/* Creates the locks, the two logs, the hard-link table and the job list of a
 * zero-filled connection and checks its resources (a cluster target without
 * volumes gives VORN_ERR_CLUSTER_TARGET_NO_VOLUMES). 0 or a code. */
uint32_t CONN_Populate(Connection *connection, uint32_t reserved);

/* ---- parameters ---- */

/* Copies the current switch values of the groups (1 caching, 2 read
 * parameters, 4 mail database) into every live connection; 0. Does nothing
 * while no table exists. */
uint32_t Connection_SetStartupParam(uint32_t groups);
void CONN_InitStartupParam(Connection *connection);

/* ---- job list ---- */

/* 64 empty entries and the list lock: 0 or VORN_ERR_OUT_OF_MEMORY. */
uint32_t CONN_CreateJobList(Connection *connection);
/* Destroys every job, frees the array and destroys the lock. 0. */
uint32_t CONN_DestroyJobList(Connection *connection);
uint32_t CONN_LockJobList(Connection *connection);    /* 0 or VORN_ERR_INTERNAL */
uint32_t CONN_UnlockJobList(Connection *connection);
/* Grows the list by 64 entries (caller holds the list lock): 0;
 * VORN_ERR_INTERNAL past 0x7FFF entries; VORN_ERR_OUT_OF_MEMORY. */
uint32_t CONN_ExtendJobList(Connection *connection);
/* Stores the job in the lowest free slot (growing the list when full) and
 * writes slot + 1 into it as its number: 0 with the slot;
 * VORN_ERR_INVALID_CONNECTION for a NULL argument; VORN_ERR_INTERNAL when no
 * slot can be had or the lock fails. */
uint32_t CONN_InsertJobIntoJobList(Connection *connection, struct JobRecord *job, uint32_t *slot);
/* JOB_CreateJob and insertion; NULL with the code in *result (a job that
 * cannot be inserted is destroyed again). */
struct JobRecord *CONN_CreateJob(Connection *connection, void *resourceList, void *scanControl,
                                 void *selectionList, int32_t mode, uint32_t *result);
/* Destroys the job (found by address) and frees its slot: 0;
 * VORN_ERR_INVALID_PARAMETER for NULL; VORN_ERR_INTERNAL when not listed. */
uint32_t CONN_DeleteJobFromJobList(Connection *connection, struct JobRecord *job);
/* The same by slot: VORN_ERR_INVALID_PARAMETER beyond the capacity,
 * VORN_ERR_INTERNAL for an empty slot. */
uint32_t CONN_DeleteJobFromJobListByID(Connection *connection, uint32_t slot);

/* ---- the two logs ---- */

/* Creates both logs as new numbered temporary files (switching the
 * temporary directory once when one cannot be made): 0 or a code. */
uint32_t CONN_CreateLogs(Connection *connection);
/* Closes both logs and creates them anew (a log the engine named at the
 * same path). The code of the last creation. */
uint32_t CONN_RecreateLogs(Connection *connection);
/*
 * Moves a log (which: 1 error log, 0 skipped-data-set log) into the file the
 * engine names. The file is opened with the connected user's file-system
 * identity, so only a file that user may write is ever touched; an existing
 * file is appended to and never removed by the agent, a missing one is
 * created 0600 and removed when the log is closed. The old contents are
 * copied in. On failure the old log stays. 0 or a code.
 */
uint32_t ConfigureLog(Connection *connection, const char *path, int32_t which);
/* Closes and deletes both logs (used by DeleteConnection). The last
 * failing close's code, else 0. */
uint32_t CONN_CloseLogs(Connection *connection);

/* ---- skipped data sets ---- */

/* Builds the skipped-data-set record of a name list: the first (second word
 * of the list + 2) bytes of the list with that count as its first word and
 * the reason code (machine order) at offset (byte 5) + 10. *record receives
 * a MemAlloc block (free with MemFree). 0; VORN_ERR_INVALID_PARAMETER for a
 * list whose offsets do not lie inside its declared size + 6, or NULL;
 * VORN_ERR_OUT_OF_MEMORY. */
uint32_t CONN_BuildSkippedDataSetRecord(const void *nameList, int32_t reason, void **record,
                                        uint32_t *length);
/* Appends one skipped-data-set record under logLock; failures only reach
 * the debug log. */
void CONN_LogSkippedDataSetNameList(Connection *connection, const void *nameList, int32_t reason);
/* Logs the job's current path as a skipped data set with the reason code,
 * when the job's scan control asks for the skipped-data-set log: which 0
 * the directory being scanned (its wide path, logged in UTF-8), which 1 the
 * current entry (its NFS byte path); other values, or a path the job does
 * not hold, log nothing. Failures only reach the debug log. */
void CONN_LogSkippedDataSetName(Connection *connection, struct JobRecord *job, uint32_t reason,
                                uint32_t which);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(ConnectionSlot) == 16);
static_assert(offsetof(ConnectionSlot, connection) == 8);
static_assert(offsetof(Connection, errorLog) == 16);
static_assert(offsetof(Connection, errorLogNamed) == 48);
static_assert(offsetof(Connection, skippedLog) == 56);
static_assert(offsetof(Connection, skippedLogNamed) == 88);
static_assert(offsetof(Connection, jobs) == 96);
static_assert(offsetof(Connection, jobCount) == 104);
static_assert(offsetof(Connection, jobListLock) == 112);
static_assert(offsetof(Connection, logLock) == 136);
static_assert(offsetof(Connection, paramsLock) == 152);
static_assert(offsetof(Connection, readBufferSize) == 176);
static_assert(offsetof(Connection, cachingDisabled) == 192);
static_assert(offsetof(Connection, linkTable) == 208);
static_assert(offsetof(Connection, fsUserId) == 224);
static_assert(offsetof(Connection, userName) == 232);
static_assert(offsetof(Connection, emulation) == 240);
static_assert(offsetof(Connection, released) == 244);
static_assert(offsetof(Connection, mailEngine) == 248);
static_assert(offsetof(Connection, fsConnectionNumber) == 256);
static_assert(sizeof(Connection) == 264);
#endif

#endif  /* VORN_INCLUDE_CONNECTION_H_ */
