/*
 * fs_table.h: the file-system operation table (FSTable).
 *
 * Every file access of the agent goes through one of two instances: the DRAV
 * instance (volumes of the DRAV module) and the VFS instance (Linux system
 * calls). A version word 3 is followed by 58 operation pointers in a fixed
 * order. Both instances take the same arguments in each slot; a slot returns
 * a 32-bit result code except the name slots 17, 18 and 37 (a name or null),
 * slot 25 (a buffer or null) and slot 0 (nothing). Callers identify the layer
 * by comparing a table pointer with &DRAVFSTable or &VFSFSTable.
 *
 * FS_InitFSTables fills both once during start-up; nothing writes them
 * afterwards, so they need no lock.
 */
#ifndef VORN_INCLUDE_FS_TABLE_H_
#define VORN_INCLUDE_FS_TABLE_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "fs_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version word and the slot count guard different things: the version is stored in each table
   at run time, while the count is used only by the size assertion at the end of this header. */
#define FS_TABLE_VERSION     3u
/* Slots are numbered from 0, so the last one is 57. A slot added to or taken from the struct needs
   this count changed with it, or the size assertion stops a C++ build. */
#define FS_TABLE_SLOTS       58u
/* Result codes are unsigned, so a test for "less than 0" never matches this value; compare with
   the constant itself. As a 32-bit number it is 4,294,967,290, that is 2^32 - 6. */
#define FS_ERR_NOT_SUPPORTED 0xFFFFFFFAu  /* -6: the layer has no such operation */

/* Declared here, ahead of the typedefs, because in C a struct first named inside a parameter list
   is visible only in that list, and callers' JobRecord pointers would then have an incompatible
   type. Pointers are enough here, so no definition is needed. */
struct JobRecord;

/* With no result, a caller cannot learn from this slot whether the layer has the operation. */
typedef void (*FSSetScanMatchAttributesFn)(struct JobRecord *job);
/* The directory and the pattern are handed over only here. The later scan calls get just the
   context, so whatever they need of the two has to be reachable through it. */
typedef uint32_t (*FSInitScanFn)(FileOrDirHandle *dir, const void *pattern, uint64_t infoMask,
                                 ScanContext *context);
typedef uint32_t (*FSScanContextFn)(ScanContext *context);
/* Create and SetReadyFileDirForRestore share most of their arguments but in a different order, and
   fullPath is 64 bits wide here and 32 there. Integer arguments convert silently, so a call copied
   from one to the other can compile with its flags in the wrong places. */
typedef uint32_t (*FSCreateFn)(FileOrDirHandle *handle, uint32_t createFlags, uint32_t rights,
                               uint64_t attributes, uint32_t nameSpaceMode, void *keyOut,
                               const wchar_t *path, uint32_t restoreFlags, uint64_t fullPath,
                               RestoreLinkRecord *link, void *info);
typedef uint32_t (*FSOpenFn)(FileOrDirHandle *handle, uint32_t rights, uint32_t openModeFlags,
                             ScanEntry *openInfo, uint64_t tolerant, uint32_t unused);
typedef uint32_t (*FSSetFileSizeFn)(FileOrDirHandle *handle, uint64_t size, int32_t index);
/* The position travels in the cursor, whereas Write takes a plain offset. The number of bytes
   moved comes back through bytesRead, apart from the result code. One call can ask for at most
   4,294,967,295 bytes, because count has 32 bits. */
typedef uint32_t (*FSReadFn)(FileOrDirHandle *handle, ReadCursor *cursor, uint32_t count,
                             void *destination, uint32_t *bytesRead, uint64_t lockWanted,
                             uint32_t streamIndex);
typedef uint32_t (*FSWriteFn)(FileOrDirHandle *handle, uint64_t offset, uint32_t count,
                              const void *data, uint32_t *bytesWritten, uint32_t streamIndex);
typedef uint32_t (*FSCloseFn)(FileOrDirHandle *handle, uint32_t closeFlags);
typedef uint32_t (*FSModifyInfoFn)(FileOrDirHandle *handle, uint64_t mask, int32_t size,
                                   void *info);
/* Slot 24 uses this type too. As its return value is a result code and there is no output
   argument, a size it finds can only be passed on through the handle. */
typedef uint32_t (*FSHandleFn)(FileOrDirHandle *handle);
/* The three outputs have the widths that Open takes for the arguments of the same names, so they
   can be passed on without narrowing. The order differs: here tolerant comes before openModeFlags,
   while Open takes openModeFlags first and tolerant after the entry. */
