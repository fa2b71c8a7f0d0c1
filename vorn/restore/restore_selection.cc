// restore_selection.cc: whether the restore selection lists let a data set
// of the stream be restored (the restore step asks once its full paths are
// decoded), with the names the rules compare: the data set's path in a name
// space, its own name and the path of its directory.
//
// The lists are read under the job mutex, which SetRestoreOptions holds
// while it swaps a new set in, so a decision never sees half a list. Names
// are built from the data set's decoded path lists (and its parent's), each
// at most once per name space and call.

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "restore_job.h"
#include "restore_options.h"
#include "restore_selection_internal.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

using namespace restore_selection;

// Settles restore or exclude for one data set and keeps an exclusion in the data set's own flags,
// where its children look it up. ExcludedByRestoreSelectionList checks the kind and the parent
// first, then takes the job mutex and hands files to JudgeFile, directories and volumes to
// JudgeDirectory. Both judges draw their names from a DataSetNames cache that lives for one call
// and fills itself through the exported name builders below. A name that is needed but cannot be
// built leads to exclusion. A parent has to be asked before its children, or its flag is not yet
// there for them to see.
constexpr uint32_t kDebugSelection = 0x400u;

// Owns one MemAlloc block and frees it when the scope ends, so the early returns below need no
// cleanup of their own. It must not be copied: two copies would free the same block.
struct AgentText {
  char *text = nullptr;
  ~AgentText() { MemFree(text); }
};

