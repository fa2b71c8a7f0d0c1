/*
 * connection.h: the agent's table of open connections and the Connection
 * record, as far as the operation frame and the small operations need them.
 * The connect, release, logs and job-list operations extend this.
 *
 * ConnectionTable: 65 slots, slot 0 never used; a free slot has id -16 and a
 * null pointer, a used slot's id equals its index, which is the handle the
 * engine passes (1 to 64). "VORN Connection Table Lock" guards every slot and
 * is held for look-ups and slot changes only.
 *
 * Use counts: BecomeConnection raises the connection's use count while it
 * still holds the table lock, so a connection found in the table cannot be
 * freed between the look-up and the raise. Removing a connection from the
 * table does not wait for its users; DeleteConnection frees the record only
 * when no operation is inside it (see DeleteConnection).
 *
 * Lock order: table lock, then a connection's paramsLock; the counter mutex
 * is innermost.
 */
#ifndef VORN_INCLUDE_CONNECTION_H_
#define VORN_INCLUDE_CONNECTION_H_

#include <stddef.h>
#include <stdint.h>

#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_MAX_CONNECTIONS 64
#define CONNECTION_SLOT_FREE (-16)
#define CONNECTION_TAG 0x435F5847u /* "GX_C" in memory order */

struct JobRecord;

struct Connection {
  uint32_t tag;            /* "GX_C" */
  uint32_t useCount;       /* operations and workers inside; counter ops only */
  uint32_t userId;         /* 0xFFFFFFFF until authenticated */
  uint32_t reserved0;
  struct JobRecord **jobs; /* job list; a null entry is a free slot */
  uint32_t jobCount;
  uint32_t jobCapacity;
  TrackedMutex *jobListLock;   /* "VORN Job List Access Lock" */
  char *targetName;            /* heap copy of the connect's target name */
  uint64_t isClusterTarget;    /* 1: made to a cluster target */
  TrackedMutex *paramsLock;    /* "VORN Connection Startup Params Lock" */
  int16_t excludeBackupFlaggedVolumes;  /* configure action 0x10002 */
  int16_t emulation;           /* 1: made through a Talvex-emulation connect */
  int16_t codeSetChanged;      /* 1 after configure action 0x20003 */
  int16_t reserved1;
  uint64_t treeMigrationWord;  /* configure action 0x10004 */
  /* connection parameters, written under paramsLock by the parameter push */
  uint32_t readBufferSize;
  uint32_t readThreadsPerJob;
  uint32_t readThreadsPerDataSet;
  uint32_t readAheadThrottle;
  uint64_t cachingDisabled;
  uint64_t mailDatabaseEnabled;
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
/* The connection with its use count raised, or NULL. The word is never
 * written (kept for the callers' signature). */
Connection *BecomeConnection(uint32_t handle, uint32_t *unused);
/* 0 with the use count lowered; VORN_ERR_INVALID_CONNECTION for a bad or
 * free handle; VORN_ERR_INTERNAL when the table lock cannot be taken (the
 * count then stays raised, which keeps the record alive). */
uint32_t LeaveConnection(uint32_t handle, uint32_t unused);
/* Leaves the connection an operation entered: its use count always goes
 * down by one (even when a release took it out of the table meanwhile, so
 * the deletion waiting for it can go on); 0 when the handle still names it,
 * VORN_ERR_INVALID_CONNECTION when it no longer does. */
uint32_t LeaveConnectionRecord(uint32_t handle, Connection *connection);
void CONN_IncrementUseCount(Connection *connection);
void CONN_DecrementUseCount(Connection *connection);
/* Frees what the connection owns and the record: 0, or
 * VORN_ERR_INVALID_PARAMETER for NULL. Waits (yielding) until no operation
 * is inside the connection before it frees the record. */
uint32_t DeleteConnection(Connection *connection);
/* Copies the current switch values of the groups (1 caching, 2 read
 * parameters, 4 mail database) into every live connection; 0. Does nothing
 * while no table exists. */
uint32_t Connection_SetStartupParam(uint32_t groups);
void CONN_InitStartupParam(Connection *connection);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(ConnectionSlot) == 16);
static_assert(offsetof(ConnectionSlot, connection) == 8);
#endif

#endif  /* VORN_INCLUDE_CONNECTION_H_ */
