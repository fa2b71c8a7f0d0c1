// selection_match.cc: judging a resource, directory or file of the scan by
// the job's selection lists.
//
// A list entry is compared in its own name space: byte entries against the
// path converted to the server's code set, UTF-8 entries against its UTF-8
// form. Entries of other name spaces, and of name spaces the job has no path
// in, never match. Each converted path is built at most once per call.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup_job.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "message_catalogue.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Decides whether the scan takes an item, skips it or only passes through it on the way to
// something below. ExcludedBySelectionList picks a judge by kind, and within each pair of lists
// the judges read includes before excludes, so an exclude wins over an include. For directories
// and files, CompareSpace first settles whether an entry can be compared at all, and EntryTexts
// then supplies the converted path or name and keeps it for later entries. Directory entries go
// through MatchSelectionName, which edits its arguments in place and therefore gets copies.
constexpr uint32_t kDebugSelection = 0x400u;
// Room for the last component of a path entry. When the component cannot be split off into it, the
// entry is passed over.
constexpr uint32_t kChildBytes = 1024;

// A byte string that frees itself with the agent's allocator.
struct AgentText {
  // Owned by this struct and freed on every way out, exceptions included. Do not copy an
  // AgentText: both copies would free the same pointer.
  char *text = nullptr;
  ~AgentText() { MemFree(text); }
};

// Converts a wide text to the bytes an entry of `nameSpace` compares in.
uint32_t Convert(const std::wstring &wide, bool utf8, std::string &out) {
  AgentText converted;
  uint32_t length = 0;
  // The two converters take length and text in opposite order.
  uint32_t status = utf8 ? KRV_UnicodeToUTF8(wide.c_str(), &converted.text, &length)
                         : KRV_UnicodeToLocal(wide.c_str(), &length, &converted.text);
  // Every conversion failure is reported as an invalid path, whatever the converter answered.
  if (status != 0 || converted.text == nullptr) return VORN_ERR_INVALID_PATH;
  out = converted.text;
  return 0;
}

// The byte name space an entry compares in, or -1 when it is passed over.
int32_t CompareSpace(const JobRecord *job, int32_t nameSpace, bool *utf8) {
  int32_t byteSpace = -1;
  *utf8 = false;
  if (SelectionIsUtf8NameSpace(nameSpace)) {
    byteSpace = NameSpaceUTF8ToByte(nameSpace);
    *utf8 = true;
  } else if (SelectionIsByteNameSpace(nameSpace)) {
    byteSpace = nameSpace;
  }
  // The range test also protects the arrays in EntryTexts, which are indexed with this value
  // without a further check.
  if (byteSpace < 0 || byteSpace >= JOB_NAME_SPACES || byteSpace == NAME_SPACE_FTAM ||
      job->paths[byteSpace] == nullptr)
    return -1;
  return byteSpace;
}

// Paths and names of the current entry, converted once per name space.
class EntryTexts {
 public:
  EntryTexts(JobRecord *job, bool directoryPathOnly)
      : job_(job), pathOnly_(directoryPathOnly) {}

  // The directory path of a directory entry (its own path), or of a file
  // entry (the directory it lies in) when asOwnDirectory is false.
  uint32_t DirectoryPath(int32_t space, bool utf8, bool withEntryName, const std::string **out) {
    // The string handed out lives in the slot, so it is valid only as long as this EntryTexts. A
    // failed conversion is remembered too, and later entries of the same name space get the same
    // status.
    Slot &slot = slots_[space][utf8 ? 1 : 0][withEntryName ? 1 : 0];
    if (!slot.done) {
      std::wstring wide(job_->paths[space]);
      // With pathOnly the job's path already names the directory being judged. Otherwise it is the
      // parent, and the entry's name is added: "VOL:home/" and "docs" give "VOL:home/docs/".
      // Nothing is put between the two, so the job's path must end with its separator.
      if (withEntryName && !pathOnly_) {
        const wchar_t *name = EntryName(space);
        // A missing name is not an error: the status is 0 and the pointer null, which makes
        // callers pass the entry over.
        if (name == nullptr) return NoName(slot, out);
        wchar_t volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE], separator[NAME_SPACE_PATH_SEPARATOR_SIZE];
        if (GetUniNameSpaceSeparators(space, volume, separator) != 0) return NoName(slot, out);
        wide += name;
        wide += separator;
      }
      slot.status = Convert(wide, utf8, slot.text);
      slot.done = true;
    }
    *out = slot.present ? &slot.text : nullptr;
    return slot.status;
  }

  uint32_t FileName(int32_t space, bool utf8, const std::string **out) {
    Slot &slot = names_[space][utf8 ? 1 : 0];
    if (!slot.done) {
      const wchar_t *name = EntryName(space);
      if (name == nullptr) return NoName(slot, out);
      slot.status = Convert(name, utf8, slot.text);
      slot.done = true;
    }
    *out = slot.present ? &slot.text : nullptr;
    return slot.status;
  }

 private:
  struct Slot {
    bool done = false;
    // Cleared only by NoName. It tells "there is no text" apart from a text that is merely empty.
    bool present = true;
    uint32_t status = 0;
    std::string text;
  };
  static uint32_t NoName(Slot &slot, const std::string **out) {
    slot.done = true;
    slot.present = false;
    *out = nullptr;
    return 0;
  }
  const wchar_t *EntryName(int32_t space) {
    const FSTable *table = job_->fsTable;
    void *info = job_->scanState.entry.info;
    if (table == nullptr || table->InfoGetFileName == nullptr || info == nullptr) return nullptr;
    return table->InfoGetFileName(info, static_cast<uint64_t>(space));
  }
  JobRecord *job_;
  bool pathOnly_;
  Slot slots_[JOB_NAME_SPACES][2][2];
  Slot names_[JOB_NAME_SPACES][2];
};

