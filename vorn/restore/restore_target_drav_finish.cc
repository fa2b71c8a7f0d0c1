// restore_target_drav_finish.cc: what a DRAV entry gets once its data is
// written: its primary name space and its names in the other name spaces,
// its inherited rights mask, and its information (times, attributes with
// the archive bits the engine asks for, identities, the Unix record, a
// directory's quota) in one write. A directory's information waits on the
// job's DRAV directory stack until the restore leaves the directory (a
// data set outside it ends) or the job ends, so that making its children
// changes neither its times nor attributes that would refuse them.
//
// The volume's rights and identities are root's to give: trustees,
// inherited rights, owner and other identities, and the directory quota
// are written only when root restores. Another user's restore writes the
// Unix record with its own user and group, without set-user-id and
// set-group-id bits the backed-up owner would have needed. A symbolic
// link gets only its times.

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "connection.h"
#include "convert_name_space.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "krvut_strings.h"
#include "pending_units.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "restore_target_drav_internal.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace restore {

using namespace drav_target;

namespace {

constexpr uint64_t kInfoAttributes = 0x1, kInfoCreationTime = 0x2, kInfoArchiveTime = 0x4,
                   kInfoModifyTime = 0x8, kInfoAccessTime = 0x10, kInfoMac = 0x1000,
                   kInfoUnix = 0x2000, kInfoDirQuota = 0x2000000;
constexpr uint32_t kArchiveBits = ZATTR_ARCHIVE | 0x40000000u;
constexpr uint32_t kTransactional = 0x1000u;
// Bits the volume derives from the entry itself, never written.
constexpr uint32_t kDerivedBits = ZATTR_DIRECTORY | ZATTR_SYMBOLIC_LINK | ZATTR_HARD_LINKS |
                                  ZATTR_REMOTE_DATA | ZATTR_COMPRESSED | ZATTR_FIFO | 0x8000u;
constexpr uint32_t kDirectoryRights = 0x13u;

struct IdentityField {
  uint32_t fid;
  uint64_t mask;
  uint32_t sidKind;
  size_t guidOffset, sidOffset;
  uint32_t notAdMessage;  // "... ID is not restored for %1$s because the volume is not AD-enabled."
};
constexpr IdentityField kIdentityFields[] = {
    {OWNER_NAME, 0x40, 0x1, offsetof(zInfo, owner), offsetof(zInfo, ownerSid), 343},
    {ARCHIVER_NAME, 0x80, 0x8, offsetof(zInfo, archiver), offsetof(zInfo, archiverSid), 341},
    {MODIFIER_NAME, 0x100, 0x2, offsetof(zInfo, modifier), offsetof(zInfo, modifierSid), 342},
    {SIDF_META_DATA_MODIFIER_NAME, 0x200, 0x4, offsetof(zInfo, metadataModifier),
     offsetof(zInfo, metadataModifierSid), 344},
};

// The identities the stream names, as this volume's ids.
uint64_t PutIdentities(DataSetRecord *dataSet, const RestoreTarget &t, const DravEntry &d,
                       uint8_t *info) {
  uint64_t mask = 0;
  auto *z = reinterpret_cast<zInfo *>(info);
  int adVolume = -1;  // asked once, when an AD identity comes
  for (const DravIdentityName &name : d.identities) {
    for (const IdentityField &field : kIdentityFields) {
      if (field.fid != name.fid) continue;
      if (name.adFlag != 0) {
        if (adVolume < 0) adVolume = FS_IsVolADEnabled(DravVolumeOf(t.path).c_str()) != 0 ? 1 : 0;
        if (adVolume == 0) {
          LogToConnection(dataSet, static_cast<uint32_t>(t.path.size()), field.notAdMessage,
                     t.path.c_str());
          continue;
        }
      }
      uint8_t objectId[16] = {}, adRecord[ZINFO_SID_SIZE] = {};
      uint32_t found = 0;
      const uint32_t code = GetTrusteeObjectIDFromFid(
          dataSet, reinterpret_cast<const uint16_t *>(name.name.data()),
          static_cast<uint32_t>(name.name.size()), &found, objectId, adRecord, name.adFlag);
      if (code != 0 || found == 0) {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "identity %x of %s not found here: %x\n", name.fid,
                         t.path.c_str(), code);
        continue;
      }
      if (name.adFlag != 0) {
        memcpy(info + field.sidOffset, adRecord, sizeof adRecord);
        z->identityKinds |= field.sidKind;
      } else {
        memcpy(info + field.guidOffset, objectId, sizeof objectId);
        z->identityKinds &= ~field.sidKind;
      }
      mask |= field.mask;
    }
  }
  return mask;
}

