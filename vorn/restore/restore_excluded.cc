// restore_excluded.cc: the work of IsDataSetExcluded: the engine asks, for a
// name list of its own, whether the restore selection lists would let that
// data set be restored, before it opens it.
//
// Each entry is compared with the list's name in the entry's own name
// space (a name of another width is never compared with it); an entry
// whose name space the list has no name in passes it over. The lists are
// read under the job mutex.

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "connection.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "restore_job.h"
#include "restore_options.h"
#include "restore_selection_internal.h"
#include "selection_list.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

using namespace restore_selection;

// Turns the engine's name list into one code: 0 lets the data set be restored,
// VORN_ERR_DATA_SET_EXCLUDED keeps it out, and other values are failures. The entry point converts
// and checks the list, then takes the job mutex and passes the names to one judge for parents or
// another for files. Each judge tests the job's selection lists in a fixed order and stops at the
// first refusal or failure. Both draw names through a cache that lives for one call, so a name
// space used by many entries is fetched and normalised once per form.
constexpr uint32_t kDebugSelection = 0x400u;

// The engine's names, normalised and split once per name space.
class EngineNames {
 public:
  // Only the pointer is kept, so the list must outlive this object.
  explicit EngineNames(const void *list) : list_(list) {}

  // 0 with *present false when the list has no name of that name space;
  // VORN_ERR_INVALID_PATH when it cannot be normalised.
  uint32_t Directory(int32_t nameSpace, bool withSeparator, std::string *name, bool *present) {
    // The separator flag is part of the key because the two forms of one name differ in text and
    // must not answer for each other.
    const auto key = std::make_pair(nameSpace, withSeparator);
    auto found = directories_.find(key);
    if (found == directories_.end()) {
      Fetched fetched;
      QZKRNameInfo info{};
      fetched.status = QZKRGetDataSetName(list_, nameSpace, &info);
      if (fetched.status == 0 && info.name != nullptr) {
        fetched.present = true;
        std::vector<uint8_t> copy = NameCopy(info);
        void *holder = nullptr;
        // Normalising works on a copy, which leaves the engine's list unchanged. A holder is
        // passed only for the form with a separator; otherwise it stays null.
        void *fixed = FixDirectoryPath(copy.data(), nameSpace, withSeparator ? &holder : nullptr);
        if (fixed == nullptr) fetched.status = VORN_ERR_INVALID_PATH;
        else fetched.text = static_cast<const char *>(fixed);
        // The text was copied into the cache entry above, so it no longer depends on the holder or
        // on the local copy.
        QZKRFreeString(holder);
      }
      // Failures are stored too, so a later entry of the same name space gets the same code
      // without another attempt.
      found = directories_.emplace(key, fetched).first;
    }
    *present = found->second.present;
    *name = found->second.text;
    return found->second.status;
  }

  // The file's directory part and own name; normalised first for the
  // path/file lists.
  uint32_t FileParts(int32_t nameSpace, bool normalised, std::string *directory,
                     std::string *name, bool *present) {
    const auto key = std::make_pair(nameSpace, normalised);
    auto found = files_.find(key);
    if (found == files_.end()) {
      Fetched fetched;
      QZKRNameInfo info{};
      fetched.status = QZKRGetDataSetName(list_, nameSpace, &info);
      if (fetched.status == 0 && info.name != nullptr) {
        fetched.present = true;
        std::vector<uint8_t> copy = NameCopy(info);
        // The returned pointer is tested only for null; the split below reads the copy itself and
        // so relies on normalising in place.
        if (normalised && FixDirectoryPath(copy.data(), nameSpace, nullptr) == nullptr) {
          fetched.status = VORN_ERR_INVALID_PATH;
        } else {
          // The child buffer is as large as the whole name, so a name with no directory part still
          // fits. After the split the copy holds the directory part and this buffer the file's own
          // name.
          std::vector<char> child(copy.size(), '\0');
          if (QZKRStripPathChild(nameSpace, copy.data(), child.data(),
                                 static_cast<uint32_t>(child.size())) != 0)
            fetched.status = VORN_ERR_INVALID_PATH;
          fetched.text = reinterpret_cast<const char *>(copy.data());
          fetched.child = child.data();
        }
      }
      found = files_.emplace(key, fetched).first;
    }
    *present = found->second.present;
    *directory = found->second.text;
    *name = found->second.child;
    return found->second.status;
  }