typedef uint32_t (*FSComputeOpenRightsFn)(FileOrDirHandle *handle, uint32_t openMode,
                                          uint32_t defaultFlags, uint32_t force,
                                          uint32_t scanTypeFlags, ScanEntry *entry,
                                          uint32_t *rights, uint64_t *tolerant,
                                          uint32_t *openModeFlags, uint64_t remoteData);
typedef uint32_t (*FSCheckCOWOnNameFn)(const wchar_t *name, uint32_t nameSpace, uint64_t *flag);
typedef uint32_t (*FSJobFn)(struct JobRecord *job);
typedef uint32_t (*FSScanNextFn)(ScanContext *context, ScanEntry *entry);
/* Null is also the answer of a slot without an operation, so check the result before using it as a
   string. */
typedef const wchar_t *(*FSInfoGetFileNameFn)(const void *info, uint64_t index);
typedef const wchar_t *(*FSInfoGetEntryNameFn)(const void *info);
typedef uint32_t (*FSSetFileEntryInfoFn)(FileOrDirHandle *handle, uint32_t requestFlags,
                                         uint32_t unused, uint32_t attributes, uint32_t dosTime);
typedef uint32_t (*FSGetDirSpaceRestrictionFn)(const void *info, int64_t *restriction);
typedef uint32_t (*FSTrusteeFn)(FileOrDirHandle *handle, ScanEntry *entry);
typedef uint32_t (*FSGetNameSpaceEntryNameFn)(uint32_t unused, const wchar_t *path,
                                              uint32_t wantedNameSpace, uint32_t pathNameSpace,
                                              wchar_t **name, uint32_t task,
                                              const void *dravContext, uint32_t *attributes);
typedef uint32_t (*FSFileExcludedFn)(const void *scanControl, const void *info);
/* The buffer comes back twice, as the result and in *buffer. Test the result: on failure *buffer
   keeps its earlier value, which may be an old non-null pointer. */
typedef void *(*FSAllocInfoBufferFn)(void **buffer, int32_t *size);
typedef uint32_t (*FSSetCompressedFileSizeFn)(FileOrDirHandle *handle, uint64_t size);
typedef uint32_t (*FSOpenAndRenameFn)(FileOrDirHandle *handle, uint64_t a, uint64_t b,
                                      uint64_t c, uint64_t d, const wchar_t *newName);
typedef uint32_t (*FSModifyPrimaryNameSpaceFn)(FileOrDirHandle *handle, uint32_t nameSpace);
/* The name space is a single byte here but 32 bits in ModifyPrimaryNameSpace. A larger value is
   cut without an error: 0x104 would arrive as 4. */
typedef uint32_t (*FSSetNameSpaceNameFn)(FileOrDirHandle *handle, uint8_t nameSpace,
                                         const wchar_t *name);
typedef uint32_t (*FSGetInfoFn)(FileOrDirHandle *handle, uint64_t mask, uint32_t size,
                                void *buffer);
typedef uint32_t (*FSSetReadyFn)(FileOrDirHandle *handle, uint32_t fullPath, const wchar_t *path,
                                 uint32_t restoreFlags, uint32_t createFlags, uint32_t rights,
                                 uint64_t attributes, RestoreLinkRecord *link, void *info);
typedef uint32_t (*FSDeleteFn)(FileOrDirHandle *handle, uint32_t unused);
typedef uint32_t (*FSGetInheritedRightsMaskFn)(FileOrDirHandle *handle, ScanEntry *unused,
                                               uint32_t *mask);
typedef uint32_t (*FSSetInheritedRightsFn)(FileOrDirHandle *handle, void *info);
typedef uint32_t (*FSIDToNameFn)(const void *id, void *buffer, uint64_t *size);
typedef uint32_t (*FSNameToIDFn)(const void *name, uint32_t length, void *id);
typedef uint32_t (*FSRebuildEnginePathFn)(FileOrDirHandle *handle, const wchar_t *path,
                                          uint32_t nameSpace, uint64_t *notDirectory,
                                          char **linuxPath, const void *dravContext);
typedef uint32_t (*FSGetNameFromIDFn)(const uint32_t *uid, void *buffer, uint64_t *size);
/* For the two "supported" slots, the answer of a missing operation is FS_ERR_NOT_SUPPORTED, which
   is not zero. A bare truth test therefore cannot tell it from another non-zero answer. */
typedef uint32_t (*FSNoArgumentFn)(void);
/* Unlike the other operations that take a handle, this one has it last. The name is in 16-bit
   units, not wchar_t, which has 32 bits on Linux. A wide string passed by a cast would end early:
   on a little-endian machine "AB" reads as 0x41, 0, so only "A" is seen. */
