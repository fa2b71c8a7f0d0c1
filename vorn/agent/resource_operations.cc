// resource_operations.cc: what there is to back up. The resource listing
// (one resource per call, with the emulation and cluster filters), the name
// spaces of a resource, the target names served here, and the size figures
// and extension records of one resource.
//
// The resource list is read under "VORN Resource List Lock": the listing
// copies the entry it needs and drops the lock before its cluster checks;
// the two information operations hold it while they build their answer.
// The cluster target list is read under its own mutex inside the cluster
// calls. Cluster tracking and the DRAV volume queries are units not written
// yet (pending_units.h): while one is absent its feature is left out as a
// server without it would leave it (no cluster targets, names taken as
// given).

#include <errno.h>
#include <string.h>
#include <sys/statfs.h>

#include <string>

#include "agent_globals.h"
#include "agent_operations.h"
#include "connection.h"
#include "convert_memory.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "krvut_strings.h"
#include "message_catalogue.h"
#include "pending_units.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

constexpr const char *kDravMountType = "dravvol";
constexpr const char *kPseudoMountType = "vornfsMntType";
constexpr const char *kPseudoName = "Talvex Server";
constexpr const char *kMapperPrefix = "/dev/mapper/";
constexpr uint32_t kMessageFullPool = 82;
constexpr size_t kResourceNameBytes = 512;
constexpr size_t kClusterNameBytes = 130;
// A volume name is at most 64 bytes; its ":" and terminator need two more.
constexpr size_t kClusterVolumeBytes = 64 + 2;
constexpr size_t kPatternBytes = 255;
constexpr int32_t kByteNameSpace = 0;
constexpr uint32_t kFullPoolMask = 15;
constexpr uint32_t kNfsOnlyMask = 8;

// Extension records of GetTargetResourceInfoEx.
constexpr uint32_t kExtensionFixedBytes = 41;
constexpr uint32_t kExtensionDravBytes = 16;
constexpr uint32_t kRecordCapabilities = 4;
constexpr uint32_t kRecordDravValue = 5;
constexpr uint32_t kRecordStrings = 3;
constexpr uint32_t kCapabilitiesDrav = 0;
constexpr uint32_t kCapabilitiesOther = 42;

bool IEqual(const char *a, const char *b) { return StrIEqu(a, b) != 0; }

