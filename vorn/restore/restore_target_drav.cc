// restore_target_drav.cc: restore data sets whose entry lies on a DRAV
// volume. The entry is looked up, made and written through the data set's
// table (the DRAV instance), keyed by the job's root key and task, never by
// Linux calls on the volume's backing directory.
//
// Names keep the Linux target's safe forms: ".", "..", empty components
// (dropped), NUL and the DRAV separators "\" and ":" inside a component
// never pass, so no name from the stream or the engine leaves the volume.
// A volume name ("VOL:/a/b") names the DRAV volume of that name; a path
// below a DRAV volume's mount point names an entry of that volume.

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "fs_table.h"
#include "krvut_strings.h"
#include "krvut_time.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "restore_internal.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace restore {
namespace {

constexpr uint32_t kModeTypeMask = 0xFu;
constexpr uint32_t kModeOverwrite = 0x1u;
constexpr uint32_t kModeIfNewer = 0x4u;
constexpr uint32_t kModeNoFileData = 0x100u;
constexpr uint32_t kLongNameSpace = 4;    // the DRAV long name space
constexpr uint32_t kStreamNameSpace = 6;  // a further data stream of an entry
constexpr uint32_t kEaNameSpace = 7;      // an extended attribute of an entry
constexpr uint32_t kRights = 0x13u;       // read, write, create
constexpr uint32_t kReadRights = 0x1u;
constexpr uint32_t kLastDataStream = 9;   // streams 1..9 are named data streams
// ModifyInfo mask bits: modify and access times.
constexpr uint64_t kInfoModifyTime = 0x8u, kInfoAccessTime = 0x10u;

const FSTable *Table() { return &DRAVFSTable; }

// The components of a name; false when one cannot stay on the volume.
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

// True when the Linux path lies on a DRAV volume served by the DRAV table.
bool OnDravVolume(const std::string &path) {
  uint32_t version = 0;
  const FSTable *table = nullptr;
  return selectFileSystem(path.c_str(), NAME_SPACE_NFS, &version, &table) == 0 &&
         table == Table();
}

// Wide copy from the sized allocator (the data set frees it), or null.
wchar_t *WideCopy(const std::string &text) {
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  if (KRV_UTF8ToUnicode(text.c_str(), &wide, &length) != 0) {
    MemFree(wide);
    return nullptr;
  }
  return wide;
}

void SetPrimaryKey(FileOrDirHandle &h, uint64_t key) { h.streams[0].handle.drav.key = key; }

void MarkMade(DataSetRecord *dataSet, bool existed) {
  uint32_t tag = 0;
  memcpy(&tag, DSET_TAG_RESTORE, sizeof tag);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags |= DSET_F_TARGET_CREATED;
  dataSet->pathsDecodedTag = tag;
  if (existed) dataSet->nameFlags |= RESTORE_NAME_TARGET_EXISTS;
  PlainMutex_Unlock(&dataSet->lock);
}

// A handle for one further data stream or attribute of the entry: its own
// one-slot stream array, starting from the entry's key.
struct SubHandle {
  FileOrDirHandle h{};
  StreamEntry slot{};
  wchar_t *name = nullptr;
  SubHandle(const FileOrDirHandle &entry, uint32_t nameSpace, const std::string &subName) {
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
  ~SubHandle() { MemFree(name); }
  SubHandle(const SubHandle &) = delete;
  SubHandle &operator=(const SubHandle &) = delete;
  // Makes the stream (replacing one of the name); its key then in the slot.
  uint32_t Create() {
    if (name == nullptr) return VORN_ERR_INVALID_PATH;
    uint64_t key = 0;
    const uint32_t code =
        Table()->Create(&h, 0, kRights, 0, 2, &key, name, 0, 0, nullptr, nullptr);
    slot.handle.drav.key = code == 0 ? key : 0;
    return code;
  }
  uint32_t Write(uint64_t offset, const uint8_t *bytes, uint32_t count) {
    while (count != 0) {
      uint32_t written = 0;
      const uint32_t code = Table()->Write(&h, offset, count, bytes, &written, 0);
      if (code != 0) return code;
      if (written == 0 || written > count) return VORN_ERR_WRITE_FILE;
      bytes += written, count -= written, offset += written;
    }
    return 0;
  }
  uint32_t Close() {
    if (slot.handle.drav.key == 0) return 0;
    const uint32_t code = Table()->Close(&h, 0);
    slot.handle.drav.key = 0;
    return code;
  }
};

uint32_t WriteEntry(FileOrDirHandle &h, uint64_t offset, const uint8_t *bytes, uint32_t count) {
  while (count != 0) {
    uint32_t written = 0;
    const uint32_t code = Table()->Write(&h, offset, count, bytes, &written, 0);
    if (code != 0) return code;
    if (written == 0 || written > count) return VORN_ERR_WRITE_FILE;
    bytes += written, count -= written, offset += written;
  }
  return 0;
}

bool FileData(const DataSetRecord *dataSet, const RestoreTarget &t) {
  return t.type == S_IFREG && t.created && !t.refused &&
         (dataSet->restoreMode & kModeNoFileData) == 0;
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
  if (e.linkKind != LinkKind::kNone ||
      (e.haveNfs && (e.mode & S_IFMT) != 0 && (e.mode & S_IFMT) != S_IFDIR &&
       (e.mode & S_IFMT) != S_IFREG)) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "links and special files are not restored on DRAV: %s\n",
                     t.path.c_str());
    t.materialized = t.refused = true;
    return VORN_ERR_NOT_SUPPORTED;
  }
  const mode_t type = e.isDirectory ? S_IFDIR : S_IFREG;
  const uint32_t modeType = dataSet->restoreMode & kModeTypeMask;

