/*
 * fs_access_id.h: the file-system identity bracket.
 *
 * Work that must run with a connection user's rights is bracketed by
 * SetFSAccessId and UnSetFSAccessId. The bracket switches the calling
 * thread's file-system user and group ids (setfsuid/setfsgid) and its
 * supplementary groups to the user's (the raw system call, which changes
 * this thread only), restores them at the end, and holds the
 * process-wide "File System Access Lock" (FileSystemAccessLock, a recursive
 * TrackedMutex created with the resource list) in between, so only one thread
 * at a time works under a switched identity.
 *
 * Rule: every SetFSAccessId that answers 0 is followed, on the same thread,
 * by exactly one UnSetFSAccessId. A failed SetFSAccessId holds nothing.
 * SaveFSAccessId runs once at start-up, before any connection exists.
 */
#ifndef VORN_INCLUDE_FS_ACCESS_ID_H_
#define VORN_INCLUDE_FS_ACCESS_ID_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records the effective user and group ids and drops the supplementary
 * groups; 0, or -1 (0xFFFFFFFF) when they cannot be dropped. */
uint32_t SaveFSAccessId(void);

/* 0 with the lock held and the thread's file-system ids switched; or
 * VORN_ERR_INTERNAL with the lock released and the ids as before. The user
 * name is not used. */
uint32_t SetFSAccessId(uint32_t userId, uint32_t groupId, const char *userName);

/* Switches back to the saved ids and releases the lock; 0, or
 * VORN_ERR_INTERNAL (the lock is released in both cases). */
uint32_t UnSetFSAccessId(void);

/* The ids recorded by SaveFSAccessId. */
uint32_t GetSavedFSUserId(void);
uint32_t GetSavedFSGroupId(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_FS_ACCESS_ID_H_ */
