// restore_sections.cc: the decoders of the sections of a restore stream
// that describe the entry (data-set header, full paths, characteristics,
// NFS characteristics) and frame its streams (stream header and trailer).
//
// Each decoder gets one whole section, framed by FrameSection, and only
// records what it reads; nothing here touches the file system. Every field
// is read at the size it has in the stream (never more than its data),
// strings are copied up to their zero inside the field, and a field the
// decoder does not know is stepped over by its size.

#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "convert_time.h"
#include "debug_log.h"
#include "krvut_codes.h"
#include "krvut_strings.h"
#include "restore_internal.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"
#include "vorn_error.h"

namespace restore {
namespace {

// Turns the tagged fields of a restore stream into values in RestoreEntry and RestoreStream.
// FrameSection comes first: on the bytes received so far it finds where a section closes, or
// reports that more are needed. The matching decoder then walks those bytes again through
// ForEachField, which hands the inner fields to a lambda and stops at its first non-zero code.
// What must outlast a single field, such as the current name space or the open ACL block, sits in
// locals the lambda captures, so field order matters in places. NameIds can carry user and group
// look-ups from one call to the next.
constexpr uint32_t kMaxLinkPath = 4096;  // PATH_MAX
// BACKUP_OPTIONS with every one of these bits: only a migrated file's stub
// was backed up (its bit value 0x4 in a bit field's size byte).
constexpr uint8_t kStubOnlyOptions = 0xC4;

// Calls fn for every field between the opening and the closing field.
template <typename Fn>
uint32_t ForEachField(const uint8_t *section, uint32_t length, Fn fn) {
  KRDFFieldInfo info{};
  if (KRDFGetNextField(section, length, &info) != 0 || info.consumed == 0) return VORN_ERR_INVALID_DATA;
  const uint32_t sectionFid = info.fid;
  uint64_t at = info.consumed;
  while (at < length) {
    // A field that consumes nothing would leave the position unchanged and loop for ever, so it
    // counts as malformed.
    if (KRDFGetNextField(section + at, static_cast<uint32_t>(length - at), &info) != 0 ||
        info.consumed == 0)
      return VORN_ERR_INVALID_DATA;
    // Tested before fn runs, so a decoder never sees the closing field. An inner field with the
    // section's own id would end the walk here too.
    if (info.fid == sectionFid) return 0;
    uint32_t code = fn(info);
    if (code != 0) return code;
    at += info.consumed;
  }
  return VORN_ERR_INVALID_DATA;  // framed sections always end with their FID
}

bool UInt(const KRDFFieldInfo &f, uint64_t *value) {
  // A bit field carries its value in the low six bits of the size byte, so its data is not read.
  if (f.kind == KRDF_KIND_BIT) {
    *value = f.sizeByte & 0x3Fu;
    return true;
  }
  return KRDFGetUIntData(value, f.data, f.dataSize) == 0;
}

bool UInt32(const KRDFFieldInfo &f, uint32_t *value) {
  uint64_t v = 0;
  // A value too wide is refused, not cut: 0x100000000 gives false instead of 0. On false the
  // target keeps what it had, and callers rely on that for their defaults.
  if (!UInt(f, &v) || v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// The bytes of a string field up to its zero (or its end).
std::string Text(const KRDFFieldInfo &f) {
  if (f.kind == KRDF_KIND_BIT || f.dataSize == 0) return std::string();
  // The field need not contain a zero, so the scan is bounded by its size: the six bytes "abc",
  // zero, "xy" give "abc".
  const char *text = reinterpret_cast<const char *>(f.data);
  return std::string(text, strnlen(text, static_cast<size_t>(f.dataSize)));
}

bool Time(const KRDFFieldInfo &f, int64_t *unixTime) {
  // Any other size gives false and leaves *unixTime alone. The bytes are copied out because a
  // field may start at an address not aligned for the structure.
  if (f.dataSize != sizeof(QZKRECMATime)) return false;
  QZKRECMATime stamp;
  memcpy(&stamp, f.data, sizeof stamp);
  *unixTime = ECMATimeToUnixTime(&stamp);
  return true;
}

// Re-entrant look-ups of a user or group name; -1 when unknown here.
int64_t LookUpUser(const std::string &name) {
  if (name.empty()) return -1;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry, *found = nullptr;
  // An unknown name is no error for getpwnam_r: it returns 0 with a null result, so both have to
  // be tested. The strings of the entry point into the buffer, but only the number leaves this
  // function.
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return -1;
  return found->pw_uid;
}

int64_t LookUpGroup(const std::string &name) {
  if (name.empty()) return -1;
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group entry, *found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return -1;
  // The 64-bit return type keeps -1 apart from every 32-bit id, the highest one included.
  return found->gr_gid;
}

// Failed look-ups are kept as well, so a name unknown here costs one search and not one per entry.
// The price is that an account added later stays unknown until the map is cleared.
int64_t Cached(std::unordered_map<std::string, int64_t> &known, size_t most,
               const std::string &name, int64_t (*lookUp)(const std::string &)) {
  auto at = known.find(name);
  if (at != known.end()) return at->second;
  const int64_t id = lookUp(name);
  // The whole map is dropped once it is full, which bounds memory without tracking age. The id was
  // already copied, so clearing first loses nothing that is still needed.
  if (known.size() >= most) known.clear();
  known.emplace(name, id);
  return id;
}

// A value outside the list means no link and is not an error, so it does not stop the decode.
LinkKind MapLinkKind(uint32_t value) {
  switch (value) {
    case 1: case 8: case 256: return LinkKind::kHard;
    case 2: case 4: return LinkKind::kSymbolic;
    case 3: case 512: return LinkKind::kSymbolicMulti;
    default: return LinkKind::kNone;
  }
}

}  // namespace

// Users and groups have separate maps, because the same name can stand for a uid and for a
// different gid.
int64_t NameIds::User(const std::string &name) {
  return Cached(users_, kMostNames, name, LookUpUser);
}

int64_t NameIds::Group(const std::string &name) {
  return Cached(groups_, kMostNames, name, LookUpGroup);
}

// Returns 0 with fid and length set, an underflow code when the caller should come back with more
// bytes, or invalid data. Nothing is remembered between calls: the next attempt must pass the
// section from its first byte again.
uint32_t FrameSection(const uint8_t *bytes, uint32_t available, uint32_t *fid, uint32_t *length) {
  KRDFFieldInfo info{};
  uint32_t code = KRDFGetNextField(bytes, available, &info);
  if (code == UTIL_ERR_BUFFER_UNDERFLOW) return code;
  if (code != 0 || info.consumed == 0) return VORN_ERR_INVALID_DATA;
  const uint32_t sectionFid = info.fid;
  // Without this test any stray field could pass for the start of a section and set off a search
  // for a second one with its id.
  if (SidfFindSection(sectionFid) == nullptr && sectionFid != DATA_STREAM_TRAILER)
    return VORN_ERR_INVALID_DATA;
  uint64_t at = info.consumed;
  for (;;) {
    // Checked before more bytes are asked for. Otherwise a section that never closes would make
    // the caller collect data without limit.
    if (at > kMaxSectionBytes) return VORN_ERR_INVALID_DATA;
    if (at >= available) return UTIL_ERR_BUFFER_UNDERFLOW;
    code = KRDFGetNextField(bytes + at, static_cast<uint32_t>(available - at), &info);
    // An incomplete field normally means waiting, but if more than the limit already follows its
    // start and it is still incomplete, the section can no longer fit.
    if (code == UTIL_ERR_BUFFER_UNDERFLOW) return available - at > kMaxSectionBytes ? VORN_ERR_INVALID_DATA : code;
    if (code != 0 || info.consumed == 0) return VORN_ERR_INVALID_DATA;
    at += info.consumed;
    if (info.fid == sectionFid) break;
  }
  // The closing field leaves the loop by break and so skips the check at its top. It can be the
  // one that crosses the limit.
  if (at > kMaxSectionBytes) return VORN_ERR_INVALID_DATA;
  *fid = sectionFid;
  *length = static_cast<uint32_t>(at);
  return 0;
}

uint32_t DecodeHeader(RestoreEntry *entry, const uint8_t *section, uint32_t length) {
  KRDFFieldInfo info{};
  if (KRDFGetNextField(section, length, &info) != 0) return VORN_ERR_INVALID_DATA;
  entry->headerFid = info.fid;
  entry->isDirectory = info.fid == DIRECTORY_HEADER || info.fid == VOLUME_HEADER;
  entry->serverSpecific = info.fid == SERVER_SPECIFIC_HEADER;
  // A file's header lists its streams that are not plain, and every stream
  // of a file whose data is held remotely, before the data comes.
  DataSetHeaderFacts &h = entry->header;
  // Cleared first, so facts from an earlier header decoded into the same entry cannot survive.
  h = DataSetHeaderFacts{};
  // The stream the following fields describe. It stays in force until the next DATA_STREAM_NUMBER,
  // and fields before the first one count for stream 0.
  uint32_t number = 0;
  return ForEachField(section, length, [&](const KRDFFieldInfo &f) -> uint32_t {
    uint32_t value = 0;
    switch (f.fid) {
      case BACKUP_OPTIONS:
        // All bits of the mask must be set: 0xE4 passes, 0x84 does not.
        h.stubOnly = f.dataSize != 0 && (f.data[0] & kStubOnlyOptions) == kStubOnlyOptions;
        if (h.stubOnly)
          VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "rflag |= DATASET_ONLY_STUB_BACKED_UP\n");
        break;
      case DATA_STREAM_NUMBER:
        if (!UInt32(f, &number)) return VORN_ERR_INVALID_DATA;
        break;
      case DATA_STREAM_TYPE:
        if (!UInt32(f, &value)) return VORN_ERR_INVALID_DATA;
        if (value == SIDF_STREAM_TYPE_COMPRESSED) {
          h.compressed = true;
          // Once set for stream 0 this stays set when later streams are listed, whatever their
          // type.
          h.primaryCompressed = h.primaryCompressed || number == 0;
        }
        h.migrated = value == SIDF_STREAM_TYPE_SECONDARY_STORAGE;
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "setting dSet->DRAVMigratedFile = %s\n",
                         h.migrated ? "TRUE" : "FALSE");
        break;
      case DATA_STREAM_COMPRESS_TYPE:
        // The stream type has to come before its compress type in the header, as the walk judges
        // the pair at once. DecodeStreamHeader compares them after its walk and accepts either
        // order.
        if (!h.compressed) {
          VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s",
                           "Requested Data stream compress type. But file is not compressed.\n");
          return VORN_ERR_INTERNAL;
        }
        if (!UInt32(f, &value)) return VORN_ERR_INVALID_DATA;
        // Another coding only clears the marks here. DecodeStreamHeader is where it is refused,
        // with an error code of its own.
        if (value != SIDF_COMPRESS_TYPE) h.compressed = h.primaryCompressed = false;
        break;
      case DATA_STREAM_EXPANDED_SIZE:
        // Kept whole: a logical size cut to 32 bits would shrink a large file.
        if (number == 0 && (f.dataSize > 8 || !UInt(f, &h.expandedSize))) return VORN_ERR_INTERNAL;
        break;
      case DATA_STREAM_MIGRATION_KEY:
        h.migrationKey.assign(f.data, f.data + f.dataSize);
        h.haveMigrationKey = true;
        break;
      default:
        break;
    }
    return 0u;
  });
}

