// job_resource_lists.cc: the resource list of a new scan job for the two
// names that stand for more than one resource: "Talvex server" (every
// resource of this server, behind "Server Specific Info") and "Full Pool"
// (the resources that hold the volumes of the connection's cluster target).

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "agent_globals.h"
#include "backup_job.h"
#include "connection.h"
#include "convert_name_space.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "krvut_names.h"
#include "pending_units.h"
#include "resource_list.h"
#include "vorn_error.h"

namespace {

// Builds a new job's resource name list when its request starts with one of two special names, and
// otherwise keeps a plain copy of the requested names. JOB_BuildResourceNameList reads the first
// name and hands over to ServerList or PoolList. Both walk the global ResourceList under its lock
// and collect names in a Builder, whose list passes to the job only on success. A failed expansion
// therefore leaves the job with the list it held just before.
constexpr size_t kCompared = 512;
constexpr const char *kServerResource = "Talvex server";
constexpr const char *kFullPool = "Full Pool";
constexpr const char *kServerSpecificInfo = "Server Specific Info";
constexpr uint64_t kCursorEnd = 0xFFFFFFFFull;

// A list built name by name; freed unless taken.
struct Builder {
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  char volumeSeparator[4] = {0};
  char pathSeparator[4] = {0};
  Builder() { GetNameSpaceSeparators(0, volumeSeparator, pathSeparator); }
  ~Builder() {
    QZKRCloseName(cursor);
    free(list);
  }
  // The first name creates both the list and the cursor; later names are appended through that
  // cursor, so the two must stay paired until Take.
  uint32_t Add(int32_t nameSpace, const char *name) {
    return list == nullptr ? QZKRPutFirstName(&list, nameSpace, 0, 0, volumeSeparator,
                                              pathSeparator, name, &cursor)
                           : QZKRPutNextName(&list, cursor, nameSpace, 0, 0, volumeSeparator,
                                             pathSeparator, name);
  }
  void *Take() {
    // The cursor is closed and both members are cleared, so the destructor cannot free the list
    // the caller now owns.
    QZKRCloseName(cursor);
    cursor = nullptr;
    void *taken = list;
    list = nullptr;
    return taken;
  }
};

bool IsRealMount(const ResourceEntry *entry) {
  return entry->id != RESOURCE_PSEUDO_ID && entry->isMounted != 0;
}

// The volume of a resource: its device up to the first ":".
std::string VolumeOf(const ResourceEntry *entry) {
  // "DATA:dir" gives "DATA"; without a colon, find returns npos and the whole device is kept.
  std::string device = entry->device;
  return device.substr(0, device.find(':'));
}

uint32_t ServerList(JobRecord *job, const void *request, void **out) {
  const Connection *connection = job->connection;
  const bool emulation = job->emulation != 0;
  const ClusterCalls *cluster = PendingCluster();
  Builder built;
  uint32_t code = built.Add(QZKR_NAME_SPACE_RESOURCE, kServerSpecificInfo);
  if (code != 0) return code;
  code = LockResourceList();
  if (code != 0) return code;
  // Inside the loop an error only sets code, so that every path out of it reaches the unlock
  // below.
  for (int32_t i = 0; code == 0 && i < ResourceList.count; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (!IsRealMount(entry)) continue;
    if (emulation && strcmp(entry->mountType, "dravvol") != 0) continue;
    if (entry->kind == RESOURCE_KIND_DRAV && connection != nullptr &&
        connection->excludeBackupFlaggedVolumes != 0 && FS_CheckBackupBit(entry->device) != 0)
      continue;
    // A lookup result of 0 means the cluster knows the volume, so it is left out of the server's
    // own list.
    if (SwitchCluster != 0 && cluster != nullptr &&
        cluster->LookupClusterVolume(VolumeOf(entry).c_str()) == 0)
      continue;
    code = built.Add(QZKR_NAME_SPACE_RESOURCE, entry->name);
  }
  UnlockResourceList();
  if (code != 0) return code;
  // The names that followed "Talvex server" in the request.
  QZKRNameInfo info{};
  QZKRNameCursor *cursor = nullptr;
  // This reads the special name itself and does not add it; the loop starts with the name after
  // it.
  code = QZKRGetFirstName(request, &info, &cursor);
  while (code == 0 && QZKRGetNextName(cursor, &info) == 0) code = built.Add(0, info.name);
  QZKRCloseName(cursor);
  if (code != 0) return code;
  job->serverJob = 1;
  *out = built.Take();
  return 0;
}

uint32_t PoolList(JobRecord *job, void **out) {
  const Connection *connection = job->connection;
  const ClusterCalls *cluster = PendingCluster();
  if (cluster == nullptr || connection == nullptr || connection->targetName == nullptr)
    return VORN_ERR_INTERNAL;
  Builder built;
  uint32_t code = LockResourceList();
  if (code != 0) return code;
  for (int32_t i = 0; code == 0 && i < ResourceList.count; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (!IsRealMount(entry)) continue;
    // The cluster listing restarts for each resource, so names come out in ResourceList order, not
    // in the cluster's.
    uint64_t cursor = 0;
    // The end mark is tested only before the next call, so a volume returned together with it is
    // still compared.
    while (code == 0 && cursor != kCursorEnd) {
      char volume[65] = "";  // 64 bytes and room for ":"
      uint32_t listed = cluster->ListVolumesInClusterTarget(connection->targetName, volume, &cursor);
      if (listed != 0) {
        VORN_DEBUG_PRINT(DBG_SCANS, 3, "Failed to list volumes in target %s, Error=%u\n",
                         connection->targetName, listed);
        code = VORN_ERR_INTERNAL;
        break;
      }
      if (volume[0] == '\0') break;
      std::string name = volume;
      // A listed "DATA" becomes "DATA:" and then matches a device or name "data:", since case is
      // ignored.
      if (name.back() != ':') name += ':';
      if (strcasecmp(name.c_str(), entry->device) == 0 ||
          strcasecmp(name.c_str(), entry->name) == 0) {
        code = built.Add(QZKR_NAME_SPACE_RESOURCE, entry->name);
        // Stopping at the first match keeps a resource from being added twice.
        break;
      }
    }
  }
  UnlockResourceList();
  if (code != 0) return code;
  // With no matching resource, Add never ran and the list is still null, which is reported as an
  // error rather than as an empty job.
  if (built.list == nullptr) return VORN_ERR_CLUSTER_TARGET_NO_VOLUMES;
  *out = built.Take();
  return 0;
}

}  // namespace

extern "C" uint32_t JOB_BuildResourceNameList(JobRecord *job, const void *request) {
  QZKRNameInfo first{};
  QZKRNameCursor *cursor = nullptr;
  uint32_t code = QZKRGetFirstName(request, &first, &cursor);
  QZKRCloseName(cursor);
  if (code != 0) return code;
  void *built = nullptr;
  // The comparison covers the terminating null, so "Talvex server2" does not match; only the first
  // 512 bytes count.
  if (strncasecmp(first.name, kServerResource, kCompared) == 0) {
    code = ServerList(job, request, &built);
  } else {
    code = CopyDataSetNameList(&job->resourceList, request);
    if (code != 0) {
      if (strncasecmp(first.name, kServerSpecificInfo, kCompared) == 0)
        VORN_DEBUG_PRINT(DBG_SCANS, 3, "Unable to copy SSI\n");
      return code;
    }
    // For any other name the copy just made is the final list; for the pool name it is replaced
    // below.
    if (strncasecmp(first.name, kFullPool, kCompared) != 0) return 0;
    code = PoolList(job, &built);
  }
  if (code != 0) return code;
  // The old list is freed only after the new one is complete.
  free(job->resourceList);
  job->resourceList = built;
  return 0;
}
