// standin_info.cc: the entry information record as the stand-in fills it
// from the backing file and the metadata store, and applies it back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "standin_state.h"

namespace drav_standin {
namespace {

// Translates between the entry information record and the two places its facts come from, the
// backing file's stat data and the volume's stored metadata. FillInfo writes a fixed head of 1076
// bytes and puts names and trustees behind it, reached through offsets in the head. ApplyInfo
// takes the fields its mask selects, changes the metadata or the backing file, and saves the
// volume at the end. The two read the mask differently: trustees are bit 0x200000 when filling and
// 0x10000000 when applying.
constexpr uint32_t kNoRoom = 20004, kNotFound = 20404;
constexpr unsigned kFixed = 1076;

// Copying bytes allows any offset: the 8-byte restriction at 700, for one, is not on a multiple of
// 8.
void W32(uint8_t *b, unsigned at, uint32_t v) { memcpy(b + at, &v, 4); }
void W64(uint8_t *b, unsigned at, uint64_t v) { memcpy(b + at, &v, 8); }
uint32_t R32(const uint8_t *b, unsigned at) {
  uint32_t v;
  memcpy(&v, b + at, 4);
  return v;
}
uint64_t R64(const uint8_t *b, unsigned at) {
  uint64_t v;
  memcpy(&v, b + at, 8);
  return v;
}

// Any kind but Stream searches m.eas, so callers must rule out Entry first. The result points into
// m and is valid only while that list is unchanged.
const Stream *Find(const Meta &m, KeyKind kind, const std::string &name) {
  for (const auto &entry : kind == KeyKind::Stream ? m.streams : m.eas)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

// Writing into the variable area, bounded by the buffer's size.
struct Area {
  uint8_t *buffer;
  uint64_t size;
  // Counted from the start of the buffer, so at the end it is also the number of bytes used.
  uint64_t next = kFixed;
  bool Align() {
    // Rounds up to a multiple of 4: 1082 becomes 1084 and 1076 stays.
    next = (next + 3) & ~3ull;
    return next <= size;
  }
  // A UTF-16 name; its offset, or 0 when it does not fit.
  uint32_t Name(const std::string &text) {
    std::u16string units = Utf8ToUtf16(text);
    uint64_t bytes = 2 * (units.size() + 1);
    // 0 can stand for failure because real offsets start at 1076. The size includes the final NUL
    // unit, so "ab" needs 6 bytes.
    if (next + bytes > size) return 0;
    uint32_t at = static_cast<uint32_t>(next);
    memcpy(buffer + at, units.data(), 2 * units.size());
    buffer[at + 2 * units.size()] = 0;
    buffer[at + 2 * units.size() + 1] = 0;
    next += bytes;
    return at;
  }
};

}  // namespace

uint32_t FillInfo(State &s, const Key &key, const std::string &path, const std::string &sub,
                  KeyKind kind, uint64_t mask, uint32_t version, uint8_t *buffer,
                  uint64_t size, const struct stat *known) {
  Volume *v = FindVolume(s, key.volume);
  if (v == nullptr) return kNotFound;
  // The upper limit of 64 MiB keeps each offset and length within the record's 32-bit fields.
  if (size < kFixed || size > (64u << 20)) return kNoRoom;
  struct stat st{};
  // A caller that already has the stat data passes it in and saves a second lstat.
  if (known != nullptr)
    st = *known;
  else if (lstat(Backing(*v, path).c_str(), &st) != 0)
    return kNotFound;
  const Meta &m = ReadMeta(*v, path);
  const Stream *stream = kind == KeyKind::Entry ? nullptr : Find(m, kind, sub);
  if (kind != KeyKind::Entry && stream == nullptr) return kNotFound;

  // The caller's restriction fields stay as the request channel set them
  // unless the entry has a restriction. Only the fixed part is cleared: the
  // variable area is read through the offsets written below.
  uint8_t restriction[16];
  memcpy(restriction, buffer + 700, 16);
  memset(buffer, 0, kFixed);
  memcpy(buffer + 700, restriction, 16);

  W32(buffer, 0, version);
  W32(buffer, 4, static_cast<uint32_t>(size));
  W32(buffer, 12, m.identityKinds);
  W64(buffer, 16, mask);
  W64(buffer, 24, static_cast<uint64_t>(st.st_ino));
  uint64_t dataSize = stream != nullptr ? stream->data.size()
                      : S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                                    : 0;
  // A regular file may have a stored logical size above that of its backing file, and the larger
  // one is reported: 100 bytes with a logical size of 4096 give 4096.
  if (stream == nullptr && S_ISREG(st.st_mode)) dataSize = std::max(dataSize, m.logicalSize);
  W64(buffer, 48, dataSize);
  uint32_t attributes = m.attributes;
  if (stream != nullptr) {
    attributes = stream->remote ? 0x400000u : 0;
  } else {
    // These bits come from the backing file each time and are added to the stored ones; ApplyInfo
    // strips them from the values it stores.
    if (S_ISDIR(st.st_mode)) attributes |= 0x10u;
    if (S_ISLNK(st.st_mode)) attributes |= 0x200000u;
    // Directories are left out because their link count is commonly above 1 without any hard link.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) attributes |= 0x10000000u;
  }
  W32(buffer, 76, attributes);
  // st_blocks counts units of 512 bytes, so 8 blocks are 4096 bytes.
  uint64_t allocated = stream != nullptr ? stream->data.size()
                                         : static_cast<uint64_t>(st.st_blocks) * 512;
  W64(buffer, 88, allocated);
  W64(buffer, 96, dataSize);
  W32(buffer, 112, m.primaryNameSpace);
  // A stored time of 0 means none was set, and the backing file's change time is used.
  W64(buffer, 128, m.creationTime != 0 ? m.creationTime : static_cast<uint64_t>(st.st_ctime));
  W64(buffer, 136, m.archiveTime);
  W64(buffer, 144, static_cast<uint64_t>(st.st_mtime));
  W64(buffer, 152, static_cast<uint64_t>(st.st_atime));
  W64(buffer, 160, static_cast<uint64_t>(st.st_ctime));
  memcpy(buffer + 168, m.owner, 16);
  memcpy(buffer + 184, m.archiver, 16);
  memcpy(buffer + 200, m.modifier, 16);
  memcpy(buffer + 216, m.metadataModifier, 16);
  W32(buffer, 232, static_cast<uint32_t>(st.st_blksize));
  W32(buffer, 244, static_cast<uint32_t>(st.st_nlink));
  W32(buffer, 264, stream != nullptr ? 0 : static_cast<uint32_t>(m.eas.size()));
  W32(buffer, 268, stream != nullptr ? 0 : static_cast<uint32_t>(m.streams.size()));
  if (m.mac.size() == 44) memcpy(buffer + 304, m.mac.data(), 44);
  // Copied only at its exact length of 46 bytes, the amount ApplyInfo stores. Otherwise the fields
  // are made up from the stat data, with user and group each written to two places.
  if (m.unix.size() == 46) {
    memcpy(buffer + 348, m.unix.data(), 46);
  } else {
    W32(buffer, 348, st.st_mode);
    W32(buffer, 352, static_cast<uint32_t>(st.st_rdev));
    W32(buffer, 360, st.st_uid);
    W32(buffer, 364, st.st_gid);
    W32(buffer, 368, st.st_uid);
    W32(buffer, 372, st.st_gid);
  }
  W64(buffer, 440, v->attributes);
  W32(buffer, 696, stream != nullptr ? stream->eaWord : m.eaWord);
  if (m.hasRestriction && stream == nullptr) {
    int64_t bytes = m.restriction;
    memcpy(buffer + 700, &bytes, 8);
  }
  W64(buffer, 728, static_cast<uint64_t>(st.st_ino));

  Area area{buffer, size};
  if ((mask & 0x6u) != 0) {
    const uint32_t count = stream != nullptr ? 8 : 5;
    // The room is checked before the table is cleared, since the memset would otherwise write past
    // the buffer.
    if (!area.Align() || area.next + 4 * count > size) return kNoRoom;
    uint32_t table = static_cast<uint32_t>(area.next);
    memset(buffer + table, 0, 4 * count);
    area.next += 4 * count;
    W32(buffer, 120, count);
    W32(buffer, 124, table);
    if (stream != nullptr) {
      uint32_t at = area.Name(sub);
      if (at == 0) return kNoRoom;
      // A stream's name goes into slot 6 and that of the other kind into slot 7; the remaining
      // slots keep offset 0, meaning no name.
      W32(buffer, table + 4 * (kind == KeyKind::Stream ? 6 : 7), at);
      W32(buffer, 116, at);
    } else {
      // The root has an empty path and takes the volume's name. For a path without a slash, rfind
      // gives npos and adding 1 wraps to 0, so the whole path is the leaf.
      std::string leaf = path.empty() ? v->name : path.substr(path.rfind('/') + 1);
      uint32_t own = area.Name(leaf);
      if (own == 0) return kNoRoom;
      // Each of these slots points to the entry's own name unless an alias is stored for it, so
      // names that are equal share one copy. Slot 3 stays 0.
      for (uint32_t index : {0u, 1u, 2u, 4u}) {
        auto alias = m.aliases.find(index);
        uint32_t at = own;
        if (alias != m.aliases.end() && (at = area.Name(alias->second)) == 0) return kNoRoom;
        W32(buffer, table + 4 * index, at);
      }
      W32(buffer, 116, own);
    }
  }
  if ((mask & 0x200000u) != 0 && stream == nullptr) {
    // Names can end off a multiple of 4, so the area is aligned again. A trustee takes 76 bytes:
    // 68 for the ID and 4 each for the kind and the rights.
    if (!area.Align() || area.next + 76 * m.trustees.size() > size) return kNoRoom;
    W32(buffer, 720, static_cast<uint32_t>(m.trustees.size()));
    W32(buffer, 724, static_cast<uint32_t>(area.next));
    for (const Trustee &t : m.trustees) {
      memcpy(buffer + area.next, t.id, 68);
      W32(buffer, static_cast<unsigned>(area.next + 68), t.isSid);
      W32(buffer, static_cast<unsigned>(area.next + 72), t.rights);
      area.next += 76;
    }
  }
  // Written last, when the length is known. On an earlier return for lack of room this field is
  // still 0.
  W32(buffer, 8, static_cast<uint32_t>(area.next));
  return 0;
}

uint32_t ApplyInfo(State &s, Key &key, uint64_t mask, const uint8_t *record, uint64_t size) {
  Volume *v = FindVolume(s, key.volume);
  if (v == nullptr) return kNotFound;
  if (size < kFixed) return kNoRoom;
  Meta &m = MetaOf(*v, key.path);
  const std::string backing = Backing(*v, key.path);
  if ((mask & 0x1u) != 0) {
    // Derived from the entry, or (compressed) from how its data was stored.
    const uint32_t derived = 0x10u | 0x200000u | 0x10000000u | 0x4000000u;
    uint32_t wanted = R32(record, 76) & ~derived, change = R32(record, 80);
    if (key.kind != KeyKind::Entry) {
      auto &list = key.kind == KeyKind::Stream ? m.streams : m.eas;
      // For a stream only the remote bit can be changed; the other attribute bits are dropped.
      for (auto &entry : list)
        if (entry.first == key.sub) entry.second.remote = (wanted & 0x400000u) != 0;
    } else {
      // Only the bits in change are replaced: stored 3, change 6 and wanted 4 give 1 | 4 = 5.
      m.attributes = (m.attributes & ~change) | (wanted & change);
    }
  }
  if ((mask & 0x2u) != 0) m.creationTime = R64(record, 128) & 0xFFFFFFFFu;
  if ((mask & 0x4u) != 0) m.archiveTime = R64(record, 136) & 0xFFFFFFFFu;
  if ((mask & 0x18u) != 0) {
    // UTIME_OMIT leaves a time alone when its mask bit is not set. Index 0 is the access time and
    // index 1 the modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if ((mask & 0x10u) != 0) times[0] = {static_cast<time_t>(R64(record, 152) & 0xFFFFFFFFu), 0};
    if ((mask & 0x8u) != 0) times[1] = {static_cast<time_t>(R64(record, 144) & 0xFFFFFFFFu), 0};
    utimensat(AT_FDCWD, backing.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  const uint32_t kinds = R32(record, 12);
  struct { uint64_t bit; unsigned offset; uint8_t *field; uint32_t kind; } ids[] = {
      {0x40, 168, m.owner, 1}, {0x80, 184, m.archiver, 8},
      {0x100, 200, m.modifier, 2}, {0x200, 216, m.metadataModifier, 4}};
  for (auto &id : ids) {
    if ((mask & id.bit) == 0) continue;
    memcpy(id.field, record + id.offset, 16);
    // Each ID has its own kind bit, and only that bit is taken from the record. With stored kinds
    // 9, a new owner of kind 0 leaves 8.
    m.identityKinds = (m.identityKinds & ~id.kind) | (kinds & id.kind);
  }
  if ((mask & 0x400u) != 0) m.primaryNameSpace = R32(record, 112);
  if ((mask & 0x1000u) != 0) m.mac.assign(record + 304, record + 348);
  if ((mask & 0x2000u) != 0) {
    m.unix.assign(record + 348, record + 394);
    if (key.kind == KeyKind::Entry) {
      struct stat st{};
      // chmod follows symbolic links, so a link is skipped to keep its target's mode. The mask
      // drops the file type: 0100644 becomes 0644.
      if (lstat(backing.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        chmod(backing.c_str(), R32(record, 348) & 07777);
    }
  }
  if ((mask & 0x4000u) != 0) m.eaWord = R32(record, 696);
  if ((mask & 0x2000000u) != 0) {
    int64_t bytes;
    memcpy(&bytes, record + 700, 8);
    // A negative value or INT64_MAX removes the restriction, while 0 is a real restriction.
    m.hasRestriction = bytes >= 0 && bytes != INT64_MAX;
    m.restriction = m.hasRestriction ? bytes : 0;
  }
  if ((mask & 0x10000000u) != 0) {
    uint32_t count = R32(record, 720), offset = R32(record, 724);
    // The offset is tested first so that the subtraction cannot wrap, and dividing avoids an
    // overflow of count times 76. With size 1228 and offset 1076, 152 / 76 allows two entries.
    if (offset < kFixed || offset > size || count > (size - offset) / 76) return kNoRoom;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *entry = record + offset + 76ull * i;
      Trustee t;
      t.isSid = R32(entry, 68) != 0 ? 1 : 0;
      memcpy(t.id, entry, t.isSid != 0 ? 68 : 16);
      t.rights = R32(entry, 72);
      // Trustees match on kind and on the bytes that count for it, 68 or 16. A match has its
      // rights replaced and others are added, so if an ID is listed twice the last rights win;
      // nothing is removed here.
      auto it = std::find_if(m.trustees.begin(), m.trustees.end(), [&](const Trustee &o) {
        return o.isSid == t.isSid && memcmp(o.id, t.id, t.isSid != 0 ? 68 : 16) == 0;
      });
      if (it != m.trustees.end())
        it->rights = t.rights;
      else
        m.trustees.push_back(t);
    }
  }
  SaveVolume(s, *v);
  return 0;
}

}  // namespace drav_standin