uint32_t DecodeFullPaths(RestoreEntry *entry, const uint8_t *section, uint32_t length) {
  std::string vfsPath, nfsPath;
  bool haveVfs = false, haveNfs = false, full = true;
  // Path fields belong to the last name space given, whether by NAME_SPACE_TYPE or
  // UTF8_NAME_SPACE_TYPE. The start value is -1 as a signed number.
  uint32_t nameSpace = 0xFFFFFFFFu;
  uint32_t code = ForEachField(section, length, [&](const KRDFFieldInfo &f) -> uint32_t {
    switch (f.fid) {
      case PATH_IS_FULLY_QUALIFIED:
        full = f.dataSize >= 1 && f.data[0] != 0;
        break;
      case NAME_SPACE_TYPE:
        if (!UInt32(f, &nameSpace)) return VORN_ERR_INVALID_DATA;
        break;
      case PATH_NAME:
        // Kept by its name space, whose width the lists read it by: a byte
        // path under a name space of wider characters names nothing.
        if (entry->bytePaths.size() < 16 && QZKRIsNameSpaceAscii(static_cast<int32_t>(nameSpace)))
          entry->bytePaths.emplace_back(static_cast<int32_t>(nameSpace), Text(f));
        // The first path under name space 2 is remembered apart from the list, as the fallback
        // when the section has no VFS path.
        if (nameSpace == 2 && !haveNfs) {
          nfsPath = Text(f);
          haveNfs = true;
        }
        break;
      case UTF8_NAME_SPACE_TYPE:
        if (!UInt32(f, &nameSpace)) return VORN_ERR_INVALID_DATA;
        break;
      case UTF8_PATH_NAME:
        // Beyond 16 paths the rest are dropped without an error, which bounds what one section can
        // add. The lists are appended to and not cleared here, so a second section adds to the
        // first.
        if (entry->utf8Paths.size() < 16 && QZKRIsNameSpaceUtf8(static_cast<int32_t>(nameSpace)))
          entry->utf8Paths.emplace_back(static_cast<int32_t>(nameSpace), Text(f));
        break;
      case VFS_PATH_NAME:
        if (!haveVfs) {
          vfsPath = Text(f);
          haveVfs = true;
        }
        break;
      default:
        break;
    }
    return 0u;
  });
  // On failure the stream path is left as it was, though the lists may already have grown.
  if (code != 0) return code;
  // Chosen after the walk so that a VFS path wins over the other wherever it stands in the
  // section.
  if (haveVfs || haveNfs) {
    entry->streamPath = haveVfs ? vfsPath : nfsPath;
    entry->streamPathFull = full;
    entry->streamPathVfs = haveVfs;
  }
  return 0;
}

