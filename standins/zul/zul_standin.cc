// zul_standin.cc: the cluster SDK's seven calls over a scripted cluster.
//
// The script is a file named by ZUL_STANDIN_CONTROL that tests append lines
// to; the stand-in reads new lines on every call and on its own thread
// (every 20 ms). State lines apply at once:
//   node N                                  this node's number
//   pool RES VSFDN POOLFDN NODE ADDRESS [VOL,VOL...]   a pool (replaced when known)
//   volume RES VOL                          one more volume of a pool
//   reset                                   no pools, node 0
// Event lines fire the registered callbacks on the stand-in's thread, in
// order, once callbacks are registered:
//   online RES NODE                         the pool moves to NODE (state 5)
//   offline RES                             the pool goes offline (state 4)
//   epoch MEMBERS                           a membership change (mask, hex)
// After each line is done (its callback returned) "done N" (N counting the
// script's lines from 1) is appended to the file ZUL_STANDIN_CONTROL.done,
// so a test knows that the agent has handled it. Without the variable the
// cluster has no pools and this node is node 0.

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zul_records.h"

namespace {

struct Pool {
  std::string resource, virtualServerFdn, poolFdn;
  uint32_t node = 0;
  uint32_t address = 0;
  std::vector<std::string> volumes;
};

struct Event {
  std::string line;
  size_t number;
};

constexpr uint64_t kHandleBase = 0x5A0000;

std::mutex g_lock;
std::condition_variable g_idle;
uint32_t g_node = 0;
std::vector<Pool> g_pools;
std::deque<Event> g_events;
size_t g_linesRead = 0;
long g_offset = 0;
uint64_t g_nextHandle = kHandleBase;
uint64_t g_handle = 0;          // the registration whose callbacks fire
ZULEventCallback g_onEvent = nullptr;
ZULEpochCallback g_onEpoch = nullptr;
int32_t g_epoch = 0;
bool g_inCallback = false;
bool g_threadStarted = false;

std::string ScriptPath() {
  const char *path = getenv("ZUL_STANDIN_CONTROL");
  return path != nullptr ? path : "";
}

void MarkDone(size_t number) {
  std::string path = ScriptPath() + ".done";
  FILE *file = fopen(path.c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "done %zu\n", number);
  fclose(file);
}

Pool *FindPool(const std::string &resource) {
  for (Pool &pool : g_pools)
    if (pool.resource == resource) return &pool;
  return nullptr;
}

// Applies a state line; answers false for an event line (queued instead).
bool ApplyState(const std::string &line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "reset") {
    g_node = 0;
    g_pools.clear();
  } else if (verb == "node") {
    in >> g_node;
  } else if (verb == "pool") {
    Pool pool;
    std::string volumes;
    in >> pool.resource >> pool.virtualServerFdn >> pool.poolFdn >> pool.node >> pool.address >>
        volumes;
    std::istringstream list(volumes);
    for (std::string volume; std::getline(list, volume, ',');)
      if (!volume.empty()) pool.volumes.push_back(volume);
    if (Pool *known = FindPool(pool.resource)) {
      *known = pool;
    } else {
      g_pools.push_back(pool);
    }
  } else if (verb == "volume") {
    std::string resource, volume;
    in >> resource >> volume;
    if (Pool *pool = FindPool(resource)) pool->volumes.push_back(volume);
  } else {
    return verb.empty();  // blank lines count as done
  }
  return true;
}

// Reads the lines appended since the last call (under g_lock).
void ReadScript() {
  std::string path = ScriptPath();
  if (path.empty()) return;
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) return;
  if (fseek(file, g_offset, SEEK_SET) == 0) {
    char buffer[2048];
    while (fgets(buffer, sizeof(buffer), file) != nullptr) {
      size_t length = strlen(buffer);
      if (length == 0 || buffer[length - 1] != '\n') break;  // a line still being written
      g_offset += static_cast<long>(length);
      buffer[length - 1] = '\0';
      size_t number = ++g_linesRead;
      if (!g_events.empty() || !ApplyState(buffer)) {
        g_events.push_back({buffer, number});  // keeps the script's order
      } else {
        MarkDone(number);
      }
    }
  }
  fclose(file);
}

// Fires one event line; called on the stand-in's thread without g_lock.
void Fire(const std::string &line, ZULEventCallback onEvent, ZULEpochCallback onEpoch,
          uint64_t handle) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "online" || verb == "offline") {
    ZULResourceRecord record;
    memset(&record, 0, sizeof(record));
    std::string resource;
    uint32_t node = 0;
    in >> resource;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      Pool *pool = FindPool(resource);
      if (verb == "online") {
        in >> node;
        if (pool != nullptr) pool->node = node;
      } else {
        node = pool != nullptr ? pool->node : g_node;
      }
    }
    snprintf(record.name, sizeof(record.name), "%s", resource.c_str());
    record.state = verb == "online" ? ZUL_STATE_ONLINE : ZUL_STATE_OFFLINE;
    record.location = node;
    if (onEvent != nullptr) onEvent(ZUL_EVENT_RESOURCE, &record, nullptr);
  } else if (verb == "epoch") {
    uint32_t members = 0;
    in >> std::hex >> members;
    int32_t epoch;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      epoch = ++g_epoch;
    }
    if (onEpoch != nullptr) onEpoch(handle, epoch, members, 0, 0);
  } else {
    // An unknown line may be a state line that waited behind an event.
    std::lock_guard<std::mutex> hold(g_lock);
    ApplyState(line);
  }
}