char *CopyToAgent(const std::string &text) {
  char *out = static_cast<char *>(MemAlloc(text.size() + 1));
  if (out != nullptr) memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The paths and file-name parts of one data set, built once per type.
class DataSetNames {
 public:
  explicit DataSetNames(DataSetRecord *dataSet) : dataSet_(dataSet) {}

  // False when the path of that type cannot be had.
  bool Path(int32_t type, const std::string **path) {
    // The key is the type after CompareType, so an entry in the resource name space and one in the
    // DOS name space share one cached path.
    auto found = paths_.find(type);
    if (found == paths_.end()) {
      AgentText text;
      Entry entry;
      entry.ok = GetSidfIncludeExcluedPath(&dataSet_->bytePathList, &dataSet_->widePathList,
                                           dataSet_->fsVersion, &text.text, type) == 0 &&
                 text.text != nullptr;
      if (entry.ok) entry.text = text.text;
      // A failure is stored too, with ok false and an empty text, so later entries of the same
      // type get the same answer without a second conversion.
      found = paths_.emplace(type, entry).first;
    }
    *path = &found->second.text;
    // The pointer handed out leads into a map node. Nodes of std::map do not move on insertion, so
    // it stays valid while other types are added, until this object goes.
    return found->second.ok;
  }

  bool FileParts(int32_t type, const std::string **name, const std::string **directory) {
    auto found = parts_.find(type);
    if (found == parts_.end()) {
      AgentText own, dir;
      Parts parts;
      // Own name and directory are built in one call and count only as a pair; if either is
      // missing, both stay empty and the type is marked as failed.
      parts.ok = BuildRestoreIncludeExcludeNameList(dataSet_, &own.text, &dir.text, type) == 0 &&
                 own.text != nullptr && dir.text != nullptr;
      if (parts.ok) {
        parts.name = own.text;
        parts.directory = dir.text;
      }
      found = parts_.emplace(type, parts).first;
    }
    *name = &found->second.name;
    *directory = &found->second.directory;
    return found->second.ok;
  }

 private:
  struct Entry {
    bool ok = false;
    std::string text;
  };
  struct Parts {
    bool ok = false;
    std::string name, directory;
  };
  DataSetRecord *dataSet_;
  std::map<int32_t, Entry> paths_;
  std::map<int32_t, Parts> parts_;
};

enum class Verdict { kRestore, kExcluded };

const QZKRList &List(const JobRecord *job, int index) { return job->selectionLists[index]; }

// Rules of a directory or volume (resources, then directories).
Verdict JudgeDirectory(const JobRecord *job, DataSetNames &names) {
  // Answers whether some entry of the list matches, stopping at the first that does. False has two
  // meanings, no match or a name that could not be had, and only *failed tells them apart. An
  // entry behind a match is not looked at, so it cannot set the flag.
  auto anyEntry = [&](int index, auto test, bool *failed) {
    for (const QZKRListEntry *e = QZKRGetListHead(&List(job, index)); e != nullptr; e = e->next) {
      const int32_t type = CompareType(e->nameSpace);
      const std::string *path = nullptr;
      // An entry whose name space cannot be compared ends the scan as a failure instead of being
      // skipped; a skipped exclude entry would let the data set through.
      if (type < 0 || !names.Path(type, &path)) {
        *failed = true;
        return false;
      }
      if (test(type, EntryText(e), *path)) return true;
    }
    return false;
  };
  bool failed = false;
  const bool hasIncludedResources = QZKRGetListHead(&List(job, SEL_LIST_RESOURCE_INCLUDE)) != nullptr;
  // An empty include list restricts nothing, while a filled one must have a match. A failed scan
  // also answers false and so ends here in exclusion.
  if (hasIncludedResources && !anyEntry(SEL_LIST_RESOURCE_INCLUDE, IsResourcePrefix, &failed))
    return Verdict::kExcluded;
  // The last test of failed has to come after the scan: a scan that broke off returns false, which
  // would otherwise read as "no exclude entry matches".
  if (failed || anyEntry(SEL_LIST_RESOURCE_EXCLUDE, IsResourcePrefix, &failed) || failed)
    return Verdict::kExcluded;
  const bool hasIncludedDirectories =
      QZKRGetListHead(&List(job, SEL_LIST_DIRECTORY_INCLUDE)) != nullptr;
  // Reached only by data sets that passed the resource rules, so a directory include cannot bring
  // back what a resource rule has shut out.
  if (hasIncludedDirectories && !anyEntry(SEL_LIST_DIRECTORY_INCLUDE, MatchesDirectory, &failed))
    return Verdict::kExcluded;
  if (failed || anyEntry(SEL_LIST_DIRECTORY_EXCLUDE, MatchesDirectory, &failed) || failed)
    return Verdict::kExcluded;
  return Verdict::kRestore;
}

// Rules of a file (file names, then path/files).
Verdict JudgeFile(const JobRecord *job, DataSetNames &names) {
  bool failed = false;
  auto parts = [&](const QZKRListEntry *e, int32_t *type, const std::string **name,
                   const std::string **directory) {
    *type = CompareType(e->nameSpace);
    // FileParts needs a comparable type, so the check for -1 comes first. On failure the out
    // pointers may be unset, and callers must not read them.
    if (*type < 0 || !names.FileParts(*type, name, directory)) {
      failed = true;
      return false;
    }
    return true;
  };
  auto anyName = [&](int index) {
    for (const QZKRListEntry *e = QZKRGetListHead(&List(job, index)); e != nullptr; e = e->next) {
      int32_t type;
      const std::string *name, *directory;
      // As in JudgeDirectory, a broken scan answers false and leaves the reason in failed, which
      // is read after the exclude scan below.
      if (!parts(e, &type, &name, &directory)) return false;
      if (MatchesFileName(type, EntryText(e), *name)) return true;
    }
    return false;
  };
  if (QZKRGetListHead(&List(job, SEL_LIST_FILE_INCLUDE)) != nullptr &&
      !anyName(SEL_LIST_FILE_INCLUDE))
    return Verdict::kExcluded;
  if (failed || anyName(SEL_LIST_FILE_EXCLUDE) || failed) return Verdict::kExcluded;

  // Path/file includes bind only the directories they name. With the single include "/data/x", the
  // file "/data/y" sets directoryOnly without both and is excluded, while "/tmp/y" sets neither
  // and goes on to the exclude entries.
  bool both = false, directoryOnly = false;
  for (const QZKRListEntry *e = QZKRGetListHead(&List(job, SEL_LIST_PATH_FILE_INCLUDE));
       e != nullptr && !both; e = e->next) {
    int32_t type;
    const std::string *name, *directory;
    if (!parts(e, &type, &name, &directory)) return Verdict::kExcluded;
    const PathFileMatch match = MatchPathFile(type, EntryText(e), *directory, *name);
    // The loop ends once both is true, so a later entry for the same directory cannot undo a full
    // match.
    both = match.bothMatched;
    directoryOnly = directoryOnly || match.directoryMatched;
  }
  if (!both && directoryOnly) return Verdict::kExcluded;
  for (const QZKRListEntry *e = QZKRGetListHead(&List(job, SEL_LIST_PATH_FILE_EXCLUDE));
       e != nullptr; e = e->next) {
    int32_t type;
    const std::string *name, *directory;
    if (!parts(e, &type, &name, &directory)) return Verdict::kExcluded;
    if (MatchPathFile(type, EntryText(e), *directory, *name).bothMatched) return Verdict::kExcluded;
  }
  return Verdict::kRestore;
}

bool ParentExcluded(DataSetRecord *dataSet) {
  DataSetRecord *parent = dataSet->restoreParent;
  if (parent == nullptr) return false;
  // The parent's flags are read under the parent's own lock, which is released before the job
  // mutex or the child's lock is taken; this file does not nest them.
  PlainMutex_Lock(&parent->lock, __func__, __LINE__);
  const bool excluded = (parent->nameFlags & RESTORE_NAME_EXCLUDED) != 0;
  PlainMutex_Unlock(&parent->lock);
  return excluded;
}

// The entry of the byte list of that type (bytes), or the UTF-8 form of an
// entry of the wide or the byte list.
uint32_t PathOfType(const QZKRList *byteList, const QZKRList *wideList, int32_t type,
                    std::string *path) {
  // A byte type is served from the byte list as it stands, with no conversion and no look at the
  // wide list.
  if (QZKRIsNameSpaceAscii(type) != 0) {
    const QZKRListEntry *entry = GetNameFromNameSpaceList(byteList, type);
    if (entry == nullptr) {
      VORN_DEBUG_PRINT(kDebugSelection, 1, "SIDF MBCS path name is NULL for name space %d\n", type);
      return VORN_ERR_INVALID_PATH;
    }
    *path = EntryText(entry);
    return 0;
  }
  AgentText converted;
  uint32_t length = 0;
  // A wide list with entries is the only source for a UTF-8 type: if it lacks the matching name
  // space, the call fails and does not fall back to the byte list. The byte list serves only when
  // the wide one is null or empty.
  if (wideList != nullptr && QZKRGetListHead(wideList) != nullptr) {
    const QZKRListEntry *entry = GetNameFromNameSpaceList(wideList, NameSpaceUTF8ToUnicode(type));
    if (entry == nullptr) {
      VORN_DEBUG_PRINT(kDebugSelection, 1, "SIDF Unicode path name is NULL for name space %d\n",
                       type);
      return VORN_ERR_INVALID_PATH;
    }
    const uint32_t code =
        KRV_UnicodeToUTF8(reinterpret_cast<const wchar_t *>(entry->name), &converted.text, &length);
    // A conversion that reports success but leaves no text is turned into an invalid path, so the
    // assignment at the end does not read a null pointer.
    if (code != 0 || converted.text == nullptr) return code != 0 ? code : VORN_ERR_INVALID_PATH;
  } else {
    const QZKRListEntry *entry = GetNameFromNameSpaceList(byteList, NameSpaceUTF8ToByte(type));
    if (entry == nullptr) {
      VORN_DEBUG_PRINT(kDebugSelection, 1, "SIDF MBCS path name is NULL for name space %d\n", type);
      return VORN_ERR_INVALID_PATH;
    }
    const std::string local = EntryText(entry);
    const uint32_t code = KRV_LocalToUTF8(local.c_str(), &length, &converted.text);
    if (code != 0 || converted.text == nullptr) return code != 0 ? code : VORN_ERR_INVALID_PATH;
  }
  *path = converted.text;
  return 0;
}

// Splits the data set's path into own name and directory. A relative path is itself the own name;
// a full path gives its last part. With a parent, the directory comes from the parent's path, and
// without one from the data set's path alone.
uint32_t BuildParts(DataSetRecord *dataSet, int32_t type, std::string *own,
                    std::string *directory) {
  if (QZKRIsNameSpaceAscii(type) == 0 && QZKRIsNameSpaceUtf8(type) == 0)
    return VORN_ERR_INVALID_NAME_SPACE;
  std::string path;
  uint32_t code = PathOfType(&dataSet->bytePathList, &dataSet->widePathList, type, &path);
  if (code != 0) return code;
  if (path.empty()) return VORN_ERR_INVALID_PATH;
  const char separator = PathSeparator(type);
  DataSetRecord *parent = dataSet->restoreParent;
  // A relative path without a parent has nothing to be cut from, so the whole path serves as both
  // name and directory.
  if (QZKRPathIsNotFullyQualified(type, path.c_str()) != 0) {
    *own = path;
    if (parent == nullptr) {
      *directory = path;
      return 0;
    }
  } else if (parent != nullptr) {
    const char *child = static_cast<const char *>(QZKRGetPathChild(type, path.c_str()));
    if (child == nullptr || *child == '\0') return VORN_ERR_INVALID_PATH;
    *own = child;
  } else {
    // The strip call works in place, so it gets a writable, terminated copy: afterwards cut holds
    // the directory and child the last part.
    std::vector<char> cut(path.begin(), path.end());
    cut.push_back('\0');
    std::vector<char> child(path.size() + 1, '\0');  // sized from the path: long names fit
    code = QZKRStripPathChild(type, cut.data(), child.data(), static_cast<uint32_t>(child.size()));
    if (code != 0) return VORN_ERR_INVALID_PATH;
    *own = child.data();
    *directory = cut.data();
    if (own->empty()) return VORN_ERR_INVALID_PATH;
    return 0;
  }
  code = PathOfType(&parent->bytePathList, &parent->widePathList, type, directory);
  if (code != 0) return code;
  // Gives the directory the closing separator of its name space once: "/home/u" becomes
  // "/home/u/", and "/" stays as it is. The test for empty must come first, as back() needs a
  // character.
  if (directory->empty() || directory->back() != separator) directory->push_back(separator);
  return 0;
}

}  // namespace