std::string EntryCopy(const QZKRListEntry *entry) {
  return std::string(entry->name, entry->nameBytes);
}

// Both forms of empty count: no bytes at all, or a terminator as the first byte.
bool IsEmpty(const QZKRListEntry *entry) { return entry->nameBytes == 0 || entry->name[0] == 0; }

uint32_t JudgeResource(JobRecord *job, const wchar_t *resourcePath) {
  std::string name;
  // A resource whose name is missing or cannot be converted is skipped, not reported as an error.
  if (resourcePath == nullptr || Convert(resourcePath, false, name) != 0)
    return SCAN_VERDICT_SKIP;
  VORN_DEBUG_PRINT(kDebugSelection, 0, "resourceName: [%-.100s]\n", name.c_str());
  const char *special = GetMessageTextAsStored(MSG_SERVER_SPECIFIC);
  auto matches = [&name](const QZKRListEntry *entry) {
    // Resource entries carry a name space of their own, which has no comparison rules here, so
    // they are compared as LONG names.
    int32_t ns = entry->nameSpace == QZKR_NAME_SPACE_RESOURCE ? NAME_SPACE_LONG : entry->nameSpace;
    if (!SelectionIsByteNameSpace(ns) && !SelectionIsUtf8NameSpace(ns)) return false;
    return KRstrnicmp(ns, name.c_str(), entry->name, entry->nameBytes) == 0;
  };
  const QZKRList &include = job->selectionLists[SEL_LIST_RESOURCE_INCLUDE];
  // An empty include list limits nothing, and the server-specific resource is never dropped for
  // being absent from it. The exclude list below still applies to that resource.
  if (QZKRGetListHead(&include) != nullptr && name != special) {
    bool matched = false, ordinary = false;
    for (const QZKRListEntry *e = QZKRGetListHead(&include); e != nullptr; e = e->next) {
      if (matches(e)) { matched = true; break; }
      // Notes whether the list names anything besides the server-specific resource. If that is its
      // only entry, ordinary stays false and other resources are not skipped. Wide entries count
      // as ordinary without a look at their text, since StrIEqu reads bytes.
      if (QZKRIsNameSpaceUnicode(e->nameSpace) || !StrIEqu(e->name, special)) ordinary = true;
    }
    // Not included is final: an exclude pass that finds nothing must not
    // turn it back into an include.
    if (!matched && ordinary) return SCAN_VERDICT_SKIP;
  }
  const QZKRList &exclude = job->selectionLists[SEL_LIST_RESOURCE_EXCLUDE];
  for (const QZKRListEntry *e = QZKRGetListHead(&exclude); e != nullptr; e = e->next)
    if (matches(e)) return SCAN_VERDICT_SKIP;
  return SCAN_VERDICT_INCLUDE;
}

