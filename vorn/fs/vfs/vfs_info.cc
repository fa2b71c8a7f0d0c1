// vfs_info.cc: the entry information record of a Linux entry (the info
// builder and GetInfo), the extended-attribute list, and the name accessors
// of records.
//
// The builder writes names into the caller's buffer; every write is checked
// against the buffer size first (a 1,588-byte record holds a name of at most
// 127 wide characters with the 6-entry table), so a long name answers 20004
// instead of running past the buffer.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

#include "agent_globals.h"
#include "charconv.h"
#include "convert.h"
#include "debug_log.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

// Each slot takes 4 bytes, so the table adds 24 bytes behind the name. PopulateInfo writes to the
// slots ZNAME_DOS, ZNAME_MAC, ZNAME_NFS and ZNAME_LONG, and each of those indexes has to stay
// below this count.
constexpr uint32_t kVfsNameTableCount = 6;

// Walks a block of names that each end in a zero byte, once to count them and once more to collect
// pointers when names is wanted. It takes over buffer: the block goes to the caller through list
// or is freed here. The pointers in the array lead into that block, so the block has to outlive
// the array.
int32_t CountNames(char *buffer, ssize_t length, char **list, char ***names) {
  int32_t count = 0;
  for (ssize_t i = 0; i < length;) {
    const char *name = buffer + i;
    // For the 15 bytes of "user.a" and "user.bc" with their zero bytes, i goes 0, 7, 15 and the
    // count is 2. The bound keeps the scan inside the listing even if the last name had no zero
    // byte.
    size_t n = strnlen(name, static_cast<size_t>(length - i));
    if (n > 0 && !FS_VFS_IsSkippedEA(name)) ++count;
    i += static_cast<ssize_t>(n) + 1;
  }
  if (names != nullptr && count != 0) {
    char **array = static_cast<char **>(MemAlloc(sizeof(char *) * (count + 1)));
    if (array == nullptr) {
      // Neither output has been set yet, so the nulls stored by ListEAs stand and the caller has
      // nothing to free.
      MemFree(buffer);
      return -1;
    }
    int32_t k = 0;
    for (ssize_t i = 0; i < length;) {
      char *name = buffer + i;
      size_t n = strnlen(name, static_cast<size_t>(length - i));
      // This must be the same test as in the counting pass: k then ends at count and the
      // terminator lands in the extra slot.
      if (n > 0 && !FS_VFS_IsSkippedEA(name)) array[k++] = name;
      i += static_cast<ssize_t>(n) + 1;
    }
    // This address is inside the block even when the listing fills it, because ListEAs allocates
    // one zeroed byte more than it asks the system to fill.
    array[k] = buffer + length;  // the terminating empty name
    *names = array;
  }
  // The block is handed over even when count is 0, as for an entry whose attributes are just ACLs,
  // so a caller that passes list has to free it whatever the count.
  if (list) *list = buffer; else MemFree(buffer);
  return count;
}

// One listing through either the path or the descriptor form.
template <typename ListFn>
int32_t ListEAs(ListFn list, const char *what, char **out, char ***names) {
  // Both outputs are cleared before the first listing, so each early return leaves them null.
  if (out) *out = nullptr;
  if (names) *names = nullptr;
  ssize_t length = list(nullptr, 0);
  if (length < 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "llistxattr", static_cast<uint32_t>(errno), what);
    // A file system without extended attributes counts as an entry that has none, not as a
    // failure.
    return (errno == ENOTSUP) ? 0 : -1;
  }
  if (length == 0) return 0;
  // The list may grow between the two calls; one retry with a larger buffer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    char *buffer = static_cast<char *>(MemCalloc(1, static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
      VORN_DEBUG_PRINT(DBG_SIZE_DETAILS, 1, "%s", "Out of memory!\n");
      return -1;
    }
    ssize_t got = list(buffer, static_cast<size_t>(length));
    if (got >= 0) return CountNames(buffer, got, out, names);
    MemFree(buffer);
    if (errno != ERANGE || attempt == 1) break;
    // ERANGE means the list outgrew the buffer, so its length is measured again. If the names have
    // gone in the meantime the answer is 0.
    length = list(nullptr, 0);
    if (length <= 0) return length == 0 ? 0 : -1;
  }
  VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "llistxattr2", static_cast<uint32_t>(errno), what);
  return -1;
}

