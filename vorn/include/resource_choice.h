/*
 * resource_choice.h: from a name the engine gave to a resource of the
 * resource list, a wide path inside it, its name spaces and the file-system
 * table (DRAV or VFS) that serves it; the engine's directory stack; and the
 * small path functions the file-system layer and the restore path share.
 *
 * Path forms: wide strings of 4-byte characters; a resource named as a
 * whole has name-space type -2; volume separator ":" ("::" for MAC), path
 * separator "/" (":" for MAC).
 *
 * Conventions:
 *  1. Results are 0 or a VORNError code unless said: 0xFFFDFFC5 a resource
 *     that left the list between lookup and use, 0xFFFDFFDC a path that no
 *     resource holds, 0xFFFDFFE0 a name space the operation does not handle.
 *  2. Resource names handed out (SplitVolumeFromUniPath, and the resource
 *     list's GetPrimaryResource and GetPrimaryResourceUni declared with
 *     it) come from the agent's allocator: MemFree.
 *  3. Every lookup releases "VORN Resource List Lock" on every path.
 *
 * Thread-safety: the resource list is read only under its lock; the table
 * choice of a job is written under the job mutex. The rest works on the
 * caller's strings only.
 */
#ifndef VORN_INCLUDE_RESOURCE_CHOICE_H_
#define VORN_INCLUDE_RESOURCE_CHOICE_H_

#include <stdint.h>
#include <wchar.h>

#include "resource_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct JobRecord;
struct DataSetRecord;
struct EngineDirNode;
struct FSTable;
struct QZKRNameInfo;

#define RESOURCE_CHOICE_VOLUME_MAX 16  /* bytes of a volume part, ":" included */
#define NODE_COUNT_INVALID 0xFFFBFFFDu

/* Chooses the job's table for the resource named `resourceName` (wide): the
 * DRAV instance for a DRAV volume unless --useVfsForDravBackup, else VFS
 * with --setVFSResourceReadThreadCount read workers (one for a CRC job).
 * Version 3. 0; the lock's failure; 0xFFFDFFC5. */
uint32_t JOB_InitFSTable(struct JobRecord *job, const wchar_t *resourceName);
/* The same choice for a restore path in a byte or wide name space. */
uint32_t selectFileSystem(const void *path, int32_t nameSpace, uint32_t *version,
                          const struct FSTable **table);

/* Cuts the volume part (up to and including the first ":", at most 16
 * bytes; mode 1 needs "::") into `volume` (17 bytes) and advances *path past
 * it. Answers volume, or NULL with *path unchanged. */
char *SplitVolumeFromPath(const char **path, int32_t mode, char *volume);
/* The wide form without a length limit; the copy is new (MemFree). */
wchar_t *SplitVolumeFromUniPath(const wchar_t **path, int32_t mode, wchar_t **volume);

/* Node names of a path (the volume part counts one), or 0xFFFBFFFD for
 * misplaced separators. Separators may be NULL. */
uint32_t GetNumberOfNodeNamesInThePath(const char *path, uint32_t length,
                                       const char *volumeSeparator,
                                       const char *pathSeparator);
uint32_t GetNumberOfNodeNamesInTheUniPath(const wchar_t *path, uint32_t length,
                                          const wchar_t *volumeSeparator,
                                          const wchar_t *pathSeparator);

/* Pushes a copy of `path` on the engine directory stack after popping the
 * nodes that are not on its way; a resource's own name empties the stack
 * first. 0; 0xFFFDFFC9; 0xFFFDFFB1 for a path without "/". */
uint32_t JOB_AddDirNodeToEnginePath(const wchar_t *path, struct EngineDirNode **stack);
/* The same for a directory data set handed to the engine (its wide path in
 * its primary name space). */
uint32_t JOB_AddDirNodeToEngineStack(struct JobRecord *job, struct DataSetRecord *dataSet);
/* Unwinds the scan worker's directory stack to the parent of the engine's
 * current directory. 0; 0xFFFDFFB1 when that directory holds no "/". */
uint32_t JOB_PopInternalDirStackTillNode(struct JobRecord *job);
/* *flag 1 when the job's resource names one file. */
uint32_t JOB_IsResourceSingleFile(struct JobRecord *job, uint16_t *flag);

/* The engine's current resource name (`current`, taken from the job's
 * resource list by the scan worker; a UTF-8 name's name space becomes its
 * byte twin) as a wide path inside a resource: the resource name kept in the
 * scan state, the table chosen, the engine path prepared. mode 0 mapped, 1
 * unmapped conversion. 0 with *path new (MemFree) and *nameSpace the path's
 * (-2 for a resource named whole, then its scan name space); on failure
 * *path is NULL. A path with "." or ".." components answers 0xFFFDFFDC. */
uint32_t JOB_GetResourceToScanName(struct JobRecord *job, struct QZKRNameInfo *current,
                                   wchar_t **path, int32_t *nameSpace, uint32_t mode);
/* Prepares the engine path for the scan: the byte path and single-file word
 * (RebuildEnginePath), the child-name split into a scan pattern, the
 * trailing separator, the directory exclude list; for -2 the resource's
 * scan name space (4 DRAV, 2 other). *path may be replaced (MemFree). */
uint32_t JOB_FixEnginePath(struct JobRecord *job, wchar_t **path, int32_t *nameSpace);
/* Fills the job's path in every used name space (0, 1, 2, 4); a failure
 * invalidates the job with its code. */
uint32_t JOB_PopulatePathNameSpaces(struct JobRecord *job);
/* `path` (in `sourceNameSpace`) rebuilt component by component in the
 * requested name space; *out is new (MemFree). */
uint32_t ConvertPathToReqPath(uint32_t connectionNumber, struct JobRecord *job,
                              int32_t requested, const wchar_t *path, int32_t sourceNameSpace,
                              wchar_t **out, const void *keys);

/* Refuses a path with a "." or ".." component (after its volume part): 0
 * or 0xFFFDFFDC. */
uint32_t CheckEnginePathComponents(const wchar_t *path);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_RESOURCE_CHOICE_H_ */
