/*
 * vfs.h: the VFS instance's operations (Linux file systems).
 *
 * Each takes the arguments of its FSTable slot (fs_table.h) and answers a
 * 32-bit code: 0, a VORNError code, or a code named in its comment. The
 * operations that open, scan, create, delete or change entries run their
 * system calls under the handle's user identity (SetFSAccessId); reads,
 * writes, closes, GetInfo and the scan steps run as the agent, on
 * descriptors opened as the user. Names and path components from engines or
 * streams that hold "/", or are "." or "..", are refused.
 *
 * Thread-safety: a handle or scan context is used by one thread at a time.
 */
#ifndef VORN_INCLUDE_VFS_H_
#define VORN_INCLUDE_VFS_H_

#include <stdint.h>
#include <sys/stat.h>
#include <wchar.h>

#include "fs_handle.h"
#include "fs_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FS_VFS_EA_VALUE_MAX 65536u  /* largest attribute value moved in pieces */

/* ---- open, read, write, close, information ---- */
/* Zeroes a stream entry: no descriptor (-1), no restore owner (-1). Streams
 * of a handle must be made this way (a zeroed entry names descriptor 0). The
 * layer grows a handle's stream array with MemRealloc when it adds
 * attribute streams; the array stays the data set's. */
void FS_VFS_InitStreamEntry(StreamEntry *stream);
uint32_t FS_VFS_Open(FileOrDirHandle *handle, uint32_t rights, uint32_t openModeFlags,
                     ScanEntry *openInfo, uint64_t tolerant, uint32_t unused);
uint32_t FS_VFS_Read(FileOrDirHandle *handle, ReadCursor *cursor, uint32_t count,
                     void *destination, uint32_t *bytesRead, uint64_t lockWanted,
                     uint32_t streamIndex);
uint32_t FS_VFS_Write(FileOrDirHandle *handle, uint64_t offset, uint32_t count,
                      const void *data, uint32_t *bytesWritten, uint32_t streamIndex);
/* 0, or 0xFFFDFFB1 for the first close that failed (every stream is still
 * visited). */
uint32_t FS_VFS_Close(FileOrDirHandle *handle, uint32_t closeFlags);
uint32_t FS_VFS_GetInfo(FileOrDirHandle *handle, uint64_t mask, uint32_t size, void *buffer);
uint32_t FS_VFS_ComputeOpenRights(FileOrDirHandle *handle, uint32_t openMode,
                                  uint32_t defaultFlags, uint32_t force, uint32_t scanTypeFlags,
                                  ScanEntry *entry, uint32_t *rights, uint64_t *tolerant,
                                  uint32_t *openModeFlags, uint64_t remoteData);
uint32_t FS_VFS_GetNameSpaceEntryName(uint32_t unused, const wchar_t *path,
                                      uint32_t wantedNameSpace, uint32_t pathNameSpace,
                                      wchar_t **name, uint32_t task, const void *dravContext,
                                      uint32_t *attributes);
uint32_t FS_VFS_ReadSoftLink(FileOrDirHandle *handle, wchar_t **target);
uint32_t FS_VFS_DeleteFile(FileOrDirHandle *handle, uint32_t unused);
uint32_t FS_VFS_DeleteSetPurge(FileOrDirHandle *handle, uint32_t unused);
uint32_t FS_VFS_LockStream(FileOrDirHandle *handle, uint32_t index, uint32_t mode,
                           uint64_t offset, uint64_t length, uint32_t timeout);
uint32_t FS_VFS_UnLockStream(FileOrDirHandle *handle, uint32_t index, uint64_t offset,
                             uint64_t length);
uint32_t FS_VFS_SetSparseStatus(FileOrDirHandle *handle);
uint32_t FS_VFS_GetCompressedFileSize(FileOrDirHandle *handle);

/* The number of extended attributes outside the two POSIX ACL names, or -1.
 * *list: the raw name list (MemAlloc; null when there are none); *names
 * (optional, non-zero count only): pointers into it, ended by a pointer to
 * an empty name. The caller frees both with MemFree. */
int32_t FS_VFS_GetEACountAndNameList(const char *path, char **list, char ***names);
/* The same, on a descriptor. */
int32_t FS_VFS_GetEACountAndNameListFd(int fd, char **list, char ***names);
/* Non-zero for "system.posix_acl_access" and "system.posix_acl_default". */
int32_t FS_VFS_IsSkippedEA(const char *name);

/* The info builder: a version-5 zInfo from an lstat record; 0, 20004 when the
 * buffer cannot hold the name or the name table, or a conversion's code. */