extern "C" const QZKRListEntry *GetNameFromNameSpaceList(const QZKRList *list, int32_t nameSpace) {
  if (list == nullptr) return nullptr;
  for (const QZKRListEntry *e = QZKRGetListHead(list); e != nullptr; e = e->next)
    if (e->nameSpace == nameSpace) return e;
  return nullptr;
}

extern "C" uint32_t GetSidfIncludeExcluedPath(const QZKRList *byteList, const QZKRList *wideList,
                                              uint32_t fsVersion, char **path, int32_t nameSpace) {
  (void)fsVersion;  // both tables keep their paths in the same lists
  if (path == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *path = nullptr;
  // One missing list is accepted, since PathOfType copes with a null on either side; only when
  // both are missing is there nothing to search.
  if (byteList == nullptr && wideList == nullptr) return VORN_ERR_INVALID_PATH;
  if (nameSpace == QZKR_NAME_SPACE_RESOURCE) nameSpace = NAME_SPACE_DOS;
  if (QZKRIsNameSpaceAscii(nameSpace) == 0 && QZKRIsNameSpaceUtf8(nameSpace) == 0)
    return VORN_ERR_INVALID_NAME_SPACE;
  std::string text;
  uint32_t code;
  // Building strings can throw, and this function has C linkage, so exceptions are turned into a
  // return code here. The caller gets a MemAlloc copy to release with MemFree.
  try {
    code = PathOfType(byteList, wideList, nameSpace, &text);
  } catch (...) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  if (code != 0) return code;
  *path = CopyToAgent(text);
  return *path != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

extern "C" uint32_t BuildRestoreIncludeExcludeNameList(DataSetRecord *dataSet, char **ownName,
                                                       char **directoryPath, int32_t nameSpace) {
  if (ownName == nullptr || directoryPath == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *ownName = *directoryPath = nullptr;
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  std::string own, directory;
  uint32_t code;
  try {
    code = BuildParts(dataSet, nameSpace, &own, &directory);
  } catch (...) {
    code = VORN_ERR_OUT_OF_MEMORY;
  }
  if (code != 0) return code;
  *ownName = CopyToAgent(own);
  *directoryPath = CopyToAgent(directory);
  // The caller receives both texts or neither, so after a failure it has nothing to release.
  if (*ownName == nullptr || *directoryPath == nullptr) {
    MemFree(*ownName);
    MemFree(*directoryPath);
    *ownName = *directoryPath = nullptr;
    return VORN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

extern "C" uint32_t ExcludedByRestoreSelectionList(DataSetRecord *dataSet, int32_t kind) {
  if (dataSet == nullptr || dataSet->job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  JobRecord *job = dataSet->job;
  Verdict verdict = Verdict::kRestore;
  // Checked before the job mutex is taken. An excluded parent decides for each kind, including
  // kinds that no list covers; without this, a child could be restored below a directory that was
  // left out.
  if (kind == RESTORE_SEL_KIND_SERVER_SPECIFIC || ParentExcluded(dataSet)) {
    verdict = Verdict::kExcluded;
  } else if (kind == RESTORE_SEL_KIND_FILE || kind == RESTORE_SEL_KIND_DIRECTORY ||
             kind == RESTORE_SEL_KIND_VOLUME) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    // The mutex is a plain lock without a guard object, so an exception must be caught before it
    // passes the unlock below.
    try {
      // Without restore options the lists are not consulted and the verdict stays kRestore.
      if (job->restoreOptionsSet != 0) {
        DataSetNames names(dataSet);
        verdict = kind == RESTORE_SEL_KIND_FILE ? JudgeFile(job, names) : JudgeDirectory(job, names);
      }
    } catch (...) {
      verdict = Verdict::kExcluded;  // names that cannot be had exclude
    }
    PlainMutex_Unlock(&job->mutex);
  }
  uint32_t answer = 0;
  if (verdict == Verdict::kExcluded) {
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    // This flag is what ParentExcluded reads when the children are asked. It is set after the job
    // mutex is released.
    dataSet->nameFlags |= RESTORE_NAME_EXCLUDED;
    PlainMutex_Unlock(&dataSet->lock);
    answer = VORN_ERR_DATA_SET_EXCLUDED;
  }
  VORN_DEBUG_EXIT(answer);
  return answer;
}
