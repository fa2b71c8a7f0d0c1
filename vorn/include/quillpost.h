/*
 * quillpost.h: the mail-database support. The mail server keeps its post
 * offices and domains as database files; the agent recognises them by path
 * and by a signature in their first bytes, holds a one-byte lock on a
 * database while it is read, and after a complete backup or restore of a
 * user database tells the mail server's engine library ("libqpxengine.so",
 * loaded per connection, optional) the time of that transfer.
 *
 * Conventions:
 *  1. A data set's mail-database flags are the flags word of its
 *     FileOrDirHandle (QP_FLAG_* below). The time to record is the handle's
 *     activity time (u32 seconds since 1970; 0xFFFFFFFF counts as 0); the
 *     connection's engine record is the data set's mailContext.
 *  2. The cached full paths of a data set (mailFullPath, mailFullPathUpper)
 *     are wide strings from the agent's allocator, owned by the data set and
 *     freed by DSET_Destroy with the mutex that guards them (mailPathLock,
 *     made on first use). The getters answer the cached string itself: the
 *     caller must not free it.
 *  3. Nothing here stops a backup or a restore: every function answers or
 *     leaves the data set unchanged when its inputs are missing. Only the
 *     lock's result is meant to be reported (VORN_ERR_DATA_SET_IN_USE by the
 *     backup path).
 *
 * Thread-safety: a connection's engine record is loaded and unloaded by the
 * connection operations, one at a time per connection, and read by the
 * workers of its jobs, which must have ended before it is unloaded. A data
 * set is classified, locked and finalised by one thread at a time; its
 * cached paths may be asked for by any thread.
 */
#ifndef VORN_INCLUDE_QUILLPOST_H_
#define VORN_INCLUDE_QUILLPOST_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "fs_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QP_ENGINE_LIBRARY "libqpxengine.so"

/* Mail-database flags of a data set's handle. */
#define QP_FLAG_SUPPORTED     0x1u   /* the support applies to this data set */
#define QP_FLAG_CHECK_PENDING 0x2u   /* ends with ".DB": the next open checks the signature */
#define QP_FLAG_DATABASE_PATH 0x4u   /* named like a mail database (directory or file name) */
#define QP_FLAG_USER_DATABASE 0x8u   /* a user database of a post office */
#define QP_FLAG_SIGNATURE     0x10u  /* the signature was found */
#define QP_FLAG_VERIFIED_OPEN 0x20u  /* a verified database, open without deny-write */
#define QP_FLAG_LOCKED        0x40u  /* this support holds the database's lock */
#define QP_FLAG_COMPLETE      0x80u  /* the transfer is complete; the time is set */

#define QP_SIGNATURE_OFFSET 1u       /* file offset of the signature bytes */
#define QP_SIGNATURE_SIZE   9u
#define QP_LOCK_TIMEOUT_MS  10000u

/* Entries of the engine library. */
typedef int32_t (*QPSetTimestampFn)(const uint16_t *utf16Path, uint32_t seconds);
typedef int32_t (*QPEngineInitFn)(const char *source, int32_t line);
typedef int32_t (*QPEngineCleanupFn)(const char *source, int32_t line);
typedef int32_t (*QPLockManagerFn)(void);

/* One per connection (Connection.mailEngine), zero when made. */
struct QuillpostEngineContext {
  uint64_t unavailable;                  /*  0 1 once loading failed: no further load or unload */
  QPSetTimestampFn setBackupTimestamp;   /*  8 ZkeSetBackupTimestamp */
  QPSetTimestampFn setRestoreTimestamp;  /* 16 ZkeSetRestoreTimestamp */
  QPEngineInitFn engineInit;             /* 24 ZkmmTestUInit */
  QPEngineCleanupFn engineCleanup;       /* 32 ZkmmTestUCleanup */
  QPLockManagerFn lockManagerInit;       /* 40 kvdLockMgrInit */
  QPLockManagerFn lockManagerFree;       /* 48 kvdLockMgrFree */
  void *library;                         /* 56 the loaded library, or NULL */
};
typedef struct QuillpostEngineContext QuillpostEngineContext;

struct DataSetRecord;

