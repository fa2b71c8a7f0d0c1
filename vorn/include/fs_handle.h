/*
 * fs_handle.h: the records the two file-system layers share.
 *
 *  - FileOrDirHandle: one per data set (embedded in its DataSetRecord), or a
 *    temporary one for a single query. Packed, fields at fixed offsets.
 *  - StreamEntry: one per stream of a handle: stream 0 the primary data,
 *    then further data streams (DRAV), then extended attributes. Packed.
 *  - ReadCursor: a reader's copy of a stream handle and its read position.
 *  - ScanContext, ScanEntry: one directory scan and one step's output.
 *  - PosixAclEntry, RestoreLinkRecord, TrusteeNode: what the restore and
 *    backup paths hand to the layers, as far as the layers read them.
 *
 * On the VFS layer a stream handle is a descriptor (-1 when closed; 0 is a
 * valid descriptor in a daemon), a directory stream, and for stream 0 the
 * entry's Linux path (a heap byte string owned by the stream).
 *
 * Thread-safety: a handle is used by one thread at a time; several readers
 * may read its streams through their own cursors.
 */
#ifndef VORN_INCLUDE_FS_HANDLE_H_
#define VORN_INCLUDE_FS_HANDLE_H_

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FS_STREAM_NAME_SIZE 1024

/* Stream kinds. */
#define FS_STREAM_KIND_DRAV_BACKUP  0u
#define FS_STREAM_KIND_PRIMARY      1u
#define FS_STREAM_KIND_DATA_STREAM  2u
#define FS_STREAM_KIND_EA           3u
#define FS_STREAM_KIND_SPARSE       8u
#define FS_STREAM_KIND_STORED       16u
#define FS_STREAM_KIND_SPECIAL      32u

/* Lock states. */
#define FS_LOCK_STATE_NONE      0u
#define FS_LOCK_STATE_TOLERANT  1u
#define FS_LOCK_STATE_LOCKF     16u

/* VFS special file types (the handle's file type). */
#define FS_FILE_TYPE_FIFO        16u
#define FS_FILE_TYPE_SOCKET      32u
#define FS_FILE_TYPE_CHAR_DEVICE 1024u
#define FS_FILE_TYPE_BLOCK_DEVICE 2048u
/* Link kinds the restore path puts there. */
#define FS_FILE_TYPE_HARD_LINK   1u
#define FS_FILE_TYPE_SYMLINK     2u
#define FS_FILE_TYPE_SYMLINK2    3u

/* openModeFlags. */
#define FS_PRIMARY_DATA_STREAM  0x1u
#define FS_DATA_STREAMS         0x2u
#define FS_EXTENDED_ATTRIBUTES  0x4u
#define FS_KEEP_TIMES           0x20u
#define FS_OPEN_SYMLINK         0x80u
#define FS_REMOTE_STREAMS       0x100u

#define FS_VFS_NO_DESCRIPTOR    (-1)

struct VfsScanStream;  /* the VFS layer's directory stream of a scan */

/* The 20-byte stream handle. */
struct __attribute__((packed)) StreamHandle {
  union __attribute__((packed)) {
    struct __attribute__((packed)) {
      uint64_t key;          /* DRAV */
      uint8_t unused[12];
    } drav;
    struct __attribute__((packed)) {
      int32_t fd;            /* -1 when closed */
      struct VfsScanStream *dir; /* directory stream of a scan */
      char *path;            /* stream 0: the entry's Linux path */
    } vfs;
  };
};

struct PosixAclEntry {
  int32_t qualifier;  /* user or group id; -1: none of that name here (skipped) */
  int32_t tag;        /* ACL_USER_OBJ 1, ACL_USER 2, ACL_GROUP_OBJ 4, ACL_GROUP 8,
                         ACL_MASK 16, ACL_OTHER 32 */
  int32_t permissions;/* 4 read, 2 write, 1 execute */
  struct PosixAclEntry *next;
};