uint32_t FS_VFS_PopulatezInfoFromVFS(void *info, uint32_t size, const struct stat *status,
                                     const char *path, uint64_t mask, uint32_t *fileType,
                                     uint32_t nameIsUTF8);
uint32_t FS_VFS_InfoInitFileName(void *info, uint32_t count);
void FS_VFS_GetSpecialFileType(uint32_t *fileType, const void *info);

/* ---- scans and paths ---- */
uint32_t FS_VFS_InitScan(FileOrDirHandle *dir, const void *pattern, uint64_t infoMask,
                         ScanContext *context);
uint32_t FS_VFS_EndScan(ScanContext *context);
uint32_t FS_VFS_ReInitScan(ScanContext *context);
/* One entry per call: 0; 0xFFFDFFD0 when the directory holds no more;
 * VORN_ERR_ACCESS_DENIED for an entry the scanning user cannot read (the
 * entry's path and information are filled all the same, so the caller can
 * judge and log it, then take the next step); another failure. */
uint32_t FS_VFS_ScanNextFileEntry(ScanContext *context, ScanEntry *entry);
uint32_t FS_VFS_ScanNextDirectoryEntry(ScanContext *context, ScanEntry *entry);
uint32_t FS_VFS_RestoreInitScan(FileOrDirHandle *dir, const void *name, uint64_t infoMask,
                                ScanContext *context);
const wchar_t *FS_VFS_InfoGetFileName(const void *info, uint64_t index);
const wchar_t *FS_VFS_InfoGetEntryName(const void *info);
/* Slot 37: InfoGetEntryName; the name-space index is ignored. */
const wchar_t *FS_VFS_InfoGetReturnName(const void *info, uint64_t index);
/* Match attributes from the scan-type flags of a ScanControl (slot 0's work:
 * 0x4 file 16, 0x10 file +8, 0x8 directory 16, 0x20 directory +8). */
void FS_VFS_SetScanMatchAttributesFromFlags(uint32_t scanTypeFlags, ScanEntry *entry);
uint32_t FS_VFS_RebuildEnginePath(FileOrDirHandle *handle, const wchar_t *path,
                                  uint32_t nameSpace, uint64_t *notDirectory, char **linuxPath,
                                  const void *dravContext);

/* *out: a new string (MemAlloc) joining the prefix and the path. 0xFFFDFFDC
 * without a path or for a path with a "." or ".." component. */
uint32_t FS_VFS_FixBytePathToVFS(const char *prefix, const char *path, char **out);
uint32_t FS_VFS_FixPathToVFS(const char *prefix, const wchar_t *path, char **out,
                             uint32_t useUTF8);
uint32_t FS_VFS_UnicodeToBytes(const wchar_t *wide, uint32_t *length, char **bytes);

/* ---- attributes and ownership ---- */
uint32_t FS_VFS_ModifyInfo(FileOrDirHandle *handle, uint64_t mask, int32_t size, void *info);
uint32_t FS_VFS_SetReadyFileDirForRestore(FileOrDirHandle *handle, uint32_t fullPath,
                                          const wchar_t *path, uint32_t restoreFlags,
                                          uint32_t createFlags, uint32_t rights,
                                          uint64_t attributes, RestoreLinkRecord *link,
                                          void *info);
uint32_t FS_VFS_OpenAndRename(FileOrDirHandle *handle, uint64_t a, uint64_t b, uint64_t c,
                              uint64_t d, const wchar_t *newName);
uint32_t FS_VFS_SetOwnerID(uint64_t unused, const uint16_t *name, uint64_t a, uint64_t b,
                           uint64_t c, FileOrDirHandle *handle);
/* *size in: the buffer's capacity in bytes; out: the bytes of the UTF-16
 * name with its terminator. 0xFFFDFFB1 when it does not fit. */
uint32_t FS_VFS_GetNameFromID(const uint32_t *uid, void *buffer, uint64_t *size);
uint32_t FS_VFS_Lock(FileOrDirHandle *handle, int32_t index, uint64_t offset, uint64_t length,
                     uint32_t timeout);
uint32_t FS_VFS_Unlock(FileOrDirHandle *handle, int32_t index, uint64_t offset,
                       uint64_t length);
/* The QLP form of a Linux path (the longest matching mount point of the QLP
 * volume list); *out from MemAlloc. 0xFFFDFFDC under no volume. */
uint32_t FixQLPPath(const char *path, char **out);

/* Slot 0: the match attributes of the job's scan entry from its scan
 * control's scan type. */
void FS_VFS_SetScanMatchAttributes(struct JobRecord *job);

