/*
 * drav_fs.h: the DRAV instance of the file-system operation table, and the
 * DRAV functions outside it that the backup path, the resource list and the
 * restore path call.
 *
 * Every slot takes the arguments of its FSTable type (fs_table.h). Results
 * are 0, a VORNError code, a DRAV status, or the small negative codes:
 * -1 bad argument, -2 no record or handle, -5 no memory while renaming,
 * -6 not supported (also without the identity translator), -601 an all-zero
 * identity, 156 no resource holds a full path.
 *
 * Keys: stream keys belong to the handle until Close; a handle's volume
 * key is opened once per job root key and volume, shared by every handle of
 * that job, and released when the job's task ends
 * (FS_DeInitFileSystemInterfaceLayer).
 *
 * Thread-safety: a handle is used by one thread at a time (several readers
 * through their own cursors); the shared volume keys are kept under a mutex.
 */
#ifndef VORN_INCLUDE_DRAV_FS_H_
#define VORN_INCLUDE_DRAV_FS_H_

#include <stdint.h>
#include <wchar.h>

#include "fs_table.h"

#ifdef __cplusplus
extern "C" {
#endif

struct JobRecord;

/* Fills the DRAV slots of a table (FS_InitFSTables). */
void FS_DRAV_FillTable(FSTable *table);
/* Hands the table unit (FS_SetDravLayer) and the resource list
 * (ResourceListSetDravQueries) the layer's calls. The agent calls it at
 * start-up before the resource list and the tables are built; a test of
 * the layer calls it in its set-up. */
void FS_DRAV_InstallLayer(void);

/* Open, read, write, close. */
uint32_t FS_ComputeOpenRights(FileOrDirHandle *handle, uint32_t openMode, uint32_t defaultFlags,
                              uint32_t force, uint32_t scanTypeFlags, ScanEntry *entry,
                              uint32_t *rights, uint64_t *tolerant, uint32_t *openModeFlags,
                              uint64_t remoteData);
uint32_t FS_Open(FileOrDirHandle *handle, uint32_t rights, uint32_t openModeFlags,
                 ScanEntry *openInfo, uint64_t tolerant, uint32_t unused);
uint32_t FS_Read(FileOrDirHandle *handle, ReadCursor *cursor, uint32_t count, void *destination,
                 uint32_t *bytesRead, uint64_t lockWanted, uint32_t streamIndex);
uint32_t FS_Write(FileOrDirHandle *handle, uint64_t offset, uint32_t count, const void *data,
                  uint32_t *bytesWritten, uint32_t streamIndex);
uint32_t FS_Close(FileOrDirHandle *handle, uint32_t closeFlags);
uint32_t FS_GetInfo(FileOrDirHandle *handle, uint64_t mask, uint32_t size, void *buffer);
uint32_t FS_SetSparseStatus(FileOrDirHandle *handle);
uint32_t FS_GetCompressedFileSize(FileOrDirHandle *handle);
uint32_t FS_Lock(FileOrDirHandle *handle, int32_t index, uint64_t offset, uint64_t length,
                 uint32_t timeout);
uint32_t FS_Unlock(FileOrDirHandle *handle, int32_t index, uint64_t offset, uint64_t length);
uint32_t FS_LockStream(FileOrDirHandle *handle, uint32_t index, uint32_t mode, uint64_t offset,
                       uint64_t length, uint32_t timeout);
uint32_t FS_UnLockStream(FileOrDirHandle *handle, uint32_t index, uint64_t offset,
                         uint64_t length);
uint32_t FS_ReadSoftLink(FileOrDirHandle *handle, wchar_t **target);
/* The identity shared by a file's hard links (the DRAV record's 728, or the
 * object identity of the scan entry on the other layer). */
uint32_t FS_GetHardLinkFileID(FileOrDirHandle *handle, ScanEntry *entry, uint64_t *fileId);
uint32_t FS_SecStreamTrailerDataRecovery(const void *data, uint64_t length, uint64_t *size,
                                         void **leftover, uint32_t *leftoverLength);

/* Scans and volume queries. */
void FS_SetScanMatchAttributes(struct JobRecord *job);
uint32_t FS_InitScan(FileOrDirHandle *dir, const void *pattern, uint64_t infoMask,
                     ScanContext *context);
uint32_t FS_EndScan(ScanContext *context);
uint32_t FS_ReInitScan(ScanContext *context);
uint32_t FS_ScanNextFileEntry(ScanContext *context, ScanEntry *entry);
uint32_t FS_ScanNextDirectoryEntry(ScanContext *context, ScanEntry *entry);
const wchar_t *FS_InfoGetFileName(const void *info, uint64_t index);
const wchar_t *FS_InfoGetEntryName(const void *info);
uint32_t FS_GetNameSpaceEntryName(uint32_t unused, const wchar_t *path, uint32_t wantedNameSpace,
                                  uint32_t pathNameSpace, wchar_t **name, uint32_t task,
                                  const void *dravContext, uint32_t *attributes);
uint32_t FS_RestoreInitScan(FileOrDirHandle *dir, const void *pattern, uint64_t infoMask,
                            ScanContext *context);
uint32_t FS_RebuildEnginePath(FileOrDirHandle *handle, const wchar_t *path, uint32_t nameSpace,
                              uint64_t *notDirectory, char **linuxPath, const void *dravContext);
uint32_t FS_GetDirSpaceRestriction(const void *info, int64_t *restriction);
uint32_t FS_CheckCOWOnName(const wchar_t *name, uint32_t nameSpace, uint64_t *flag);
uint32_t FS_GetVolumeInfo(uint64_t rootKey, uint32_t task, int32_t nameSpace, const void *path,
                          void **info, uint32_t *size);
int32_t FS_IsCOWEnabled(const char *volume);
int32_t FS_CheckBackupBit(const char *volume);
int32_t FS_CheckCompressionBit(const char *volume);
int32_t FS_CheckMigrationBit(const char *volume);
int32_t FS_IsVolADEnabled(const char *volume);
void FS_NoteVolumeMountPoint(const char *mountPoint);

/* Changes of a volume and the job's task. */
uint32_t FS_Create(FileOrDirHandle *handle, uint32_t createFlags, uint32_t rights,
                   uint64_t attributes, uint32_t nameSpaceMode, void *keyOut,
                   const wchar_t *path, uint32_t restoreFlags, uint64_t fullPath,
                   RestoreLinkRecord *link, void *unused);
uint32_t FS_SetFileSize(FileOrDirHandle *handle, uint64_t size, int32_t index);
uint32_t FS_SetCompressedFileSize(FileOrDirHandle *handle, uint64_t size);
uint32_t FS_SetLogicalEOF(uint64_t key, uint64_t size);
uint32_t FS_ModifyInfo(FileOrDirHandle *handle, uint64_t mask, int32_t size, void *info);
uint32_t FS_ModifyPrimaryNameSpace(FileOrDirHandle *handle, uint32_t nameSpace);
uint32_t FS_SetFileEntryInfo(FileOrDirHandle *handle, uint32_t requestFlags, uint32_t unused,
                             uint32_t attributes, uint32_t dosTime);
void FS_ModifyFlagsToMask(uint32_t requestFlags, uint64_t *mask);
uint32_t FS_SetNameSpaceName(FileOrDirHandle *handle, uint8_t nameSpace, const wchar_t *name);
uint32_t FS_WorkAroundGetDirHandle(FileOrDirHandle *handle, uint64_t *key);
uint32_t FS_OpenAndRename(FileOrDirHandle *handle, uint64_t unused, uint64_t currentPath,
                          uint64_t nameSpace, uint64_t currentName, const wchar_t *newName);
uint32_t FS_SetReadyFileDirForRestore(FileOrDirHandle *handle, uint32_t fullPath,
                                      const wchar_t *path, uint32_t restoreFlags,
                                      uint32_t createFlags, uint32_t rights, uint64_t attributes,
                                      RestoreLinkRecord *link, void *unused);
uint32_t FS_DeleteSetPurge(FileOrDirHandle *handle, uint32_t attributes);
uint32_t FS_DeleteFile(FileOrDirHandle *handle, uint32_t flags);
uint32_t FS_Link(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t path, uint64_t a,
                 uint64_t b);
uint32_t FS_CreateSoftLink(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t linkPath,
                           uint64_t nameSpace, uint64_t restoreFlags, uint64_t fullPath);
uint32_t FS_CreateParentPath(FileOrDirHandle *handle, const wchar_t *path, uint32_t nameSpace,
                             uint32_t restoreFlags);
/* The job's root key and kernel task: 0, or the zBeginTask status (a
 * failing zRootKey leaves the root key 0 and answers 0). */
uint32_t FS_InitFileSystemInterfaceLayer(int32_t identity, uint64_t *rootKey, uint32_t *task);
/* Ends the task, releases the volume keys opened under the root key and
 * the root key itself: 0 or the zClose status. */
uint32_t FS_DeInitFileSystemInterfaceLayer(uint32_t task, uint64_t rootKey);
void FS_UnixTimeToDOSTime(uint32_t *out, uint64_t unixTime);
void FS_DOSTimeToUnixTime(int64_t *out, uint32_t dosTime);

/* Trustees, rights masks, identities. */
uint32_t FS_ScanTrustees(FileOrDirHandle *handle, ScanEntry *list);
uint32_t FS_AddTrustee(FileOrDirHandle *handle, ScanEntry *list);
uint32_t FS_DeleteTrustees(FileOrDirHandle *handle, ScanEntry *list);
uint32_t FS_GetInheritedRightsMask(FileOrDirHandle *handle, ScanEntry *unused, uint32_t *mask);
uint32_t FS_SetInheritedRights(FileOrDirHandle *handle, void *info);
uint32_t FS_ConvertIDToName(const void *id, void *buffer, uint64_t *size);
uint32_t FS_ConvertNameToID(const void *name, uint32_t length, void *id);
uint32_t FS_ConvertADIDToName(const void *id, void *buffer, uint64_t *size);
uint32_t FS_ConvertNameToADID(const void *name, uint32_t length, void *id);
uint32_t FS_ConvertIDToGuid(uint32_t userId, void *guid);
uint32_t FS_GetNameFromID(const uint32_t *uid, void *buffer, uint64_t *size);
uint32_t FS_IsArchiveStatusSupported(void);
uint32_t FS_SetOwnerID(uint64_t unused, const uint16_t *name, uint64_t a, uint64_t b,
                       uint64_t c, FileOrDirHandle *handle);
uint32_t FS_IsOwnerNameSupported(void);

/* The MAC (byte 304) and Unix (byte 348) parts of a data set's restore
 * buffer, which is allocated (FS_AllocInfoBuffer) into the holder's pointer
 * and size when it has none yet; null when no buffer can be had. */
void *FS_GetMACInfoPtr(void **buffer, int32_t *size);
void *FS_GetNFSInfoPtr(void **buffer, int32_t *size);

/* The shared volume key of a job root key and a volume (opened on first
 * need); 0 with the key, or the zOpen status. */
uint32_t DravVolumeKey(uint64_t baseKey, uint32_t task, const uint16_t *volume, uint64_t *key);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_DRAV_FS_H_ */
