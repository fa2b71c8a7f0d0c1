// sidf_nfs_characteristics.cc: the NFS_CHARACTERISTICS section of a data
// set backed up in the NFS name space: the Unix metadata patched into the
// template, then the owner and group names, the POSIX ACLs, the ext2 flags
// and the data set's link information, and the list of its hard-link paths.
// ACLs and flags are read through the entry's open descriptor when it has
// one, else by path (a symbolic link carries neither).
//
// The template is counted in the buffer's used length as soon as it is
// copied; everything after it only once the section is closed. On a
// failure the caller sets the used length back and writes the section
// again, so nothing read here (names, ACLs) outlives one call.

#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent_globals.h"
#include "auth.h"
#include "convert_text.h"
#include "debug_log.h"
#include "fs_table.h"
#include "owner_name_cache.h"
#include "sidf_appender.h"
#include "sidf_characteristics.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr uint32_t kMessageNfsLabel = 124;  // "NFS"

using AclGetFile = acl_t (*)(const char *, acl_type_t);
using AclGetFd = acl_t (*)(int);
using AclGetEntry = int (*)(acl_t, int, acl_entry_t *);
using AclGetTagType = int (*)(acl_entry_t, acl_tag_t *);
using AclGetPermset = int (*)(acl_entry_t, acl_permset_t *);
using AclGetQualifier = void *(*)(acl_entry_t);
using AclFree = int (*)(void *);

template <typename T>
T Sym(ACLSymbol symbol) {
  return reinterpret_cast<T>(ACLApi.symbols[symbol]);
}

bool AclBound() {
  return ACLApi.available != 0 && ACLApi.symbols[ACL_GET_FILE] != nullptr &&
         ACLApi.symbols[ACL_GET_ENTRY] != nullptr && ACLApi.symbols[ACL_GET_TAG_TYPE] != nullptr &&
         ACLApi.symbols[ACL_GET_PERMSET] != nullptr &&
         ACLApi.symbols[ACL_GET_QUALIFIER] != nullptr && ACLApi.symbols[ACL_FREE] != nullptr;
}

uint32_t GetU32(const uint8_t *record, uint32_t at) {
  uint32_t value = 0;
  for (uint32_t i = 4; i-- > 0;) value = (value << 8) | record[at + i];
  return value;
}

