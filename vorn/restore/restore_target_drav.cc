// restore_target_drav.cc: restore data sets whose entry lies on a DRAV
// volume: where the entry goes and making it. The entry is looked up, made
// and written through the data set's table (the DRAV instance), keyed by
// the job's root key and task, never by Linux calls on the volume's
// backing directory.
//
// Names keep the Linux target's safe forms: ".", "..", empty components
// (dropped), NUL and the DRAV separators "\" and ":" inside a component
// never pass, so no name from the stream or the engine leaves the volume.
// A volume name ("VOL:/a/b") names the DRAV volume of that name; a path
// below a DRAV volume's mount point names an entry of that volume.
//
// What is at a name already is deleted before an entry of that name is
// made (never written through: it may be a link), hard links go only to
// files this restore made, and the volume's rights (trustees) are changed
// only when root restores.

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "fs_table.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "restore_rights_internal.h"
#include "restore_target_drav_internal.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace restore {
namespace drav_target {

bool SplitName(const std::string &path, std::vector<std::string> *out) {
  out->clear();
  if (path.find('\0') != std::string::npos) return false;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      std::string part = path.substr(at, end - at);
      if (part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos)
        return false;
      out->push_back(std::move(part));
    }
    at = end + 1;
  }
  return true;
}

bool SingleName(const std::string &name) {
  std::vector<std::string> parts;
  return SplitName(name, &parts) && parts.size() == 1 && parts[0] == name;
}

wchar_t *WideCopy(const std::string &text) {
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  if (KRV_UTF8ToUnicode(text.c_str(), &wide, &length) != 0) {
    MemFree(wide);
    return nullptr;
  }
  return wide;
}

uint32_t WriteAll(FileOrDirHandle &h, uint64_t offset, const uint8_t *bytes, uint32_t count) {
  while (count != 0) {
    uint32_t written = 0;
    const uint32_t code = Table()->Write(&h, offset, count, bytes, &written, 0);
    if (code != 0) return code;
    if (written == 0 || written > count) return VORN_ERR_WRITE_FILE;
    bytes += written, count -= written, offset += written;
  }
  return 0;
}

bool FindDravVolume(const std::string &path, DravVolumeFacts *facts) {
  int32_t index = 0, id = 0;
  bool found = false;
  while (GetNextResourceId(&index, &id) == 0) {
    if (LockResourceList() != 0) break;
    const ResourceEntry *entry = GetResourceById(static_cast<uint32_t>(id));
    if (entry != nullptr && entry->kind == RESOURCE_KIND_DRAV) {
      std::string mount = entry->name;
      while (!mount.empty() && mount.back() == '/') mount.pop_back();
      const bool holds = path.compare(0, mount.size(), mount) == 0 &&
                         (path.size() == mount.size() || path[mount.size()] == '/');
      // The innermost volume holds the path when one is mounted in another.
      if (holds && (!found || mount.size() > facts->mount.size())) {
        found = true;
        facts->device = entry->device;
        facts->mount = mount;
        facts->compressionEnabled = entry->compressionEnabled != 0;
        facts->migrationEnabled = entry->migrationEnabled != 0;
      }
    }
    UnlockResourceList();
  }
  return found;
}

std::string DravVolumeOf(const std::string &path) {
  DravVolumeFacts facts;
  return FindDravVolume(path, &facts) ? facts.device : std::string();
}

uint64_t RootKeyOf(const JobRecord *job) {
  uint64_t rootKey = 0;
  if (job != nullptr) memcpy(&rootKey, job->fsTask, sizeof rootKey);
  return rootKey;
}

SubHandle::SubHandle(const FileOrDirHandle &entry, uint32_t nameSpace, const std::string &subName) {
  memset(&h, 0, sizeof h);
  memset(&slot, 0, sizeof slot);
  name = WideCopy(subName);
  h.path = name;
  h.nameSpace = nameSpace;
  h.context.drav.baseKey = entry.context.drav.baseKey;
  h.task = entry.task;
  h.owningDataSet = entry.owningDataSet;
  h.streamCount = 1;
  h.streams = &slot;
  slot.handle.drav.key = entry.streams[0].handle.drav.key;
}

SubHandle::SubHandle(uint64_t rootKey, uint32_t task, const std::string &path, bool directory) {
  memset(&h, 0, sizeof h);
  memset(&slot, 0, sizeof slot);
  name = WideCopy(path);
  h.path = name;
  h.nameSpace = kLongNameSpace;
  h.isDirectory = directory ? 1 : 0;
  h.context.drav.baseKey = rootKey;
  h.task = task;
  h.streamCount = 1;
  h.streams = &slot;
}

