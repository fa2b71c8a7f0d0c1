// agent_lifecycle.cc: the exported entry points: start-up in its fixed order,
// shutdown in the reverse order of what exists, the dry run of the loader
// tool and the refresh that withdraws a cluster target.
//
// Entry points are called one at a time (the daemon's request loop or the
// loader tool). Every step of shutdown does nothing for what does not exist,
// so a shutdown after a failed start, or a second shutdown, is harmless.

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "agent_globals.h"
#include "agent_internal.h"
#include "auth.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "charconv.h"
#include "cmdline.h"
#include "connection.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "fs_table.h"
#include "message_catalogue.h"
#include "module_registration.h"
#include "pelk.h"
#include "pelk_module.h"
#include "pending_units.h"
#include "resource_list.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "temp_file.h"
#include "thread_pool.h"
#include "tracked_lock.h"
#include "vornfs_entry.h"

namespace {

bool g_counterMutexCreated = false;
TrackedMutex *g_treeMigrationLock = nullptr;  // "MapTreetoTree Mutex"

void StoreState(uint32_t state) { __atomic_store_n(&AgentState, state, __ATOMIC_SEQ_CST); }
uint32_t LoadState() { return __atomic_load_n(&AgentState, __ATOMIC_SEQ_CST); }

int32_t CreateCounterMutex() {
  if (Counter_MutexCreate() != 0) return -1;
  g_counterMutexCreated = true;
  return 0;
}

void DestroyCounterMutex() {
  if (!g_counterMutexCreated) return;
  Counter_MutexDestroy();
  g_counterMutexCreated = false;
}

// The host name, kept in its first 48 characters. The system call gets a
// buffer for the longest host name, so a name of 48 characters or more does
// not fail the start.
int32_t SetLocalServerName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return -1;
  size_t length = strnlen(host, LOCAL_SERVER_NAME_SIZE);
  memset(LocalServerName, 0, sizeof(LocalServerName));
  memcpy(LocalServerName, host, length);
  return 0;
}

void StartDebugLog() {
  DebugLogInit(GetDebugLogConfig, DumpSwitchValues, FreeSwitchValueText);
  SwitchKrvDebug2 |= 0x20000u;
  SetDebugFlags(SwitchKrvDebug, DumpSwitchValues, FreeSwitchValueText);
  SetDebugFlags2(SwitchKrvDebug2, DumpSwitchValues, FreeSwitchValueText);
}

void BindOptionalLibraries() {
  BindPAM();
  ImportQLPApis();
  ImportACLApis();
  ImportExt2Apis();
  ImportWEXApis();
  ImportKUVApis();
  if (QLPApi.openServLib != nullptr) QLPApi.openServLib();
}

int32_t AgentStartup(int32_t argc, char **argv) {
  // Leftover temporary files of an earlier run.
  CleanTempDirectory();
  SwitchTempDirectory();
  CleanTempDirectory();
  SwitchTempDirectory();
  if (MessageCatalogue_BindDomain() != 0) return -1;
  if (vorn_agent::ProcessAgentOptions(argc, argv, CL_PROCESS_STARTUP) != 0) return -1;
  if (OptionErrorSeen != 0) return -1;
  if (HelpShown != 0) {
    HelpShown = 0;
    return -2;
  }
  if (SetLocalServerName() != 0) return -1;
  RuntimeSetUseTimedWait(SwitchUseTimedWait != 0 ? 1 : 0);
  RuntimeSetThreadPooling(SwitchThreadPooling != 0 ? 1 : 0);
  DebugSetSwitchTable(AgentSwitchTable);
  StartDebugLog();
  if (SwitchThreadPooling != 0) ThreadPool_Init();
  BindOptionalLibraries();
  GetServerTreeName();
  if (SwitchUseCodeset[0] == '\0' && CheckLocaleCodeset() != 0) return -1;
  vorn_agent::InstallUnitCalls();  // before the resource list asks the DRAV layer
  if (VORNResourceInit() != 0) return -1;
  uint32_t registered = RegisterWithPELK();
  if (registered == PELK_ERR_MODULE_REGISTERED) return -3;
  if (registered != 0) return -4;
  FS_InitFSTables();
  JOB_FillFSTableSlots();
  if (ConnectionTable_Init() != 0) return -1;
  if (SwitchCluster != 0 && PendingCluster() != nullptr && PendingCluster()->InitCluster() == 1)
    KRLogMessage(PELK_LOG_WARNING, VORN_MODULE_NAME,
                 "--Cluster is on, but the cluster SDK \"libzulsdk.so.1\" cannot be loaded: "
                 "cluster tracking is off");
  g_treeMigrationLock = TrackedMutex_Create("MapTreetoTree Mutex");
  if (g_treeMigrationLock == nullptr) return -1;
  if (SIDF_InitPreFormatBuffers() != 0) return -1;
  return 0;
}