bool StartsWith(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool EndsWithIgnoringCase(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         strcasecmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// How a failure to leave the connection changes the result.
// Each operation's rule for a failed leave.
enum class LeaveRule : int32_t {
  kAlways = VORN_LEAVE_FAILS,
  kWhenZero = VORN_LEAVE_FAILS_SUCCESS,
  kLogOnly = VORN_LEAVE_LOGGED
};

template <typename Work>
uint32_t RunFrame(const char *function, uint32_t handle, LeaveRule rule, Work work) {
  return RunInVornFrame(function, handle, 0, static_cast<int32_t>(rule), work);
}

// Holds "VORN Resource List Lock" for a scope.
class ResourceListGuard {
 public:
  ResourceListGuard() : held_(LockResourceList() == 0) {}
  ~ResourceListGuard() {
    if (held_) UnlockResourceList();
  }
  ResourceListGuard(const ResourceListGuard &) = delete;
  ResourceListGuard &operator=(const ResourceListGuard &) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// An emulation connection names resources by volume; the rest of the agent
// by mount point. The result is the name to look up.
uint32_t MountPointOf(const Connection *connection, const char *name, std::string *out) {
  out->assign(name);
  const DravLayerCalls *drav = PendingDrav();
  if (connection->emulation == 0 || drav == nullptr) return 0;
  char *mountPoint = nullptr;
  uint32_t code = drav->GetMntPointFromVolume(kByteNameSpace, name, &mountPoint);
  if (code != 0) return code;
  if (mountPoint != nullptr) {
    out->assign(mountPoint);
    MemFree(mountPoint);
  }
  return 0;
}

// The device name the cluster filters compare: the last element of a
// non-DRAV device path.
struct DeviceName {
  std::string name;
  bool mapper = false;
};

DeviceName DeviceNameOf(const char *device, const char *mountType) {
  DeviceName result;
  result.name = device;
  if (strcmp(mountType, kDravMountType) != 0 && strcmp(device, "/") != 0) {
    const char *slash = strrchr(device, '/');
    if (slash != nullptr) {
      result.name = slash + 1;
      result.mapper = StartsWith(device, kMapperPrefix);
    }
  }
  return result;
}

// Walks the volumes of a cluster target; each volume name gets its ":".
// Answers 0 when `match` accepted one (its name in *found), 1 when none
// did, or the listing's failure code.
template <typename Match>
uint32_t FindTargetVolume(const char *targetName, Match match, std::string *found) {
  const ClusterCalls *cluster = PendingCluster();
  if (cluster == nullptr || targetName == nullptr) return 2;
  uint64_t cursor = 0;
  for (;;) {
    char volume[kClusterVolumeBytes] = "";
    uint32_t code = cluster->ListVolumesInClusterTarget(targetName, volume, &cursor);
    if (code != 0) return code;
    volume[kClusterVolumeBytes - 2] = '\0';
    if (volume[0] == '\0') return 1;  // the listing ended
    if (strchr(volume, ':') == nullptr) strcat(volume, ":");
    if (match(std::string(volume))) {
      *found = volume;
      return 0;
    }
    if (cursor == 0xFFFFFFFFu) return 1;
  }
}

// The listing's filters. Answers 0 to offer the entry, 1 to skip it, 2 to
// offer it as "Full Pool" and stop, or a failure code.
uint32_t FilterResource(const Connection *connection, const ResourceEntry &entry,
                        const DeviceName &device) {
  bool drav = strcmp(entry.mountType, kDravMountType) == 0;
  bool pseudo = strcmp(entry.mountType, kPseudoMountType) == 0;
  if (connection->emulation != 0) {
    if (!drav && !pseudo) return 1;
  } else if (pseudo) {
    return 1;
  }
  if (SwitchCluster == 0) return 0;
  const char *target = connection->targetName != nullptr ? connection->targetName : "";
  if (IEqual(target, LocalServerName)) {
    std::string volume = device.name.substr(0, device.name.find(':'));
    if (SwitchShowClusterVolumesOnNode == 0 && PendingCluster() != nullptr &&
        PendingCluster()->LookupClusterVolume(volume.c_str()) == 0)
      return 1;
    if (drav && entry.isMounted != 0 && connection->excludeBackupFlaggedVolumes != 0 &&
        FS_CheckBackupBit(entry.device) == 1)
      return 1;
    return 0;
  }
  if (IEqual(entry.name, kPseudoName)) return 2;
  std::string found;
  uint32_t code = FindTargetVolume(
      target,
      [&](const std::string &volume) {
        if (IEqual(volume.c_str(), device.name.c_str())) return true;
        return device.mapper && device.name.size() > volume.size() &&
               EndsWithIgnoringCase(device.name, volume) &&
               device.name[device.name.size() - volume.size() - 1] == '-';
      },
      &found);
  if (code == 0) return 0;
  if (code == 1) return 1;
  if (DEBUG_MESSAGE_ON(DBG_API_ERRORS))
    DebugPrintf("ScanTargetServiceResource", __LINE__, 3,
                "Failed to list volumes in cluster target=%s, Error=%u\n", target, code);
  return VORN_ERR_INTERNAL;
}

void CopyName(char *out, const char *name) { snprintf(out, kResourceNameBytes, "%s", name); }

uint32_t NextResource(Connection *connection, uint32_t *sequence, char *name) {
  int32_t index = static_cast<int32_t>(*sequence & 0xFFFFu);
  int32_t id = static_cast<int32_t>(*sequence >> 16);
  // The copy keeps the name, device and types; its wide device pointer is
  // not owned and never used.
  ResourceEntry *entry = static_cast<ResourceEntry *>(MemAlloc(sizeof(ResourceEntry)));
  if (entry == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  uint32_t code = 0;
  for (;;) {
    code = GetNextResourceId(&index, &id);
    if (code != 0) break;
    {
      ResourceListGuard guard;
      ResourceEntry *live = guard.held() ? GetResourceById(static_cast<uint32_t>(id)) : nullptr;
      if (live == nullptr) {
        code = VORN_ERR_RESOURCE_NOT_FOUND;
        break;
      }
      memcpy(entry, live, sizeof(ResourceEntry));
      entry->uniDevice = nullptr;
    }
    *sequence = (static_cast<uint32_t>(index) & 0xFFFFu) | (static_cast<uint32_t>(id) << 16);
    DeviceName device = DeviceNameOf(entry->device, entry->mountType);
    uint32_t verdict = FilterResource(connection, *entry, device);
    if (verdict == 1) continue;
    if (verdict == 2) {
      CopyName(name, GetMessageText(kMessageFullPool));
      break;
    }
    if (verdict != 0) {
      code = verdict;
      break;
    }
    if (connection->emulation != 0 && PendingDrav() != nullptr) {
      char *volume = nullptr;
      code = PendingDrav()->GetVolumeFromMntPt(kByteNameSpace, entry->name, &volume);
      if (code == 0) CopyName(name, volume != nullptr ? volume : entry->name);
      MemFree(volume);
    } else {
      CopyName(name, entry->name);
    }
    break;
  }
  MemFree(entry);
  return code;
}

struct NameSpaceRow {
  uint32_t bit;
  uint32_t number;
  const char *name;
};
const NameSpaceRow kNameSpaceRows[] = {
    {1, 0, "DOS"}, {2, 4, "LONG"}, {4, 1, "MACINTOSH"}, {8, 2, "NFS"}};

// The extension records, little-endian, back to back.
class RecordWriter {
 public:
  explicit RecordWriter(uint8_t *out) : out_(out) {}
  void Word(uint32_t value) {
    for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<uint8_t>(value >> (8 * i));
  }
  void Text(const char *text) {
    size_t length = strlen(text) + 1;
    out_[at_++] = static_cast<uint8_t>(length);
    out_[at_++] = static_cast<uint8_t>(length >> 8);
    memcpy(out_ + at_, text, length);
    at_ += length;
  }
  uint32_t written() const { return static_cast<uint32_t>(at_); }

 private:
  uint8_t *out_;
  size_t at_ = 0;
};

// The device string of the extension records: for a mapper device on a
// connection to a cluster target, the target's volume that the device
// names. Node connections keep the device path: their mapper devices are
// ordinary logical volumes, not cluster volumes.
uint32_t ExtensionDevice(const Connection *connection, const ResourceEntry &entry,
                         std::string *device) {
  device->assign(entry.device);
  if (strcmp(entry.mountType, kDravMountType) == 0 || !StartsWith(entry.device, kMapperPrefix) ||
      connection->isClusterTarget == 0)
    return 0;
  DeviceName name = DeviceNameOf(entry.device, entry.mountType);
  std::string found;
  uint32_t code = FindTargetVolume(
      connection->targetName,
      [&](const std::string &volume) {
        return name.name.size() > volume.size() && EndsWithIgnoringCase(name.name, volume) &&
               name.name[name.name.size() - volume.size() - 1] == '-';
      },
      &found);
  if (code == 0) device->assign(found);
  // No matching volume keeps the device path; a failed listing (target
  // unknown here, or without volumes) ends the operation.
  return code == 1 ? 0 : code;
}

}  // namespace

extern "C" {

uint32_t ScanTargetServiceResource(uint32_t connection, uint32_t *sequence, char *name) {
  const char *function = "ScanTargetServiceResource";
  if (sequence == nullptr || name == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, LeaveRule::kWhenZero,
                  [&](Connection *c) { return NextResource(c, sequence, name); });
}

uint32_t ScanSupportedNameSpaces(uint32_t connection, uint32_t *sequence, const char *resourceName,
                                 uint32_t *nameSpaceType, char *nameSpaceName) {
  const char *function = "ScanSupportedNameSpaces";
  if (sequence == nullptr || resourceName == nullptr || nameSpaceType == nullptr ||
      nameSpaceName == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
    DebugPrintf(function, __LINE__, 3, "IN: *sequence=%x, resourceName=%s\n", *sequence,
                resourceName);
  uint32_t code = RunFrame(function, connection, LeaveRule::kAlways, [&](Connection *c) {
    // A cursor is 0 or the one bit the previous answer left.
    uint32_t cursor = *sequence;
    if ((cursor & (cursor - 1)) != 0) return VORN_ERR_INVALID_PARAMETER;
    uint32_t mask;
    if (IEqual(resourceName, GetMessageText(kMessageFullPool))) {
      mask = kFullPoolMask;
    } else {
      std::string lookup;
      uint32_t rc = MountPointOf(c, resourceName, &lookup);
      if (rc != 0) return rc;
      mask = GetResourceNameSpacesByName(lookup.c_str());
      if (mask == 0) return VORN_ERR_RESOURCE_NOT_FOUND;
      if (c->emulation == 0) mask &= kNfsOnlyMask;
    }
    if (cursor == 0) cursor = 1;
    while (cursor <= 15 && (cursor & mask) == 0) cursor <<= 1;
    if (cursor > 15) return VORN_ERR_NO_MORE_ENTRIES;
    for (const NameSpaceRow &row : kNameSpaceRows) {
      if (row.bit != cursor) continue;
      *nameSpaceType = row.number;
      strcpy(nameSpaceName, row.name);
    }
    *sequence = cursor << 1;
    return 0u;
  });
  if (code == 0 && DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
    DebugPrintf(function, __LINE__, 3,
                "OUT: *sequence=%x, resourceName=%s, *nameSpaceType=%d, nameSpaceName=%s\n",
                *sequence, resourceName, static_cast<int>(*nameSpaceType), nameSpaceName);
  return code;
}

// Target names: this server first (sequence 0 becomes 1), then each cluster
// target on this node. The sequence holds the cluster cursor of the target
// returned last; 0xFFFFFFFF once the targets are exhausted.
uint32_t ScanTargetServiceName(uint32_t connection, uint32_t *sequence, const char *pattern,
                               char *targetName) {
  const char *function = "ScanTargetServiceName";
  if (sequence == nullptr || pattern == nullptr || targetName == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  if (strlen(pattern) > kPatternBytes) return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, LeaveRule::kAlways, [&](Connection *) {
    char upper[kPatternBytes + 1];
    snprintf(upper, sizeof(upper), "%s", pattern);
    StrToUpper(upper);
    for (;;) {
      char candidate[kClusterNameBytes] = "";
      if (*sequence == 0) {
        snprintf(candidate, sizeof(candidate), "%s", LocalServerName);
        *sequence = 1;
      } else {
        uint64_t cursor = *sequence;
        uint32_t rc = PendingCluster() != nullptr
                          ? PendingCluster()->ListClusterTarget(&cursor, candidate)
                          : VORN_ERR_NO_MORE_DATA;
        if (rc != 0) {
          *sequence = 0xFFFFFFFFu;
          targetName[0] = '\0';
          return VORN_ERR_NO_MORE_DATA;
        }
        candidate[kClusterNameBytes - 1] = '\0';
        *sequence = static_cast<uint32_t>(cursor);
      }
      if (upper[0] == '\0') {
        targetName[0] = '\0';
        continue;
      }
      if (QZKRMatchName(4, upper, candidate, 0) == QZKR_MATCH) {
        strcpy(targetName, candidate);
        return 0u;
      }
    }
  });
}

uint32_t GetTargetResourceInfo(uint32_t connection, const char *resourceName, uint16_t *blockSize,
                               uint32_t *totalBlocks, uint32_t *freeBlocks, uint16_t *reserved16,
                               uint32_t *reserved1, uint32_t *reserved2, uint32_t *reserved3,
                               uint32_t *reserved4, uint32_t *reserved5) {
  const char *function = "GetTargetResourceInfo";
  if (resourceName == nullptr || blockSize == nullptr || totalBlocks == nullptr ||
      freeBlocks == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, LeaveRule::kLogOnly, [&](Connection *c) {
    std::string lookup;
    uint32_t rc = MountPointOf(c, resourceName, &lookup);
    if (rc != 0) return rc;
    ResourceListGuard guard;
    if (!guard.held() || GetResourceByName(lookup.c_str()) == nullptr)
      return VORN_ERR_RESOURCE_NOT_FOUND;
    struct statfs figures {};
    if (statfs(lookup.c_str(), &figures) != 0) {
      if (DEBUG_FAILURE_ON(DBG_RESOURCE_INFO))
        DebugTraceFailure(function, __LINE__, "statfs", static_cast<uint32_t>(errno),
                          lookup.c_str());
      return VORN_ERR_INTERNAL;
    }
    *blockSize = static_cast<uint16_t>(figures.f_bsize);
    *totalBlocks = static_cast<uint32_t>(figures.f_blocks);
    *freeBlocks = static_cast<uint32_t>(figures.f_bfree);
    if (reserved16 != nullptr) *reserved16 = 0;
    for (uint32_t *word : {reserved1, reserved2, reserved3, reserved4, reserved5})
      if (word != nullptr) *word = 0;
    return 0u;
  });
}

uint32_t GetTargetResourceInfoEx(uint32_t connection, const char *resourceName, uint32_t *length,
                                 void *buffer) {
  const char *function = "GetTargetResourceInfoEx";
  if (resourceName == nullptr || length == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, LeaveRule::kLogOnly, [&](Connection *c) {
    if (IEqual(resourceName, GetMessageText(kMessageFullPool))) {
      if (DEBUG_MESSAGE_ON(DBG_API_ERRORS))
        DebugPrintf(function, __LINE__, 3, "Input does not match supported resources\n");
      return VORN_ERR_INVALID_PARAMETER;
    }
    std::string lookup;
    uint32_t rc = MountPointOf(c, resourceName, &lookup);
    if (rc != 0) return rc;
    ResourceListGuard guard;
    const ResourceEntry *entry =
        guard.held() ? GetResourceByName(lookup.c_str()) : nullptr;
    if (entry == nullptr) return VORN_ERR_RESOURCE_NOT_FOUND;
    std::string device;
    rc = ExtensionDevice(c, *entry, &device);
    if (rc != 0) return rc;
    bool drav = entry->kind == RESOURCE_KIND_DRAV;
    uint32_t needed = kExtensionFixedBytes + static_cast<uint32_t>(device.size()) +
                      static_cast<uint32_t>(strlen(entry->mountType)) +
                      static_cast<uint32_t>(strlen(entry->mountOptions)) +
                      (drav ? kExtensionDravBytes : 0);
    if (*length == 0 && buffer == nullptr) {
      *length = needed;
      return 0u;
    }
    if (buffer == nullptr || *length < needed) return VORN_ERR_BUFFER_UNDERFLOW;
    RecordWriter out(static_cast<uint8_t *>(buffer));
    out.Word(kRecordCapabilities);
    out.Word(1);
    out.Word(8);
    out.Word(drav ? kCapabilitiesDrav : kCapabilitiesOther);
    out.Word(4);
    if (drav) {
      out.Word(kRecordDravValue);
      out.Word(1);
      out.Word(4);
      out.Word(0);  // no value is defined; never hand back the caller's bytes
    }
    out.Word(kRecordStrings);
    out.Word(1);
    out.Word(24);
    out.Text(device.c_str());
    out.Text(entry->mountType);
    out.Text(entry->mountOptions);
    *length = out.written();
    return 0u;
  });
}

}  // extern "C"
