/*
 * resource_list.h: the resources the agent offers (one per mounted file
 * system, plus "Talvex server" in Talvex and Dual mode), the volumes of the
 * QLP file server, the paths no scan may enter, and the directory watches
 * that rebuild them when the mount table or the QLP configuration changes.
 *
 * Conventions:
 *  1. Results are 0 or a VORNError code unless a comment says otherwise.
 *  2. A holds-lock argument is 1 when the caller already holds the list's
 *     lock, else 0 (the operation then takes and releases it itself).
 *  3. Entry pointers (GetResourceBy*) stay valid only while the caller holds
 *     "VORN Resource List Lock"; identifiers are handed out anew at every
 *     build, so an identifier is valid only until the next rebuild.
 *  4. Memory of entries, exclude paths and QLP entries comes from the sized
 *     allocator (MemAlloc/MemFree).
 *
 * Thread-safety: the resource list, the exclude list and ResourceListChanged
 * are read and changed under "VORN Resource List Lock"; the QLP volume list
 * under "QLP List Lock"; the two are never nested here. Both locks are
 * recursive. Change notifications arrive as SIGIO; the signal handler only
 * writes a byte into a pipe, and the rebuilds run on the agent's notifier
 * thread under the list locks, never inside the handler.
 * VORNResourceInit and VORNResourceShutdown belong to start-up and shutdown.
 */
#ifndef VORN_INCLUDE_RESOURCE_LIST_H_
#define VORN_INCLUDE_RESOURCE_LIST_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <wchar.h>

#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_LIST_MAX          256
#define QLP_VOLUME_LIST_MAX        256
#define RESOURCE_NAME_SIZE         512
#define RESOURCE_UNINAME_CHARS     512  /* field size; 127 characters are used */
#define RESOURCE_UNINAME_CAPACITY  512  /* bytes offered to the conversion */
#define RESOURCE_FIELD_SIZE        512
#define RESOURCE_PSEUDO_ID         0xFFFFu
#define RESOURCE_PSEUDO_NAME       "Talvex server"
#define RESOURCE_KIND_DRAV         0x64727600u
#define RESOURCE_KIND_VFS          0u

/* Name-space mask bits. */
#define RESOURCE_NS_DOS  0x1u
#define RESOURCE_NS_LONG 0x2u
#define RESOURCE_NS_MAC  0x4u
#define RESOURCE_NS_NFS  0x8u

struct ResourceEntry {
  char name[RESOURCE_NAME_SIZE];          /* mount point, or "Talvex server" */
  wchar_t uniName[RESOURCE_UNINAME_CHARS];/* wide name, at most 127 characters */
  wchar_t *uniDevice;                     /* wide source + wide separator; owned */
  uint32_t id;                            /* 0xFFFF pseudo; 1, 2, 3 ... mounts */
  uint32_t nameSpaceMask;                 /* RESOURCE_NS_* */
  uint64_t compressionEnabled;
  uint64_t migrationEnabled;
  uint64_t nameSpaceSupported[6];         /* 1 for every number but 3 (FTAM) */
  uint64_t isMounted;                     /* 0 for the pseudo resource */
  uint64_t cowEnabled;
  uint32_t kind;                          /* RESOURCE_KIND_DRAV or _VFS */
  char device[RESOURCE_FIELD_SIZE];       /* mount source + ":" for mounts */
  char mountType[RESOURCE_FIELD_SIZE];
  char mountOptions[RESOURCE_FIELD_SIZE];
};

struct ResourceListTable {
  struct ResourceEntry *entries[RESOURCE_LIST_MAX];  /* 0..count-1, no holes */
  int32_t count;
};

struct QLPVolumeEntry {
  char name[512];  /* volume name as the QLP server reports it */
  char path[512];  /* its mount point */
};

struct QLPVolumeListTable {
  struct QLPVolumeEntry *entries[QLP_VOLUME_LIST_MAX];
  uint32_t count;
};

struct MandatoryExcludeNode {
  wchar_t *path;                      /* sized-allocator block */
  struct MandatoryExcludeNode *next;
};

/* One row of the mount table as AddResource takes it. */
struct ResourceMountEntry {
  const char *source;
  const char *mountPoint;
  const char *type;
  const char *options;
};

/* The DRAV queries the list asks while building (filled by the DRAV layer;
 * a null member answers 0) and the status call used to find the request
 * device (null: stat). Each query takes a resource's `device` field and
 * answers 1 when its bit is set, else 0. */
struct ResourceDravQueries {
  uint32_t size;     /* sizeof(struct ResourceDravQueries) */
  uint32_t version;  /* 1 */
  int32_t (*checkCompressionBit)(const char *volume);
  int32_t (*checkMigrationBit)(const char *volume);
  int32_t (*isCOWEnabled)(const char *volume);
  void (*noteVolumeMountPoint)(const char *mountPoint);
  int (*statDevice)(const char *path, struct stat *status);
};

typedef struct ResourceEntry ResourceEntry;
typedef struct QLPVolumeEntry QLPVolumeEntry;
typedef struct MandatoryExcludeNode MandatoryExcludeNode;

