// drav_table.cc: the DRAV instance of the file-system operation table. The
// layer hands the table unit and the resource list their calls once, at the
// agent's start-up (FS_DRAV_InstallLayer), so neither needs a reference up
// to this layer.

#include "drav_device.h"
#include "drav_fs.h"
#include "resource_list.h"

namespace {

const FSDravLayer kDravLayer = {FS_DRAV_FillTable, FS_ConvertADIDToName, FS_ConvertNameToADID};

// The resource list asks the volumes' attribute bits, and finds the request
// device through the device calls (the stand-in answers for it there).
int StatDevice(const char *path, struct stat *status) { return DravDevice()->stat(path, status); }
const ResourceDravQueries kQueries = {sizeof(ResourceDravQueries), 1, FS_CheckCompressionBit,
                                      FS_CheckMigrationBit, FS_IsCOWEnabled,
                                      FS_NoteVolumeMountPoint, StatDevice};

}  // namespace

extern "C" void FS_DRAV_InstallLayer(void) {
  FS_SetDravLayer(&kDravLayer);
  ResourceListSetDravQueries(&kQueries);
}

extern "C" void FS_DRAV_FillTable(FSTable *t) {
  if (t == nullptr) return;
  t->SetScanMatchAttributes = FS_SetScanMatchAttributes;
  t->InitScan = FS_InitScan;
  t->EndScan = FS_EndScan;
  t->ReInitScan = FS_ReInitScan;
  t->Create = FS_Create;
  t->Open = FS_Open;
  t->SetFileSize = FS_SetFileSize;
  t->Read = FS_Read;
  t->Write = FS_Write;
  t->Close = FS_Close;
  t->ModifyInfo = FS_ModifyInfo;
  t->SetSparseStatus = FS_SetSparseStatus;
  t->ComputeOpenRights = FS_ComputeOpenRights;
  t->CheckCOWOnName = FS_CheckCOWOnName;
  t->ScanNextFileEntry = FS_ScanNextFileEntry;
  t->ScanNextDirectoryEntry = FS_ScanNextDirectoryEntry;
  t->InfoGetFileName = FS_InfoGetFileName;
  t->InfoGetEntryName = FS_InfoGetEntryName;
  t->SetFileEntryInfo = FS_SetFileEntryInfo;
  t->GetDirSpaceRestriction = FS_GetDirSpaceRestriction;
  t->ScanTrustees = FS_ScanTrustees;
  t->GetNameSpaceEntryName = FS_GetNameSpaceEntryName;
  t->GetCompressedFileSize = FS_GetCompressedFileSize;
  t->SetCompressedFileSize = FS_SetCompressedFileSize;
  t->AddTrustee = FS_AddTrustee;
  t->DeleteTrustees = FS_DeleteTrustees;
  t->OpenAndRename = FS_OpenAndRename;
  t->ModifyPrimaryNameSpace = FS_ModifyPrimaryNameSpace;
  t->SetNameSpaceName = FS_SetNameSpaceName;
  t->GetInfo = FS_GetInfo;
  t->RestoreInitScan = FS_RestoreInitScan;
  t->SetReadyFileDirForRestore = FS_SetReadyFileDirForRestore;
  t->DeleteSetPurge = FS_DeleteSetPurge;
  t->DeleteFile = FS_DeleteFile;
  t->InfoGetReturnName = FS_InfoGetFileName;
  t->GetInheritedRightsMask = FS_GetInheritedRightsMask;
  t->SetInheritedRights = FS_SetInheritedRights;
  t->ConvertIDToName = FS_ConvertIDToName;
  t->ConvertNameToID = FS_ConvertNameToID;
  t->ConvertADIDToName = FS_ConvertADIDToName;
  t->ConvertNameToADID = FS_ConvertNameToADID;
  t->RebuildEnginePath = FS_RebuildEnginePath;
  t->GetNameFromID = FS_GetNameFromID;
  t->IsArchiveStatusSupported = FS_IsArchiveStatusSupported;
  t->SetOwnerID = FS_SetOwnerID;
  t->IsOwnerNameSupported = FS_IsOwnerNameSupported;
  t->Lock = FS_Lock;
  t->Unlock = FS_Unlock;
  t->LockStream = FS_LockStream;
  t->UnLockStream = FS_UnLockStream;
  t->GetVolumeInfo = FS_GetVolumeInfo;
  t->Link = FS_Link;
  t->ReadSoftLink = FS_ReadSoftLink;
  t->CreateSoftLink = FS_CreateSoftLink;
  t->CreateParentPath = FS_CreateParentPath;
}
