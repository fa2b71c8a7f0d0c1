// drav_task.cc: a job's root key and kernel task, the volume keys shared by
// the job's handles, DOS times and the bitmap dump.

#include <time.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "convert_time.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "krvut_time.h"

namespace {

// Volume keys by root key and volume name; a handle's volume key is one of
// these, so no handle owns it and none releases it twice.
struct VolumeKeys {
  std::mutex mutex;
  std::map<uint64_t, std::map<std::u16string, uint64_t>> byRoot;
  std::map<uint64_t, uint64_t> rootOf;  // volume key -> root key
};
VolumeKeys &Keys() {
  static VolumeKeys *keys = new VolumeKeys();  // lives as long as the process
  return *keys;
}

}  // namespace

extern "C" {

uint32_t DravVolumeKey(uint64_t baseKey, uint32_t task, const uint16_t *volume, uint64_t *key) {
  if (volume == nullptr || key == nullptr) return 0xFFFFFFFFu;
  VolumeKeys &k = Keys();
  std::lock_guard<std::mutex> lock(k.mutex);
  auto root = k.rootOf.find(baseKey);
  const uint64_t rootKey = root != k.rootOf.end() ? root->second : baseKey;
  std::u16string name(reinterpret_cast<const char16_t *>(volume));
  auto &volumes = k.byRoot[rootKey];
  auto found = volumes.find(name);
  if (found != volumes.end()) {
    *key = found->second;
    return 0;
  }
  uint64_t opened = 0;
  uint32_t status = zOpen(rootKey, task, DRAV_NS_DOS, volume, 0x11u, &opened);
  if (status != 0) return status;
  volumes[name] = opened;
  k.rootOf[opened] = rootKey;
  *key = opened;
  return 0;
}

uint32_t FS_InitFileSystemInterfaceLayer(int32_t identity, uint64_t *rootKey, uint32_t *task) {
  if (rootKey == nullptr || task == nullptr) return 0xFFFFFFFFu;
  *rootKey = 0;
  *task = 0;
  uint32_t status = zRootKey(static_cast<uint32_t>(identity), rootKey);
  if (status != 0) {
    // No module here: the job goes on without a root key, and its DRAV
    // requests fail as their operations' own failures.
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zRootKey", status, nullptr);
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zRootKey", static_cast<uint32_t>(errno), nullptr);
    *rootKey = 0;
    return 0;
  }
  status = zBeginTask(*rootKey, 0, task);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zBeginTask", status, nullptr);
    zClose(*rootKey);
    *rootKey = 0;
    *task = 0;
  }
  return status;
}

uint32_t FS_DeInitFileSystemInterfaceLayer(uint32_t task, uint64_t rootKey) {
  if (rootKey == 0) return 0;
  zEndTask(rootKey, task);  // its status is dropped
  {
    VolumeKeys &k = Keys();
    std::lock_guard<std::mutex> lock(k.mutex);
    auto volumes = k.byRoot.find(rootKey);
    if (volumes != k.byRoot.end()) {
      for (const auto &entry : volumes->second) {
        zClose(entry.second);
        k.rootOf.erase(entry.second);
      }
      k.byRoot.erase(volumes);
    }
  }
  return zClose(rootKey);
}

void FS_UnixTimeToDOSTime(uint32_t *out, uint64_t unixTime) {
  if (out == nullptr) return;
  tzset();
  int32_t t = static_cast<int32_t>(static_cast<int64_t>(unixTime) - timezone);
  if (IsDaylightSavingTime(&t) != 0) t += 3600;
  QZKRECMATime ecma;
  memset(&ecma, 0, sizeof(ecma));
  if (QZKRUnixTimeToECMA(t, &ecma, 1) != 0) {
    *out = 0;
    return;
  }
  uint32_t dos = 0;
  QZKRECMAToDOSTime(&ecma, &dos);
  *out = dos;
}

void FS_DOSTimeToUnixTime(int64_t *out, uint32_t dosTime) {
  if (out != nullptr) *out = static_cast<int64_t>(DOSTimeToUnixTime(dosTime));
}

void DisplayBitMap(const uint8_t *bytes, int64_t length) {
  if (bytes == nullptr || length <= 0 || !DEBUG_MESSAGE_ON(DBG_SIZE_DETAILS)) return;
  VORN_DEBUG_PRINT(DBG_SIZE_DETAILS, 3, "%s", "BIT MAP:\n");
  char line[DEBUG_LINE_SIZE];
  for (int64_t at = 0; at < length; at += 91) {
    int32_t n = static_cast<int32_t>(length - at < 91 ? length - at : 91);
    HexDumpToString(bytes + at, n, 0, sizeof(line), line);
    VORN_DEBUG_PRINT(DBG_SIZE_DETAILS, 3, "%s\n", line);
  }
}

}  // extern "C"