/* Loads the engine library into an empty record and readies the engine
 * (init, then the lock manager): the entries are set, or the record is left
 * empty with `unavailable` 1. A NULL, unavailable or already loaded record
 * is left as it is. */
void LoadQuillpostEngine(QuillpostEngineContext *engine);
/* Frees the lock manager and the engine and unloads the library of a loaded
 * record, leaving it empty; an unavailable or NULL record is left alone. */
void UnloadQuillpostEngine(QuillpostEngineContext *engine);

/* Classifies a file data set by its upper-case full path: QP_FLAG_CHECK_PENDING
 * for a ".DB" name, QP_FLAG_DATABASE_PATH for a mail directory or database
 * file name, QP_FLAG_USER_DATABASE for a user database. Directories and data
 * sets without a path are left unclassified. */
void DetectQuillpostDatabase(struct DataSetRecord *dataSet);
/* 1 when the upper-case full path ends with a separator, "YRUSER", the path
 * separator, "USER", three ASCII letters or digits and ".DB"; else 0. */
int32_t IsQuillpostUserDatabase(struct DataSetRecord *dataSet);

/* The DRAV check reads the 9 signature bytes of stream `key`. The DRAV
 * request layer is not part of this agent yet: it answers
 * FS_ERR_NOT_SUPPORTED and changes nothing (as a read that failed). */
uint32_t QP_FS_CheckForQuillpostDatabaseSignature(FileOrDirHandle *handle, uint64_t key);
/* Reads the 9 signature bytes of the open descriptor and puts it back at
 * offset 0: with all 9 read, sets QP_FLAG_SIGNATURE or clears
 * QP_FLAG_CHECK_PENDING; a short read changes nothing. 0, or
 * VORN_ERR_READ_FILE when a seek or the read fails. */
uint32_t QP_FS_VFS_CheckForQuillpostDatabaseSignature(FileOrDirHandle *handle, int32_t fd);
/* 1 when the 9 bytes from file offset 1 carry the signature: "ZKQ" first and
 * the version pair (bytes 7 and 8) one of (11, 21), (11, 20), (31, 20),
 * (31, 21), (0, 22); else 0 (also for NULL). */
int32_t IsQuillpostDBSignature(const uint8_t *bytes);

/* Locks byte 0 of stream 0 through the data set's FSTable (10 s): 0 with
 * QP_FLAG_LOCKED set, or the Lock operation's result;
 * VORN_ERR_INVALID_PARAMETER for NULL, FS_ERR_NOT_SUPPORTED without a
 * table. */
uint32_t LockQuillpostDatabase(struct DataSetRecord *dataSet);
/* Releases the lock when QP_FLAG_LOCKED is set, and clears the flag. */
void UnlockQuillpostDatabase(struct DataSetRecord *dataSet);
/* Unlocks the data set and, for a complete transfer of a user database
 * (QP_FLAG_COMPLETE and QP_FLAG_USER_DATABASE) whose connection has the
 * engine loaded, records the backup (mode 1) or restore (mode 2) time with
 * the full path in UTF-16. Reports nothing. */
void FinalizeQuillpostDatabaseTransfer(struct DataSetRecord *dataSet);

/* The data set's full path (backup: its handle's path; restore: joined to
 * the parent data set's path), cached in the data set; NULL when there is
 * none or memory runs out. Convention 2. */
const wchar_t *_GetQPUniFullPathOriginal(struct DataSetRecord *dataSet);
/* The same in upper case, cached the same way. */
const wchar_t *_GetQPUniFullPathUpper(struct DataSetRecord *dataSet);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(QuillpostEngineContext) == 64);
static_assert(offsetof(QuillpostEngineContext, setBackupTimestamp) == 8);
static_assert(offsetof(QuillpostEngineContext, setRestoreTimestamp) == 16);
static_assert(offsetof(QuillpostEngineContext, engineInit) == 24);
static_assert(offsetof(QuillpostEngineContext, engineCleanup) == 32);
static_assert(offsetof(QuillpostEngineContext, lockManagerInit) == 40);
static_assert(offsetof(QuillpostEngineContext, lockManagerFree) == 48);
static_assert(offsetof(QuillpostEngineContext, library) == 56);
#endif

#endif  /* VORN_INCLUDE_QUILLPOST_H_ */