struct __attribute__((packed)) StreamEntry {
  struct StreamHandle handle;            /*    0 */
  uint64_t size;                         /*   20 */
  uint64_t allocatedSize;                /*   28 */
  char displayName[FS_STREAM_NAME_SIZE]; /*   36 local code set */
  char utf8Name[FS_STREAM_NAME_SIZE];    /* 1060 VFS: the raw name */
  uint32_t ownerUser;                    /* 2084 restore: -1 not given */
  uint32_t ownerGroup;                   /* 2088 */
  struct PosixAclEntry *accessAcl;       /* 2092 restore */
  struct PosixAclEntry *defaultAcl;      /* 2100 restore */
  uint64_t ext2Flags;                    /* 2108 restore */
  uint8_t *valueBuffer;                  /* 2116 VFS: an attribute's value */
  uint32_t eaWord;                       /* 2124 */
  uint64_t logicalSize;                  /* 2128 */
  uint8_t *sparseMap;                    /* 2136 freed by Close */
  uint64_t mapLength;                    /* 2144 */
  uint64_t blockSize;                    /* 2152 */
  uint64_t mappedBytes;                  /* 2160 */
  uint32_t kind;                         /* 2168 FS_STREAM_KIND_* */
  uint8_t restoreFields[45];             /* 2172 */
  uint8_t lockState;                     /* 2217 FS_LOCK_STATE_* */
  uint32_t restoreWord;                  /* 2218 */
};

struct __attribute__((packed)) ReadCursor {
  struct StreamHandle handle;  /*  0 copy of the stream's handle */
  uint64_t position;           /* 20 */
};

struct DataSetRecord;

struct __attribute__((packed)) FileOrDirHandle {
  wchar_t *path;                    /*   0 engine path */
  uint8_t unused8[40];              /*   8 */
  uint64_t volumeKey;               /*  48 DRAV */
  wchar_t *resourceName;            /*  56 */
  uint8_t unused64[314];            /*  64 */
  uint32_t nameSpace;               /* 378 engine name space */
  uint32_t restoreWord;             /* 382 */
  union __attribute__((packed)) {   /* 386 layer context */
    struct __attribute__((packed)) {
      uint64_t baseKey;
      uint64_t word;
      uint32_t word2;
    } drav;
    struct __attribute__((packed)) {
      char *mountPrefix;            /* the resource's Linux mount point, or null */
      uint8_t unused[12];
    } vfs;
  } context;
  uint32_t task;                    /* 406 */
  uint32_t isDirectory;             /* 410 */
  uint32_t fileType;                /* 414 */
  uint32_t streamCount;             /* 418 */
  struct StreamEntry *streams;      /* 422 */
  uint32_t eaCount;                 /* 430 */
  uint8_t unused434[44];            /* 434 */
  TrackedMutex *streamAccessLock;   /* 478 */
  uint32_t userId;                  /* 486 */
  uint32_t groupId;                 /* 490 */
  char *userName;                   /* 494 */
  uint64_t savedAccessTime;         /* 502 */
  uint64_t savedModifyTime;         /* 510 */
  uint32_t qlpHandle;               /* 518 */
  char *linuxPath;                  /* 522 */
  char *secondLinuxPath;            /* 530 */
  uint8_t unused538[4];             /* 538 */
  uint32_t flags;                   /* 542 mail-database flags */
  uint32_t activityTime;            /* 546 */
  struct DataSetRecord *owningDataSet; /* 550 */
};

/* The directory part of a scan context (20 bytes, as a stream handle). */
struct ScanContext {
  struct StreamHandle directory;  /*  0 VFS: fd word, directory stream, path copy */
  void *pattern;                  /* 24 wide (DRAV) or byte (VFS) string, or null */
  uint32_t unused32;              /* 32 */
  uint64_t infoMask;              /* 40 */
  uint32_t literalName;           /* 48 VFS: the pattern is the one name */
};

