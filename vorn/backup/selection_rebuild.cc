// selection_rebuild.cc: the directory exclude list rebuilt for the path a
// scan starts at (the engine's type-4 entries, the mandatory excludes on the
// way, the mount points below it), and the notice of resource-list changes
// that makes every job rebuild it.
//
// A rebuilt resource list raises the process-wide ResourceListChanged flag.
// Clearing that flag when one job has rebuilt would hide the change from
// every other running job, so the flag is folded into a generation number
// here and each job remembers the generation its list was built for.

#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>
#include <unordered_map>

#include "backup_job.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kDebugSelectionCopy = 0x40u;
constexpr int32_t kUtf8Nfs = 258;
constexpr size_t kSeenLimit = 1024;  // forgetting only costs a job one rebuild

std::atomic<uint32_t> g_generation{0};
std::mutex g_seenLock;
std::unordered_map<const JobRecord *, uint32_t> g_seen;  // guarded by g_seenLock

void NoteSeen(const JobRecord *job, uint32_t generation) {
  std::lock_guard<std::mutex> hold(g_seenLock);
  if (g_seen.size() >= kSeenLimit && g_seen.find(job) == g_seen.end()) g_seen.clear();
  g_seen[job] = generation;
}

bool SeenCurrent(const JobRecord *job, uint32_t generation) {
  std::lock_guard<std::mutex> hold(g_seenLock);
  auto it = g_seen.find(job);
  return it != g_seen.end() && it->second == generation;
}

uint32_t AppendUtf8(QZKRList &list, const wchar_t *wide) {
  char *utf8 = nullptr;
  uint32_t length = 0;
  uint32_t status = KRV_UnicodeToUTF8(wide, &utf8, &length);
  if (status != 0) return status;
  status = QZKRAppendToList(&list, utf8, kUtf8Nfs) == 0 ? 0 : VORN_ERR_OUT_OF_MEMORY;
  MemFree(utf8);
  return status;
}

uint32_t CopyEngineExcludes(JobRecord *job, QZKRList &list) {
  if (job->selectionListCopy == nullptr) return 0;
  QZKRNameInfo info;
  QZKRNameCursor *cursor = nullptr;
  uint32_t status = QZKRGetFirstName(job->selectionListCopy, &info, &cursor);
  while (status == 0) {
    if (info.selectionType == SELECTION_EXCLUDE_DIRECTORY &&
        QZKRAppendToList(&list, info.name, info.nameSpace) != 0) {
      status = VORN_ERR_OUT_OF_MEMORY;
      break;
    }
    status = QZKRGetNextName(cursor, &info);
  }
  QZKRCloseName(cursor);
  if (status == UTIL_ERR_END_OF_LIST) return 0;
  if (status != VORN_ERR_OUT_OF_MEMORY)
    VORN_DEBUG_PRINT(kDebugSelectionCopy, 0,
                     "could not extract the names from job->selectionList \n");
  return status;
}

}  // namespace

extern "C" uint32_t RebuildExcludeParentSelectionList(JobRecord *job, const wchar_t *path) {
  if (job == nullptr || path == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t generation = g_generation.load();
  QZKRList &list = job->selectionLists[SEL_LIST_DIRECTORY_EXCLUDE];
  if (list.magic == 0) QZKRInitList(&list);
  QZKRDestroyList(&list);
  uint32_t status = CopyEngineExcludes(job, list);
  if (status != 0) return status;
  status = LockResourceList();
  if (status != 0) return status;
  size_t pathLength = wcslen(path);
  for (MandatoryExcludeNode *node = MandatoryExcludeList; node != nullptr && status == 0;
       node = node->next) {
    if (node->path == nullptr) continue;
    size_t shorter = std::min(pathLength, wcslen(node->path));
    if (wcsncmp(node->path, path, shorter) == 0) status = AppendUtf8(list, node->path);
  }
  // Mount points below the scanned path are resources of their own.
  for (int32_t i = 0; i < ResourceList.count && status == 0; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (entry == nullptr) continue;
    if (wcsstr(entry->uniName, path) != nullptr && wcscmp(entry->uniName, path) != 0)
      status = AppendUtf8(list, entry->uniName);
  }
  UnlockResourceList();
  if (status == 0) NoteSeen(job, generation);
  return status;
}

extern "C" uint32_t RefreshExcludeListAfterResourceChange(JobRecord *job,
                                                          const wchar_t *path) {
  if (__atomic_load_n(&ResourceListChanged, __ATOMIC_ACQUIRE) != 0) {
    uint32_t status = LockResourceList();
    if (status != 0) return status;
    if (ResourceListChanged != 0) {
      g_generation.fetch_add(1);
      ResourceListChanged = 0;
    }
    UnlockResourceList();
  }
  uint32_t generation = g_generation.load();
  if (generation == 0) return 0;
  // Every entry of a scan comes here: the scan worker's own last answer
  // spares it the shared table.
  thread_local const JobRecord *lastJob = nullptr;
  thread_local uint32_t lastGeneration = 0;
  if (lastJob == job && lastGeneration == generation) return 0;
  if (SeenCurrent(job, generation)) {
    lastJob = job;
    lastGeneration = generation;
    return 0;
  }
  uint32_t status = LockResourceList();
  if (status != 0) return status;
  status = RebuildExcludeParentSelectionList(job, path);
  UnlockResourceList();
  if (status == 0 && SeenCurrent(job, generation)) {
    lastJob = job;
    lastGeneration = generation;
  }
  return status;
}