typedef uint32_t (*FSSetOwnerIDFn)(uint64_t unused, const uint16_t *name, uint64_t a,
                                   uint64_t b, uint64_t c, FileOrDirHandle *handle);
typedef uint32_t (*FSLockFn)(FileOrDirHandle *handle, int32_t index, uint64_t offset,
                             uint64_t length, uint32_t timeout);
/* Lock returns no token, so a range can only be named again by its handle, index, offset and
   length. */
typedef uint32_t (*FSUnlockFn)(FileOrDirHandle *handle, int32_t index, uint64_t offset,
                               uint64_t length);
typedef uint32_t (*FSLockStreamFn)(FileOrDirHandle *handle, uint32_t index, uint32_t mode,
                                   uint64_t offset, uint64_t length, uint32_t timeout);
typedef uint32_t (*FSUnLockStreamFn)(FileOrDirHandle *handle, uint32_t index, uint64_t offset,
                                     uint64_t length);
typedef uint32_t (*FSGetVolumeInfoFn)(uint64_t rootKey, uint32_t task, int32_t nameSpace,
                                      const void *path, void **info, uint32_t *size);
/* The link record's paths belong to its data set and are freed by DSET_FreeLinkRecord, so an
   operation must neither free them nor keep pointers to them beyond the data set's life. */
typedef uint32_t (*FSLinkFn)(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t a,
                             uint64_t b, uint64_t c);
typedef uint32_t (*FSReadSoftLinkFn)(FileOrDirHandle *handle, wchar_t **target);
typedef uint32_t (*FSCreateSoftLinkFn)(FileOrDirHandle *handle, RestoreLinkRecord *link,
                                       uint64_t a, uint64_t b, uint64_t c, uint64_t d);
typedef uint32_t (*FSCreateParentPathFn)(FileOrDirHandle *handle, const wchar_t *path,
                                         uint32_t nameSpace, uint32_t restoreFlags);

/* The member order is the slot order: slot n lies at byte 8 + n * 8, so Open, slot 5, is at 48.
   Inserting a member in the middle moves the later slots, and code built with the old layout would
   then call the wrong operations. */
struct FSTable {
  /* Four bytes of padding follow this word, since the pointers need 8-byte alignment. */
  uint32_t version;                                      /* 3 */
  FSSetScanMatchAttributesFn SetScanMatchAttributes;     /*  0 */
  FSInitScanFn InitScan;                                 /*  1 */
  FSScanContextFn EndScan;                               /*  2 */
  FSScanContextFn ReInitScan;                            /*  3 */
  FSCreateFn Create;                                     /*  4 */
  FSOpenFn Open;                                         /*  5 */
  FSSetFileSizeFn SetFileSize;                           /*  6 */
  FSReadFn Read;                                         /*  7 */
  FSWriteFn Write;                                       /*  8 */
  FSCloseFn Close;                                       /*  9 */
  FSModifyInfoFn ModifyInfo;                             /* 10 */
  FSHandleFn SetSparseStatus;                            /* 11 */
  FSComputeOpenRightsFn ComputeOpenRights;               /* 12 */
  FSCheckCOWOnNameFn CheckCOWOnName;                     /* 13 */
  FSJobFn GetInfoAboutFirstDataSet;                      /* 14 */
  FSScanNextFn ScanNextFileEntry;                        /* 15 */
  FSScanNextFn ScanNextDirectoryEntry;                   /* 16 */
  FSInfoGetFileNameFn InfoGetFileName;                   /* 17 */
  FSInfoGetEntryNameFn InfoGetEntryName;                 /* 18 */
  FSSetFileEntryInfoFn SetFileEntryInfo;                 /* 19 */
  FSGetDirSpaceRestrictionFn GetDirSpaceRestriction;     /* 20 */
  FSTrusteeFn ScanTrustees;                              /* 21 */
  FSGetNameSpaceEntryNameFn GetNameSpaceEntryName;       /* 22 */
  FSFileExcludedFn FileExcludedByScanControl;            /* 23 */
  FSHandleFn GetCompressedFileSize;                      /* 24 */
  FSAllocInfoBufferFn AllocInfoBuffer;                   /* 25 */
  FSSetCompressedFileSizeFn SetCompressedFileSize;       /* 26 */
  FSTrusteeFn AddTrustee;                                /* 27 */
  FSTrusteeFn DeleteTrustees;                            /* 28 */
  FSOpenAndRenameFn OpenAndRename;                       /* 29 */
  FSModifyPrimaryNameSpaceFn ModifyPrimaryNameSpace;     /* 30 */
  FSSetNameSpaceNameFn SetNameSpaceName;                 /* 31 */
  FSGetInfoFn GetInfo;                                   /* 32 */
  FSInitScanFn RestoreInitScan;                          /* 33 */
  FSSetReadyFn SetReadyFileDirForRestore;                /* 34 */
  /* DeleteSetPurge and DeleteFile have the same type, so the compiler does not notice when the two
     are filled the wrong way round. The same holds for other slots that share a typedef, such as
     21, 27 and 28. */
  FSDeleteFn DeleteSetPurge;                             /* 35 */
  FSDeleteFn DeleteFile;                                 /* 36 */
  FSInfoGetFileNameFn InfoGetReturnName;                 /* 37 */
  FSGetInheritedRightsMaskFn GetInheritedRightsMask;     /* 38 */
  FSSetInheritedRightsFn SetInheritedRights;             /* 39 */
  FSIDToNameFn ConvertIDToName;                          /* 40 */
  FSNameToIDFn ConvertNameToID;                          /* 41 */
  FSIDToNameFn ConvertADIDToName;                        /* 42 */
  FSNameToIDFn ConvertNameToADID;                        /* 43 */
  FSRebuildEnginePathFn RebuildEnginePath;               /* 44 */
  FSGetNameFromIDFn GetNameFromID;                       /* 45 */
  FSNoArgumentFn IsArchiveStatusSupported;               /* 46 */
  FSSetOwnerIDFn SetOwnerID;                             /* 47 */
  FSNoArgumentFn IsOwnerNameSupported;                   /* 48 */
  FSLockFn Lock;                                         /* 49 */
  FSUnlockFn Unlock;                                     /* 50 */
  FSLockStreamFn LockStream;                             /* 51 */
  FSUnLockStreamFn UnLockStream;                         /* 52 */
  FSGetVolumeInfoFn GetVolumeInfo;                       /* 53 */
  FSLinkFn Link;                                         /* 54 */
  FSReadSoftLinkFn ReadSoftLink;                         /* 55 */
  FSCreateSoftLinkFn CreateSoftLink;                     /* 56 */
  FSCreateParentPathFn CreateParentPath;                 /* 57 */
};
/* C code needs this typedef to write FSTable without the struct keyword. */
typedef struct FSTable FSTable;