 private:
  struct Fetched {
    uint32_t status = 0;
    bool present = false;
    std::string text, child;
  };
  const void *list_;
  std::map<std::pair<int32_t, bool>, Fetched> directories_, files_;
};

const QZKRList &List(const JobRecord *job, int index) { return job->selectionLists[index]; }

// 0 restore, VORN_ERR_DATA_SET_EXCLUDED, or a failure.
uint32_t JudgeParent(const JobRecord *job, EngineNames &names) {
  // Walks one list; *hit when an entry's test passed, *compared when any
  // entry had a name to compare with.
  auto walk = [&](int index, bool withSeparator, auto test, bool *hit, bool *compared) -> uint32_t {
    *hit = *compared = false;
    // The walk ends at the first hit, so a bad name space in a later entry goes unnoticed, while
    // one met earlier fails the whole judgement.
    for (const QZKRListEntry *e = QZKRGetListHead(&List(job, index)); e != nullptr && !*hit;
         e = e->next) {
      const int32_t type = CompareType(e->nameSpace);
      if (type < 0) return VORN_ERR_INVALID_NAME_SPACE;
      std::string name;
      bool present = false;
      // A resource entry has no name of its own to fetch; the name is looked up under the name
      // space that CompareType gives for it.
      const uint32_t code = names.Directory(e->nameSpace == QZKR_NAME_SPACE_RESOURCE ? type : e->nameSpace,
                                            withSeparator, &name, &present);
      if (code != 0) return code;
      if (!present) continue;
      *compared = true;
      *hit = test(type, EntryText(e), name);
    }
    return 0;
  };
  bool hit, compared;
  uint32_t code = walk(SEL_LIST_RESOURCE_INCLUDE, true, IsResourcePrefix, &hit, &compared);
  if (code != 0) return code;
  // An include list whose entries had no name to compare with does not exclude here. The directory
  // include list below is stricter: if its only entry is in a name space the engine gave no name
  // for, hit stays false and the data set is excluded.
  if (compared && !hit) return VORN_ERR_DATA_SET_EXCLUDED;
  code = walk(SEL_LIST_RESOURCE_EXCLUDE, true, IsResourcePrefix, &hit, &compared);
  if (code != 0) return code;
  if (hit) return VORN_ERR_DATA_SET_EXCLUDED;
  auto directoryMatch = [](int32_t type, const std::string &entry, const std::string &name) {
    std::vector<char> pattern(entry.begin(), entry.end());
    pattern.push_back('\0');
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    // The matcher takes writable, terminated buffers, hence the copies. An answer other than these
    // two counts as no match, even if it reports an error.
    const uint32_t answer = MatchSelectionName(type, pattern.data(), path.data());
    return answer == QZKR_MATCH || answer == QZKR_MATCH_INSIDE;
  };
  // The head is tested first because an empty include list means no restriction, whereas a filled
  // one without a hit excludes.
  if (QZKRGetListHead(&List(job, SEL_LIST_DIRECTORY_INCLUDE)) != nullptr) {
    code = walk(SEL_LIST_DIRECTORY_INCLUDE, false, directoryMatch, &hit, &compared);
    if (code != 0) return code;
    if (!hit) return VORN_ERR_DATA_SET_EXCLUDED;
  }
  code = walk(SEL_LIST_DIRECTORY_EXCLUDE, false, directoryMatch, &hit, &compared);
  if (code != 0) return code;
  return hit ? VORN_ERR_DATA_SET_EXCLUDED : 0;
}

