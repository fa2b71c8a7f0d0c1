// cluster_sdk.cc: the cluster SDK bound at run time, the pools it reports,
// its two callbacks, and the events sent to the data requester.

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>

#include "agent_globals.h"
#include "cluster_internal.h"
#include "vorn_codes.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Loads the cluster SDK at run time, copies the pools it reports into the target list, and tells
// the data requester when a target arrives or leaves. InitCluster builds the first list, then
// registers two callbacks: one follows single resources going online or offline, the other follows
// the node's membership in the cluster. The SDK handle, this node's number and the registration
// state are shared through atomics. The module records must be registered before an arrival is
// sent, and leave events go out before the records are withdrawn.
struct ZulCalls {
  ZUL_ClusterName_t ClusterName;
  ZUL_NodeNumber_t NodeNumber;
  ZUL_Register_t Register;
  ZUL_Deregister_t Deregister;
  ZUL_NumVolumeObjects_t NumVolumeObjects;
  ZUL_WhereVolumeObjects_t WhereVolumeObjects;
  ZUL_WhatVolumeObjects_t WhatVolumeObjects;
};

// Non-null only while all the entry points in g_zul are bound.
void *g_library = nullptr;
ZulCalls g_zul = {};
// 0 means not registered with the SDK. EpochEventHandler ignores events that carry a different
// handle.
std::atomic<uint64_t> g_sdkHandle{0};
// Set by BuildClusterTargetList; deciding whether a pool is local depends on it.
std::atomic<uint32_t> g_thisNode{0};
// Whether the cluster module records are registered with the data requester.
std::atomic<uint32_t> g_registered{0};
// The wait in milliseconds after the module records are registered.
std::atomic<uint32_t> g_pauseMs{5000};

const ClusterHostCalls kNoHost = {};
std::atomic<const ClusterHostCalls *> g_host{&kNoHost};

// Binds all the symbols or none: returns 0 when every one was found, otherwise 1 with the library
// closed again.
uint32_t ImportZULApis() {
  g_library = dlopen(ZUL_LIBRARY_NAME, RTLD_LAZY | RTLD_GLOBAL);
  if (g_library == nullptr) return 1;
  struct Name {
    const char *symbol;
    void **slot;
  };
  // Pairs each symbol with the member that receives its address, so one loop can bind and check
  // them. A new SDK call needs a member in ZulCalls and a line here.
  const Name names[] = {
      {"ZUL_ClusterName", reinterpret_cast<void **>(&g_zul.ClusterName)},
      {"ZUL_NodeNumber", reinterpret_cast<void **>(&g_zul.NodeNumber)},
      {"ZUL_Register", reinterpret_cast<void **>(&g_zul.Register)},
      {"ZUL_Deregister", reinterpret_cast<void **>(&g_zul.Deregister)},
      {"ZUL_NumVolumeObjects", reinterpret_cast<void **>(&g_zul.NumVolumeObjects)},
      {"ZUL_WhereVolumeObjects", reinterpret_cast<void **>(&g_zul.WhereVolumeObjects)},
      {"ZUL_WhatVolumeObjects", reinterpret_cast<void **>(&g_zul.WhatVolumeObjects)},
  };
  for (const Name &name : names) {
    *name.slot = dlsym(g_library, name.symbol);
    if (*name.slot == nullptr) {
      dlclose(g_library);
      g_library = nullptr;
      // Clears the pointers bound before the missing one, since they point into the library just
      // closed.
      g_zul = {};
      return 1;
    }
  }
  return 0;
}