// The entry's information as it is written back, and its parts.
void PrepareInfo(DataSetRecord *dataSet, RestoreState *state) {
  const RestoreTarget &t = state->target;
  RestoreEntry &e = state->entry;
  DravEntry &d = e.drav;
  JobRecord *job = dataSet->job;
  d.info.assign(ZINFO_RESTORE_SIZE, 0);
  auto *z = reinterpret_cast<zInfo *>(d.info.data());
  z->version = ZINFO_VERSION_VFS;
  z->size = ZINFO_RESTORE_SIZE;
  uint64_t mask = 0;
  if (e.haveModifyTime && e.modifyTime >= 0) {
    z->modifyTime = static_cast<uint64_t>(e.modifyTime);
    mask |= kInfoModifyTime;
  }
  if (e.haveAccessTime && e.accessTime >= 0) {
    z->accessTime = static_cast<uint64_t>(e.accessTime);
    mask |= kInfoAccessTime;
  }
  if (t.type == S_IFLNK) {  // a link: its times, nothing that would reach its target
    d.infoMask = mask;
    return;
  }
  if (d.haveCreationTime && d.creationTime >= 0) {
    z->creationTime = static_cast<uint64_t>(d.creationTime);
    mask |= kInfoCreationTime;
  }
  if (d.haveArchiveTime && d.archiveTime >= 0) {
    z->archiveTime = static_cast<uint64_t>(d.archiveTime);
    mask |= kInfoArchiveTime;
  }
  if (d.haveAttributes) {
    uint32_t attributes = d.attributes & ~kDerivedBits;
    if (t.type != S_IFDIR) {
      // The restored file is new data: its archive bits as the engine asks.
      if ((dataSet->restoreMode & kModeClearArchive) != 0)
        attributes &= ~kArchiveBits;
      else if ((dataSet->restoreMode & kModeKeepArchive) == 0)
        attributes |= kArchiveBits;
      if (d.transactional) attributes |= kTransactional;
      // A file whose data was held remotely stays so unless its data was
      // restored here.
      if (d.remoteDataAccess) {
        const DataSetHeaderFacts &header = e.header;
        const bool local = ((dataSet->restoreMode & kModeRestoreMigratedData) != 0 &&
                            !header.stubOnly) ||
                           t.migration.restoreData;
        if (!local) attributes |= ZATTR_REMOTE_DATA;
      }
    }
    z->attributes = attributes;
    mask |= kInfoAttributes;
  }
  const bool root = restore_rights::MayChangeVolumeRights(dataSet);
  if (!d.identities.empty()) {
    if (root)
      mask |= PutIdentities(dataSet, t, d, d.info.data());
    else
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "identities of %s are restored only by root\n",
                       t.path.c_str());
  }
  if (d.haveMac) {
    // The directory rights mask is a right on the volume: root's to give.
    if (root || d.directoryRightsMask == 0) {
      memcpy(z->finderInfo, d.finderInfo, sizeof z->finderInfo);
      memcpy(z->proDOSInfo, d.proDosInfo, sizeof z->proDOSInfo);
      z->directoryRightsMask = d.directoryRightsMask;
      mask |= kInfoMac;
    } else {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "the MAC rights of %s are restored only by root\n",
                       t.path.c_str());
    }
  }
  if (e.haveNfs && job != nullptr) {
    const uint32_t uid = root ? e.uid : job->userId;
    const uint32_t gid = root ? e.gid : static_cast<uint32_t>(RestoreGroup(job));
    uint32_t mode = e.mode;
    if (uid != e.uid) mode &= ~static_cast<uint32_t>(S_ISUID);
    if (gid != e.gid) mode &= ~static_cast<uint32_t>(S_ISGID);
    z->unixMode = mode;
    z->unixRdev = e.rdev;
    z->unixUid = uid;
    z->unixGid = gid;
    z->firstCreator = 0xFF;  // the record is whole: the device number stays as given
    mask |= kInfoUnix;
  }
  if (t.type == S_IFDIR && d.haveQuota) {
    if (root) {
      z->dirSpaceRestriction = d.quota;
      mask |= kInfoDirQuota;
    } else {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "the quota of %s is restored only by root\n",
                       t.path.c_str());
    }
  }
  d.infoMask = mask;
}