// The last component of a path, without one trailing "/".
std::string LastComponent(const char *path) {
  std::string p(path);
  // "/a/b/" and "/a/b" both give "b". The root "/" keeps its slash here but still yields an empty
  // string below, which is why PopulateInfo and FS_VFS_GetInfo test for it separately.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool HoldsSurrogate(const wchar_t *wide) {
  // wchar_t has 32 bits on Linux, so a character above U+FFFF is one unit and cannot be mistaken
  // for a surrogate. A null pointer answers false.
  for (; wide != nullptr && *wide != L'\0'; ++wide)
    if (*wide >= 0xD800 && *wide <= 0xDFFF) return true;
  return false;
}

// A name the code set cannot decode, as wide characters that keep its
// bytes: UTF-8 sequences decode as such, every other byte b becomes
// U+DC00 + b, which no decoded name holds (a surrogate) and which the
// conversion library turns back into the byte b on the way to the code set.
// So the entry is backed up under its exact bytes instead of vanishing from
// the scan. A new block from MemAlloc, or null.
wchar_t *WideNameKeepingBytes(const char *name) {
  const size_t length = strlen(name);
  // Each pass of the loop writes one wide character and uses up at least one byte, so length + 1
  // elements are enough for any mix of branches.
  auto *wide = static_cast<wchar_t *>(MemAlloc((length + 1) * sizeof(wchar_t)));
  if (wide == nullptr) return nullptr;
  size_t n = 0;
  for (const char *at = name; *at != '\0';) {
    wchar_t wc = 0;
    const int32_t used = static_cast<unsigned char>(*at) < 0x80 ? 1 : kr_utf2uni(&wc, at);
    if (used == 1) {
      wide[n++] = static_cast<unsigned char>(*at);
    } else if (used > 1 && (wc < 0xD800 || wc > 0xDFFF)) {
      wide[n++] = wc;
    } else {
      // One byte is used up and the next is tried as the start of a sequence again. A byte E9 that
      // does not decode becomes U+DCE9.
      wide[n++] = static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(*at));
      ++at;
      continue;
    }
    at += used;
  }
  wide[n] = L'\0';
  return wide;
}

}  // namespace