// Registers the cluster module records the first time a pool is found on
// this node; a failure leaves the next pool to try again.
uint32_t EnsureRegistered() {
  if (g_registered.load() != 0) return 0;
  const ClusterHostCalls &host = cluster::Host();
  if (host.RegisterClusterModuleWithPELK == nullptr) return VORN_ERR_INTERNAL;
  uint32_t code = host.RegisterClusterModuleWithPELK();
  if (code != 0) return code;
  // Set only after success, so a failed registration is tried again. The exchange in
  // EpochEventHandler and ShutdownCluster resets it.
  g_registered.store(1);
  // Gives the data requester time to take the records in before the first
  // arrival event names them.
  usleep(static_cast<useconds_t>(g_pauseMs.load()) * 1000);
  return 0;
}

// The notification's result is dropped; the target stays listed even if the data requester did not
// take the event.
void SendArrival(const char *virtualServerName, uint32_t address) {
  ClusterEventRecord event;
  cluster::FillEvent(&event, true, virtualServerName, address);
  NotifyPELKClusterEvent(PELK_EVENT_TARGET_ARRIVED, &event);
}

// The pools the SDK reports now; null with *count 0 when none or on failure
// (the code in *code).
ZULPoolRecord *Pools(uint32_t *count, uint32_t *code, bool building) {
  uint64_t handle = g_sdkHandle.load();
  *count = 0;
  *code = static_cast<uint32_t>(g_zul.NumVolumeObjects(handle, count));
  if (*code != 0) {
    CLUSTER_TRACE("ZUL_NumPools returned %d\n", static_cast<int>(*code));
    // Without a count an event changes nothing, and that is no failure.
    if (!building) *code = 0;
    *count = 0;
    return nullptr;
  }
  CLUSTER_TRACE("NumVolumeObjects = %d\n", static_cast<int>(*count));
  // No pools is not an error: the caller gets null with code 0, so it must look at the code to
  // tell this from a failure.
  if (*count == 0) return nullptr;
  // The array belongs to the caller, who releases it with free.
  auto *pools = static_cast<ZULPoolRecord *>(calloc(*count, sizeof(ZULPoolRecord)));
  if (pools == nullptr) {
    *code = VORN_ERR_OUT_OF_MEMORY;
    *count = 0;
    return nullptr;
  }
  *code = static_cast<uint32_t>(g_zul.WhereVolumeObjects(handle, count, pools));
  if (*code != 0) {
    CLUSTER_TRACE(building ? "ZUL_WherePools returned %d\n" : "ZUL_WhatVolumes returned %d\n",
                  static_cast<int>(*code));
    free(pools);
    *count = 0;
    return nullptr;
  }
  return pools;
}

// The pool's volumes; null on failure (traced).
ZULVolumeRecord *Volumes(ZULPoolRecord *pool, uint32_t *code) {
  CLUSTER_TRACE("No. of volumes = %d\n", static_cast<int>(pool->volumeCount));
  // One record more than asked, so a pool without volumes still gets an
  // array the SDK may write its terminating record into.
  auto *volumes = static_cast<ZULVolumeRecord *>(
      calloc(static_cast<size_t>(pool->volumeCount) + 1, sizeof(ZULVolumeRecord)));
  if (volumes == nullptr) {
    *code = VORN_ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  // The array is lent to the record for the SDK call only. Resetting the member afterwards keeps
  // the record from pointing at memory that is freed here or by the caller.
  pool->volumes = volumes;
  *code = static_cast<uint32_t>(g_zul.WhatVolumeObjects(g_sdkHandle.load(), pool));
  pool->volumes = nullptr;
  if (*code != 0) {
    CLUSTER_TRACE("ZUL_WhatVolumes returned %d\n", static_cast<int>(*code));
    free(volumes);
    return nullptr;
  }
  return volumes;
}

// Ends a fixed-size field from the SDK in its last byte, so that string functions cannot read past
// it. A field that is already terminated keeps its text.
void Terminate(char *field, size_t size) { field[size - 1] = '\0'; }

}  // namespace

namespace cluster {

// The reference is never to null, because the setter replaces null with the empty table. Single
// members may be null and are tested by the callers.
const ClusterHostCalls &Host() { return *g_host.load(); }

}  // namespace cluster