uint32_t WriteInfo(FileOrDirHandle &h, const DravEntry &d, const std::string &path) {
  if (d.infoMask == 0) return 0;
  std::vector<uint8_t> info = d.info;  // the layer changes the record it writes
  const uint32_t code =
      Table()->ModifyInfo(&h, d.infoMask, static_cast<int32_t>(info.size()), info.data());
  if (code != 0)
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set the information of %s: %x\n", path.c_str(),
                     code);
  return code;
}

// The last component of a stream path in any of the volume's separators.
std::string LastComponent(const std::string &path) {
  size_t end = path.size();
  while (end > 0 && strchr("/\\:", path[end - 1]) != nullptr) --end;
  size_t start = end;
  while (start > 0 && strchr("/\\:", path[start - 1]) == nullptr) --start;
  return path.substr(start, end - start);
}

// The stream's paths by byte name space: UTF-8 forms where the stream has
// them (they carry every character), else the byte forms.
std::vector<std::pair<uint32_t, std::string>> PathsByNameSpace(const RestoreEntry &e) {
  std::vector<std::pair<uint32_t, std::string>> paths;
  for (const auto &[nameSpace, path] : e.utf8Paths)
    paths.emplace_back(nameSpace >= 256 ? nameSpace - 256 : nameSpace, path);
  if (paths.empty())
    for (const auto &[nameSpace, path] : e.bytePaths) paths.emplace_back(nameSpace, path);
  return paths;
}

bool KnownNameSpace(uint32_t nameSpace) {
  return nameSpace == 0 || nameSpace == 1 || nameSpace == 2 || nameSpace == 4;
}

// False only when the volume's name-space check says it lacks the name
// space (asked with the data set's name, or its parent's for a relative
// one, in the name's family).
bool NameSpaceOnVolume(const DataSetRecord *dataSet, uint32_t nameSpace) {
  const RestoreHelperCalls *helpers = PendingRestoreHelpers();
  if (helpers == nullptr || helpers->isNameSpaceSupported == nullptr) return true;
  const void *path = dataSet->restoreName;
  uint32_t family = dataSet->restoreNameSpace;
  if (dataSet->nameFullyQualified == 0 && dataSet->restoreParent != nullptr) {
    path = dataSet->restoreParent->restoreName;
    family = dataSet->restoreParent->restoreNameSpace;
  }
  if (path == nullptr) return true;
  const uint32_t asked =
      QZKRIsNameSpaceUnicode(static_cast<int32_t>(family))
          ? static_cast<uint32_t>(NameSpaceByteToUnicode(static_cast<NameSpaceType>(nameSpace)))
          : nameSpace;
  return helpers->isNameSpaceSupported(path, asked) != VORN_ERR_INVALID_NAME_SPACE;
}