// The owner and group names of a section, through the job's cache (made at
// the job's first section; without memory for it the names are looked up
// uncached, with the same answers).
struct NameLookups {
  OwnerNameCache *cache = nullptr;
  explicit NameLookups(JobRecord *job) {
    if (job == nullptr) return;
    cache = __atomic_load_n(&job->ownerNames, __ATOMIC_ACQUIRE);
    if (cache != nullptr) return;
    OwnerNameCache *fresh = OwnerNameCache_Create();
    if (fresh == nullptr) return;
    OwnerNameCache *expected = nullptr;
    if (__atomic_compare_exchange_n(&job->ownerNames, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      cache = fresh;
    } else {
      OwnerNameCache_Destroy(fresh);  // another reader of the job made it first
      cache = expected;
    }
  }
  bool User(uint32_t uid, std::string *name) { return OwnerNameCache_User(cache, uid, name) == 0; }
  bool Group(uint32_t gid, std::string *name) {
    return OwnerNameCache_Group(cache, gid, name) == 0;
  }
};

// A name with its terminating zero, or the field with no data.
SidfFieldEntry NameField(uint32_t fid, bool found, const std::string &name) {
  if (!found) return SidfEmpty(fid);
  return SidfString(fid, name.c_str(), static_cast<uint32_t>(name.size() + 1));
}

struct AclHolder {
  void *object;
  ~AclHolder() {
    if (object != nullptr) Sym<AclFree>(ACL_FREE)(object);
  }
};

// Where the entry's metadata is read: its open descriptor, or its path
// when it has none (a special file, an entry not opened).
struct Entry {
  const char *path;
  int fd;
};

// The access ACL of an open entry is read on its descriptor; a default ACL
// has no descriptor form and is read by path.
acl_t GetAcl(const Entry &entry, acl_type_t type) {
  if (entry.fd >= 0 && type == ACL_TYPE_ACCESS && ACLApi.symbols[ACL_GET_FD] != nullptr)
    return Sym<AclGetFd>(ACL_GET_FD)(entry.fd);
  return Sym<AclGetFile>(ACL_GET_FILE)(entry.path, type);
}

// On the descriptor the flags are one ioctl: the open checked that it is a
// regular file or a directory, the only kinds the library reads them of.
int GetExt2Flags(const Entry &entry, unsigned long *flags) {
  if (entry.fd < 0) return Ext2Api.fgetflags(entry.path, flags);
  int value = 0;  // the kernel writes an int, as the library reads it
  if (ioctl(entry.fd, FS_IOC_GETFLAGS, &value) != 0) return -1;
  *flags = static_cast<unsigned long>(value);
  return 0;
}

// One ACL of the entry between its begin and end fields; nothing when the
// library gives none. Entries that cannot be read, and named entries whose
// user or group has no name here, are left out: the restore resolves
// entries by name, and one without a name cannot be put back.
uint32_t AppendAcl(SidfAppender &out, const Entry &from, acl_type_t type, uint32_t beginFid,
                   uint32_t endFid, NameLookups &names) {
  AclHolder acl{GetAcl(from, type)};
  if (acl.object == nullptr) return 0;
  const uint8_t zero = 0;
  uint32_t result = out.Put(SidfBytes(beginFid, &zero, 1));
  acl_entry_t entry;
  for (int more = Sym<AclGetEntry>(ACL_GET_ENTRY)(static_cast<acl_t>(acl.object), ACL_FIRST_ENTRY,
                                                  &entry);
       result == 0 && more == 1;
       more = Sym<AclGetEntry>(ACL_GET_ENTRY)(static_cast<acl_t>(acl.object), ACL_NEXT_ENTRY,
                                              &entry)) {
    acl_tag_t tag;
    acl_permset_t permset = nullptr;
    if (Sym<AclGetTagType>(ACL_GET_TAG_TYPE)(entry, &tag) != 0 ||
        Sym<AclGetPermset>(ACL_GET_PERMSET)(entry, &permset) != 0)
      continue;
    // The permission bits are the first word of the library's permission set.
    uint32_t permissions = 0;
    if (permset != nullptr) memcpy(&permissions, permset, sizeof permissions);
    std::string name;
    bool named = false;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      AclHolder qualifier{Sym<AclGetQualifier>(ACL_GET_QUALIFIER)(entry)};
      if (qualifier.object == nullptr) continue;
      uint32_t id;
      memcpy(&id, qualifier.object, sizeof id);
      named = tag == ACL_USER ? names.User(id, &name) : names.Group(id, &name);
      if (!named) {
        VORN_DEBUG_PRINT(DBG_UNIX_ACL, 3, "ACL entry of id %u has no name : tag : %d\n", id,
                         static_cast<int>(tag));
        continue;
      }
    }
    const uint32_t tagValue = static_cast<uint32_t>(tag);
    SidfFieldEntry fields[] = {SidfBytes(ACL_ENTRY_TAG, &tagValue, 4),
                               SidfBytes(ACL_ENTRY_PERMISSIONS, &permissions, 4),
                               NameField(NFS_OWNER_NAME, named, name), SidfEnd()};
    result = out.Put(fields);
  }
  if (result == 0) result = out.Put(SidfEmpty(endFid));
  return result;
}

const char *PrimaryStreamPath(const DataSetRecord *dataSet) {
  const FileOrDirHandle &handle = dataSet->fileHandle;
  return handle.streams != nullptr ? handle.streams[0].handle.vfs.path : nullptr;
}

int PrimaryStreamDescriptor(const DataSetRecord *dataSet) {
  const FileOrDirHandle &handle = dataSet->fileHandle;
  return handle.streams != nullptr ? handle.streams[0].handle.vfs.fd : FS_VFS_NO_DESCRIPTOR;
}

bool IsDirectory(const DataSetRecord *dataSet) {
  return dataSet->fileHandle.isDirectory != 0 || dataSet->isDirectory != 0;
}

// ACLs and ext2 flags belong to the inode a path names; for a symbolic link
// that is its target, which the restore would then change through the
// restored link. A link carries neither.
bool IsSymbolicLink(const DataSetRecord *dataSet, uint32_t mode) {
  return (mode & S_IFMT) == S_IFLNK ||
         (dataSet->entryInfo != nullptr &&
          (dataSet->entryInfo->attributes & ZATTR_SYMBOLIC_LINK) != 0);
}