uint32_t DecodeCharacteristics(RestoreEntry *entry, const uint8_t *section, uint32_t length) {
  return ForEachField(section, length, [&](const KRDFFieldInfo &f) -> uint32_t {
    switch (f.fid) {
      case ACCESS_DATE_TIME:
        // A date of the wrong size only turns the flag off; the decode goes on. The time may be
        // read only while its flag is true.
        entry->haveAccessTime = Time(f, &entry->accessTime);
        break;
      case MODIFY_DATE_TIME:
        entry->haveModifyTime = Time(f, &entry->modifyTime);
        break;
      case INHERITED_RIGHTS_MASK:
        entry->haveInheritedRights = UInt32(f, &entry->inheritedRights);
        break;
      case DIRECTORY: {
        uint64_t bit = 0;
        // This can set the mark but not clear it, so a directory recognised by its header id stays
        // one.
        if (UInt(f, &bit) && bit != 0) entry->isDirectory = true;
        break;
      }
      default:
        break;
    }
    return 0u;
  });
}

uint32_t DecodeNfsCharacteristics(RestoreEntry *entry, const uint8_t *section, uint32_t length,
                                  NameIds *names, bool ignoreLinks) {
  // Without a shared cache the look-ups are kept for this one call, so the code below needs no
  // null tests.
  NameIds uncached;
  if (names == nullptr) names = &uncached;
  enum class Block { kNone, kAccess, kDefault } block = Block::kNone;
  entry->linksIgnored = ignoreLinks;
  bool inLinkPaths = false;
  std::vector<AclItem> *acl = nullptr;
  uint32_t code = ForEachField(section, length, [&](const KRDFFieldInfo &f) -> uint32_t {
    uint32_t value = 0;
    switch (f.fid) {
      case NFS_FILE_ACCESS_MODE:
        if (!UInt32(f, &entry->mode)) return VORN_ERR_INVALID_DATA;
        entry->haveNfs = true;
        break;
      case NFS_USER_ID:
        if (!UInt32(f, &entry->uid)) return VORN_ERR_INVALID_DATA;
        break;
      case NFS_GROUP_OWNER_ID:
        if (!UInt32(f, &entry->gid)) return VORN_ERR_INVALID_DATA;
        break;
      case NFS_RDEVICE:
        if (!UInt32(f, &entry->rdev)) return VORN_ERR_INVALID_DATA;
        break;
      case NFS_OWNER_NAME:
        // The same field has two meanings: inside an ACL block it names whom the latest entry is
        // for, outside it names the file's owner.
        if (block != Block::kNone) {
          if (acl == nullptr || acl->empty()) return VORN_ERR_INVALID_DATA;
          AclItem &item = acl->back();
          // Tag 2 takes a user and tag 8 a group; for other tags the name is ignored. A name
          // unknown here leaves -1 as the qualifier.
          if (item.tag == 2) item.qualifier = names->User(Text(f));
          if (item.tag == 8) item.qualifier = names->Group(Text(f));
        } else {
          entry->ownerName = Text(f);
          entry->haveOwnerName = true;
        }
        break;
      case NFS_GROUP_NAME:
        entry->groupName = Text(f);
        entry->haveGroupName = true;
        break;
      case NFS_ACCESS_ACL_BEGIN:
      case NFS_DEFAULT_ACL_BEGIN:
        // Blocks do not nest: a second opening before the close would send entries to the wrong
        // list.
        if (block != Block::kNone) return VORN_ERR_INVALID_DATA;
        block = f.fid == NFS_ACCESS_ACL_BEGIN ? Block::kAccess : Block::kDefault;
        acl = block == Block::kAccess ? &entry->accessAcl : &entry->defaultAcl;
        (block == Block::kAccess ? entry->haveAccessAcl : entry->haveDefaultAcl) = true;
        acl->clear();  // a second block replaces the first
        break;
      case NFS_ACCESS_ACL_END:
      case NFS_DEFAULT_ACL_END:
        // The close must match the open block, so a default-ACL end inside an access ACL is
        // refused, as is an end with no block open.
        if (block != (f.fid == NFS_ACCESS_ACL_END ? Block::kAccess : Block::kDefault))
          return VORN_ERR_INVALID_DATA;
        block = Block::kNone;
        // With the pointer null, a tag or permission field outside a block is refused by the tests
        // below.
        acl = nullptr;
        break;
      case ACL_ENTRY_TAG:
        if (acl == nullptr || !UInt32(f, &value)) return VORN_ERR_INVALID_DATA;
        // Limits the entries of one ACL block, since each is a new allocation driven by the
        // stream.
        if (acl->size() >= 4096) return VORN_ERR_INVALID_DATA;
        acl->push_back(AclItem{});
        acl->back().tag = static_cast<int32_t>(value);
        break;
      case ACL_ENTRY_PERMISSIONS:
        if (acl == nullptr || acl->empty() || !UInt32(f, &value)) return VORN_ERR_INVALID_DATA;
        // Only the low three bits are kept: 17 becomes 1.
        acl->back().permissions = value & 7u;
        break;
      case NFS_EXT2_FLAGS:
        if (!UInt32(f, &entry->ext2Flags)) return VORN_ERR_INVALID_DATA;
        entry->haveExt2 = true;
        break;
      case NFS_LINK_ID: {
        // Ignored links are skipped before their value is read, so a malformed link field does not
        // fail an entry whose links are not wanted.
        if (ignoreLinks) break;
        uint64_t id = 0;
        if (!UInt(f, &id)) return VORN_ERR_INVALID_DATA;
        entry->linkId = id;
        break;
      }
      case NFS_LINK_KIND:
        if (ignoreLinks) break;
        if (!UInt32(f, &value)) return VORN_ERR_INVALID_DATA;
        entry->linkKind = MapLinkKind(value);
        break;
      case NFS_HARD_LINK_PATHS:
        inLinkPaths = !ignoreLinks && f.dataSize >= 1 && f.data[0] != 0;
        break;
      case NFS_HL_PATHNAME:
        if (!inLinkPaths) break;
        // Too long a path is refused and not shortened, because a cut path would name a different
        // file. Of several paths the last one stays.
        if (f.dataSize > kMaxLinkPath) return VORN_ERR_INVALID_DATA;
        entry->linkPath = Text(f);
        break;
      default:
        break;
    }
    return 0u;
  });
  // A block still open at the end of the section means its closing field is missing, so the ACL
  // cannot be taken as complete.
  if (code == 0 && block != Block::kNone) code = VORN_ERR_INVALID_DATA;
  if (code != 0) return code;
  // A name known here wins over the number: ids differ between systems.
  if (entry->haveOwnerName) {
    // Done after the walk, so name and number may come in either order. With uid 34 and the name
    // "backup" in the stream, a system where "backup" is 1005 gets 1005, and one that does not
    // know it keeps 34.
    int64_t id = names->User(entry->ownerName);
    if (id >= 0) entry->uid = static_cast<uint32_t>(id);
  }
  if (entry->haveGroupName) {
    int64_t id = names->Group(entry->groupName);
    if (id >= 0) entry->gid = static_cast<uint32_t>(id);
  }
  return 0;
}

