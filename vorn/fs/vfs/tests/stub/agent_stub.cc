// agent_stub.cc: weak stand-ins for agent globals the VFS layer reads,
// defined by the life-cycle and resource-list units once those are linked.

#include "agent_globals.h"
#include "resource_list.h"

extern "C" {
__attribute__((weak)) uint32_t LocaleIsUTF8 = 0;
__attribute__((weak)) uint16_t SwitchEnableROrestore = 0;
__attribute__((weak)) struct ACLApis ACLApi = {};
__attribute__((weak)) struct Ext2Apis Ext2Api = {};
__attribute__((weak)) struct WEXApis WEXApi = {};
__attribute__((weak)) TrackedMutex *FileSystemAccessLock = nullptr;
__attribute__((weak)) struct QLPVolumeListTable QLPVolumeList = {};
__attribute__((weak)) uint32_t LockQLPList(void) { return 0; }
__attribute__((weak)) uint32_t UnlockQLPList(void) { return 0; }
}
