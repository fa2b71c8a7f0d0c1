// selection_build.cc: the engine's selection list turned into the job's
// eight typed lists, with the fixed excludes appended, and the path
// normaliser that selection entries and engine paths share.
//
// Names keep the width of their name space throughout (bytes, or 4-byte
// characters for the wide family); the normaliser works on code units read
// through libkrvut so one body serves every width.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "backup_job.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "message_catalogue.h"
#include "resource_list.h"
#include "selection_list.h"
#include "vorn_error.h"

namespace {

// Walks the engine's list with a cursor in BuildSelectionList and hands each entry to AddEntry,
// which picks the target list by selection type. Directory entries and path-with-file patterns
// pass through FixDirectoryPath first, while resource names go in as they are. One holder string
// is carried along the whole walk and owns the latest normalised directory path, so that path must
// be appended before the next directory entry replaces it. The fixed excludes follow only when the
// walk ended without an error.
constexpr uint32_t kDebugSelection = 0x400u;

using Units = std::vector<uint32_t>;

// Stops at the zero character and leaves it out of the result, so s must be terminated.
Units ReadUnits(int32_t nameSpace, const void *s) {
  Units units;
  uint32_t width = KRsizeOfChar(nameSpace);
  const uint8_t *p = static_cast<const uint8_t *>(s);
  for (uint32_t c; (c = GenericChar(nameSpace, p)) != 0; p += width) units.push_back(c);
  return units;
}

// Writes units.size() + 1 characters, the last one a zero. The caller provides that room, counted
// in characters of the name space's width, not in bytes.
void WriteUnits(int32_t nameSpace, const Units &units, void *out) {
  uint32_t width = KRsizeOfChar(nameSpace);
  uint8_t *p = static_cast<uint8_t *>(out);
  for (uint32_t c : units) { KRsetChar(nameSpace, p, c); p += width; }
  KRsetChar(nameSpace, p, 0);
}

// The result is malloc memory that passes to the caller, or null when malloc fails.
void *NewString(int32_t nameSpace, const Units &units) {
  uint32_t width = KRsizeOfChar(nameSpace);
  void *out = malloc((units.size() + 1) * width);
  if (out != nullptr) WriteUnits(nameSpace, units, out);
  return out;
}

// Changes ASCII letters only; accented letters keep their case.
uint32_t Upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// With byteNumber 2 this accepts 2, 258 and 514, so one test covers all three forms of a name
// space.
bool InFamily(int32_t nameSpace, int32_t byteNumber) {
  return nameSpace == byteNumber || nameSpace == byteNumber + 256 || nameSpace == byteNumber + 512;
}

// Steps 5 to 8 of the normaliser for the DOS, NFS and LONG families.
void Tidy(int32_t nameSpace, Units &s, bool leading, bool withHolder) {
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == '/' && s[i + 1] == '/') {
      s.erase(s.begin() + static_cast<long>(i) + 1);
      ++i;  // search again after the first of the pair
    } else {
      ++i;
    }
  }
  // The NFS family keeps its backslashes, because there a backslash can be part of a file name.
  if (!InFamily(nameSpace, 2))
    for (uint32_t &c : s)
      if (c == '\\') c = '/';
  // Drops one "/" right after the first colon, so "VOL:/home" becomes "VOL:home" and both
  // spellings end up the same. In a path with a leading "/" a colon is no volume mark and is left
  // alone.
  if (!leading) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == ':') {
        if (s[i + 1] == '/') s.erase(s.begin() + static_cast<long>(i) + 1);
        break;
      }
  }
  // Only results for a holder get an end separator, as they name directories: "VOL:home" becomes
  // "VOL:home/", while "VOL:" stays as it is. An empty path becomes "/".
  if (withHolder && (s.empty() || (s.back() != ':' && s.back() != '/' && s.back() != '\\')))
    s.push_back('/');
}