/* Slots with nothing to do on Linux. */
uint32_t FS_VFS_CheckCOWOnName(const wchar_t *name, uint32_t nameSpace, uint64_t *flag);
uint32_t FS_VFS_GetDirSpaceRestriction(const void *info, int64_t *restriction);
uint32_t FS_VFS_SetCompressedFileSize(FileOrDirHandle *handle, uint64_t size);
uint32_t FS_VFS_ModifyPrimaryNameSpace(FileOrDirHandle *handle, uint32_t nameSpace);
uint32_t FS_VFS_ConvertIDToName(const void *id, void *buffer, uint64_t *size);
uint32_t FS_VFS_ConvertNameToID(const void *name, uint32_t length, void *id);
uint32_t FS_VFS_IsArchiveStatusSupported(void);
uint32_t FS_VFS_IsOwnerNameSupported(void);
/* Slot 19 of the VFS instance: Linux has no archive status, archiver or
 * DOS times to set, so it answers 0 and never reaches the DRAV module. */
uint32_t FS_VFS_SetFileEntryInfo(FileOrDirHandle *handle, uint32_t requestFlags,
                                 uint32_t unused, uint32_t attributes, uint32_t dosTime);
/* Slot 31 of the VFS instance: one name space on Linux; 0. */
uint32_t FS_VFS_SetNameSpaceName(FileOrDirHandle *handle, uint8_t nameSpace,
                                 const wchar_t *name);
/* Trustees and the inherited rights filter of entries on QLP volumes.
 * Entries off QLP volumes: ScanTrustees 0 with no trustees, Add and Delete
 * -6, GetInheritedRightsMask -1, SetInheritedRights 0. On QLP volumes each
 * is one request of the QLP client (qlp_client.h): ScanTrustees builds the
 * list in the reverse order of the server's reply (one leading '.' of each
 * name dropped) and stops at the reply's end whatever count it announces;
 * the server's "none" (156) and "no such path" (2) give an empty list. A
 * handle without a path: ScanTrustees -1, Add and Delete 0xFFFDFFB1. */
uint32_t FS_VFS_ScanTrustees(FileOrDirHandle *handle, ScanEntry *entry);
uint32_t FS_VFS_AddTrustee(FileOrDirHandle *handle, ScanEntry *entry);
uint32_t FS_VFS_DeleteTrustees(FileOrDirHandle *handle, ScanEntry *entry);
uint32_t FS_VFS_GetInheritedRightsMask(FileOrDirHandle *handle, ScanEntry *unused,
                                       uint32_t *mask);
/* Sets the filter from the u32 at ZINFO_IRM_OFFSET of a restore buffer
 * (ZINFO_RESTORE_BUFFER bytes); a failure is only logged. */
uint32_t FS_VFS_SetInheritedRights(FileOrDirHandle *handle, void *info);
/* Frees a trustee list built by FS_VFS_ScanTrustees (nodes and names are
 * sized-allocator blocks); NULL is allowed. */
void FS_VFS_FreeTrusteeList(TrusteeNode *head);

/* ---- create, links, parent paths ----
 * Create and CreateParentPath work as the handle's user and below the
 * resource's mount point (the layer context's prefix; without one, from
 * "/") follow no link: each directory is opened with openat and O_NOFOLLOW,
 * the entry is made relative to its directory, and a link at any component
 * fails the call (0xFFFDFFF9 for a file, 0xFFFDFFFA for a directory). */
uint32_t FS_VFS_Create(FileOrDirHandle *handle, uint32_t createFlags, uint32_t rights,
                       uint64_t attributes, uint32_t nameSpaceMode, void *keyOut,
                       const wchar_t *path, uint32_t restoreFlags, uint64_t fullPath,
                       RestoreLinkRecord *link, void *info);
uint32_t FS_VFS_SetFileSize(FileOrDirHandle *handle, uint64_t size, int32_t index);
uint32_t FS_VFS_Link(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t a, uint64_t b,
                     uint64_t c);
uint32_t FS_VFS_CreateSoftLink(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t a,
                               uint64_t b, uint64_t c, uint64_t d);
uint32_t FS_VFS_CreateParentPath(FileOrDirHandle *handle, const wchar_t *path,
                                 uint32_t nameSpace, uint32_t restoreFlags);
/* Slot 53: the device and inode of the mount point of the resource that
 * holds `path` (wide for a wide name space, else bytes) in a 1,588-byte
 * record (*info reused when *size is at least that, else a new MemCalloc
 * block). 0 (also without an output pointer), 0xFFFDFFDC, 0xFFFDFFC9, or a
 * conversion code. */
uint32_t FS_VFS_GetVolumeInfo(uint64_t rootKey, uint32_t task, int32_t nameSpace,
                              const void *path, void **info, uint32_t *size);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_VFS_H_ */