SubHandle::~SubHandle() {
  Close();
  MemFree(h.resourceName);  // found by the layer's path conversion
  MemFree(name);
}

uint32_t SubHandle::Create() {
  if (name == nullptr) return VORN_ERR_INVALID_PATH;
  uint64_t made = 0;
  const uint32_t code =
      Table()->Create(&h, 0, kRights, 0, 2, &made, name, 0, 0, nullptr, nullptr);
  slot.handle.drav.key = code == 0 ? made : 0;
  return code;
}

uint32_t SubHandle::Open(uint32_t rights) {
  if (name == nullptr) return VORN_ERR_INVALID_PATH;
  std::vector<uint8_t> info(ZINFO_RESTORE_SIZE);
  ScanEntry probe{};
  probe.isDirectory = h.isDirectory;
  probe.info = info.data();
  probe.infoSize = static_cast<uint32_t>(info.size());
  return Table()->Open(&h, rights, FS_PRIMARY_DATA_STREAM, &probe, 0, 0);
}

uint32_t SubHandle::Close() {
  if (slot.handle.drav.key == 0) return 0;
  const uint32_t code = Table()->Close(&h, 0);
  slot.handle.drav.key = 0;
  return code;
}

}  // namespace drav_target

using namespace drav_target;

namespace {

std::string Join(const std::vector<std::string> &parts) {
  std::string path;
  for (const std::string &part : parts) path += "/" + part;
  return path;
}

// The mount point of the DRAV volume named `volume` (without its ":").
bool MountOfVolume(const std::string &volume, std::string *mount) {
  const std::string device = volume + ":";
  int32_t index = 0, id = 0;
  while (GetNextResourceId(&index, &id) == 0) {
    if (LockResourceList() != 0) return false;
    const ResourceEntry *entry = GetResourceById(static_cast<uint32_t>(id));
    const bool match = entry != nullptr && entry->kind == RESOURCE_KIND_DRAV &&
                       strcasecmp(entry->device, device.c_str()) == 0;
    if (match) *mount = entry->name;
    UnlockResourceList();
    if (match) {
      while (!mount->empty() && mount->back() == '/') mount->pop_back();
      return true;
    }
  }
  return false;
}

// True when `path` (no trailing "/") is the mount point of a DRAV volume:
// the data set is the volume's root, which alone takes volume restrictions.
bool IsDravVolumeRoot(const std::string &path) {
  DravVolumeFacts facts;
  return FindDravVolume(path, &facts) && facts.mount == path;
}

// True when the Linux path lies on a DRAV volume served by the DRAV table.
bool OnDravVolume(const std::string &path) {
  uint32_t version = 0;
  const FSTable *table = nullptr;
  return selectFileSystem(path.c_str(), NAME_SPACE_NFS, &version, &table) == 0 &&
         table == Table();
}

void MarkMade(DataSetRecord *dataSet, bool existed) {
  uint32_t tag = 0;
  memcpy(&tag, DSET_TAG_RESTORE, sizeof tag);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags |= DSET_F_TARGET_CREATED;
  dataSet->pathsDecodedTag = tag;
  if (existed) dataSet->nameFlags |= RESTORE_NAME_TARGET_EXISTS;
  PlainMutex_Unlock(&dataSet->lock);
}

// What the stream makes of the entry.
enum class Make { kFile, kDirectory, kHardLink, kSymbolicLink, kSpecial, kDevice, kSocket };

Make KindOf(const RestoreEntry &e) {
  if (e.isDirectory) return Make::kDirectory;
  const uint32_t type = e.haveNfs ? (e.mode & S_IFMT) : 0;
  if (e.linkKind == LinkKind::kSymbolic || e.linkKind == LinkKind::kSymbolicMulti ||
      type == S_IFLNK || (e.drav.attributes & ZATTR_SYMBOLIC_LINK) != 0)
    return Make::kSymbolicLink;
  if (e.linkKind == LinkKind::kHard && e.linkId != 0) return Make::kHardLink;
  switch (type) {
    case S_IFIFO: return Make::kSpecial;
    case S_IFCHR: case S_IFBLK: return Make::kDevice;
    case S_IFSOCK: return Make::kSocket;
    default: return Make::kFile;
  }
}

const LinkedFile *FindLink(const RestoreJobState *job, uint64_t linkId) {
  for (const LinkedFile &link : job->dravLinks)
    if (link.linkId == linkId) return &link;
  return nullptr;
}

constexpr uint32_t kMessageCannotDeleteTrustees = 102;  // "... cannot delete trustees ..."
constexpr uint32_t kMessageCannotScanTrustees = 107;    // "... cannot scan for trustees ..."

// The trustees an existing entry had, removed before the stream's are
// added. Failures are logged; the restore goes on.
uint32_t DeleteExistingTrustees(DataSetRecord *dataSet, const RestoreTarget &t) {
  ScanEntry list{};
  FileOrDirHandle &h = dataSet->fileHandle;
  uint32_t code = Table()->ScanTrustees(&h, &list);
  const auto fatal = [](uint32_t c) {
    return c == VORN_ERR_OUT_OF_MEMORY || c == UTIL_ERR_BUFFER_UNDERFLOW ||
           c == UTIL_ERR_OUT_OF_MEMORY;
  };
  const auto log = [&](uint32_t number) {
    const std::string name = t.path;
    LogToConnection(dataSet, static_cast<uint32_t>(name.size()), number, name.c_str());
  };
  uint32_t result = 0;
  if (code != 0) {
    if (fatal(code)) result = code;
    else log(kMessageCannotScanTrustees);
  } else if (list.trustees != nullptr) {
    code = Table()->DeleteTrustees(&h, &list);
    if (fatal(code)) result = code;
    else if (code != 0) log(kMessageCannotDeleteTrustees);
  }
  for (TrusteeNode *node = list.trustees; node != nullptr;) {
    TrusteeNode *next = node->next;
    MemFree(node);
    node = next;
  }
  return result;
}

// The bits that keep an entry from being removed are cleared on an entry
// the engine asked to replace (the stream's own are set again afterwards).
void AllowRemoval(FileOrDirHandle &h, uint8_t *info) {
  constexpr uint32_t kKeeping = ZATTR_READ_ONLY | ZATTR_HIDDEN | ZATTR_SYSTEM |
                                ZATTR_INHIBIT_RENAME | ZATTR_INHIBIT_DELETE;
  auto *z = reinterpret_cast<zInfo *>(info);
  if (Table()->GetInfo(&h, 1, ZINFO_RESTORE_SIZE, info) != 0 || (z->attributes & kKeeping) == 0)
    return;
  z->attributes &= ~kKeeping;
  Table()->ModifyInfo(&h, 1, ZINFO_RESTORE_SIZE, info);
}

// A hard link to the file this restore made for the same link id.
uint32_t MakeHardLink(DataSetRecord *dataSet, RestoreTarget &t, const LinkedFile &first) {
  FileOrDirHandle &h = dataSet->fileHandle;
  wchar_t *existing = WideCopy(first.path);
  if (existing == nullptr) return VORN_ERR_INVALID_PATH;
  RestoreLinkRecord record{};
  record.kind = 1;
  record.flags = RESTORE_LINK_HARD;
  record.existingPath = existing;
  record.newPath = h.path;
  record.nameSpace = kLongNameSpace;
  record.existingNameSpace = kLongNameSpace;
  const uint32_t code = Table()->Link(&h, &record, 0, 0, 0);
  MemFree(existing);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot link %s to %s: %x\n", t.path.c_str(),
                     first.path.c_str(), code);
    return VORN_ERR_CREATE_FILE;
  }
  t.linked = true;
  t.type = S_IFREG;
  return 0;
}