// The refresh arguments, read as the option string "p:" reads them: each -p
// (value attached or in the next word) names the target, the last one
// winning; any other option letter, or -p without a value, makes them bad;
// words that are not options are passed over and "--" ends the options.
// The agent parses them itself: loaded with RTLD_DEEPBIND it would reset a
// different copy of the system parser's index than the one the parser reads.
int32_t ParseRefreshArguments(int32_t argc, char **argv) {
  bool seen = false;
  bool bad = false;
  for (int32_t i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char *word = argv[i];
    if (strcmp(word, "--") == 0) break;
    if (word[0] != '-' || word[1] == '\0') continue;
    for (const char *letter = word + 1; *letter != '\0'; ++letter) {
      if (*letter != 'p') {
        bad = true;
        continue;
      }
      const char *value = letter[1] != '\0' ? letter + 1 : nullptr;
      if (value == nullptr && i + 1 < argc && argv[i + 1] != nullptr) value = argv[++i];
      if (value == nullptr) {
        bad = true;
      } else {
        // A longer name is cut to the buffer; it then names no target.
        snprintf(RefreshTargetName, sizeof(RefreshTargetName), "%s", value);
        seen = true;
      }
      break;
    }
  }
  return seen && !bad ? 0 : -1;
}

}  // namespace

namespace vorn_agent {

void SetStartDefaults(bool withDebugAndState) {
  if (withDebugAndState) {
    SwitchKrvDebug = 0;
    SwitchKrvDebug2 = 0;
    KRUseMbFunctions = 1;
  }
  DebugFileName[0] = '\0';
  SwitchReadBufferSize = 65536;
  SwitchReadThreadsPerJob = 4;
  SwitchSetVFSResourceReadThreadCount = 1;
  SwitchReadAheadThrottle = 2;
  SwitchReadThreadAllocation = 100;
  ReadThreadsPerDataSet = 4;
  SwitchCacheMemoryThreshold = 10;
  long pageSize = sysconf(_SC_PAGESIZE);
  long pages = sysconf(_SC_PHYS_PAGES);
  SystemPageSize = pageSize > 0 ? static_cast<uint64_t>(pageSize) : 0;
  PhysicalMemorySize = pages > 0 ? SystemPageSize * static_cast<uint64_t>(pages) : 0;
  uint64_t quarter = PhysicalMemorySize / 4;
  CacheMemoryThresholdBytes = quarter > 0xFFFFFFFEull ? 0xFFFFFFFFull : quarter;
  // A refusal seen by an earlier processing in this load must not fail
  // this one.
  OptionErrorSeen = 0;
  if (withDebugAndState) {
    StoreState(AGENT_STATE_STARTING);
    ClusterRecordWord = VORN_CLUSTER_WORD;
  }
}

int32_t ProcessAgentOptions(int32_t argc, char **argv, uint32_t flags) {
  CmdLineInit(&AgentProgramInfo);
  CmdLineRegisterSwitches(AgentSwitchTable);
  CmdLineResult result = CmdLineProcessDataByFile(flags);
  if (result.code == 0 && argc > 0 && argv != nullptr)
    result = CmdLineProcessData(argc, argv, flags);
  if (result.code != 0) {
    PrintCmdLineError(result.code, result.optionText);
    return result.code;
  }
  return 0;
}

}  // namespace vorn_agent