// The entry's primary name space as backed up (the first path's), and its
// names in the other name spaces the stream carries (never DOS: the volume
// makes that one) when the entry keeps its backed-up name.
uint32_t RestoreNameSpaces(DataSetRecord *dataSet, RestoreState *state) {
  const RestoreTarget &t = state->target;
  FileOrDirHandle &h = dataSet->fileHandle;
  const auto paths = PathsByNameSpace(state->entry);
  if (paths.empty() || h.streams[0].handle.drav.key == 0) return 0;
  const uint32_t primary = paths.front().first;
  if (!KnownNameSpace(primary) || !NameSpaceOnVolume(dataSet, primary)) return 0;
  const uint32_t restoreNameSpace = NameSpaceUnicodeToByte(
      static_cast<NameSpaceType>(dataSet->restoreNameSpace));
  if (primary != restoreNameSpace || t.existed) {
    const uint32_t code = Table()->ModifyPrimaryNameSpace(&h, primary);
    if (code != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set the primary name space of %s: %x\n",
                       t.path.c_str(), code);
      return VORN_ERR_INVALID_PATH;
    }
  }
  // A renamed entry keeps only its new name.
  if (strcasecmp(LastComponent(paths.front().second).c_str(), t.name.c_str()) != 0) return 0;
  for (const auto &[nameSpace, path] : paths) {
    if (nameSpace == primary || nameSpace == 0 || !KnownNameSpace(nameSpace) ||
        !NameSpaceOnVolume(dataSet, nameSpace))
      continue;
    const std::string name = LastComponent(path);
    if (name.empty() || !SingleName(name)) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "name space %u name of %s refused\n", nameSpace,
                       t.path.c_str());
      continue;
    }
    wchar_t *wide = WideCopy(name);
    if (wide == nullptr) return VORN_ERR_INVALID_PATH;
    const uint32_t code = Table()->SetNameSpaceName(&h, static_cast<uint8_t>(nameSpace), wide);
    MemFree(wide);
    if (code == VORN_ERR_OUT_OF_MEMORY || code == VORN_ERR_INTERNAL ||
        code == VORN_ERR_INVALID_PATH)
      return code;
    if (code != 0)
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "name space %u name of %s not set: %x\n", nameSpace,
                       t.path.c_str(), code);
  }
  return 0;
}

uint32_t SetInheritedRights(DataSetRecord *dataSet, const RestoreState *state) {
  const RestoreEntry &e = state->entry;
  const RestoreTarget &t = state->target;
  if (!e.haveInheritedRights || dataSet->fileHandle.streams[0].handle.drav.key == 0) return 0;
  // Rights on the volume are root's to give, as trustees are.
  if (!restore_rights::MayChangeVolumeRights(dataSet)) {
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
  return 0;
}

// Opens the entry of a path from the job's root key and writes its
// information.
void WriteInfoByPath(JobRecord *job, const std::string &path, bool directory,
                     const DravEntry &d) {
  if (d.infoMask == 0) return;
  SubHandle sub(RootKeyOf(job), job->fsTaskWord, path, directory);
  const uint32_t code = sub.Open(directory ? kDirectoryRights : kReadRights);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot reopen %s: %x\n", path.c_str(), code);
    return;
  }
  WriteInfo(sub.h, d, path);
}

}  // namespace

void PopDravDirectories(RestoreJobState *state, JobRecord *job, const char *path) {
  while (!state->dravDirs.empty()) {
    DirModeEntry &top = state->dravDirs.back();
    if (path != nullptr) {
      const size_t n = top.path.size();
      if (strncmp(path, top.path.c_str(), n) == 0 && path[n] == '/') return;
    }
    WriteInfoByPath(job, top.path, true, top.entry.drav);
    state->dravDirs.pop_back();
  }
}

uint32_t FinishDravEntry(DataSetRecord *dataSet, RestoreState *state) {
  RestoreTarget &t = state->target;
  FileOrDirHandle &h = dataSet->fileHandle;
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  // Any entry outside a held directory means the restore has left it.
  if (t.resolved) PopDravDirectories(job, dataSet->job, t.path.c_str());
  // A second name of a file has its information already.
  if (!t.materialized || t.refused || t.linked) return 0;
  const uint32_t modeType = dataSet->restoreMode & kModeTypeMask;
  if (!t.created && modeType != kModeOverwrite && modeType != kModeIfNewer) return 0;
  uint32_t code = t.created ? RestoreNameSpaces(dataSet, state) : 0;
  if (code == 0) code = SetInheritedRights(dataSet, state);
  if (code != 0) return code;
  PrepareInfo(dataSet, state);
  if (t.type == S_IFLNK) {
    // The link is whole once its key is released; its times then.
    Table()->Close(&h, 0);
    WriteInfoByPath(dataSet->job, t.path, false, state->entry.drav);
    return 0;
  }
  if (t.type == S_IFDIR) {
    if (job->dravDirs.size() >= kDirModeEntries) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "directory stack full at %s\n", t.path.c_str());
      WriteInfo(h, state->entry.drav, t.path);
      return 0;
    }
    DirModeEntry held;
    held.path = t.path;
    held.entry = state->entry;
    job->dravDirs.push_back(std::move(held));
    return 0;
  }
  WriteInfo(h, state->entry.drav, t.path);
  return 0;
}

}  // namespace restore
