// fs_tables.cc: the two instances of the file-system operation table.
//
// Every slot starts at a stand-in of its own type that answers
// FS_ERR_NOT_SUPPORTED (null for the name and buffer slots), then each
// layer fills what it has.

#include <cstring>
#include <type_traits>

#include "fs_table.h"
#include "sized_alloc.h"
#include "vfs.h"
#include "vorn_error.h"
#include "zinfo.h"

extern "C" {
// Both tables have static storage, so their slots are null until FS_InitFSTables has run, and no
// slot may be called before that.
FSTable DRAVFSTable;
FSTable VFSFSTable;
}

namespace {

// The pointer is kept, not the structure behind it, so the layer must still exist when
// FS_InitFSTables reads it.
const FSDravLayer *g_dravLayer = nullptr;

// Declared without a body on purpose: a slot that is not a plain function pointer matches no
// specialization and stops the build.
template <typename Fn>
struct NotBuilt;
// Takes the slot's pointer type apart into result and arguments, so that Answer has exactly the
// slot's signature and can be assigned without a cast.
template <typename R, typename... A>
struct NotBuilt<R (*)(A...)> {
  // The arguments are ignored, so output parameters stay as the caller left them. The branches
  // must be "if constexpr": the cast in the last one would not compile for a pointer result.
  static R Answer(A...) {
    if constexpr (std::is_void_v<R>) return;
    else if constexpr (std::is_pointer_v<R>) return nullptr;
    else return static_cast<R>(FS_ERR_NOT_SUPPORTED);
  }
};

// Fills every slot of a table with its not-built stand-in.
template <typename... Fn>
void FillNotBuilt(Fn &...slot) {
  ((slot = &NotBuilt<Fn>::Answer), ...);
}

// The list is kept by hand. A slot added to FSTable but not named here stays null, and calling it
// crashes where it should answer "not supported". The version is no function slot and is set
// separately.
void FillAll(FSTable &t) {
  FillNotBuilt(t.SetScanMatchAttributes, t.InitScan, t.EndScan, t.ReInitScan, t.Create, t.Open,
               t.SetFileSize, t.Read, t.Write, t.Close, t.ModifyInfo, t.SetSparseStatus,
               t.ComputeOpenRights, t.CheckCOWOnName, t.GetInfoAboutFirstDataSet,
               t.ScanNextFileEntry, t.ScanNextDirectoryEntry, t.InfoGetFileName,
               t.InfoGetEntryName, t.SetFileEntryInfo, t.GetDirSpaceRestriction, t.ScanTrustees,
               t.GetNameSpaceEntryName, t.FileExcludedByScanControl, t.GetCompressedFileSize,
               t.AllocInfoBuffer, t.SetCompressedFileSize, t.AddTrustee, t.DeleteTrustees,
               t.OpenAndRename, t.ModifyPrimaryNameSpace, t.SetNameSpaceName, t.GetInfo,
               t.RestoreInitScan, t.SetReadyFileDirForRestore, t.DeleteSetPurge, t.DeleteFile,
               t.InfoGetReturnName, t.GetInheritedRightsMask, t.SetInheritedRights,
               t.ConvertIDToName, t.ConvertNameToID, t.ConvertADIDToName, t.ConvertNameToADID,
               t.RebuildEnginePath, t.GetNameFromID, t.IsArchiveStatusSupported, t.SetOwnerID,
               t.IsOwnerNameSupported, t.Lock, t.Unlock, t.LockStream, t.UnLockStream,
               t.GetVolumeInfo, t.Link, t.ReadSoftLink, t.CreateSoftLink, t.CreateParentPath);
}

// Shared slots that belong to both instances. Slots 14 and 23 are the
// backup unit's, which fills them itself (JOB_FillFSTableSlots); until it
// does they keep their stand-ins.
void FillShared(FSTable &t) { t.AllocInfoBuffer = FS_AllocInfoBuffer; }

}  // namespace

// Gives the block both as the result and through *buffer; either output pointer may be null. When
// the allocation fails, the outputs are not touched. The block comes from MemCalloc, so it has to
// be released through the same allocator.
extern "C" void *FS_AllocInfoBuffer(void **buffer, int32_t *size) {
  void *block = MemCalloc(1, ZINFO_RESTORE_BUFFER);
  if (block == nullptr) return nullptr;
  zInfo *info = static_cast<zInfo *>(block);
  info->version = ZINFO_VERSION_VFS;
  // Two different sizes are in play: the record's own size field gets ZINFO_RESTORE_SIZE, while
  // *size below reports the ZINFO_RESTORE_BUFFER bytes that were allocated.
  info->size = ZINFO_RESTORE_SIZE;
  // The variable area begins where the fixed structure ends, so the first name or other variable
  // item goes directly behind the fixed fields.
  info->nextFree = ZINFO_VARIABLE_AREA;
  if (buffer) *buffer = block;
  if (size) *size = static_cast<int32_t>(ZINFO_RESTORE_BUFFER);
  return block;
}