struct TrusteeNode {
  struct TrusteeNode *next;
  uint8_t id[68];
  uint32_t rights;
  char *name;       /* VFS: the QLP server's form */
  uint16_t isSid;
};

struct ScanEntry {
  uint32_t isDirectory;        /*   0 */
  uint32_t resourceRoot;       /*   4 */
  uint32_t fileMatchAttributes;/*   8 */
  uint32_t dirMatchAttributes; /*  12 */
  uint32_t trusteeCount;       /*  16 */
  struct TrusteeNode *trustees;/*  24 */
  uint32_t infoSize;           /*  32 */
  uint32_t unused36;           /*  36 */
  void *info;                  /*  40 zInfo */
  uint8_t unused48[56];        /*  48 */
  char *linuxPath;             /* 104 VFS */
  uint8_t unused112[16];       /* 112 */
  uint32_t fileType;           /* 128 VFS */
  uint32_t nameIsUTF8;         /* 132 VFS */
};

/* The link record of a data set (hard_link.h), as the layers read it. On
 * backup: kind, linkId, linkCount, existingNameSpace, target (the file's
 * first name, or the symbolic link's target), volumeId and flags 0x1 (data
 * streams dropped). On restore all fields; the layers read kind, flags,
 * nameSpace, existingPath, newPath and target. */
#define RESTORE_LINK_HARD        0x1u  /* create as a hard link */
#define RESTORE_LINK_SYMBOLIC    0x2u  /* create as a symbolic link */
#define RESTORE_LINK_STEP_4      0x4u  /* the link was created */
#define RESTORE_LINK_STEP_8      0x8u  /* creating the link failed */
struct RestoreLinkRecord {
  uint32_t kind;              /*  0 0 none, 1 hard link, 2 and 3 symbolic link */
  uint64_t linkId;            /*  8 the file identity */
  uint32_t linkCount;         /* 16 the entry's number of names */
  uint32_t existingNameSpace; /* 20 name word: name space of existingPath */
  wchar_t *target;            /* 24 link path: first name, or symbolic link target */
  uint8_t volumeId[16];       /* 32 */
  uint16_t flags;             /* 48 RESTORE_LINK_* (backup: 0x1 streams dropped) */
  void *newPath;              /* 56 target path: wide, or bytes for a byte name space */
  void *existingPath;         /* 64 the recorded name to link to, same form */
  uint32_t nameSpace;         /* 72 target name space: of newPath and existingPath */
  uint32_t savedRestoreMode;  /* 76 restoreMode before link handling changed it */
};