uint32_t DecodeStreamHeader(RestoreStream *stream, const uint8_t *section, uint32_t length) {
  *stream = RestoreStream{};
  uint32_t type = 0, number = 0, compressType = 0;
  bool attribute = false, haveCompressType = false;
  uint32_t code = ForEachField(section, length, [&](const KRDFFieldInfo &f) -> uint32_t {
    switch (f.fid) {
      case DATA_STREAM_TYPE:
        if (!UInt32(f, &type)) return VORN_ERR_INVALID_DATA;
        break;
      case DATA_STREAM_NUMBER:
        if (!UInt32(f, &number)) return VORN_ERR_INVALID_DATA;
        break;
      case DATA_STREAM_NAME:
        stream->streamName = Text(f);
        break;
      case DATA_STREAM_COMPRESS_TYPE:
        if (!UInt32(f, &compressType)) return VORN_ERR_INVALID_DATA;
        haveCompressType = true;
        break;
      case DATA_STREAM_SIZE:
        if (f.dataSize > 8 || !UInt(f, &stream->size)) return VORN_ERR_INTERNAL;
        break;
      case DATA_STREAM_EXPANDED_SIZE:
        if (f.dataSize > 8 || !UInt(f, &stream->expandedSize)) return VORN_ERR_INTERNAL;
        break;
      case SPARSE_DATA_BLOCK_SIZE:
        if (!UInt32(f, &stream->blockSize)) return VORN_ERR_INVALID_DATA;
        break;
      case SPARSE_DATA_STREAM_MAP:
        stream->map.assign(f.data, f.data + f.dataSize);
        break;
      case EA_KEY:
        attribute = true;
        // The plain key fills only an empty name while the UTF-8 key overwrites it, so the UTF-8
        // form wins in either order.
        if (stream->attributeName.empty()) stream->attributeName = Text(f);
        break;
      case EA_UTF8_KEY:
        attribute = true;
        stream->attributeName = Text(f);  // the name as Linux stores it
        break;
      default:
        break;
    }
    return 0u;
  });
  if (code != 0) return code;
  stream->active = true;
  stream->number = number;
  const bool compressed = type == SIDF_STREAM_TYPE_COMPRESSED;
  // Only the primary stream is ever stored sparse or compressed; the
  // compress type names the volume's one coding.
  if ((compressed || type == SIDF_STREAM_TYPE_SPARSE) && number != 0) return VORN_ERR_INTERNAL;
  // Checked once the walk is over, when both fields have been seen. A coding on a stream that is
  // not compressed contradicts itself.
  if (haveCompressType && !compressed) return VORN_ERR_INTERNAL;
  if (haveCompressType && compressType != SIDF_COMPRESS_TYPE)
    return VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME;
  // Tested before the other kinds, so a stream with an attribute key is not taken for file data
  // even when its number is 0.
  if (attribute || number == SIDF_EA_STREAM_NUMBER) {
    stream->kind = StreamKind::kAttribute;
    // An oversized or nameless attribute is marked and not failed: the header still decodes and
    // returns 0.
    if (stream->size > kMaxAttributeValue || stream->attributeName.empty())
      stream->attributeRefused = true;
  } else if (type == SIDF_STREAM_TYPE_SPARSE) {
    if (stream->blockSize == 0 || stream->map.empty()) return VORN_ERR_INVALID_DATA;
    // Every data byte must fall in a marked block of the expanded size.
    const uint64_t blocks = static_cast<uint64_t>(stream->map.size()) * 8u;
    // Each map byte covers eight blocks. A map of 2 bytes with blocks of 4096 spans 65536 bytes,
    // so a size of 65537 is refused.
    if (stream->size > blocks * stream->blockSize) return VORN_ERR_INVALID_DATA;
    stream->kind = StreamKind::kSparse;
    stream->block = ~0ull;  // the first marked block is found on the first byte
  } else if (compressed) {
    // The volume's own coding: only a volume that stores it can take it.
    stream->compressed = true;
    // The kind is the same as for a further data stream; the compressed flag is what tells the two
    // apart.
    stream->kind = StreamKind::kSkipped;
  } else if (number == 0) {
    stream->kind = StreamKind::kPrimary;  // plain, or the data of a migrated file
  } else {
    stream->kind = StreamKind::kSkipped;  // a further data stream: the target decides
  }
  return 0;
}

uint32_t DecodeStreamTrailer(const uint8_t *section, uint32_t length, bool *haveCrc,
                             uint32_t *crc) {
  KRDFFieldInfo info{};
  // Returns before *haveCrc is written, so the caller may look at it only after a result of 0.
  if (KRDFGetNextField(section, length, &info) != 0 || info.fid != DATA_STREAM_TRAILER)
    return VORN_ERR_TRAILER_NOT_FOUND;
  *haveCrc = false;
  return ForEachField(section, length, [&](const KRDFFieldInfo &f) -> uint32_t {
    // A checksum of another size is passed over as if absent. The result is then 0 with *haveCrc
    // false and *crc untouched.
    if (f.fid == DATA_STREAM_CRC && (f.dataSize == 4 || f.dataSize == 2)) {
      uint64_t value = 0;
      if (KRDFGetUIntData(&value, f.data, f.dataSize) != 0) return VORN_ERR_INVALID_DATA;
      *crc = static_cast<uint32_t>(value);
      *haveCrc = true;
    }
    return 0u;
  });
}

}  // namespace restore