  // An exact look-up of the entry: open it by its name.
  std::vector<uint8_t> info(ZINFO_RESTORE_SIZE);
  ScanEntry probe{};
  probe.isDirectory = e.isDirectory ? 1 : 0;
  probe.info = info.data();
  probe.infoSize = static_cast<uint32_t>(info.size());
  if (Table()->Open(&h, kReadRights, FS_PRIMARY_DATA_STREAM, &probe, 0, 0) == 0) {
    t.existed = true;
    if (type == S_IFDIR && h.isDirectory != 0) {
      // An existing directory is used as it is (its children go in it).
      t.type = S_IFDIR;
      t.materialized = true;
      MarkMade(dataSet, true);
      return 0;
    }
    bool replace = modeType == kModeOverwrite;
    if (modeType == kModeIfNewer) {
      const auto *z = reinterpret_cast<const zInfo *>(info.data());
      if (e.haveModifyTime && Table()->GetInfo(&h, 1, ZINFO_RESTORE_SIZE, info.data()) == 0 &&
          static_cast<int64_t>(z->modifyTime) >= e.modifyTime) {
        Table()->Close(&h, 0);
        t.materialized = t.refused = true;
        return VORN_ERR_TARGET_IS_NEWER;
      }
      replace = true;
    }
    Table()->Close(&h, 0);
    if (!replace) {
      t.materialized = t.refused = true;
      return VORN_ERR_DATA_SET_NAME_IN_USE;
    }
    if (type == S_IFDIR || h.isDirectory != 0) {
      // A directory for a file or a file for a directory: removed first.
      if (Table()->DeleteFile(&h, 0) != 0) {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot replace %s\n", t.path.c_str());
        return type == S_IFDIR ? VORN_ERR_CREATE_DIRECTORY_ENTRY : VORN_ERR_CREATE_FILE;
      }
    }
  }
  h.isDirectory = type == S_IFDIR ? 1 : 0;
  uint64_t key = 0;
  const uint64_t attributes = type == S_IFDIR ? ZATTR_DIRECTORY : 0;
  const uint32_t code =
      Table()->Create(&h, 0, kRights, attributes, 1, &key, h.path, 0, 1, nullptr, nullptr);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot create %s: %x\n", t.path.c_str(), code);
    return code;
  }
  SetPrimaryKey(h, key);
  t.type = type;
  t.created = true;
  t.materialized = true;
  MarkMade(dataSet, t.existed);
  return 0;
}

uint32_t WriteDravStreamBytes(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes,
                              uint32_t count) {
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  JobRecord *job = dataSet->job;
  switch (s.kind) {
    case StreamKind::kPrimary:
      if (job != nullptr && job->restoreCheckCRC != 0) s.crc = QZKRGenerateCRC(count, s.crc, bytes);
      return FileData(dataSet, t) ? WriteEntry(dataSet->fileHandle, s.done, bytes, count) : 0;
    case StreamKind::kSparse:
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "sparse data is not restored on DRAV: %s\n",
                       t.path.c_str());
      return VORN_ERR_NOT_SUPPORTED;
    case StreamKind::kAttribute:
      if (!s.attributeRefused) s.value.insert(s.value.end(), bytes, bytes + count);
      return 0;
    case StreamKind::kSkipped:
      // A further data stream is kept whole and written at its end, like
      // an attribute (these are small: resource forks, notes).
      if (s.number == 0 || s.number > kLastDataStream || s.streamName.empty() ||
          s.size > kMaxAttributeValue)
        return 0;
      s.value.insert(s.value.end(), bytes, bytes + count);
      return 0;
  }
  return 0;
}

