// vfs_trustees.cc: trustees and the inherited rights filter of entries on
// volumes of the QLP file server, and the QLP form of a Linux path.
//
// The QLP server keeps these for the volumes it exports; every request is
// one connection through the QLP client. Entries on other file systems have
// neither. A trustee list built here is a chain of sized-allocator blocks
// (node and name), freed with FS_VFS_FreeTrusteeList.
//
// Thread-safety: no state of its own; FixQLPPath reads the QLP volume list
// under "QLP List Lock".

#include <cctype>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "qlp_client.h"
#include "resource_list.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

// The server's answers for "no trustees here": none set, or a path it does
// not export.
constexpr int32_t kQlpNoTrustees = 156;
constexpr int32_t kQlpNoSuchPath = 2;

// The entry's Linux path: stream 0's, else the handle's path joined to its
// resource's mount point. Empty when the handle has neither.
std::string EntryPath(const FileOrDirHandle *h) {
  if (const char *p = vfs::StreamPath(h)) return p;
  if (h->linuxPath == nullptr) return std::string();
  char *joined = nullptr;
  if (FS_VFS_FixBytePathToVFS(h->context.vfs.mountPrefix, h->linuxPath, &joined) != 0)
    return std::string();
  std::string out(joined);
  MemFree(joined);
  return out;
}

// "VOLUME:rest" split at its first colon.
bool SplitQlpPath(const char *qlpPath, std::string &volume, std::string &rest) {
  const char *colon = strchr(qlpPath, ':');
  if (colon == nullptr) return false;
  volume.assign(qlpPath, static_cast<size_t>(colon - qlpPath));
  rest = colon + 1;
  return true;
}

// The QLP form of a Linux path, split into volume and path within it.
uint32_t QlpVolumeAndPath(const std::string &path, std::string &volume, std::string &rest,
                          std::string *whole) {
  char *qlp = nullptr;
  uint32_t result = FixQLPPath(path.c_str(), &qlp);
  if (result != 0) return result;
  if (whole) *whole = qlp;
  bool split = SplitQlpPath(qlp, volume, rest);
  MemFree(qlp);
  return split ? 0 : VORN_ERR_INVALID_PATH;
}

// Builds the trustee list from a scan reply: a u32 not used, a u32 count,
// then per trustee a u32 rights mask and a NUL-terminated name. The walk
// stops at the payload's end whatever the count says, and a name without
// its terminator inside the payload ends it too; an empty name is passed
// over (a reply cut short by the server reads as zero bytes from there on,
// see qlp_client.h). Nodes go to the head, so
// the list ends up in the reverse order of the reply.
uint32_t BuildTrusteeList(const char *reply, size_t length, ScanEntry *entry) {
  if (length < 8) return 0;
  uint32_t announced = 0;
  memcpy(&announced, reply + 4, 4);
  size_t at = 8;
  uint32_t built = 0;
  for (uint32_t i = 0; i < announced && at + 4 < length; ++i) {
    uint32_t rights = 0;
    memcpy(&rights, reply + at, 4);
    at += 4;
    const char *name = reply + at;
    const void *end = memchr(name, 0, length - at);
    if (end == nullptr) break;
    size_t nameLength = static_cast<size_t>(static_cast<const char *>(end) - name);
    at += nameLength + 1;
    if (*name == '.') { ++name; --nameLength; }
    if (nameLength == 0) continue;  // zero padding of a cut reply names no one
    auto *node = static_cast<TrusteeNode *>(MemCalloc(1, sizeof(TrusteeNode)));
    char *copy = static_cast<char *>(MemAlloc(nameLength + 1));
    if (node == nullptr || copy == nullptr) {
      if (node) MemFree(node);
      if (copy) MemFree(copy);
      return VORN_ERR_OUT_OF_MEMORY;
    }
    memcpy(copy, name, nameLength);
    copy[nameLength] = 0;
    node->name = copy;
    node->rights = rights;
    node->isSid = 0;
    node->next = entry->trustees;
    entry->trustees = node;
    entry->trusteeCount = ++built;
  }
  return 0;
}

