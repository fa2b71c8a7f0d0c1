// agent_globals.cc: the life-cycle word, figures and switch values. The
// initial values are the switch table's defaults; VORNInit sets the figures
// and resets the defaults that each load must start from.

#include "agent_globals.h"

#include <strings.h>

extern "C" {

// Holds the agent's process-wide state with C linkage and turns the mode text into a number. Each
// variable keeps the value given here until other code stores a new one. GetVornMode reads the
// text at every call and caches nothing, so a changed mode counts from the next call on.
uint32_t AgentState = AGENT_STATE_NOT_STARTED;

uint64_t SystemPageSize = 0;
uint64_t PhysicalMemorySize = 0;
uint64_t CacheMemoryThresholdBytes = 0;
uint32_t ReadThreadsPerDataSet = 4;
// The extra byte leaves room for the terminator after a name of full length.
char LocalServerName[LOCAL_SERVER_NAME_SIZE + 1] = {};
uint32_t LocaleIsUTF8 = 0;
uint64_t OptionErrorSeen = 0;
uint64_t HelpShown = 0;
uint64_t CachingDisabled = 0;
char RefreshTargetName[REFRESH_TARGET_NAME_SIZE] = {};
uint16_t *ServerTreeName = nullptr;
uint32_t ServerTreeNameLength = 0;

uint16_t SwitchSkipIDs = 0;
uint32_t SwitchKrvDebug = 0;
uint32_t SwitchKrvDebug2 = 0;
uint16_t SwitchSkipMetaDataArchive = 0;
uint16_t SwitchDoReadAheadDuringOpen = 0;
uint32_t SwitchReadBufferSize = 65536;
uint32_t SwitchReadThreadsPerJob = 4;
uint32_t SwitchReadThreadAllocation = 100;
uint32_t SwitchReadAheadThrottle = 2;
uint32_t SwitchCacheMemoryThreshold = 10;
uint16_t SwitchCluster = 1;
uint16_t SwitchShowClusterVolumesOnNode = 0;
uint32_t SwitchDirQuotaState = 0;
uint16_t SwitchCachingMode = 1;
uint16_t SwitchLogWriteBuffers = 0;
uint16_t SwitchEnableQP = 0;
uint16_t SwitchThreadOptimization = 0;
uint16_t SwitchThreadPooling = 0;
uint16_t SwitchDoNotDemigrate = 0;
uint16_t SwitchUseVfsForDravBackup = 0;
uint16_t SwitchEnableROrestore = 0;
uint16_t SwitchUseTimedWait = 1;
uint16_t SwitchVfsACL = 1;
uint16_t SwitchVfsQLPACL = 1;
uint16_t SwitchVfsJEVACL = 1;
char SwitchVornMode[VORN_MODE_SIZE] = "Linux";
char SwitchUseCodeset[USE_CODESET_SIZE] = "";
uint32_t SwitchSetVFSResourceReadThreadCount = 1;
uint16_t SwitchTrusteeOptimization = 0;

// Compares the whole text without regard to case: "DUAL" is accepted, while an empty text or "Dual
// " with a trailing space gives VORN_MODE_UNKNOWN, which callers must expect.
int32_t GetVornMode(void) {
  if (strcasecmp(SwitchVornMode, "Linux") == 0) return VORN_MODE_LINUX;
  if (strcasecmp(SwitchVornMode, "Talvex") == 0) return VORN_MODE_TALVEX;
  if (strcasecmp(SwitchVornMode, "Dual") == 0) return VORN_MODE_DUAL;
  return VORN_MODE_UNKNOWN;
}

}  // extern "C"
