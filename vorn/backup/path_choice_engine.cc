// path_choice_engine.cc: the engine's name made ready for the scan worker:
// a wide path inside a resource, its file-system table, the byte path and
// scan pattern of the VFS layer, and the current directory's path in every
// name space the job uses.
//
// Runs on the scan worker's thread. The resource list is read under its
// lock; the table choice is written under the job mutex (JOB_InitFSTable).

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "backup_job.h"
#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kDebugParameters = 0x200000u;
constexpr uint32_t kDebugScan = 0x400u;
// Indexes into job->paths that JOB_PopulatePathNameSpaces fills; it leaves the other slots alone.
constexpr int32_t kUsedNameSpaces[] = {0, 1, 2, 4};

// The caller owns the result and releases it with MemFree; null means no memory.
wchar_t *AgentCopy(const std::wstring &text) {
  auto *out = static_cast<wchar_t *>(MemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Stops at a terminator shared by both strings, so n may exceed their length without a read past
// the end.
bool SameIgnoringCase(const wchar_t *a, const wchar_t *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (towupper(a[i]) != towupper(b[i])) return false;
    if (a[i] == L'\0') return true;
  }
  return true;
}

wchar_t PathSeparatorOf(int32_t nameSpace) {
  return MapToAsciiNameSpace(nameSpace) == NAME_SPACE_MAC ? L':' : L'/';
}

// Replaces *path by text (the old string freed); false without memory.
bool Replace(wchar_t **path, const std::wstring &text) {
  // Copied before the old string is freed, so on failure *path is still valid and still the
  // caller's to free.
  wchar_t *copy = AgentCopy(text);
  if (copy == nullptr) return false;
  MemFree(*path);
  *path = copy;
  return true;
}

// Logs the lock's own error code but returns VORN_ERR_INTERNAL for it. After a 0 the caller holds
// the lock and must unlock.
uint32_t LockedOrTrace() {
  uint32_t status = LockResourceList();
  if (status != 0) {
    VORN_DEBUG_PRINT(kDebugScan, 0, "Failed to lock resource list. Error=%u.\n", status);
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

// Step 4 of the engine-path preparation: a single file named with "return
// the child's terminal node name only" is scanned as its directory with the
// file's name as the pattern.
uint32_t SplitSingleFile(JobRecord *job, std::wstring &wide, int32_t *nameSpace) {
  JobScanState &state = job->scanState;
  while (wide.size() > 1 && wide.back() == L'/') wide.pop_back();
  // With "/v/d/f.txt" the cut is 4: the pattern becomes "f.txt" and the path "/v/d/". A bare "/"
  // has nothing after its slash and is refused.
  size_t cut = wide.rfind(L'/');
  if (cut == std::wstring::npos || cut + 1 >= wide.size()) return VORN_ERR_INTERNAL;
  // Cleared at once, so an error return below leaves no pointer to freed memory in the job's
  // state.
  MemFree(state.context.pattern);
  state.context.pattern = nullptr;
  // The pattern's character type depends on the table: bytes taken from bytePath for VFSFSTable,
  // wide characters for other tables. Code that reads it must make the same distinction.
  if (job->fsTable == &VFSFSTable) {
    if (state.bytePath == nullptr) return VORN_ERR_INTERNAL;
    QZKRStripEndSeparator(2, state.bytePath);
    const char *child = static_cast<const char *>(QZKRGetPathChild(2, state.bytePath));
    if (child == nullptr) return VORN_ERR_INTERNAL;
    size_t n = strlen(child);
    // The child's name is copied out before the strip below works on the path it was taken from.
    char *pattern = static_cast<char *>(MemAlloc(n + 1));
    if (pattern == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    memcpy(pattern, child, n + 1);
    char scratch[1024];
    if (QZKRStripPathChild(2, state.bytePath, scratch, sizeof(scratch)) != 0) {
      MemFree(pattern);
      return VORN_ERR_INTERNAL;
    }
    state.context.pattern = pattern;
  } else {
    wchar_t *pattern = AgentCopy(wide.substr(cut + 1));
    if (pattern == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    state.context.pattern = pattern;
  }
  wide.resize(cut + 1);
  // From here the job scans a directory, with the file selected by the pattern.
  job->singleFile = 0;
  const wchar_t *remaining = wide.c_str();
  wchar_t *resource = GetPrimaryResourceUni(&remaining, *nameSpace, nullptr);
  if (resource != nullptr) {
    // Leaves out the trailing slash for the comparison, except for "/" itself. For "/v/" n is 2,
    // which matches a resource "/v"; the directory is then handled as a whole resource.
    size_t n = wide.size() == 1 ? 1 : wide.size() - 1;
    if (wcslen(resource) == n && SameIgnoringCase(resource, wide.c_str(), n)) {
      *nameSpace = QZKR_NAME_SPACE_RESOURCE;
      job->currentNameSpace = static_cast<uint32_t>(QZKR_NAME_SPACE_RESOURCE);
    }
    MemFree(resource);
  }
  return 0;
}

}  // namespace

// Turns *path and *nameSpace into what the scan needs, changing both in place. The path gains a
// trailing separator, the VFS byte path is brought in line with it, and the resource marker is
// replaced by a real name space as the last step. job->fsTable and scanState.resourceName must be
// set beforehand.
extern "C" uint32_t JOB_FixEnginePath(JobRecord *job, wchar_t **path, int32_t *nameSpace) {
  if (job == nullptr || path == nullptr || *path == nullptr || nameSpace == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  JobScanState &state = job->scanState;
  state.handle.userId = job->userId;
  state.handle.groupId = job->groupId;
  const FSTable *table = job->fsTable;
  if (table == nullptr) return VORN_ERR_INTERNAL;
  bool whole = *nameSpace == QZKR_NAME_SPACE_RESOURCE;
  try {
    std::wstring wide = *path;
    if (!whole) {
      bool emulation = job->connection != nullptr && job->connection->emulation == 1;
      // Name spaces other than NFS are accepted just for connections with emulation set to 1; a
      // whole resource skips this test.
      if (*nameSpace != NAME_SPACE_NFS && !emulation) return VORN_ERR_INVALID_NAME_SPACE;
      uint64_t single = 0;
      MemFree(state.bytePath);
      state.bytePath = nullptr;
      uint32_t status = table->RebuildEnginePath(&state.handle, *path,
                                                 static_cast<uint32_t>(*nameSpace), &single,
                                                 &state.bytePath, job->fsTask);
      if (status != 0) return status;
      job->singleFile = single != 0 ? 1 : 0;
      ScanControl *control = job->scanControl;
      bool childOnly = control != nullptr && control->childTerminalNameOnly != 0;
      // A continued scan also honours the saved child-only setting, because the live one in
      // scanControl is restored from it later, once the walk reaches the name to continue from.
      if (job->singleFile != 0 && (childOnly || (job->continued != 0 && job->savedChildOnly != 0))) {
        status = SplitSingleFile(job, wide, nameSpace);
        if (status != 0) return status;
      }
    }
    // The resource marker is not a name space with a separator of its own, so NFS, and with it
    // "/", is used.
    wchar_t separator = PathSeparatorOf(*nameSpace == QZKR_NAME_SPACE_RESOURCE ? 2 : *nameSpace);
    if (wide.empty() || wide.back() != separator) wide.push_back(separator);
    if (!Replace(path, wide)) return VORN_ERR_OUT_OF_MEMORY;
    if (table == &VFSFSTable) {
      // Tests *nameSpace rather than whole, since SplitSingleFile may just have turned a file's
      // directory into a resource. The byte path is then made anew from the finished wide path.
      if (*nameSpace == QZKR_NAME_SPACE_RESOURCE) {
        char *local = nullptr;
        uint32_t length = 0;
        uint32_t status = KRV_UnicodeToLocal(*path, &length, &local);
        if (status != 0) return status;
        MemFree(state.bytePath);
        state.bytePath = local;
      }
      if (state.bytePath != nullptr) {
        size_t n = strlen(state.bytePath);
        if (n == 0 || state.bytePath[n - 1] != '/') {
          // The block holds the old bytes, the slash and the terminator: "/v" has n 2 and needs 4
          // bytes.
          char *grown = static_cast<char *>(MemAlloc(n + 2));
          if (grown == nullptr) return VORN_ERR_OUT_OF_MEMORY;
          memcpy(grown, state.bytePath, n);
          grown[n] = '/';
          grown[n + 1] = '\0';
          MemFree(state.bytePath);
          state.bytePath = grown;
        }
      }
    }
    // Needs the final path, so it comes after the file split and the added separator.
    uint32_t status = RebuildExcludeParentSelectionList(job, *path);
    if (status != 0) return status;
    // Done last because the steps above still test for the marker. The entry's kind is read under
    // the lock; after the unlock the pointer is only compared with null.
    if (*nameSpace == QZKR_NAME_SPACE_RESOURCE) {
      status = LockResourceList();
      if (status != 0) return status;
      const ResourceEntry *entry =
          state.resourceName != nullptr ? GetResourceByUniName(state.resourceName) : nullptr;
      if (entry != nullptr) *nameSpace = entry->kind == RESOURCE_KIND_DRAV ? NAME_SPACE_LONG : NAME_SPACE_NFS;
      UnlockResourceList();
      if (entry == nullptr) return VORN_ERR_RESOURCE_NOT_FOUND;
    }
  } catch (...) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

// Takes the engine's name through conversion, path checks, resource lookup and table choice, then
// lets JOB_FixEnginePath finish it. On success the caller owns *path; on failure *path is null. A
// UTF-8 name space in current is changed to its byte counterpart.
extern "C" uint32_t JOB_GetResourceToScanName(JobRecord *job, QZKRNameInfo *current,
                                              wchar_t **path, int32_t *nameSpace,
                                              uint32_t mode) {
  if (job == nullptr || current == nullptr || current->name == nullptr || path == nullptr ||
      nameSpace == nullptr) {
    VORN_DEBUG_PRINT(kDebugParameters, 0, "Input parameters are NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  *path = nullptr;
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  int32_t ns = current->nameSpace;
  uint32_t status;
  if (ns == QZKR_NAME_SPACE_RESOURCE || SelectionIsByteNameSpace(ns)) {
    status = mode == 0 ? KRV_LocalToUnicode(current->name, &length, &wide)
                       : KRV_LocalToUnicodeNoMap(current->name, &length, &wide);
  } else if (SelectionIsUtf8NameSpace(ns)) {
    status = KRV_UTF8ToUnicode(current->name, &wide, &length);
    current->nameSpace = ns = NameSpaceUTF8ToByte(ns);
  } else {
    return VORN_ERR_INVALID_NAME_SPACE;
  }
  if (status != 0) return status;
  // Captures wide by reference, so it frees the string held at that moment, even after
  // JOB_FixEnginePath has replaced it.
  auto fail = [&wide](uint32_t code) {
    MemFree(wide);
    return code;
  };
  if (ns != QZKR_NAME_SPACE_RESOURCE &&
      FixDirectoryPath(wide, NameSpaceByteToUnicode(ns), nullptr) == nullptr)
    return fail(VORN_ERR_INVALID_PATH);
  // An engine path never leaves the resource that holds it.
  if (CheckEnginePathComponents(wide) != 0) return fail(VORN_ERR_INVALID_PATH);
  // The lookup works through a second pointer, so wide keeps the start of the block that must be
  // freed.
  const wchar_t *lookup = wide;
  wchar_t *resource = GetPrimaryResourceUni(&lookup, ns, nullptr);
  if (resource == nullptr) return fail(VORN_ERR_INVALID_PATH);
  // The job's state owns resource from here on, so later failures free wide alone.
  MemFree(job->scanState.resourceName);
  job->scanState.resourceName = resource;
  int32_t outSpace = ns;
  try {
    std::wstring copy = wide;
    // Resources are looked up without a trailing separator: "/v/" is tried as "/v".
    if (ns != QZKR_NAME_SPACE_RESOURCE)
      while (copy.size() > 1 && copy.back() == PathSeparatorOf(ns)) copy.pop_back();
    if (LockedOrTrace() != 0) return fail(VORN_ERR_INTERNAL);
    if (GetResourceByUniName(copy.c_str()) != nullptr) outSpace = QZKR_NAME_SPACE_RESOURCE;
    if (UnlockResourceList() != 0) {
      VORN_DEBUG_PRINT(kDebugScan, 0, "Failed to lock resource list. Error=%u.\n",
                       VORN_ERR_INTERNAL);
      return fail(VORN_ERR_INTERNAL);
    }
  } catch (...) {
    return fail(VORN_ERR_OUT_OF_MEMORY);
  }
  // Must come before the next steps, which work through job->fsTable.
  status = JOB_InitFSTable(job, resource);
  if (status != 0) return fail(status);
  if (job->fsTable->SetScanMatchAttributes != nullptr) job->fsTable->SetScanMatchAttributes(job);
  // Set before JOB_FixEnginePath, which may change it to the resource marker for a split single
  // file. The marker stays in the job although outSpace is mapped to a real name space, and
  // JOB_PopulatePathNameSpaces relies on it.
  job->currentNameSpace = static_cast<uint32_t>(outSpace);
  status = JOB_FixEnginePath(job, &wide, &outSpace);
  if (status != 0) return fail(status);
  *path = wide;
  *nameSpace = outSpace;
  return 0;
}

// Rebuilds the path name by name in the requested name space, keeping the resource name as it is.
// If the table returns names unchanged, "/v/dir/f" in resource "/v" becomes "/v:" , "/v:dir:" and
// at last "/v:dir:f" for the Mac name space. *out stays null on failure and is otherwise the
// caller's to free.
extern "C" uint32_t ConvertPathToReqPath(uint32_t connectionNumber, JobRecord *job,
                                         int32_t requested, const wchar_t *path,
                                         int32_t sourceNameSpace, wchar_t **out,
                                         const void *keys) {
  if (job == nullptr || path == nullptr || out == nullptr || job->fsTable == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  wchar_t *resource = GetPrimaryResourceUni(&path, sourceNameSpace, nullptr);
  if (resource == nullptr) return VORN_ERR_INVALID_PATH;
  uint32_t status = 0;
  try {
    std::wstring name = resource;
    MemFree(resource);
    std::wstring full = path;
    wchar_t sourceSeparator =
        PathSeparatorOf(sourceNameSpace == QZKR_NAME_SPACE_RESOURCE ? 2 : sourceNameSpace);
    size_t at = std::min(name.size(), full.size());
    // The remainder starts after the resource name and its separator; a
    // resource "/" already ends with one.
    if (at < full.size() && full[at] == sourceSeparator) ++at;
    std::wstring result = name;
    wchar_t requestedSeparator = requested == NAME_SPACE_MAC ? L':' : sourceSeparator;
    // A resource "/" already ends in a separator. A name without a leading slash gets one only
    // when the Mac name space is requested.
    if (name != L"/" && (requested == NAME_SPACE_MAC || (!name.empty() && name[0] == L'/')))
      result.push_back(requested == NAME_SPACE_MAC ? L':' : PathSeparatorOf(requested));
    while (at < full.size()) {
      size_t end = full.find(sourceSeparator, at);
      if (end == std::wstring::npos) end = full.size();
      if (end == at) {  // an empty component
        ++at;
        continue;
      }
      // The table is given the path from its start up to this component, not the bare name: first
      // "/v/dir", then "/v/dir/f".
      std::wstring cut = full.substr(0, end);
      wchar_t *entryName = nullptr;
      uint32_t attributes = 0;
      status = job->fsTable->GetNameSpaceEntryName(
          connectionNumber, cut.c_str(), static_cast<uint32_t>(requested),
          static_cast<uint32_t>(sourceNameSpace), &entryName, job->fsTaskWord, keys, &attributes);
      if (status != 0) {
        MemFree(entryName);
        break;
      }
      std::wstring component = entryName != nullptr ? entryName : L"";
      MemFree(entryName);
      while (!component.empty() && (component.back() == L'/' || component.back() == L':'))
        component.pop_back();
      if (component.empty()) break;  // the conversion ends with what was built
      result += component;
      // A separator after the component is kept, so a directory path keeps
      // its trailing separator in every name space.
      if (end < full.size()) result.push_back(requestedSeparator);
      at = end + 1;
    }
    if (status == 0) {
      *out = AgentCopy(result);
      if (*out == nullptr) status = VORN_ERR_OUT_OF_MEMORY;
    }
  } catch (...) {
    status = VORN_ERR_OUT_OF_MEMORY;
  }
  return status;
}

// Converts the current directory's prefix for the used name spaces, so that data set names can be
// appended to it. For a whole resource the text is copied without asking the table.
extern "C" uint32_t JOB_PopulatePathNameSpaces(JobRecord *job) {
  if (job == nullptr || job->pathPrefix == nullptr) return VORN_ERR_INVALID_PARAMETER;
  bool whole = static_cast<int32_t>(job->currentNameSpace) == QZKR_NAME_SPACE_RESOURCE;
  int32_t source = whole ? NAME_SPACE_NFS : static_cast<int32_t>(job->currentNameSpace);
  for (int32_t j : kUsedNameSpaces) {
    wchar_t *converted = nullptr;
    uint32_t status = 0;
    if (whole) {
      try {
        std::wstring copy(job->pathPrefix, job->pathPrefixLength);
        // The Mac form ends in a colon instead of slashes: "/v/" becomes "/v:".
        if (j == NAME_SPACE_MAC) {
          while (copy.size() > 1 && copy.back() == L'/') copy.pop_back();
          copy.push_back(L':');
        }
        converted = AgentCopy(copy);
      } catch (...) {
      }
      if (converted == nullptr) status = VORN_ERR_OUT_OF_MEMORY;
    } else {
      status = ConvertPathToReqPath(job->scanState.connectionNumber, job, j, job->pathPrefix,
                                    source, &converted, job->fsTask);
    }
    if (status != 0) {
      // A failure invalidates the job; slots converted earlier in the loop keep their new paths.
      JOB_Invalidate(job, status);
      return status;
    }
    // The old path is freed only once its replacement exists, and the length is renewed with it
    // because DSET_PopulatePathNameSpaces copies that many characters.
    MemFree(job->paths[j]);
    job->paths[j] = converted;
    job->pathLengths[j] = static_cast<uint32_t>(wcslen(converted));
  }
  return 0;
}