void SkipDirectoryTrustee(const TrusteeNode *node) {
  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 0,
                   "As QLP volume dos not support AD users so skipping AD trustee %s\n",
                   node->name ? node->name : "");
}

}  // namespace

extern "C" void FS_VFS_FreeTrusteeList(TrusteeNode *head) {
  while (head != nullptr) {
    TrusteeNode *next = head->next;
    if (head->name) MemFree(head->name);
    MemFree(head);
    head = next;
  }
}

extern "C" uint32_t FS_VFS_ScanTrustees(FileOrDirHandle *h, ScanEntry *entry) {
  if (h == nullptr || entry == nullptr) return 0xFFFFFFFFu;
  if (entry->trustees != nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 3, "%s", "Trustee list is not NULL\n");
    return 0xFFFFFFFFu;
  }
  entry->trusteeCount = 0;
  if (h->qlpHandle == 0) return 0;
  std::string path = EntryPath(h);
  if (path.empty()) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "%s", "Invalid path\n");
    return 0xFFFFFFFFu;
  }
  int32_t replyLength = 0;
  char *reply = nullptr;
  int32_t status = scanQlpTrustees(0, nullptr, path.c_str(), &replyLength, &reply);
  uint32_t result = 0;
  if (status == kQlpNoTrustees || status == kQlpNoSuchPath) {
    result = 0;
  } else if (status != 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "scanQlpTrustees failed with error : %d\n", status);
    result = VORN_ERR_SCAN_TRUSTEES;
  } else if (reply == nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "%s", "scanQlpTrustees failed. Reply is NULL\n");
    result = VORN_ERR_SCAN_TRUSTEES;
  } else {
    result = BuildTrusteeList(reply, replyLength > 0 ? static_cast<size_t>(replyLength) : 0,
                              entry);
  }
  if (reply) MemFree(reply);
  if (result != 0) {
    FS_VFS_FreeTrusteeList(entry->trustees);
    entry->trustees = nullptr;
    entry->trusteeCount = 0;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_AddTrustee(FileOrDirHandle *h, ScanEntry *entry) {
  if (h == nullptr || h->qlpHandle == 0) return FS_ERR_NOT_SUPPORTED;
  if (entry == nullptr || entry->trustees == nullptr || entry->trusteeCount == 0) return 0;
  std::string path = EntryPath(h);
  if (path.empty()) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "Invalid path");
    return VORN_ERR_INTERNAL;  // nothing was added
  }
  uint32_t result = 0;
  const TrusteeNode *node = entry->trustees;
  for (uint32_t i = 0; node != nullptr && i < entry->trusteeCount; ++i, node = node->next) {
    if (node->isSid) {
      SkipDirectoryTrustee(node);
      result = FS_ERR_NOT_SUPPORTED;
      continue;
    }
    int32_t r = addQlpTrustee(node->rights, nullptr, path.c_str(), node->name ? node->name : "");
    if (r != 0) {
      VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "%s", "addQlpTrustee failed\n");
      result = static_cast<uint32_t>(r);
      break;
    }
    result = 0;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_DeleteTrustees(FileOrDirHandle *h, ScanEntry *entry) {
  if (h == nullptr || h->qlpHandle == 0) return FS_ERR_NOT_SUPPORTED;
  if (entry == nullptr) {
    VORN_DEBUG_PRINT(0x180, 3, "%s", "info is NULL\n");
    return VORN_ERR_INTERNAL;
  }
  std::string path = EntryPath(h);
  if (path.empty()) {
    VORN_DEBUG_PRINT(0x180, 1, "%s", "Invalid path\n");
    return VORN_ERR_INTERNAL;
  }
  uint32_t result = 0;
  for (const TrusteeNode *node = entry->trustees; node != nullptr && result == 0;
       node = node->next) {
    if (node->isSid) {
      SkipDirectoryTrustee(node);
      result = FS_ERR_NOT_SUPPORTED;
      break;
    }
    int32_t r = deleteQlpTrustee(path.c_str(), node->name ? node->name : "");
    if (r != 0) {
      VORN_DEBUG_PRINT(0x180, 1, "Could not delete trustee %s on path %s\n",
                       node->name ? node->name : "", path.c_str());
      result = static_cast<uint32_t>(r);
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_GetInheritedRightsMask(FileOrDirHandle *h, ScanEntry *,
                                                  uint32_t *mask) {
  if (h == nullptr || h->qlpHandle == 0) {
    VORN_DEBUG_PRINT(DBG_VFS_DELETES, 3, "%s", "QLP handle is NULL.\n");
    return 0xFFFFFFFFu;
  }
  const char *path = vfs::StreamPath(h);
  if (path == nullptr || mask == nullptr) {
    VORN_DEBUG_PRINT(DBG_VFS_DELETES, 1, "%s", "Invalid path");
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_PARAMETER);
    return VORN_ERR_INVALID_PARAMETER;
  }
  std::string volume, rest;
  uint32_t result = QlpVolumeAndPath(path, volume, rest, nullptr);
  if (result == 0) {
    uint64_t rights = 0;
    int32_t r = IPCViewIRM(volume.c_str(), rest.c_str(), &rights, nullptr);
    if (r != 0) result = static_cast<uint32_t>(r);
    else *mask = static_cast<uint32_t>(rights);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_SetInheritedRights(FileOrDirHandle *h, void *info) {
  if (h == nullptr || h->qlpHandle == 0 || info == nullptr) return 0;
  std::string path = EntryPath(h);
  if (path.empty()) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "Invalid path");
    return 0;
  }
  // The mask follows the record in a restore buffer.
  uint32_t irm = 0;
  memcpy(&irm, static_cast<const uint8_t *>(info) + ZINFO_IRM_OFFSET, sizeof(irm));
  std::string volume, rest, whole;
  if (QlpVolumeAndPath(path, volume, rest, &whole) == 0) {
    int32_t r = IPCModifyIRM(volume.c_str(), rest.c_str(), irm, nullptr);
    if (r != 0)
      VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Setting IRM failed on file %s errno: %d\n",
                       whole.c_str(), r);
  }
  VORN_DEBUG_EXIT(0);
  return 0;
}

extern "C" uint32_t FixQLPPath(const char *path, char **out) {
  if (path == nullptr || out == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t result = LockQLPList();
  if (result != 0) {
    VORN_DEBUG_EXIT(result);
    return result;
  }
  const QLPVolumeEntry *volume = nullptr, *root = nullptr;
  size_t best = 0;
  const size_t pathLength = strlen(path);
  for (uint32_t i = 0; i < QLPVolumeList.count && i < QLP_VOLUME_LIST_MAX; ++i) {
    const QLPVolumeEntry *e = QLPVolumeList.entries[i];
    if (e == nullptr) continue;
    size_t n = strnlen(e->path, sizeof(e->path));
    if (n == 0 || n == sizeof(e->path)) continue;
    if (n == 1 && e->path[0] == '/') { root = e; continue; }
    // The longest mount point that holds the path, for nested mounts.
    if (n > best && n <= pathLength && memcmp(e->path, path, n) == 0 &&
        (path[n] == '/' || path[n] == 0)) {
      volume = e;
      best = n;
    }
  }
  std::string rest;
  if (volume != nullptr) {
    rest = path + best;
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    if (rest.empty()) rest = "/";
  } else if (root != nullptr) {
    volume = root;
    rest = path;
  }
  if (volume == nullptr) {
    result = VORN_ERR_INVALID_PATH;  // on no volume of the list
  } else {
    std::string text(volume->name, strnlen(volume->name, sizeof(volume->name)));
    for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    text += ':';
    text += rest;
    *out = vfs::CopyText(text.c_str());
    if (*out == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
  }
  uint32_t unlock = UnlockQLPList();
  if (result == 0) result = unlock;
  VORN_DEBUG_EXIT(result);
  return result;
}