// Appends one name to a list, answering 0xFFFDFFC9 when the list cannot grow.
uint32_t Append(QZKRList &list, const void *name, int32_t nameSpace) {
  return QZKRAppendToList(&list, name, nameSpace) == 0 ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

bool NamesResource(const void *name, int32_t nameSpace) {
  if (QZKRIsNameSpaceUnicode(nameSpace)) {
    // A list that cannot be locked counts as "not a resource", so the entry lands in a directory
    // list instead of failing the build.
    if (LockResourceList() != 0) return false;
    bool found = GetResourceByUniName(static_cast<const wchar_t *>(name)) != nullptr;
    UnlockResourceList();
    return found;
  }
  return GetResourceIdByName(static_cast<const char *>(name)) != -1;
}

// Types 4 and 5: a directory, or a resource when it names one whole.
uint32_t AddDirectoryEntry(JobRecord *job, const QZKRNameInfo &info, void **holder) {
  int32_t ns = info.nameSpace;
  Units copy = ReadUnits(ns, info.name);
  std::vector<uint8_t> buffer((copy.size() + 1) * KRsizeOfChar(ns));
  WriteUnits(ns, copy, buffer.data());
  // The result belongs to *holder and stays valid only until the next call with the same holder.
  void *fixed = FixDirectoryPath(buffer.data(), ns, holder);
  if (fixed == nullptr) return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
  // The resource lookup needs the name without its end separator, the directory lists need it with
  // one. "/home" is normalised to "/home/", looked up as "/home" and stored as "/home/".
  uint32_t removed = QZKRStripEndSeparator(ns, fixed);
  bool resource = NamesResource(fixed, ns);
  if (removed != 0) {
    Units back = ReadUnits(ns, fixed);
    back.push_back('/');
    WriteUnits(ns, back, fixed);  // the holder's string had this room
  }
  bool include = info.selectionType == SELECTION_INCLUDE_DIRECTORY;
  int list = resource ? (include ? SEL_LIST_RESOURCE_INCLUDE : SEL_LIST_RESOURCE_EXCLUDE)
                      : (include ? SEL_LIST_DIRECTORY_INCLUDE : SEL_LIST_DIRECTORY_EXCLUDE);
  return Append(job->selectionLists[list], fixed, ns);
}

uint32_t AddEntry(JobRecord *job, const QZKRNameInfo &info, void **holder) {
  int32_t ns = info.nameSpace;
  switch (info.selectionType) {
    case SELECTION_EXCLUDE_RESOURCE:
    case SELECTION_INCLUDE_RESOURCE:
      return Append(job->selectionLists[info.selectionType == SELECTION_INCLUDE_RESOURCE
                                            ? SEL_LIST_RESOURCE_INCLUDE
                                            : SEL_LIST_RESOURCE_EXCLUDE],
                    info.name, ns);
    case SELECTION_EXCLUDE_DIRECTORY:
    case SELECTION_INCLUDE_DIRECTORY:
      return AddDirectoryEntry(job, info, holder);
    case SELECTION_EXCLUDE_FILE:
    case SELECTION_INCLUDE_FILE: {
      // The list's bytes are the engine's: the upper-cased pattern is a copy.
      Units pattern = ReadUnits(ns, info.name);
      // Only the byte forms of DOS and LONG are upper-cased; patterns of other name spaces keep
      // the case the engine gave them.
      if (ns == 0 || ns == 4)
        for (uint32_t &c : pattern) c = Upper(c);
      std::vector<uint8_t> buffer((pattern.size() + 1) * KRsizeOfChar(ns));
      WriteUnits(ns, pattern, buffer.data());
      return Append(job->selectionLists[info.selectionType == SELECTION_INCLUDE_FILE
                                            ? SEL_LIST_FILE_INCLUDE
                                            : SEL_LIST_FILE_EXCLUDE],
                    buffer.data(), ns);
    }
    case SELECTION_EXCLUDE_PATH_FILE:
    case SELECTION_INCLUDE_PATH_FILE: {
      Units path = ReadUnits(ns, info.name);
      std::vector<uint8_t> buffer((path.size() + 1) * KRsizeOfChar(ns));
      WriteUnits(ns, path, buffer.data());
      // A null holder makes the call work in place and add no end separator, which would turn the
      // file pattern at the end into a directory. The result lies in buffer, so buffer must
      // outlive the Append.
      void *fixed = FixDirectoryPath(buffer.data(), ns, nullptr);
      if (fixed == nullptr) return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      return Append(job->selectionLists[info.selectionType == SELECTION_INCLUDE_PATH_FILE
                                            ? SEL_LIST_PATH_FILE_INCLUDE
                                            : SEL_LIST_PATH_FILE_EXCLUDE],
                    fixed, ns);
    }
    default:
      return 0;  // other types are not ours to judge
  }
}

// The host name in 8.3 form: its first 8 characters, then "." and its
// characters 9 to 11 when it is longer.
std::string HostName83() {
  // strnlen keeps the read inside the array even when the name fills it without a terminator.
  std::string host(LocalServerName, strnlen(LocalServerName, sizeof(LocalServerName)));
  if (host.size() <= 8) return host;
  // "FILESERVER01" becomes "FILESERV.ER0". A name of 9 characters gets a one-character extension,
  // since substr stops at the end.
  return host.substr(0, 8) + GetMessageTextAsStored(MSG_DOT) + host.substr(8, 3);
}

uint32_t AppendFixedEntries(JobRecord *job) {
  std::string sys = GetMessageTextAsStored(MSG_SYS_SYSTEM);
  std::string rows[5] = {
      sys + HostName83() + GetMessageTextAsStored(MSG_PATH_SEPARATOR),
      sys + GetMessageTextAsStored(67), sys + GetMessageTextAsStored(72),
      GetMessageTextAsStored(52), GetMessageTextAsStored(42)};
  // Row 0 is a directory and the other four are files with their paths, hence the two lists. The
  // rows do not pass through FixDirectoryPath, so their texts must already have the normalised
  // form.
  uint32_t status = Append(job->selectionLists[SEL_LIST_DIRECTORY_EXCLUDE], rows[0].c_str(), 0);
  for (int i = 1; status == 0 && i < 5; ++i)
    status = Append(job->selectionLists[SEL_LIST_PATH_FILE_EXCLUDE], rows[i].c_str(), 0);
  return status;
}

}  // namespace