extern "C" {

__attribute__((visibility("default"))) int32_t VORNInit(int32_t, int32_t argc, char **argv) {
  vorn_agent::SetStartDefaults(true);
  if (SaveFSAccessId() != 0) return -1;
  if (CreateCounterMutex() != 0) return -1;
  int32_t result = AgentStartup(argc, argv);
  if (result == 0) {
    StoreState(AGENT_STATE_RUNNING);
    return 0;
  }
  StoreState(AGENT_STATE_START_FAILED);
  VORNShutdown();
  StoreState(AGENT_STATE_SHUT_DOWN);
  return result;
}

__attribute__((visibility("default"))) int32_t VORNShutdown(void) {
  ShutDownVORNConnectionServices();
  CmdLineDeInit();
  if (PendingCluster() != nullptr) PendingCluster()->ShutdownCluster();
  UnRegisterClusterModuleFromPELK();
  DeRegisterWithPELK();
  VORNResourceShutdown();
  SIDF_FreePreFormatBuffers();
  if (ServerTreeName != nullptr) {
    MemFree(ServerTreeName);
    ServerTreeName = nullptr;
    ServerTreeNameLength = 0;
  }
  if (DravAdminMountPoint != nullptr) {
    MemFree(DravAdminMountPoint);
    DravAdminMountPoint = nullptr;
  }
  TrackedSemaphore *cache = CacheSemaphore;
  CacheSemaphore = nullptr;
  if (cache != nullptr) TrackedSemaphore_Destroy(cache);
  DebugLogEnd(nullptr);
  if (g_treeMigrationLock != nullptr) {
    DeInitTreetoTreeMigration(1);
    TrackedMutex_Destroy(g_treeMigrationLock);
    g_treeMigrationLock = nullptr;
  }
  if (SwitchThreadPooling != 0) ThreadPool_Deinit();
  DestroyCounterMutex();
  if (QLPApi.closeServLib != nullptr) QLPApi.closeServLib();
  UnloadQLPApis();
  UnbindPAM();
  UnloadACLApis();
  UnloadExt2Apis();
  UnloadWEXApis();
  CloseKUVLibrary();
  KRShutDownUniLibrary(nullptr);
  return 0;
}

__attribute__((visibility("default"))) int32_t VORNValidateArgumentsForUpdate(int32_t,
                                                                              int32_t argc,
                                                                              char **argv) {
  if (argc <= 0 || argv == nullptr) return -1;
  return ParseRefreshArguments(argc, argv);
}

__attribute__((visibility("default"))) int32_t VORNUpdate(int32_t reserved, int32_t argc,
                                                          char **argv) {
  if (argc == 0) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Could not find what to refresh for vornfs");
    return 1;
  }
  int32_t valid = VORNValidateArgumentsForUpdate(reserved, argc, argv);
  if (valid != 0) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Could not find what to refresh for vornfs");
    return valid;
  }
  char *poolFdn = nullptr;
  uint32_t address = 0;
  char *virtualServer = nullptr;
  const ClusterCalls *cluster = PendingCluster();
  uint32_t found =
      cluster != nullptr
          ? cluster->LookupClusterTarget(RefreshTargetName, &poolFdn, &address, &virtualServer)
          : 2;
  if (found != 0) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "Could not unassign cluster target %s\n", RefreshTargetName);
  } else {
    ClusterEventRecord event = {};
    event.tag = PELK_RESOURCE_TARGET_LEFT;
    if (virtualServer != nullptr)
      snprintf(event.name, sizeof(event.name), "%s", virtualServer);
    // Found, so the cluster unit is there.
    cluster->NotifyPELKClusterEvent(PELK_EVENT_TARGET_LEFT, &event);
    cluster->UnassignClusterTargetFromThisNode(RefreshTargetName);
  }
  MemFree(poolFdn);  // the look-up hands out copies
  MemFree(virtualServer);
  VORN_DEBUG_EXIT(0);
  return 0;
}

__attribute__((visibility("default"))) int32_t VORNValidateArguments(int32_t, int32_t argc,
                                                                     char **argv) {
  vorn_agent::SetStartDefaults(false);
  int32_t result = 0;
  if (CreateCounterMutex() != 0) {
    result = -1;
  } else if (MessageCatalogue_BindDomain() != 0) {
    result = -1;
  } else if (vorn_agent::ProcessAgentOptions(argc, argv, CL_PROCESS_STARTUP) != 0) {
    result = -1;
  } else if (HelpShown != 0) {
    HelpShown = 0;
    result = -2;
  }
  CmdLineDeInit();
  DestroyCounterMutex();
  return result;
}

void HandleTermSignal(int signalNumber) {
  if (signalNumber != SIGTERM) return;
  for (;;) {
    uint32_t state = LoadState();
    if (state == AGENT_STATE_RUNNING || state == AGENT_STATE_SHUT_DOWN) break;
    sched_yield();
  }
  if (LoadState() != AGENT_STATE_SHUT_DOWN) {
    VORNShutdown();
    StoreState(AGENT_STATE_SHUT_DOWN);
  }
}

}  // extern "C"