void Run() {
  for (;;) {
    std::unique_lock<std::mutex> hold(g_lock);
    ReadScript();
    while (!g_events.empty() && g_handle != 0) {
      Event event = g_events.front();
      g_events.pop_front();
      if (ApplyState(event.line)) {
        MarkDone(event.number);
        continue;
      }
      ZULEventCallback onEvent = g_onEvent;
      ZULEpochCallback onEpoch = g_onEpoch;
      uint64_t handle = g_handle;
      g_inCallback = true;
      hold.unlock();
      Fire(event.line, onEvent, onEpoch, handle);
      hold.lock();
      g_inCallback = false;
      g_idle.notify_all();
      MarkDone(event.number);
    }
    hold.unlock();
    usleep(20000);
  }
}

void StartThread() {
  if (g_threadStarted) return;
  g_threadStarted = true;
  std::thread(Run).detach();
}

void FillPool(const Pool &pool, ZULPoolRecord *record) {
  ZULVolumeRecord *volumes = record->volumes;
  memset(record, 0, sizeof(*record));
  snprintf(record->virtualServerFdn, sizeof(record->virtualServerFdn), "%s",
           pool.virtualServerFdn.c_str());
  snprintf(record->resourceName, sizeof(record->resourceName), "%s", pool.resource.c_str());
  snprintf(record->poolFdn, sizeof(record->poolFdn), "%s", pool.poolFdn.c_str());
  record->volumeCount = static_cast<uint32_t>(pool.volumes.size());
  record->node = pool.node;
  record->address = pool.address;
  record->volumes = volumes;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t ZUL_ClusterName(uint64_t, char *name,
                                                               uint32_t size) {
  if (name == nullptr || size == 0) return -1;
  snprintf(name, size, "%s", "standin-cluster");
  return 0;
}

__attribute__((visibility("default"))) int32_t ZUL_NodeNumber(uint64_t handle, uint32_t *node) {
  if (handle == 0 || node == nullptr) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  ReadScript();
  *node = g_node;
  return 0;
}

__attribute__((visibility("default"))) int32_t ZUL_Register(ZULEventCallback events,
                                                            const char *name,
                                                            ZULEpochCallback epochs, uint32_t,
                                                            uint32_t, uint64_t *handle) {
  if (handle == nullptr || name == nullptr) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  ReadScript();
  *handle = ++g_nextHandle;
  if (events != nullptr || epochs != nullptr) {
    g_handle = *handle;
    g_onEvent = events;
    g_onEpoch = epochs;
  }
  StartThread();
  return 0;
}

__attribute__((visibility("default"))) int32_t ZUL_Deregister(uint64_t handle) {
  std::unique_lock<std::mutex> hold(g_lock);
  if (handle == 0) return -1;
  if (handle == g_handle) {
    g_handle = 0;
    g_onEvent = nullptr;
    g_onEpoch = nullptr;
    // A callback that is running finishes before the caller goes on. A
    // callback that deregisters itself must not wait for itself.
    g_idle.wait(hold, [] { return !g_inCallback; });
  }
  return 0;
}

__attribute__((visibility("default"))) int32_t ZUL_NumVolumeObjects(uint64_t handle,
                                                                    uint32_t *count) {
  if (handle == 0 || count == nullptr) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  ReadScript();
  *count = static_cast<uint32_t>(g_pools.size());
  return 0;
}

__attribute__((visibility("default"))) int32_t ZUL_WhereVolumeObjects(uint64_t handle,
                                                                      uint32_t *count,
                                                                      ZULPoolRecord *pools) {
  if (handle == 0 || count == nullptr || (pools == nullptr && *count != 0)) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  uint32_t n = 0;
  for (; n < *count && n < g_pools.size(); ++n) {
    pools[n].volumes = nullptr;
    FillPool(g_pools[n], &pools[n]);
  }
  *count = n;
  return 0;
}

__attribute__((visibility("default"))) int32_t ZUL_WhatVolumeObjects(uint64_t handle,
                                                                     ZULPoolRecord *pool) {
  if (handle == 0 || pool == nullptr) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  const Pool *known = FindPool(pool->resourceName);
  if (known == nullptr) return -2;
  // The caller sized the array by the count it was given.
  uint32_t room = pool->volumeCount;
  if (room != 0 && pool->volumes == nullptr) return -1;
  for (uint32_t i = 0; i < room && i < known->volumes.size(); ++i) {
    memset(&pool->volumes[i], 0, sizeof(pool->volumes[i]));
    snprintf(pool->volumes[i].name, sizeof(pool->volumes[i].name), "%s",
             known->volumes[i].c_str());
  }
  return 0;
}

}  // extern "C"