uint32_t JudgeDirectory(JobRecord *job, uint32_t pathOnly, uint32_t *verdict) {
  EntryTexts texts(job, pathOnly != 0);
  // Answers the match of one entry, or 3 when it is passed over.
  auto match = [&](const QZKRListEntry *entry, uint32_t *answer) -> uint32_t {
    *answer = QZKR_MATCH_NONE;
    bool utf8;
    int32_t space = CompareSpace(job, entry->nameSpace, &utf8);
    if (space < 0 || IsEmpty(entry)) return 0;
    const std::string *path;
    uint32_t status = texts.DirectoryPath(space, utf8, true, &path);
    if (status != 0 || path == nullptr) return status;
    // MatchSelectionName strips and restores separators inside both strings. Working on copies
    // keeps the list entry and the cached path unchanged for the next comparison.
    std::string pattern = EntryCopy(entry);
    std::string subject = *path;
    pattern.push_back('\0');
    subject.push_back('\0');
    *answer = MatchSelectionName(entry->nameSpace, pattern.data(), subject.data());
    return 0;
  };
  const QZKRList &include = job->selectionLists[SEL_LIST_DIRECTORY_INCLUDE];
  if (QZKRGetListHead(&include) != nullptr) {
    // An entry that lies below this directory does not end the search, because a later one may
    // include the directory itself.
    bool included = false, onTheWay = false;
    for (const QZKRListEntry *e = QZKRGetListHead(&include); e != nullptr && !included;
         e = e->next) {
      uint32_t answer;
      uint32_t status = match(e, &answer);
      if (status != 0) return status;
      if (answer == QZKR_MATCH || answer == QZKR_MATCH_INSIDE) included = true;
      else if (answer == QZKR_MATCH_ON_THE_WAY) onTheWay = true;
    }
    // Being on the way gives DESCEND, so the scan can reach the included directory underneath. If
    // every include entry was passed over, the directory is skipped, since the list is not empty.
    if (!included) {
      *verdict = onTheWay ? SCAN_VERDICT_DESCEND : SCAN_VERDICT_SKIP;
      return 0;
    }
  }
  const QZKRList &exclude = job->selectionLists[SEL_LIST_DIRECTORY_EXCLUDE];
  for (const QZKRListEntry *e = QZKRGetListHead(&exclude); e != nullptr; e = e->next) {
    uint32_t answer;
    uint32_t status = match(e, &answer);
    if (status != 0) return status;
    // An exclude that lies further down must not drop its parents: excluding "/a/b/" leaves "/a/"
    // included.
    if (answer == QZKR_MATCH || answer == QZKR_MATCH_INSIDE) {
      *verdict = SCAN_VERDICT_SKIP;
      return 0;
    }
  }
  *verdict = SCAN_VERDICT_INCLUDE;
  return 0;
}