/* ---- Process-wide state ---- */
extern struct ResourceListTable ResourceList;
extern struct QLPVolumeListTable QLPVolumeList;
extern MandatoryExcludeNode *MandatoryExcludeList;  /* head, or NULL */
extern uint16_t ResourceListChanged;  /* 1 after a notification rebuilt the list */
extern char *DravAdminMountPoint;     /* first "dravadmin" mount point, or NULL */
extern TrackedMutex *ResourceListLock;      /* "VORN Resource List Lock" */
extern TrackedMutex *QLPListLock;           /* "QLP List Lock" */
extern TrackedMutex *FileSystemAccessLock;  /* "File System Access Lock" */

/* The two switches the build reads: the --vornMode text (NULL: "Linux") and
 * --useVfsForDravBackup. Set before VORNResourceInit and on every change. */
void ResourceListConfigure(const char *vornMode, uint32_t useVfsForDravBackup);
/* Installs the DRAV queries (copied; NULL or a wrong size/version: none). */
void ResourceListSetDravQueries(const struct ResourceDravQueries *queries);

/* ---- Life cycle ---- */
/* 0, or 0xFFFDFFB1 after undoing what was done. */
uint32_t VORNResourceInit(void);
/* Disarms and closes the watches, restores the SIGIO disposition, stops the
 * notifier, empties both lists, destroys the three locks, frees the exclude
 * list. Safe to call after a failed or partial init. */
uint32_t VORNResourceShutdown(void);

/* ---- Building ---- */
uint32_t BuildInitialResourceList(uint32_t holdsLock);
uint32_t AddResource(uint32_t id, const char *name, const struct ResourceMountEntry *entry,
                     uint32_t nameSpaceMask, uint32_t holdsLock);
uint32_t AddMandatoryExcludeList(const char *path);
/* Always 0; a failed query leaves the list unchanged. */
uint32_t BuildQLPVolumeList(uint32_t holdsLock);
uint32_t EmptyResourceList(uint32_t holdsLock);
uint32_t EmptyQLPList(uint32_t holdsLock);
uint32_t RemoveResource(const char *name);

/* ---- Look-ups (the caller holds the lock) ---- */
int32_t FindResourceIndexByName(const char *name);          /* slot or -1 */
int32_t FindResourceIndexByUniName(const wchar_t *name);
int32_t FindResourceIndexById(uint32_t id);
ResourceEntry *GetResourceByName(const char *name);         /* or NULL */
ResourceEntry *GetResourceByUniName(const wchar_t *name);
ResourceEntry *GetResourceById(uint32_t id);

/* ---- Look-ups that take the lock themselves ---- */
int32_t GetResourceIdByName(const char *name);              /* id or -1 */
void GetResourceNameById(uint32_t id, char *buffer);        /* 512 bytes */
void GetResourceUniNameById(uint32_t id, wchar_t *buffer);  /* 512 bytes */
uint32_t GetResourceNameSpacesById(uint32_t id);            /* mask & 15, or 0 */
uint32_t GetResourceNameSpacesByName(const char *name);
uint32_t GetNextResourceId(int32_t *index, int32_t *id);

/* The resource that holds a wide path (the longest leading part, in whole
 * components, that is a resource's wide name, without regard to case): a new
 * copy from the agent's allocator (MemFree), also stored in *resourceName;
 * NULL when none holds it or memory runs out. Name space -2 (a resource named
 * whole) counts as 2 and keeps a trailing separator. */
wchar_t *GetPrimaryResourceUni(const wchar_t *const *path, int32_t nameSpace,
                               wchar_t **resourceName);
/* The byte twin: 0 with a new copy in *resourceName; 0xFFFDFFDC;
 * 0xFFFDFFC9; the lock's failure. -2 uses the separators of name space 0. */
uint32_t GetPrimaryResource(const char *path, int32_t nameSpace, char **resourceName);

/* ---- Locks ---- */
uint32_t LockResourceList(void);
uint32_t UnlockResourceList(void);
uint32_t LockQLPList(void);
uint32_t UnlockQLPList(void);

/* ---- Change notification ---- */
uint32_t WatchMountTable(void);
uint32_t WatchQLPConfig(void);
uint32_t CloseResourceWatches(void);
/* The rebuilds of the two watches; they run on the notifier thread. */
uint32_t resourceEventCallBack(int32_t signalNumber);
uint32_t QLPEventCallBack(int32_t signalNumber);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(offsetof(ResourceEntry, uniName) == 512);
static_assert(offsetof(ResourceEntry, uniDevice) == 2560);
static_assert(offsetof(ResourceEntry, id) == 2568);
static_assert(offsetof(ResourceEntry, nameSpaceMask) == 2572);
static_assert(offsetof(ResourceEntry, compressionEnabled) == 2576);
static_assert(offsetof(ResourceEntry, migrationEnabled) == 2584);
static_assert(offsetof(ResourceEntry, nameSpaceSupported) == 2592);
static_assert(offsetof(ResourceEntry, isMounted) == 2640);
static_assert(offsetof(ResourceEntry, cowEnabled) == 2648);
static_assert(offsetof(ResourceEntry, kind) == 2656);
static_assert(offsetof(ResourceEntry, device) == 2660);
static_assert(offsetof(ResourceEntry, mountType) == 3172);
static_assert(offsetof(ResourceEntry, mountOptions) == 3684);
static_assert(sizeof(ResourceEntry) == 4200);
static_assert(sizeof(QLPVolumeEntry) == 1024);
static_assert(offsetof(ResourceListTable, count) == 2048);
#endif

#endif  /* VORN_INCLUDE_RESOURCE_LIST_H_ */