namespace vfs {

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF. A
// name that fails goes the code set's way, and failing that keeps its bytes.
bool IsValidUtf8(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    const uint32_t c = *p;
    uint32_t extra, low = 0x80, high = 0xBF;  // bounds of the second byte
    // The first byte fixes the length and the range of the second. E0 needs at least A0 and F0 at
    // least 90, which shuts out overlong forms; ED stops at 9F, just before the surrogates, and F4
    // at 8F, the end of Unicode. C0, C1, F5 to FF and a stray 80 to BF fall through to the last
    // branch.
    if (c < 0x80) extra = 0;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c == 0xE0) extra = 2, low = 0xA0;
    else if (c == 0xED) extra = 2, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) extra = 2;
    else if (c == 0xF0) extra = 3, low = 0x90;
    else if (c == 0xF4) extra = 3, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) extra = 3;
    else return false;
    ++p;
    for (uint32_t i = 0; i < extra; ++i, ++p) {
      // A zero byte fails both tests, so a sequence cut off by the end of the text returns here
      // before p can pass the terminator. ED A0 80, which would be U+D800, fails because A0 is
      // above 9F.
      if (i == 0 ? (*p < low || *p > high) : (*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

bool EnsureStreams(FileOrDirHandle *h, uint32_t count) {
  // The capacity is worked out from the size of the block itself, not from the stream counts in
  // the handle.
  size_t have = h->streams ? MemUsableSize(h->streams) / sizeof(StreamEntry) : 0;
  if (have >= count) return true;
  // On failure the handle keeps its old array. On success the array may have moved, so StreamEntry
  // pointers taken before the call have to be fetched again.
  void *grown = MemRealloc(h->streams, sizeof(StreamEntry) * count);
  if (grown == nullptr) return false;
  StreamEntry *streams = static_cast<StreamEntry *>(grown);
  for (size_t i = have; i < count; ++i) FS_VFS_InitStreamEntry(&streams[i]);
  h->streams = streams;
  return true;
}

// Compares whole components: "/a/../b" fails while "/a/..b" passes. Runs of slashes count as one,
// and an empty path passes.
bool PathHasNoDotComponents(const char *path) {
  const char *p = path;
  while (*p) {
    while (*p == '/') ++p;
    const char *end = strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    p += n;
  }
  return true;
}

}  // namespace vfs

// Linux shows POSIX ACLs as these two attributes. FS_VFS_ModifyInfo restores ACLs from lists of
// their own, so CountNames leaves the names out and SetEA refuses them. A null name is not
// skipped.
extern "C" int32_t FS_VFS_IsSkippedEA(const char *name) {
  return name != nullptr && (strcmp(name, "system.posix_acl_default") == 0 ||
                             strcmp(name, "system.posix_acl_access") == 0);
}

// Answers the number of names without the ACL ones, or -1 on failure. llistxattr does not follow a
// link, so a symbolic link answers with its own attributes.
extern "C" int32_t FS_VFS_GetEACountAndNameList(const char *path, char **list, char ***names) {
  if (path == nullptr) return -1;
  return ListEAs([path](char *b, size_t n) { return llistxattr(path, b, n); }, path, list, names);
}

extern "C" int32_t FS_VFS_GetEACountAndNameListFd(int fd, char **list, char ***names) {
  return ListEAs([fd](char *b, size_t n) { return flistxattr(fd, b, n); }, nullptr, list, names);
}

extern "C" uint32_t FS_VFS_InfoInitFileName(void *record, uint32_t count) {
  zInfo *info = vfs::Info(record);
  // Rounds up to a multiple of 4, so a next free byte of 1053 puts the table at 1056. The 64-bit
  // sums keep a large count from wrapping past the size test.
  uint64_t offset = (static_cast<uint64_t>(info->nextFree) + 3) & ~3ull;
  uint32_t result = 0;
  // The comparison is strict: a table that would end exactly at the record's size is refused too.
  // A refused record keeps its nextFree and reports a table of no entries.
  if (info->version > 5 || offset >= info->size || offset + 4ull * count >= info->size) {
    info->nameTableOffset = 0;
    info->nameTableCount = 0;
    result = ZINFO_STATUS_NO_ROOM;
  } else {
    info->nameTableOffset = static_cast<uint32_t>(offset);
    info->nameTableCount = count;
    memset(static_cast<uint8_t *>(record) + offset, 0, 4ull * count);
    info->nextFree = static_cast<uint32_t>(offset + 4ull * count);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" void FS_VFS_GetSpecialFileType(uint32_t *fileType, const void *record) {
  if (fileType == nullptr || record == nullptr) return;
  // Relies on unixMode being filled already. For a regular file, a directory or a link the
  // caller's value stays as it was.
  switch (vfs::Info(record)->unixMode & S_IFMT) {
    case S_IFCHR: *fileType = FS_FILE_TYPE_CHAR_DEVICE; break;
    case S_IFBLK: *fileType = FS_FILE_TYPE_BLOCK_DEVICE; break;
    case S_IFIFO: *fileType = FS_FILE_TYPE_FIFO; break;
    case S_IFSOCK: *fileType = FS_FILE_TYPE_SOCKET; break;
    default: break;
  }
}

uint32_t vfs::PopulateInfo(void *record, uint32_t size, const struct stat *st, const char *path,
                           uint64_t mask, uint32_t *fileType, uint32_t nameIsUTF8,
                           bool wholeRecord) {
  // The fixed part has to fit before anything is written. Later failures, such as a name without
  // room, return with the record partly filled, so its contents count just when the answer is 0.
  if (record == nullptr || st == nullptr || path == nullptr || size < ZINFO_VARIABLE_AREA)
    return ZINFO_STATUS_NO_ROOM;
  memset(record, 0, wholeRecord ? size : ZINFO_VARIABLE_AREA);
  zInfo *info = vfs::Info(record);
  info->version = ZINFO_VERSION_VFS;
  info->size = size;
  info->nextFree = ZINFO_VARIABLE_AREA;
  // The cleared bits vanish from the stored mask alone; the tests below use the caller's mask.
  info->mask = mask & ~ZINFO_MASK_VFS_CLEARED;
  const bool isDir = S_ISDIR(st->st_mode), isLink = S_ISLNK(st->st_mode);
  if (mask & ZINFO_MASK_STANDARD) {
    info->dataSize = static_cast<uint64_t>(st->st_size);
    info->vfsWord = 1;
    uint32_t attributes = 0;
    if (isDir) attributes |= ZATTR_DIRECTORY;
    // A directory's link count normally covers its subdirectories too, so it says nothing about
    // hard links.
    if (!isDir && st->st_nlink > 1) attributes |= ZATTR_HARD_LINKS;
    if (isLink) attributes |= ZATTR_SYMBOLIC_LINK;
    if (S_ISFIFO(st->st_mode)) attributes |= ZATTR_FIFO;
    info->attributes = attributes;
    info->linkCount = static_cast<uint32_t>(st->st_nlink);
    info->objectId = st->st_ino;
    info->device = st->st_dev;
    info->inode = st->st_ino;
    // FS_VFS_ModifyInfo sets the saved mode just when this field differs from all ones, so a
    // record passed on unchanged does not cause that final chmod.
    info->attributeChangeMask = 0xFFFFFFFFu;
  }
  if (mask & ZINFO_MASK_SIZES) {
    uint64_t s = (isDir || isLink) ? 0 : static_cast<uint64_t>(st->st_size);
    info->allocatedSize = s;
    info->sizeField2 = s;
    info->sizeField3 = 0;
  }
  if (mask & ZINFO_MASK_NAME_SPACE) info->nameSpace = 2;
  if (mask & (ZINFO_MASK_NAME | ZINFO_MASK_NAME_TABLE)) {
    wchar_t *wide = nullptr;
    uint32_t length = 0, r;
    // The root has no last component, so it gets a fixed name. It is also kept out of the
    // byte-keeping fallback below, which would store an empty name for it.
    if (strcmp(path, "/") == 0) {
      r = KRV_LocalToUnicode("ROOT:", &length, &wide);
    } else {
      std::string name = LastComponent(path);
      r = nameIsUTF8 ? KRV_UTF8ToUnicode(name.c_str(), &wide, &length)
                     : KRV_LocalToUnicode(name.c_str(), &length, &wide);
    }
    // A decoder that lets an encoded surrogate through would make a name
    // that reads back as other bytes: such a name keeps its bytes too.
    if (r == 0 && HoldsSurrogate(wide)) {
      MemFree(wide);
      wide = nullptr;
      r = VORN_ERR_INVALID_PARAMETER;
    }
    if (r != 0 && strcmp(path, "/") != 0) {
      VORN_DEBUG_PRINT(0xC0, 0, "%s", "Name not in the code set: its bytes are kept\n");
      wide = WideNameKeepingBytes(LastComponent(path).c_str());
      r = wide != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
    }
    if (r != 0) {
      VORN_DEBUG_PRINT(0xC0, 0, "%s", "Conversion error\n");
      return r;
    }
    // Frees the converted name on each of the returns that follow.
    vfs::MemHolder hold(wide);
    size_t chars = wcslen(wide);
    uint64_t bytes = 4ull * (chars + 1);
    uint32_t nameOffset = info->nextFree;
    // A name of 127 characters takes 4 * 128 = 512 bytes with its terminator. The sum is 64 bits
    // wide, so it cannot wrap.
    if (nameOffset + bytes > size) return ZINFO_STATUS_NO_ROOM;
    memcpy(static_cast<uint8_t *>(record) + nameOffset, wide, bytes);
    // nextFree has to move past the name before FS_VFS_InfoInitFileName runs, because the table is
    // placed at that position.
    info->nextFree = static_cast<uint32_t>(nameOffset + bytes);
    if (mask & ZINFO_MASK_NAME) info->nameOffset = nameOffset;
    if (mask & ZINFO_MASK_NAME_TABLE) {
      if (FS_VFS_InfoInitFileName(record, kVfsNameTableCount) != 0) {
        VORN_DEBUG_PRINT(0xC0, 0, "%s", "Error init file names\n");
        return ZINFO_STATUS_NO_ROOM;
      }
      uint8_t *table = static_cast<uint8_t *>(record) + info->nameTableOffset;
      // The four slots share one offset, so the name is stored once.
      for (uint32_t index : {ZNAME_DOS, ZNAME_MAC, ZNAME_NFS, ZNAME_LONG})
        memcpy(table + 4 * index, &nameOffset, 4);
    }
  }
  // The times are filled whatever the mask says, in whole seconds. stat has no archive time, so
  // the modification time stands in for it.
  info->archiveTime = static_cast<uint64_t>(st->st_mtime);
  info->modifyTime = static_cast<uint64_t>(st->st_mtime);
  info->accessTime = static_cast<uint64_t>(st->st_atime);
  info->metadataModifyTime = static_cast<uint64_t>(st->st_ctime);
  if (mask & ZINFO_MASK_BLOCK_SIZE) {
    info->blockSize = static_cast<uint32_t>(st->st_blksize);
    info->word236 = 0;
  }
  if (mask & ZINFO_MASK_LINK_COUNT) {
    info->word240 = 0;
    info->linkCount = static_cast<uint32_t>(st->st_nlink);
  }
  if (mask & ZINFO_MASK_UNIX) {
    // The mode has to be stored before FS_VFS_GetSpecialFileType, which reads it back from the
    // record.
    info->unixMode = st->st_mode;
    info->unixRdev = static_cast<uint32_t>(st->st_rdev);
    info->unixUid = info->unixUid2 = st->st_uid;
    info->unixGid = info->unixGid2 = st->st_gid;
    info->firstCreator = 0xFF;
    FS_VFS_GetSpecialFileType(fileType, record);
  }
  if (mask & ZINFO_MASK_EA_COUNT) {
    int32_t count = FS_VFS_GetEACountAndNameList(path, nullptr, nullptr);
    // A listing that fails is recorded as no attributes and does not fail the record.
    info->eaCount = count < 0 ? 0 : static_cast<uint32_t>(count);
  }
  return 0;
}

extern "C" uint32_t FS_VFS_PopulatezInfoFromVFS(void *record, uint32_t size,
                                                const struct stat *st, const char *path,
                                                uint64_t mask, uint32_t *fileType,
                                                uint32_t nameIsUTF8) {
  return vfs::PopulateInfo(record, size, st, path, mask, fileType, nameIsUTF8, true);
}

extern "C" uint32_t FS_VFS_GetInfo(FileOrDirHandle *handle, uint64_t mask, uint32_t size,
                                   void *buffer) {
  const char *path = vfs::StreamPath(handle);
  if (path == nullptr || buffer == nullptr) return VORN_ERR_SCAN_FAILED;
  struct stat st;
  if (lstat(path, &st) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lstat", static_cast<uint32_t>(errno), path);
    return VORN_ERR_SCAN_FAILED;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    // lstat described the link itself; this second call follows it to give the record the target's
    // size. A target that cannot be reached, such as a dangling one, counts as size 0, while
    // EACCES fails the call.
    if (stat(path, &target) != 0) {
      if (errno == EACCES) {
        VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lstat", static_cast<uint32_t>(errno), path);
        return VORN_ERR_SCAN_FAILED;
      }
      st.st_size = 0;
    } else {
      st.st_size = S_ISDIR(target.st_mode) ? 0 : target.st_size;
    }
  }
  uint32_t utf8 = LocaleIsUTF8 ? 1 : 0;
  // The bytes of the name decide how it is decoded, not the locale, so a UTF-8 name is read
  // correctly under another code set. Other names take the local conversion in PopulateInfo.
  if ((mask & (ZINFO_MASK_NAME | ZINFO_MASK_NAME_TABLE)) && strcmp(path, "/") != 0)
    utf8 = vfs::IsValidUtf8(LastComponent(path).c_str()) ? 1 : 0;
  // Goes through a local variable so that an entry that is no device, FIFO or socket keeps the
  // type the handle already had.
  uint32_t fileType = handle->fileType;
  uint32_t r = FS_VFS_PopulatezInfoFromVFS(buffer, size, &st, path, mask & 0xFFFFFFFFull,
                                           &fileType, utf8);
  handle->fileType = fileType;
  return r;
}

extern "C" const wchar_t *FS_VFS_InfoGetFileName(const void *info, uint64_t index) {
  return static_cast<const wchar_t *>(zInfoGetFileName(info, index));
}

extern "C" const wchar_t *FS_VFS_InfoGetEntryName(const void *info) {
  if (info == nullptr) return nullptr;
  // The record's own name space is the index: 2 when it was built with ZINFO_MASK_NAME_SPACE,
  // otherwise the 0 left by the clearing.
  return FS_VFS_InfoGetFileName(info, vfs::Info(info)->nameSpace);
}

extern "C" const wchar_t *FS_VFS_InfoGetReturnName(const void *info, uint64_t /*index*/) {
  return FS_VFS_InfoGetEntryName(info);
}