extern "C" {

// Only the pointer is stored, so the table must stay valid while it is installed.
void ClusterSetHostCalls(const ClusterHostCalls *host) {
  g_host.store(host != nullptr ? host : &kNoHost);
}

void ClusterSetRegistrationPause(uint32_t milliseconds) { g_pauseMs.store(milliseconds); }

// The mode picks the receivers, told apart by the first argument of NotifyEvent. VORN_MODE_LINUX
// sends to 0, VORN_MODE_TALVEX to 1, and VORN_MODE_DUAL to 0 and, for arrivals only, also to 1.
// Any other mode sends nothing and returns 0.
uint32_t NotifyPELKClusterEvent(uint32_t eventType, void *eventRecord) {
  const ClusterHostCalls &host = cluster::Host();
  if (host.NotifyEvent == nullptr || host.VornMode == nullptr) return VORN_ERR_INTERNAL;
  int32_t mode = host.VornMode();
  uint32_t code = 0;
  if (mode == VORN_MODE_LINUX || mode == VORN_MODE_DUAL) {
    code = host.NotifyEvent(0, eventType, eventRecord);
    // In dual mode a failure here also holds back the second arrival event.
    if (code != 0) return code;
  }
  if (mode == VORN_MODE_TALVEX) code = host.NotifyEvent(1, eventType, eventRecord);
  if (mode == VORN_MODE_DUAL && eventType == PELK_EVENT_TARGET_ARRIVED) {
    // The second receiver gets its own event type and a record with just a tag and the name. The
    // caller's record must be a ClusterEventRecord, as its name is read here.
    ClusterEventRecord second;
    memset(&second, 0, sizeof(second));
    second.tag = PELK_RESOURCE_TARGET_ARRIVED_2;
    memcpy(second.name, static_cast<const ClusterEventRecord *>(eventRecord)->name,
           sizeof(second.name));
    code = host.NotifyEvent(1, PELK_EVENT_TARGET_ARRIVED_2, &second);
  }
  return code;
}

// Takes the record by value, so ending its strings and lending it a volume array leave the
// caller's array alone. The pool must not be listed yet, because a target is added without a
// check.
uint32_t AddPoolToListAndNotifyPELK(ZULPoolRecord pool) {
  Terminate(pool.virtualServerFdn, sizeof(pool.virtualServerFdn));
  Terminate(pool.resourceName, sizeof(pool.resourceName));
  Terminate(pool.poolFdn, sizeof(pool.poolFdn));
  const uint8_t here = pool.node == g_thisNode.load() ? 1 : 0;
  // Done before the target is added and announced, as registration may pause to let the data
  // requester take the records in. Its result is not used: the pool is listed either way.
  if (here != 0) EnsureRegistered();
  CLUSTER_TRACE("FDN = %s\n", pool.virtualServerFdn);
  char virtualServer[sizeof(pool.virtualServerFdn)];
  // GetCNFromFDN cuts its argument in place, so it works on a copy and the record keeps the full
  // name.
  memcpy(virtualServer, pool.virtualServerFdn, sizeof(virtualServer));
  GetCNFromFDN(virtualServer);
  uint32_t code =
      AddNewClusterTarget(pool.resourceName, pool.poolFdn, pool.address, virtualServer, here);
  if (code != 0) {
    CLUSTER_TRACE("AddNewClusterTarget returned %d for pool %s\n", static_cast<int>(code),
                  pool.resourceName);
    return code;
  }
  uint32_t sdkCode = 0;
  ZULVolumeRecord *volumes = Volumes(&pool, &sdkCode);
  // Only a lack of memory counts as an error. If the SDK cannot report the volumes, the target
  // stays listed without them and the code remains 0.
  if (volumes == nullptr && sdkCode == VORN_ERR_OUT_OF_MEMORY) code = sdkCode;
  for (uint32_t i = 0; volumes != nullptr && i < pool.volumeCount; ++i) {
    Terminate(volumes[i].name, sizeof(volumes[i].name));
    code = AddVolumeToClusterTarget(volumes[i].name, pool.resourceName);
    if (code != 0)
      CLUSTER_TRACE("AddVolumeToClusterTarget %d, while adding vol %s for pool %s\n",
                    static_cast<int>(code), volumes[i].name, pool.resourceName);
  }
  free(volumes);
  // Sent whatever became of the volumes: a pool on this node that was never
  // announced would stay unannounced, as later events find it here.
  if (here != 0) SendArrival(virtualServer, pool.address);
  return code;
}

// Adds the volumes the list does not have yet for a pool already listed. Nothing is removed, and
// no event is sent.
uint32_t UpdateVolInfo(ZULPoolRecord pool) {
  Terminate(pool.resourceName, sizeof(pool.resourceName));
  uint32_t code = 0;
  ZULVolumeRecord *volumes = Volumes(&pool, &code);
  if (volumes == nullptr) return code;
  for (uint32_t i = 0; i < pool.volumeCount; ++i) {
    Terminate(volumes[i].name, sizeof(volumes[i].name));
    if (IsVolumeInClusterTarget(volumes[i].name, pool.resourceName) != 0) continue;
    uint32_t added = AddVolumeToClusterTarget(volumes[i].name, pool.resourceName);
    if (added != 0) {
      CLUSTER_TRACE("AddVolumeToClusterTarget %d, while adding vol %s for pool %s\n",
                    static_cast<int>(added), volumes[i].name, pool.resourceName);
      // A separate variable carries each result, so a later success does not hide an earlier
      // failure; with several failures the last one is returned.
      code = added;
    }
  }
  free(volumes);
  return code;
}

// Handles one resource by fetching all pools and picking the one with its name. With
// refreshVolumes 0 the pool is added and announced; otherwise only its volumes are brought up to
// date. When no pool matches, nothing changes and 0 is returned.
uint32_t UpdatePoolInfo(const ZULResourceRecord *resource, uint32_t refreshVolumes) {
  uint32_t count = 0;
  uint32_t code = 0;
  ZULPoolRecord *pools = Pools(&count, &code, false);
  if (pools == nullptr) {
    if (DEBUG_EXIT_ON()) DebugTraceExit("UpdatePoolInfo", code);
    return code;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Terminate(pools[i].resourceName, sizeof(pools[i].resourceName));
    // This comparison is exact, while the list's own lookups ignore case.
    if (strcmp(pools[i].resourceName, resource->name) != 0) continue;
    if (refreshVolumes != 0) {
      code = UpdateVolInfo(pools[i]);
      if (code != 0)
        CLUSTER_TRACE("UpdateVolInfo returned %d, for pool %s\n", static_cast<int>(code),
                      pools[i].resourceName);
    } else {
      code = AddPoolToListAndNotifyPELK(pools[i]);
      if (code != 0)
        CLUSTER_TRACE("AddPoolToListAndNotifyPELK returned %d, for pool %s\n",
                      static_cast<int>(code), pools[i].resourceName);
    }
    break;
  }
  free(pools);
  if (DEBUG_EXIT_ON()) DebugTraceExit("UpdatePoolInfo", code);
  return code;
}

// Appends to the list without clearing it. EpochEventHandler therefore calls it only when the list
// is empty. It needs a valid SDK handle.
void BuildClusterTargetList(void) {
  uint32_t node = 0;
  int32_t rc = g_zul.NodeNumber(g_sdkHandle.load(), &node);
  if (rc != 0) {
    CLUSTER_TRACE("ZUL_NodeNumber returned %d\n", static_cast<int>(rc));
    return;
  }
  // Stored before the pools are read, because AddPoolToListAndNotifyPELK compares each pool's node
  // with it.
  g_thisNode.store(node);
  CLUSTER_TRACE("Node No. = %d\n", static_cast<int>(node));
  uint32_t count = 0;
  uint32_t code = 0;
  ZULPoolRecord *pools = Pools(&count, &code, true);
  // Pools leaves the count at 0 whenever it returns null, so the loop is skipped then. One pool's
  // failure is traced and does not stop the rest.
  for (uint32_t i = 0; i < count; ++i) {
    code = AddPoolToListAndNotifyPELK(pools[i]);
    if (code != 0)
      CLUSTER_TRACE("AddPoolToListAndNotifyPELK returned %d, for pool %s\n",
                    static_cast<int>(code), pools[i].resourceName);
  }
  free(pools);
  if (DEBUG_EXIT_ON()) DebugTraceExit("BuildClusterTargetList", code);
}

// Acts only on resource events located at this node; others return 0 without a change. The name is
// terminated in the SDK's own record.
int32_t ClusterEventHandler(int32_t type, ZULResourceRecord *resource, void *) {
  if (resource == nullptr) return 0;
  Terminate(resource->name, sizeof(resource->name));
  const uint32_t thisNode = g_thisNode.load();
  CLUSTER_TRACE("res->name = %s, res->state = %d, res->location = %d, thisNodeNumber = %d\n",
                resource->name, resource->state, static_cast<int>(resource->location),
                static_cast<int>(thisNode));
  uint32_t code = 0;
  if (type == ZUL_EVENT_RESOURCE && resource->location == thisNode) {
    if (resource->state == ZUL_STATE_ONLINE) {
      // A listed target that was elsewhere (0) is announced from the stored data. An unknown one
      // (2) is first read from the SDK, and one already here (4) only has its volumes refreshed,
      // which avoids a second arrival event.
      code = AssignClusterTargetToThisNode(resource->name);
      if (code == 0) {
        uint32_t address = 0;
        char *virtualServer = nullptr;
        if (LookupClusterTarget(resource->name, nullptr, &address, &virtualServer) == 0) {
          // The records must be known to the data requester before an arrival names them; if that
          // fails, the event is not sent.
          code = EnsureRegistered();
          if (code == 0) {
            ClusterEventRecord event;
            cluster::FillEvent(&event, true, virtualServer, address);
            code = NotifyPELKClusterEvent(PELK_EVENT_TARGET_ARRIVED, &event);
          }
        }
        MemFree(virtualServer);
      } else if (code == 2) {
        code = UpdatePoolInfo(resource, 0);
      } else if (code == 4) {
        code = UpdatePoolInfo(resource, 1);
      }
    } else if (resource->state == ZUL_STATE_OFFLINE) {
      char *virtualServer = nullptr;
      // The lookup finds only targets still marked as local, so a repeated offline event sends no
      // second leave. It also has to run before the mark is cleared below.
      if (LookupClusterTarget(resource->name, nullptr, nullptr, &virtualServer) == 0) {
        ClusterEventRecord event;
        cluster::FillEvent(&event, false, virtualServer, 0);
        code = NotifyPELKClusterEvent(PELK_EVENT_TARGET_LEFT, &event);
        // The mark is cleared whatever the notification returned, so the list follows the cluster
        // state.
        UnassignClusterTargetFromThisNode(resource->name);
      }
      MemFree(virtualServer);
    }
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("ClusterEventHandler", code);
  return static_cast<int32_t>(code);
}

// A member mask other than 0 means the cluster is up, and 0 means that this node has left it.
// Always returns 0; problems are only traced.
int32_t EpochEventHandler(uint64_t handle, int32_t epoch, uint32_t members, uint32_t failedMask,
                          uint32_t masterMask) {
  CLUSTER_TRACE("GroupEpoch = %d, Members = %d, FailedMask = %d, masterMask = %d\n", epoch,
                static_cast<int>(members), static_cast<int>(failedMask),
                static_cast<int>(masterMask));
  if (handle != g_sdkHandle.load()) {
    CLUSTER_TRACE("handle != sdkHandle");
  } else if (members != 0) {
    CLUSTER_TRACE("Received epoch event, members = %x\n", members);
    // Tests this node's bit in the mask: node 3 gives 8, which is set in 0xB (8 + 2 + 1). The & 31
    // keeps the shift within the 32-bit range. Asking for an empty list keeps repeated epochs from
    // adding the same pools again.
    if ((members & (1u << (g_thisNode.load() & 31))) != 0 && ClusterTargetListIsEmpty() != 0)
      BuildClusterTargetList();
  } else {
    CLUSTER_TRACE("Received cluster leave\n");
    // The leave events in here go out before the module records are withdrawn below.
    DestroyClusterTargetList();
    // The exchange lets only one caller see the old value, so the records are withdrawn once even
    // if ShutdownCluster runs at the same time.
    if (g_registered.exchange(0) != 0) {
      const ClusterHostCalls &host = cluster::Host();
      uint32_t code = host.UnRegisterClusterModuleFromPELK != nullptr
                          ? host.UnRegisterClusterModuleFromPELK()
                          : VORN_ERR_INTERNAL;
      if (code != 0) CLUSTER_TRACE("UnRegisterClusterModuleFromPELK returned %x\n", code);
    }
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("EpochEventHandler", 0);
  return 0;
}

// Registers twice. The first registration has no callbacks and only provides a handle for reading
// the pools; after the list is built it is given up, and the second one installs the callbacks.
// Returns 1 when the SDK library cannot be bound.
uint32_t InitCluster(void) {
  uint32_t code = 0;
  if (g_library == nullptr && ImportZULApis() != 0) {
    code = 1;
  } else {
    uint64_t handle = g_sdkHandle.load();
    if (handle == 0) {
      code = static_cast<uint32_t>(g_zul.Register(nullptr, ZUL_REGISTRATION_NAME, nullptr, 0, 0,
                                                  &handle));
      g_sdkHandle.store(handle);
    }
    if (handle != 0) {
      BuildClusterTargetList();
      g_zul.Deregister(handle);
      g_sdkHandle.store(0);
      // Cleared so that the checks below judge the second registration by its own handle, not by
      // the one just given up.
      handle = 0;
      // The callbacks may fire before the call returns: the handle they
      // compare with is the one the SDK hands out, stored at once.
      code = static_cast<uint32_t>(g_zul.Register(ClusterEventHandler, ZUL_REGISTRATION_NAME,
                                                  EpochEventHandler, 0, 0, &handle));
      g_sdkHandle.store(handle);
      // A handle counts as success whatever code came with it; the next check turns a missing
      // handle with code 0 into an error.
      if (handle != 0) code = 0;
    }
    if (handle == 0 && code == 0) code = VORN_ERR_INTERNAL;
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("InitCluster", code);
  return code;
}

void ShutdownCluster(void) {
  // Taking the handle and setting 0 in one step means a second shutdown does not deregister again.
  uint64_t handle = g_sdkHandle.exchange(0);
  if (handle != 0 && g_zul.Deregister != nullptr) g_zul.Deregister(handle);
  // The library is closed only after deregistering, which calls into it. The cleared pointers and
  // null handle make a later InitCluster bind everything anew.
  if (g_library != nullptr) {
    dlclose(g_library);
    g_library = nullptr;
    g_zul = {};
  }
  // Needs nothing from the SDK, so it can run after the library is closed. It must come before the
  // records are withdrawn, as it may still send leave events.
  DestroyClusterTargetList();
  if (g_registered.exchange(0) != 0) {
    const ClusterHostCalls &host = cluster::Host();
    if (host.UnRegisterClusterModuleFromPELK != nullptr) host.UnRegisterClusterModuleFromPELK();
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("ShutdownCluster", 0);
}

}  // extern "C"