uint32_t AppendUnixAttributes(SidfAppender &out, const DataSetRecord *dataSet, uint32_t mode,
                              NameLookups &names) {
  const bool acls = AclBound();
  const bool flags = Ext2Api.fgetflags != nullptr;
  if (!acls && !flags) return 0;
  if (dataSet->fsTable != reinterpret_cast<const FSTableView *>(&VFSFSTable) ||
      IsSymbolicLink(dataSet, mode))
    return 0;
  // The descriptor of the open entry names the inode the data is read
  // from; by path the file could have been replaced since the open.
  const Entry entry{PrimaryStreamPath(dataSet), PrimaryStreamDescriptor(dataSet)};
  if (entry.path == nullptr) {
    VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1, "%s", "Invalid path");
    return VORN_ERR_INVALID_PATH;
  }
  uint32_t result = 0;
  if (acls) {
    result = AppendAcl(out, entry, ACL_TYPE_ACCESS, NFS_ACCESS_ACL_BEGIN, NFS_ACCESS_ACL_END,
                       names);
    if (result == 0 && IsDirectory(dataSet))
      result = AppendAcl(out, entry, ACL_TYPE_DEFAULT, NFS_DEFAULT_ACL_BEGIN, NFS_DEFAULT_ACL_END,
                         names);
  }
  // Flags that could not be read are left out: the restore applies the
  // field's value to the restored file.
  unsigned long ext2 = 0;
  if (result == 0 && flags && GetExt2Flags(entry, &ext2) == 0) {
    const uint32_t value = static_cast<uint32_t>(ext2);
    result = out.Put(SidfBytes(NFS_EXT2_FLAGS, &value, 4));
  }
  return result;
}

struct Utf8Path {
  char *text = nullptr;
  ~Utf8Path() { MemFree(text); }
};

uint32_t AppendLinks(SidfAppender &out, const DataSetRecord *dataSet, const uint8_t *record) {
  const RestoreLinkRecord &link = dataSet->link;
  uint32_t result = 0;
  if (link.target != nullptr) {
    // The full identity when it needs more than 32 bits: two files whose
    // identities share their low half would otherwise be restored as one.
    const uint64_t id = link.linkId;
    const uint8_t idWidth = (id >> 32) != 0 ? 8 : 4;
    const uint32_t kind = link.kind;
    SidfFieldEntry fields[] = {SidfBytes(NFS_LINK_ID, &id, idWidth),
                               SidfBytes(NFS_LINK_KIND, &kind, 4), SidfEnd()};
    result = out.Put(fields);
    if (result != 0) return result;
  }
  const uint8_t open = 1, close = 0;
  result = out.Put(SidfBytes(NFS_HARD_LINK_PATHS, &open, 1));
  if (result == 0 && link.target != nullptr) {
    Utf8Path path;
    result = KRV_UnicodeToUTF8(link.target, &path.text, nullptr);
    if (result != 0) return result;
    const uint32_t uid = GetU32(record, SIDF_NFS_RECORD_USER_ID);
    const uint32_t gid = GetU32(record, SIDF_NFS_RECORD_GROUP_ID);
    const uint32_t mode = GetU32(record, SIDF_NFS_RECORD_MODE);
    SidfFieldEntry fields[] = {
        SidfString(NFS_HL_PATHNAME, path.text, static_cast<uint32_t>(strlen(path.text) + 1)),
        SidfBytes(NFS_HL_USER_ID, &uid, 4),
        SidfBytes(NFS_HL_GROUP_OWNER_ID, &gid, 4),
        SidfBytes(NFS_HL_FILE_ACCESS_MODE, &mode, 4),
        SidfEmpty(NFS_HL_TERMINATOR),
        SidfEnd()};
    result = out.Put(fields);
  }
  if (result == 0) result = out.Put(SidfBytes(NFS_HARD_LINK_PATHS, &close, 1));
  return result;
}