// A file has to get past all four lists in turn: name includes, name excludes, path includes, path
// excludes. The first one that rules it out ends the search.
uint32_t JudgeFile(JobRecord *job, uint32_t *verdict) {
  EntryTexts texts(job, false);
  *verdict = SCAN_VERDICT_INCLUDE;
  // The file's name (and its directory's path) in an entry's name space;
  // false when the entry is passed over.
  auto names = [&](const QZKRListEntry *entry, bool withPath, const std::string **file,
                   const std::string **directory, uint32_t *status) {
    *status = 0;
    bool utf8;
    int32_t space = CompareSpace(job, entry->nameSpace, &utf8);
    if (space < 0 || IsEmpty(entry)) return false;
    *status = texts.FileName(space, utf8, file);
    // False can mean "passed over" or "failed", so callers must look at status after each call,
    // even when there was no match.
    if (*status != 0 || *file == nullptr) return false;
    if (withPath) {
      *status = texts.DirectoryPath(space, utf8, false, directory);
      if (*status != 0 || *directory == nullptr) return false;
    }
    return true;
  };
  auto matchName = [](int32_t ns, const std::string &pattern, const std::string &name) {
    return QZKRMatchName(ns, pattern.c_str(), name.c_str(), 0) == QZKR_MATCH;
  };
  // Splits an entry into its parent part and last component.
  auto split = [](const QZKRListEntry *entry, std::string *parent, std::string *child) {
    // The split cuts the string in place and what remains is the parent, so it works on a copy of
    // the entry.
    std::vector<char> copy(entry->name, entry->name + entry->nameBytes);
    copy.push_back('\0');
    char component[kChildBytes];
    component[0] = '\0';
    if (QZKRStripPathChild(entry->nameSpace, copy.data(), component, sizeof(component)) != 0)
      return false;
    *parent = copy.data();
    *child = component;
    QZKRStripEndSeparator(entry->nameSpace, child->data());
    // Stripping only moves the terminator; the string's own size has to be brought down to match.
    child->resize(strlen(child->c_str()));
    return true;
  };

  const std::string *file = nullptr, *directory = nullptr;
  uint32_t status = 0;
  const QZKRList &fileInclude = job->selectionLists[SEL_LIST_FILE_INCLUDE];
  if (QZKRGetListHead(&fileInclude) != nullptr) {
    bool included = false;
    for (const QZKRListEntry *e = QZKRGetListHead(&fileInclude); e != nullptr && !included;
         e = e->next) {
      if (names(e, false, &file, &directory, &status) && matchName(e->nameSpace, EntryCopy(e), *file))
        included = true;
      if (status != 0) return status;
    }
    // Entries that were passed over do not count as matches, so a list made up of nothing else
    // skips the file.
    if (!included) return *verdict = SCAN_VERDICT_SKIP, 0;
  }
  const QZKRList &fileExclude = job->selectionLists[SEL_LIST_FILE_EXCLUDE];
  for (const QZKRListEntry *e = QZKRGetListHead(&fileExclude); e != nullptr; e = e->next) {
    if (names(e, false, &file, &directory, &status) && matchName(e->nameSpace, EntryCopy(e), *file))
      return *verdict = SCAN_VERDICT_SKIP, 0;
    if (status != 0) return status;
  }
  const QZKRList &pathInclude = job->selectionLists[SEL_LIST_PATH_FILE_INCLUDE];
  // Path includes limit only the directories they name. With "*.c" included for directory A, a
  // file x.h in A is skipped, but x.h in B is unaffected because constrained stays false.
  bool constrained = false, included = false;
  for (const QZKRListEntry *e = QZKRGetListHead(&pathInclude); e != nullptr && !included;
       e = e->next) {
    std::string parent, child;
    if (names(e, true, &file, &directory, &status) && split(e, &parent, &child) &&
        matchName(e->nameSpace, parent, *directory)) {
      constrained = true;
      // A miss here does not end the loop: another entry for the same directory may still accept
      // the file.
      included = matchName(e->nameSpace, child, *file);
    }
    if (status != 0) return status;
  }
  if (constrained && !included) return *verdict = SCAN_VERDICT_SKIP, 0;
  const QZKRList &pathExclude = job->selectionLists[SEL_LIST_PATH_FILE_EXCLUDE];
  for (const QZKRListEntry *e = QZKRGetListHead(&pathExclude); e != nullptr; e = e->next) {
    std::string parent, child;
    if (names(e, true, &file, &directory, &status) && split(e, &parent, &child) &&
        matchName(e->nameSpace, parent, *directory) && matchName(e->nameSpace, child, *file))
      return *verdict = SCAN_VERDICT_SKIP, 0;
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

// Both strings must be writable. Separators stripped here are put back before returning, so the
// caller sees them unchanged.
extern "C" uint32_t MatchSelectionName(int32_t nameSpace, void *pattern, void *path) {
  if (pattern == nullptr || path == nullptr) return QZKR_MATCH_NONE;
  if (nameSpace == NAME_SPACE_MAC) return QZKRMatchName(NAME_SPACE_MAC, pattern, path, 1);
  uint32_t width = KRsizeOfChar(nameSpace);
  auto last = [&](void *s) -> uint32_t {
    void *p = KRlastChar(nameSpace, s);
    return p == nullptr ? 0 : GenericChar(nameSpace, p);
  };
  // Read before the strip, because afterwards the character that putBack needs is gone.
  uint32_t patternSeparator = last(pattern);
  uint32_t patternLost = QZKRStripEndSeparator(nameSpace, pattern);
  // Writes the separator over the terminator and a new terminator after it, which fits because the
  // string had that character before the strip.
  auto putBack = [&](void *s, uint32_t c) {
    uint8_t *end = static_cast<uint8_t *>(KRendChar(nameSpace, s));
    KRsetChar(nameSpace, end, c);
    KRsetChar(nameSpace, end + width, 0);
  };
  if (patternLost != 0) {
    void *before = KRlastChar(nameSpace, pattern);
    if (before != nullptr && GenericChar(nameSpace, before) != '*') {
      putBack(pattern, patternSeparator);
      return QZKRMatchName(nameSpace, pattern, path, 1);
    }
  }
  uint32_t pathSeparator = last(path);
  uint32_t pathLost = QZKRStripEndSeparator(nameSpace, path);
  uint32_t answer;
  if (patternLost != 0 && pathLost == 0 && KRstrchr(nameSpace, pattern, '/') == nullptr)
    answer = QZKR_MATCH_ON_THE_WAY;
  else
    answer = QZKRMatchName(nameSpace, pattern, path, 1);
  if (patternLost != 0) putBack(pattern, patternSeparator);
  if (pathLost != 0) putBack(path, pathSeparator);
  return answer;
}

// Error codes and verdicts share the one return value, and an error takes precedence. resourcePath
// matters only for resources and isDirectoryPath only for directories; an unknown kind is
// included.
extern "C" uint32_t ExcludedBySelectionList(JobRecord *job, int32_t kind,
                                            const wchar_t *resourcePath,
                                            uint32_t isDirectoryPath) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t verdict = SCAN_VERDICT_INCLUDE, status = 0;
  // The string and vector work below can throw, and an exception must not leave through this C
  // interface.
  try {
    switch (kind) {
      case SEL_KIND_RESOURCE: verdict = JudgeResource(job, resourcePath); break;
      case SEL_KIND_DIRECTORY: status = JudgeDirectory(job, isDirectoryPath, &verdict); break;
      case SEL_KIND_FILE: status = JudgeFile(job, &verdict); break;
      default: break;
    }
  } catch (...) {
    status = VORN_ERR_OUT_OF_MEMORY;
  }
  uint32_t answer = status != 0 ? status : verdict;
  VORN_DEBUG_EXIT(answer);
  return answer;
}