uint32_t EndDravStream(DataSetRecord *dataSet, RestoreState *state) {
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  FileOrDirHandle &h = dataSet->fileHandle;
  if (!t.materialized || t.refused || !t.created) return 0;
  if (s.kind == StreamKind::kPrimary) {
    if (!FileData(dataSet, t) || Table()->SetFileSize == nullptr) return 0;
    return Table()->SetFileSize(&h, s.size, 0);
  }
  uint32_t nameSpace = 0;
  std::string subName;
  if (s.kind == StreamKind::kAttribute && !s.attributeRefused) {
    RestoreJobState *job = JobStateOf(dataSet->job);
    if (job == nullptr || !AttributeAllowed(job, s.attributeName)) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "extended attribute %s of %s not restored\n",
                       s.attributeName.c_str(), t.path.c_str());
      return 0;
    }
    nameSpace = kEaNameSpace;
    subName = s.attributeName;
  } else if (s.kind == StreamKind::kSkipped && s.number != 0 && s.number <= kLastDataStream &&
             !s.streamName.empty()) {
    if (s.size > kMaxAttributeValue) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "data stream %s of %s too large, not restored\n",
                       s.streamName.c_str(), t.path.c_str());
      return VORN_ERR_NOT_SUPPORTED;
    }
    nameSpace = kStreamNameSpace;
    subName = s.streamName;
  } else {
    return 0;
  }
  std::vector<std::string> check;
  if (!SplitName(subName, &check) || check.size() != 1 || subName.find('/') != std::string::npos)
    return VORN_ERR_INVALID_PATH;
  SubHandle sub(h, nameSpace, subName);
  uint32_t code = sub.Create();
  if (code == 0) code = sub.Write(0, s.value.data(), static_cast<uint32_t>(s.value.size()));
  const uint32_t closed = sub.Close();
  if (code == 0) code = closed;
  if (code != 0)
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot write %s of %s: %x\n", subName.c_str(),
                     t.path.c_str(), code);
  return code;
}

uint32_t FinishDravEntry(DataSetRecord *dataSet, RestoreState *state) {
  RestoreTarget &t = state->target;
  const RestoreEntry &e = state->entry;
  if (!t.materialized || t.refused) return 0;
  const uint32_t modeType = dataSet->restoreMode & kModeTypeMask;
  if (!t.created && modeType != kModeOverwrite && modeType != kModeIfNewer) return 0;
  uint64_t mask = 0;
  std::vector<uint8_t> info(ZINFO_RESTORE_SIZE);
  auto *z = reinterpret_cast<zInfo *>(info.data());
  if (e.haveModifyTime && e.modifyTime >= 0) {
    z->modifyTime = static_cast<uint64_t>(e.modifyTime);
    mask |= kInfoModifyTime;
  }
  if (e.haveAccessTime && e.accessTime >= 0) {
    z->accessTime = static_cast<uint64_t>(e.accessTime);
    mask |= kInfoAccessTime;
  }
  if (mask != 0) {
    const uint32_t code = Table()->ModifyInfo(&dataSet->fileHandle, mask, ZINFO_RESTORE_SIZE, z);
    if (code != 0)
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set the times of %s: %x\n", t.path.c_str(),
                       code);
  }
  if (e.haveInheritedRights) {
    // Rights on the volume are root's to give, as trustees are.
    const Connection *connection = dataSet->job != nullptr ? dataSet->job->connection : nullptr;
    if (connection == nullptr || connection->userId != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "inherited rights of %s are restored only by root\n",
                       t.path.c_str());
      return 0;
    }
    std::vector<uint8_t> rights(ZINFO_RESTORE_BUFFER);
    memcpy(rights.data() + ZINFO_IRM_OFFSET, &e.inheritedRights, sizeof e.inheritedRights);
    const uint32_t code = Table()->SetInheritedRights(&dataSet->fileHandle, rights.data());
    if (code != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set the inherited rights of %s: %x\n",
                       t.path.c_str(), code);
      return VORN_ERR_ACCESS_DENIED;
    }
  }
  return 0;
}

}  // namespace restore