// The template with the record's values at their offsets.
void PatchTemplate(uint8_t *section, const uint8_t *record) {
  struct Patch {
    uint32_t templateOffset;
    uint32_t recordOffset;
    uint32_t width;
  };
  static constexpr Patch kPatches[] = {
      {SIDF_NFS_FILE_ACCESS_MODE, SIDF_NFS_RECORD_MODE, 4},
      {SIDF_NFS_GROUP_OWNER_ID, SIDF_NFS_RECORD_GROUP_ID, 4},
      {SIDF_NFS_RDEVICE, SIDF_NFS_RECORD_DEVICE, 4},
      {SIDF_NFS_NUMBER_OF_LINKS, SIDF_NFS_RECORD_LINK_COUNT, 4},
      {SIDF_NFS_LINKED_FLAG, SIDF_NFS_RECORD_LINKED_FLAG, 1},
      {SIDF_NFS_FIRST_CREATOR_FLAG, SIDF_NFS_RECORD_FIRST_CREATOR, 1},
      {SIDF_NFS_ACS_FLAGS, SIDF_NFS_RECORD_ACCESS_FLAGS, 1},
      {SIDF_NFS_USER_ID, SIDF_NFS_RECORD_USER_ID, 4},
      {SIDF_NFS_MY_FLAGS, SIDF_NFS_RECORD_FLAGS, 4},
      {SIDF_NFS_EXT_VALUE_1, SIDF_NFS_RECORD_EXT_VALUE_1, 4},
      {SIDF_NFS_EXT_VALUE_2, SIDF_NFS_RECORD_EXT_VALUE_2, 4},
      {SIDF_NFS_EXT_VALUE_3, SIDF_NFS_RECORD_EXT_VALUE_3, 4},
      {SIDF_NFS_EXT_VALUE_4, SIDF_NFS_RECORD_EXT_VALUE_4, 4},
  };
  for (const Patch &patch : kPatches)
    memcpy(section + patch.templateOffset, record + patch.recordOffset, patch.width);
}

}  // namespace

extern "C" uint32_t SIDF_BackupNFSCharacteristics(struct Connection *, ReadBuffer *buffer,
                                                  DataSetRecord *dataSet) {
  if (buffer == nullptr || buffer->data == nullptr || dataSet == nullptr ||
      buffer->used > buffer->capacity)
    return VORN_ERR_INTERNAL;
  uint8_t record[SIDF_NFS_RECORD_SIZE];
  uint32_t result = FS_SIDF_ConvertNFSInfo(dataSet->entryInfo, record);
  if (result != 0) {
    SIDF_LogNameSpaceInfoError(dataSet, result, kMessageNfsLabel);
    return 0;
  }
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  if (SIDF_GetTemplate(PREFORMAT_SIDF_NFS, &bytes, &length) != 0) return VORN_ERR_INTERNAL;
  const uint32_t room = buffer->capacity - buffer->used;
  if (room < length) {
    VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1,
                     "Avbl. size in buffer less than required : bytesToRead : %d : macCSize : %d\n",
                     static_cast<int32_t>(room), static_cast<int32_t>(length));
    return VORN_ERR_UINT64_OVERFLOW;
  }
  uint8_t *section = buffer->data + buffer->used;
  memcpy(section, bytes, length);
  PatchTemplate(section, record);
  buffer->used += length;

  SidfAppender out{section + length, room - length};
  NameLookups names(dataSet->job);
  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  if (table != nullptr && table->IsOwnerNameSupported != nullptr &&
      table->IsOwnerNameSupported() == 0) {
    std::string owner, group;
    const bool haveOwner = names.User(GetU32(record, SIDF_NFS_RECORD_USER_ID), &owner);
    const bool haveGroup = names.Group(GetU32(record, SIDF_NFS_RECORD_GROUP_ID), &group);
    SidfFieldEntry fields[] = {NameField(NFS_OWNER_NAME, haveOwner, owner),
                               NameField(NFS_GROUP_NAME, haveGroup, group), SidfEnd()};
    result = out.Put(fields);
  }
  if (result == 0)
    result = AppendUnixAttributes(out, dataSet, GetU32(record, SIDF_NFS_RECORD_MODE), names);
  if (result == 0) result = AppendLinks(out, dataSet, record);
  if (result == 0) result = out.Close(NFS_CHARACTERISTICS, section + SIDF_NFS_OFFSET_TO_END, 4);
  if (result == 0) buffer->used += out.written;
  VORN_DEBUG_EXIT(result);
  return result;
}