// A symbolic link whose target the stream names; a link whose target
// comes as its data is made by Create and written like a file.
uint32_t MakeSymbolicLink(DataSetRecord *dataSet, RestoreTarget &t, const std::string &target) {
  FileOrDirHandle &h = dataSet->fileHandle;
  wchar_t *wide = WideCopy(target);
  if (wide == nullptr) return VORN_ERR_INVALID_DATA;
  RestoreLinkRecord record{};
  record.kind = 2;
  record.flags = RESTORE_LINK_SYMBOLIC;
  record.target = wide;
  const uint32_t code = Table()->CreateSoftLink(
      &h, &record, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h.path)), 0, 0, 1);
  MemFree(wide);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot make the link %s: %x\n", t.path.c_str(), code);
    return VORN_ERR_CREATE_FILE;
  }
  t.type = S_IFLNK;
  return 0;
}

}  // namespace

uint32_t ResolveDravTarget(DataSetRecord *dataSet, RestoreState *state, const std::string &name,
                           bool full, bool *drav) {
  *drav = false;
  RestoreTarget &t = state->target;
  DataSetRecord *parent = dataSet->restoreParent;
  const RestoreState *parentState =
      parent != nullptr ? static_cast<const RestoreState *>(parent->restoreState) : nullptr;
  const bool parentOnDrav = parentState != nullptr && parentState->target.drav &&
                            parentState->target.materialized && !parentState->target.refused &&
                            parentState->target.type == S_IFDIR;
  std::string path;
  std::vector<std::string> parts;
  if (!full) {
    if (!parentOnDrav) return 0;  // a Linux parent: the Linux target
    *drav = true;
    if (!SplitName(name, &parts) || parts.empty()) return VORN_ERR_INVALID_PATH;
    path = parentState->target.path + Join(parts);
  } else {
    const size_t colon = name.find(':');
    const size_t slash = name.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
      // A volume name: only a DRAV volume of that name takes it.
      *drav = true;
      std::string mount;
      if (colon == 0 || !MountOfVolume(name.substr(0, colon), &mount)) {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "no DRAV volume for %s\n", name.c_str());
        return VORN_ERR_INVALID_PATH;
      }
      if (!SplitName(name.substr(colon + 1), &parts)) return VORN_ERR_INVALID_PATH;
      path = mount + Join(parts);
    } else {
      if (name.empty() || name[0] != '/') return 0;
      std::vector<std::string> linuxParts;
      if (!SplitName(name, &linuxParts)) {
        if (!OnDravVolume(name)) return 0;  // the Linux target refuses it in its own way
        *drav = true;
        return VORN_ERR_INVALID_PATH;
      }
      path = Join(linuxParts);
      if (path.empty() || !OnDravVolume(path)) return 0;
      *drav = true;
    }
  }

  JobRecord *job = dataSet->job;
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint64_t rootKey = 0;
  memcpy(&rootKey, job->fsTask, sizeof rootKey);
  if (rootKey == 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s is on a DRAV volume but the job has no DRAV task\n",
                     path.c_str());
    return VORN_ERR_INVALID_PATH;
  }
  FileOrDirHandle &h = dataSet->fileHandle;
  if (h.streams == nullptr) return VORN_ERR_INVALID_PARAMETER;
  wchar_t *wide = WideCopy(path);
  if (wide == nullptr) return VORN_ERR_INVALID_PATH;
  MemFree(h.path);
  h.path = wide;
  h.nameSpace = kLongNameSpace;
  h.isDirectory = state->entry.isDirectory ? 1 : 0;
  h.context.drav.baseKey = rootKey;
  h.task = job->fsTaskWord;
  // The slots were made for Linux descriptors (-1): DRAV keys start at 0.
  for (uint32_t i = 0; i < RESTORE_STREAM_SLOTS; ++i) h.streams[i].handle.drav.key = 0;
  h.streamCount = 1;
  h.eaCount = 0;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->fsTable = reinterpret_cast<const FSTableView *>(Table());
  dataSet->fsVersion = FS_TABLE_VERSION;
  PlainMutex_Unlock(&dataSet->lock);
  // The restriction decoder asks the data set's scan entry whether the
  // target is a volume root; nothing else on the restore path says so.
  dataSet->scanEntry.resourceRoot = state->entry.isDirectory && IsDravVolumeRoot(path) ? 1 : 0;
  t.path = path;
  t.name = parts.empty() ? std::string() : parts.back();
  t.drav = true;
  t.resolved = true;
  return 0;
}