/* The layer test compares addresses, not contents, so pass pointers to these two objects. A copy
   of a table would call the same operations but match neither address. */
extern FSTable DRAVFSTable;
extern FSTable VFSFSTable;

/* What the DRAV layer gives the tables: it fills the DRAV instance, and the
 * directory-service SID conversions serve both instances (slots 42, 43). */
struct FSDravLayer {
  void (*fillTable)(FSTable *table);
  /* This pointer and the next have the types of slots 42 and 43, so they can be stored there
     without a cast or wrapper. */
  FSIDToNameFn convertADIDToName;
  FSNameToIDFn convertNameToADID;
};
/* Set once, when the DRAV layer is loaded (before FS_InitFSTables). */
void FS_SetDravLayer(const struct FSDravLayer *layer);

/* Fills both instances: version 3, then every slot. Cannot fail. Slots
 * without an operation (the DRAV ones while no DRAV layer is set) answer
 * FS_ERR_NOT_SUPPORTED (null for the name and buffer slots, nothing for
 * slot 0). */
void FS_InitFSTables(void);

/* Slot 25 of both instances: a zeroed 1,592-byte restore buffer (a version-5
 * record of 1,588 bytes and the inherited rights mask at 1588), stored in
 * *buffer with its size in *size; answers the buffer, or null (nothing
 * stored) when memory runs out. Free it with MemFree. */
void *FS_AllocInfoBuffer(void **buffer, int32_t *size);

#ifdef __cplusplus
}  /* extern "C" */
/* These checks stand in the C++ part, so a build of C sources alone does not run them. They also
   fix the pointer size: with 4-byte pointers the first slot would lie at 4 and the build would
   stop. */
static_assert(offsetof(FSTable, SetScanMatchAttributes) == 8);
/* Slot 32 must lie at 264. This catches a member added or lost among slots 0 to 31, even when a
   second change further down keeps the total size the same. */
static_assert(offsetof(FSTable, GetInfo) == 8 + 32 * 8);
/* The total is 8 + 58 * 8 = 472 bytes. Two slots exchanged with each other pass the three checks
   unless slot 0 or 32 is one of them, so the order still has to be compared by eye. */
static_assert(sizeof(FSTable) == 8 + FS_TABLE_SLOTS * 8);
#endif

#endif  /* VORN_INCLUDE_FS_TABLE_H_ */