// The order is file include, file exclude, path/file include, path/file exclude. Resource and
// directory lists are not consulted for a file.
uint32_t JudgeFile(const JobRecord *job, EngineNames &names) {
  // The parts of an entry's name space: 0 and *present.
  auto parts = [&](const QZKRListEntry *e, bool normalised, int32_t *type, std::string *directory,
                   std::string *name, bool *present) -> uint32_t {
    *type = CompareType(e->nameSpace);
    // Unlike the parent's walk, a resource entry is an error in a file list.
    if (*type < 0 || e->nameSpace == QZKR_NAME_SPACE_RESOURCE) return VORN_ERR_INVALID_NAME_SPACE;
    return names.FileParts(e->nameSpace, normalised, directory, name, present);
  };
  auto anyName = [&](int index, bool *hit) -> uint32_t {
    *hit = false;
    for (const QZKRListEntry *e = QZKRGetListHead(&List(job, index)); e != nullptr && !*hit;
         e = e->next) {
      int32_t type;
      std::string directory, name;
      bool present;
      // These lists compare the file's own name, so the path is split without being normalised
      // first.
      const uint32_t code = parts(e, false, &type, &directory, &name, &present);
      if (code != 0) return code;
      *hit = present && MatchesFileName(type, EntryText(e), name);
    }
    return 0;
  };
  bool hit;
  uint32_t code;
  if (QZKRGetListHead(&List(job, SEL_LIST_FILE_INCLUDE)) != nullptr) {
    if ((code = anyName(SEL_LIST_FILE_INCLUDE, &hit)) != 0) return code;
    if (!hit) return VORN_ERR_DATA_SET_EXCLUDED;
  }
  if ((code = anyName(SEL_LIST_FILE_EXCLUDE, &hit)) != 0) return code;
  if (hit) return VORN_ERR_DATA_SET_EXCLUDED;

  // A path/file include entry restricts only the directory it names. With a single entry for file
  // a in directory D, D/a passes, D/b sets directoryOnly and is excluded, and E/b matches neither
  // part and passes.
  bool both = false, directoryOnly = false;
  for (const QZKRListEntry *e = QZKRGetListHead(&List(job, SEL_LIST_PATH_FILE_INCLUDE));
       e != nullptr && !both; e = e->next) {
    int32_t type;
    std::string directory, name;
    bool present;
    if ((code = parts(e, true, &type, &directory, &name, &present)) != 0) return code;
    if (!present) continue;
    const PathFileMatch match = MatchPathFile(type, EntryText(e), directory, name);
    // Plain assignment is enough because the loop ends once this is true; directoryOnly has to
    // accumulate over the entries.
    both = match.bothMatched;
    directoryOnly = directoryOnly || match.directoryMatched;
  }
  if (!both && directoryOnly) return VORN_ERR_DATA_SET_EXCLUDED;
  for (const QZKRListEntry *e = QZKRGetListHead(&List(job, SEL_LIST_PATH_FILE_EXCLUDE));
       e != nullptr; e = e->next) {
    int32_t type;
    std::string directory, name;
    bool present;
    if ((code = parts(e, true, &type, &directory, &name, &present)) != 0) return code;
    if (present && MatchPathFile(type, EntryText(e), directory, name).bothMatched)
      return VORN_ERR_DATA_SET_EXCLUDED;
  }
  return 0;
}

}  // namespace

extern "C" uint32_t RESTORE_IsDataSetExcluded(Connection *connection, uint16_t isParent,
                                              const void *nameList) {
  if (connection == nullptr) return VORN_ERR_INVALID_CONNECTION;
  if (nameList == nullptr) return VORN_ERR_INVALID_PARAMETER;
  void *converted = nullptr;
  uint32_t code = ConvertEngineList(nameList, &converted);
  if (code != 0) return code;
  // The converted list, when there is one, belongs to this function and is freed on every return
  // below.
  const void *list = converted != nullptr ? converted : nameList;
  JobRecord *job = JOB_GetRestoreJob(connection);
  if (job == nullptr) {
    VORN_DEBUG_PRINT(kDebugSelection, 1, "%s", "Internal Error\n");
    free(converted);
    return VORN_ERR_INTERNAL;
  }
  QZKRNameInfo first{};
  code = QZKRGetOneName(list, QZKRGetNameListSize(list), &first);
  if (code != 0 || first.name == nullptr) {
    free(converted);
    return VORN_ERR_INVALID_PARAMETER;
  }
  if (isParent != 0) {
    // A directory's own name must normalise, whatever the lists hold.
    std::vector<uint8_t> copy = NameCopy(first);
    // Only success matters here, and the result is dropped. The check runs before
    // restoreOptionsSet is read, so a bad name fails even when no selection is in force.
    if (FixDirectoryPath(copy.data(), first.nameSpace, nullptr) == nullptr) {
      free(converted);
      return VORN_ERR_INVALID_PATH;
    }
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  // The judges allocate strings, vectors and map nodes. An exception must neither leave the mutex
  // locked nor cross the C interface, so it becomes a code here.
  try {
    EngineNames names(list);
    // Without restore options the lists are not read and the data set is restored.
    if (job->restoreOptionsSet == 0) code = 0;
    else if (isParent != 0) code = JudgeParent(job, names);
    else code = JudgeFile(job, names);
  } catch (...) {
    code = VORN_ERR_OUT_OF_MEMORY;
  }
  PlainMutex_Unlock(&job->mutex);
  free(converted);
  VORN_DEBUG_EXIT(code);
  return code;
}