// Returns null for a null string, for an NFS or LONG path with neither volume nor leading "/", and
// when memory runs out. With a holder the input stays untouched and the result is a new string;
// without one the input is overwritten.
extern "C" void *FixDirectoryPath(void *string, int32_t nameSpace, void **holder) {
  if (string == nullptr) return nullptr;
  Units s = ReadUnits(nameSpace, string);
  bool leading = !s.empty() && s[0] == '/';
  auto colon = [&s]() -> size_t {
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == ':') return i;
    return s.size();
  };
  // DOS paths are upper-cased whole, NFS and LONG paths only up to the colon: "vol1:Home" gives
  // "VOL1:HOME" in the first case and "VOL1:Home" in the second. A leading "/" switches both off.
  bool dos = nameSpace == 0 || nameSpace == 256 || nameSpace == 512;
  bool named = InFamily(nameSpace, 2) || InFamily(nameSpace, 4);
  bool mac = InFamily(nameSpace, 1);
  if (dos) {
    if (!leading)
      for (uint32_t &c : s) c = Upper(c);
  } else if (named) {
    size_t at = colon();
    if (at < s.size()) {
      if (!leading)
        for (size_t i = 0; i < at; ++i) s[i] = Upper(s[i]);
    } else if (!leading) {
      return nullptr;  // neither a volume nor a leading "/"
    }
  } else if (mac) {
    // A MAC path without a colon names no volume and is emptied; with a holder it then becomes
    // ":".
    size_t at = colon();
    if (at < s.size())
      for (size_t i = 0; i < at; ++i) s[i] = Upper(s[i]);
    else
      s.clear();
    if (holder != nullptr && (s.empty() || s.back() != ':')) s.push_back(':');
  }
  if (dos || named) Tidy(nameSpace, s, leading, holder != nullptr);
  if (holder == nullptr) {
    WriteUnits(nameSpace, s, string);  // never longer than it was
    return string;
  }
  // One spare character, so a caller may put back a separator it removed.
  s.push_back(0);
  void *out = NewString(nameSpace, s);
  if (out == nullptr) return nullptr;
  KRsetChar(nameSpace, static_cast<uint8_t *>(out) + (s.size() - 1) * KRsizeOfChar(nameSpace),
            0);
  // The old string is freed last, so string may itself be the one *holder owns, and a failed
  // allocation leaves *holder as it was.
  QZKRFreeString(*holder);
  *holder = out;
  return out;
}

extern "C" uint32_t BuildSelectionList(JobRecord *job, void *selectionList) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // Lists already in use are kept and appended to; only those never set up are initialised.
  for (QZKRList &list : job->selectionLists)
    if (list.magic == 0) QZKRInitList(&list);
  uint32_t status = 0;
  if (selectionList != nullptr) {
    QZKRNameInfo info;
    QZKRNameCursor *cursor = nullptr;
    void *holder = nullptr;
    status = QZKRGetFirstName(selectionList, &info, &cursor);
    // An empty selection is no error: the job still gets the fixed excludes.
    if (status == UTIL_ERR_END_OF_LIST) status = 0, cursor = nullptr;
    else
      while (status == 0) {
        VORN_DEBUG_PRINT(kDebugSelection, 0,
                         "BuildSelectionList : name %s : namespace %u : selectiontype %u \n",
                         QZKRIsNameSpaceUnicode(info.nameSpace) ? "(wide)" : info.name,
                         static_cast<uint32_t>(info.nameSpace),
                         static_cast<uint32_t>(info.selectionType));
        status = AddEntry(job, info, &holder);
        if (status != 0) break;
        status = QZKRGetNextName(cursor, &info);
        if (status == UTIL_ERR_END_OF_LIST) { status = 0; break; }
      }
    // Reached on success and on failure alike, so the cursor and the last holder string are
    // released either way. Entries appended before a failure stay in the job's lists.
    QZKRCloseName(cursor);
    QZKRFreeString(holder);
  }
  if (status == 0) status = AppendFixedEntries(job);
  return status;
}