uint32_t MaterializeDravTarget(DataSetRecord *dataSet, RestoreState *state) {
  RestoreTarget &t = state->target;
  const RestoreEntry &e = state->entry;
  FileOrDirHandle &h = dataSet->fileHandle;
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  const Make make = KindOf(e);
  if (make == Make::kSocket) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "Cannot restore sockets - %s\n", t.path.c_str());
    t.materialized = t.refused = true;
    return 0;
  }
  if (make == Make::kDevice && !job->privileged) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "device node %s not restored: not root\n",
                     t.path.c_str());
    t.materialized = t.refused = true;
    return VORN_ERR_ACCESS_DENIED;
  }
  const bool directory = make == Make::kDirectory;
  const uint32_t modeType = dataSet->restoreMode & kModeTypeMask;

  // An exact look-up of the entry: open it by its name.
  std::vector<uint8_t> info(ZINFO_RESTORE_SIZE);
  ScanEntry probe{};
  probe.isDirectory = directory ? 1 : 0;
  probe.info = info.data();
  probe.infoSize = static_cast<uint32_t>(info.size());
  if (Table()->Open(&h, kReadRights, FS_PRIMARY_DATA_STREAM, &probe, 0, 0) == 0) {
    t.existed = true;
    if (directory && h.isDirectory != 0) {
      // An existing directory is used as it is (its children go in it); its
      // old trustees go when the engine asks, before the stream's.
      t.type = S_IFDIR;
      t.materialized = true;
      MarkMade(dataSet, true);
      uint32_t code = 0;
      if ((dataSet->restoreMode & kModeDeleteTrustees) != 0 &&
          restore_rights::MayChangeVolumeRights(dataSet))
        code = DeleteExistingTrustees(dataSet, t);
      // Kept as it is in this mode: the data set serves only as a parent.
      if (code == 0 && modeType == kModeKeepDirectory) code = VORN_ERR_VALID_PARENT_HANDLE;
      return code;
    }
    if (MigrationAsked(e) && (modeType == kModeOverwrite || modeType == kModeIfNewer)) {
      const uint32_t code = dravMigration(dataSet, state, true);
      if (code != 0) {
        Table()->Close(&h, 0);
        t.materialized = t.refused = true;
        return code;
      }
    }
    bool replace = modeType == kModeOverwrite;
    if (modeType == kModeIfNewer) {
      const auto *z = reinterpret_cast<const zInfo *>(info.data());
      if (!directory && e.haveModifyTime &&
          Table()->GetInfo(&h, 1, ZINFO_RESTORE_SIZE, info.data()) == 0 &&
          static_cast<int64_t>(z->modifyTime) >= e.modifyTime) {
        Table()->Close(&h, 0);
        t.materialized = t.refused = true;
        return VORN_ERR_TARGET_IS_NEWER;
      }
      replace = true;
    }
    if (replace) AllowRemoval(h, info.data());
    Table()->Close(&h, 0);
    if (!replace) {
      t.materialized = t.refused = true;
      return VORN_ERR_DATA_SET_NAME_IN_USE;
    }
    // Removed, never opened for writing: the name may be a link, or one
    // name of a file that has others.
    if (Table()->DeleteFile(&h, 0) != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot replace %s\n", t.path.c_str());
      return directory ? VORN_ERR_CREATE_DIRECTORY_ENTRY : VORN_ERR_CREATE_FILE;
    }
    // A file of this restore that was at the name is gone: no link to it.
    auto &links = job->dravLinks;
    links.erase(std::remove_if(links.begin(), links.end(),
                               [&](const LinkedFile &l) { return l.path == t.path; }),
                links.end());
  }

  if (!directory && !t.existed) {
    uint32_t code = 0;
    // The header announced compressed data: only a volume that compresses.
    if (e.header.primaryCompressed && !CompressionEnabled(t.path)) {
      LogToConnection(dataSet, 0, kMessageCompressedData);
      code = VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME;
    }
    if (code == 0 && MigrationAsked(e)) code = dravMigration(dataSet, state, false);
    if (code != 0) {
      t.materialized = t.refused = true;
      return code;
    }
  }

  h.isDirectory = directory ? 1 : 0;
  const LinkedFile *first = make == Make::kHardLink ? FindLink(job, e.linkId) : nullptr;
  uint32_t code = 0;
  if (first != nullptr) {
    code = MakeHardLink(dataSet, t, *first);
  } else if (make == Make::kSymbolicLink && !e.linkPath.empty()) {
    code = MakeSymbolicLink(dataSet, t, e.linkPath);
  } else {
    uint64_t key = 0;
    uint64_t attributes = 0;
    if (directory) attributes = ZATTR_DIRECTORY;
    if (make == Make::kSymbolicLink) attributes = ZATTR_SYMBOLIC_LINK;
    // A file whose data the volume keeps compressed takes its stored form:
    // as its stream header says, or, when the entry is made before it (its
    // rights come first), as the data-set header announced.
    const RestoreStream &s = state->stream;
    const bool compressed =
        s.active ? s.compressed
                 : e.header.primaryCompressed && (dataSet->restoreMode & kModeNoFileData) == 0;
    const bool stored = compressed && attributes == 0 && !t.migration.stub;
    code = Table()->Create(&h, 0, stored ? kRights | kStoredRights : kRights, attributes, 1, &key,
                           h.path, 0, 1, nullptr, nullptr);
    if (code == 0) {
      t.dravStored = stored;
      h.streams[0].handle.drav.key = key;
      t.type = directory ? S_IFDIR : make == Make::kSymbolicLink ? S_IFLNK : S_IFREG;
    }
  }
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot create %s: %x\n", t.path.c_str(), code);
    return code;
  }
  t.created = true;
  t.materialized = true;
  // The first name of a linked file: later names of its link id link to it.
  if (make == Make::kHardLink && first == nullptr) {
    LinkedFile link;
    link.linkId = e.linkId;
    link.path = t.path;
    job->dravLinks.push_back(link);
  }
  MarkMade(dataSet, t.existed);
  // A stub keeps the file's logical size and none of its data.
  if (t.migration.stub && t.type == S_IFREG && !t.linked) return SetStubSize(dataSet, state);
  return 0;
}

}  // namespace restore