typedef struct StreamEntry StreamEntry;
typedef struct FileOrDirHandle FileOrDirHandle;
typedef struct ReadCursor ReadCursor;
typedef struct ScanContext ScanContext;
typedef struct ScanEntry ScanEntry;
typedef struct PosixAclEntry PosixAclEntry;
typedef struct RestoreLinkRecord RestoreLinkRecord;
typedef struct TrusteeNode TrusteeNode;

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(StreamHandle) == 20);
static_assert(sizeof(StreamEntry) == 2222);
static_assert(offsetof(StreamEntry, size) == 20);
static_assert(offsetof(StreamEntry, allocatedSize) == 28);
static_assert(offsetof(StreamEntry, displayName) == 36);
static_assert(offsetof(StreamEntry, utf8Name) == 1060);
static_assert(offsetof(StreamEntry, ownerUser) == 2084);
static_assert(offsetof(StreamEntry, ownerGroup) == 2088);
static_assert(offsetof(StreamEntry, accessAcl) == 2092);
static_assert(offsetof(StreamEntry, defaultAcl) == 2100);
static_assert(offsetof(StreamEntry, ext2Flags) == 2108);
static_assert(offsetof(StreamEntry, valueBuffer) == 2116);
static_assert(offsetof(StreamEntry, eaWord) == 2124);
static_assert(offsetof(StreamEntry, logicalSize) == 2128);
static_assert(offsetof(StreamEntry, sparseMap) == 2136);
static_assert(offsetof(StreamEntry, mapLength) == 2144);
static_assert(offsetof(StreamEntry, blockSize) == 2152);
static_assert(offsetof(StreamEntry, mappedBytes) == 2160);
static_assert(offsetof(StreamEntry, kind) == 2168);
static_assert(offsetof(StreamEntry, restoreFields) == 2172);
static_assert(offsetof(StreamEntry, lockState) == 2217);
static_assert(offsetof(StreamEntry, restoreWord) == 2218);
static_assert(sizeof(RestoreLinkRecord) == 80);
static_assert(offsetof(RestoreLinkRecord, linkId) == 8);
static_assert(offsetof(RestoreLinkRecord, linkCount) == 16);
static_assert(offsetof(RestoreLinkRecord, existingNameSpace) == 20);
static_assert(offsetof(RestoreLinkRecord, target) == 24);
static_assert(offsetof(RestoreLinkRecord, volumeId) == 32);
static_assert(offsetof(RestoreLinkRecord, flags) == 48);
static_assert(offsetof(RestoreLinkRecord, newPath) == 56);
static_assert(offsetof(RestoreLinkRecord, existingPath) == 64);
static_assert(offsetof(RestoreLinkRecord, nameSpace) == 72);
static_assert(offsetof(RestoreLinkRecord, savedRestoreMode) == 76);
static_assert(sizeof(ReadCursor) == 28);
static_assert(offsetof(ReadCursor, position) == 20);
static_assert(sizeof(FileOrDirHandle) == 558);
static_assert(offsetof(FileOrDirHandle, volumeKey) == 48);
static_assert(offsetof(FileOrDirHandle, resourceName) == 56);
static_assert(offsetof(FileOrDirHandle, nameSpace) == 378);
static_assert(offsetof(FileOrDirHandle, restoreWord) == 382);
static_assert(offsetof(FileOrDirHandle, context) == 386);
static_assert(offsetof(FileOrDirHandle, task) == 406);
static_assert(offsetof(FileOrDirHandle, isDirectory) == 410);
static_assert(offsetof(FileOrDirHandle, fileType) == 414);
static_assert(offsetof(FileOrDirHandle, streamCount) == 418);
static_assert(offsetof(FileOrDirHandle, streams) == 422);
static_assert(offsetof(FileOrDirHandle, eaCount) == 430);
static_assert(offsetof(FileOrDirHandle, streamAccessLock) == 478);
static_assert(offsetof(FileOrDirHandle, userId) == 486);
static_assert(offsetof(FileOrDirHandle, groupId) == 490);
static_assert(offsetof(FileOrDirHandle, userName) == 494);
static_assert(offsetof(FileOrDirHandle, savedAccessTime) == 502);
static_assert(offsetof(FileOrDirHandle, savedModifyTime) == 510);
static_assert(offsetof(FileOrDirHandle, qlpHandle) == 518);
static_assert(offsetof(FileOrDirHandle, linuxPath) == 522);
static_assert(offsetof(FileOrDirHandle, secondLinuxPath) == 530);
static_assert(offsetof(FileOrDirHandle, flags) == 542);
static_assert(offsetof(FileOrDirHandle, activityTime) == 546);
static_assert(offsetof(FileOrDirHandle, owningDataSet) == 550);
static_assert(sizeof(ScanContext) == 56);
static_assert(offsetof(ScanContext, pattern) == 24);
static_assert(offsetof(ScanContext, infoMask) == 40);
static_assert(offsetof(ScanContext, literalName) == 48);
static_assert(sizeof(ScanEntry) == 136);
static_assert(offsetof(ScanEntry, trustees) == 24);
static_assert(offsetof(ScanEntry, info) == 40);
static_assert(offsetof(ScanEntry, linuxPath) == 104);
static_assert(offsetof(ScanEntry, fileType) == 128);
static_assert(offsetof(ScanEntry, nameIsUTF8) == 132);
#endif

#endif  /* VORN_INCLUDE_FS_HANDLE_H_ */