// Takes effect only at the next FS_InitFSTables, so it must be called first. Null means that there
// is no such layer.
extern "C" void FS_SetDravLayer(const FSDravLayer *layer) { g_dravLayer = layer; }

extern "C" void FS_InitFSTables(void) {
  FillAll(DRAVFSTable);
  FillAll(VFSFSTable);
  DRAVFSTable.version = FS_TABLE_VERSION;
  VFSFSTable.version = FS_TABLE_VERSION;
  FillShared(DRAVFSTable);
  FillShared(VFSFSTable);
  // Runs after FillShared, so the layer may replace a shared slot too. Without a layer this table
  // answers "not supported" everywhere except in AllocInfoBuffer.
  if (g_dravLayer != nullptr && g_dravLayer->fillTable != nullptr) g_dravLayer->fillTable(&DRAVFSTable);
  FSTable &v = VFSFSTable;
  v.SetScanMatchAttributes = FS_VFS_SetScanMatchAttributes;
  v.InitScan = FS_VFS_InitScan;
  v.EndScan = FS_VFS_EndScan;
  v.ReInitScan = FS_VFS_ReInitScan;
  v.Create = FS_VFS_Create;
  v.Open = FS_VFS_Open;
  v.SetFileSize = FS_VFS_SetFileSize;
  v.Read = FS_VFS_Read;
  v.Write = FS_VFS_Write;
  v.Close = FS_VFS_Close;
  v.ModifyInfo = FS_VFS_ModifyInfo;
  v.SetSparseStatus = FS_VFS_SetSparseStatus;
  v.ComputeOpenRights = FS_VFS_ComputeOpenRights;
  v.CheckCOWOnName = FS_VFS_CheckCOWOnName;
  v.ScanNextFileEntry = FS_VFS_ScanNextFileEntry;
  v.ScanNextDirectoryEntry = FS_VFS_ScanNextDirectoryEntry;
  v.InfoGetFileName = FS_VFS_InfoGetFileName;
  v.InfoGetEntryName = FS_VFS_InfoGetEntryName;
  v.SetFileEntryInfo = FS_VFS_SetFileEntryInfo;
  v.GetDirSpaceRestriction = FS_VFS_GetDirSpaceRestriction;
  v.ScanTrustees = FS_VFS_ScanTrustees;
  v.GetNameSpaceEntryName = FS_VFS_GetNameSpaceEntryName;
  v.GetCompressedFileSize = FS_VFS_GetCompressedFileSize;
  v.SetCompressedFileSize = FS_VFS_SetCompressedFileSize;
  v.AddTrustee = FS_VFS_AddTrustee;
  v.DeleteTrustees = FS_VFS_DeleteTrustees;
  v.OpenAndRename = FS_VFS_OpenAndRename;
  v.ModifyPrimaryNameSpace = FS_VFS_ModifyPrimaryNameSpace;
  v.SetNameSpaceName = FS_VFS_SetNameSpaceName;
  v.GetInfo = FS_VFS_GetInfo;
  v.RestoreInitScan = FS_VFS_RestoreInitScan;
  v.SetReadyFileDirForRestore = FS_VFS_SetReadyFileDirForRestore;
  v.DeleteSetPurge = FS_VFS_DeleteSetPurge;
  v.DeleteFile = FS_VFS_DeleteFile;
  v.InfoGetReturnName = FS_VFS_InfoGetReturnName;
  v.GetInheritedRightsMask = FS_VFS_GetInheritedRightsMask;
  v.SetInheritedRights = FS_VFS_SetInheritedRights;
  v.ConvertIDToName = FS_VFS_ConvertIDToName;
  v.ConvertNameToID = FS_VFS_ConvertNameToID;
  // The directory-service SIDs go through the translator alone: one
  // function for both layers. Slots 19 and 31 stay the layer's own, since
  // the DRAV forms send requests keyed by DRAV keys.
  if (g_dravLayer != nullptr) {
    if (g_dravLayer->convertADIDToName != nullptr) v.ConvertADIDToName = g_dravLayer->convertADIDToName;
    if (g_dravLayer->convertNameToADID != nullptr) v.ConvertNameToADID = g_dravLayer->convertNameToADID;
  }
  v.RebuildEnginePath = FS_VFS_RebuildEnginePath;
  v.GetNameFromID = FS_VFS_GetNameFromID;
  v.IsArchiveStatusSupported = FS_VFS_IsArchiveStatusSupported;
  v.SetOwnerID = FS_VFS_SetOwnerID;
  v.IsOwnerNameSupported = FS_VFS_IsOwnerNameSupported;
  v.Lock = FS_VFS_Lock;
  v.Unlock = FS_VFS_Unlock;
  v.LockStream = FS_VFS_LockStream;
  v.UnLockStream = FS_VFS_UnLockStream;
  v.GetVolumeInfo = FS_VFS_GetVolumeInfo;
  v.Link = FS_VFS_Link;
  v.ReadSoftLink = FS_VFS_ReadSoftLink;
  v.CreateSoftLink = FS_VFS_CreateSoftLink;
  v.CreateParentPath = FS_VFS_CreateParentPath;
}
