// standin_requests.cc: the 24 request codes of the DRAV module as the
// stand-in serves them over the volumes' backing directories.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "standin_state.h"

namespace drav_standin {
namespace {

// Record fields (offsets of the request record).
uint32_t R32(const uint8_t *r, unsigned at) {
  // memcpy reads the field in host byte order at any offset, aligned or not. The offset is not
  // checked, so the record must reach past the highest field a request uses.
  uint32_t v;
  memcpy(&v, r + at, 4);
  return v;
}
uint64_t R64(const uint8_t *r, unsigned at) {
  uint64_t v;
  memcpy(&v, r + at, 8);
  return v;
}
void W32(uint8_t *r, unsigned at, uint32_t v) { memcpy(r + at, &v, 4); }
void W64(uint8_t *r, unsigned at, uint64_t v) { memcpy(r + at, &v, 8); }

// Status values returned from this file beside those that come from elsewhere, such as kBadKey and
// kBadRequest; 0 means success throughout.
constexpr uint32_t kNotFound = 20404, kNoMore = 20407, kInUse = 20908, kSameName = 20506,
                   kNoRoom = 20004;

// The record holds its buffer count in byte 4 and then pairs of address and length: 40 and 48 for
// buffer 1, 56 and 64 for buffer 2. When the count does not cover `which`, the result is null and
// *length is left as it was, so callers set it to 0 first.
uint8_t *BufferOf(const uint8_t *r, int which, uint64_t *length) {
  uint8_t count = r[4];
  if (which > count) return nullptr;
  *length = R64(r, which == 1 ? 48 : 64);
  return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(R64(r, which == 1 ? 40 : 56)));
}

// The name in buffer `which`: false when absent or not terminated inside
// its length.
bool NameOf(const uint8_t *r, int which, bool byteName, std::string *out) {
  // The length counts bytes and includes the terminator. A two-letter name in 16-bit units needs
  // length 6: n is 3 and units[2] must be 0.
  uint64_t length = 0;
  const uint8_t *buffer = BufferOf(r, which, &length);
  if (buffer == nullptr || length == 0) return false;
  if (byteName) {
    // Only the last byte is tested, which is enough to bound the copy below; that copy ends at the
    // first zero, so a name may be shorter than its buffer.
    if (buffer[length - 1] != 0) return false;
    *out = reinterpret_cast<const char *>(buffer);
    return true;
  }
  if (length % 2 != 0) return false;
  const auto *units = reinterpret_cast<const uint16_t *>(buffer);
  size_t n = length / 2;
  if (units[n - 1] != 0) return false;
  *out = Utf16ToUtf8(units, n);
  return true;
}

// The pointer leads into the key table itself, so changes made through it last beyond the request.
// It must not be used once DoClose has erased the key.
Key *KeyOf(State &s, uint64_t key) {
  auto it = s.keys.find(key);
  return it == s.keys.end() ? nullptr : &it->second;
}

// Takes over the key, including its open file, and numbers it from a rising counter. DoCreate and
// DoClose use 0 for "no key", so the counter must not hand that number out.
uint64_t NewKey(State &s, Key key) {
  uint64_t id = s.nextKey++;
  s.keys[id] = std::move(key);
  return id;
}

// What a request names, as filled in by Resolve. It says nothing about whether the object exists;
// that is for Exists or the caller to find out.
struct Target {
  Volume *volume = nullptr;
  // Empty for the root itself, which DoCreate and DoDelete refuse by testing for that.
  std::string path;  // relative to the root
  KeyKind kind = KeyKind::Entry;
  // Name of the stream or attribute when kind is not Entry.
  std::string sub;
};

// "a/b/c" gives "a/b", and a name directly below the root gives the empty path, which stands for
// the root.
std::string Parent(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string Leaf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An alias of name space 0 or 1 that names an entry of `dir`.
std::string FromAlias(Volume &v, const std::string &dir, uint32_t nameSpace,
                      const std::string &component) {
  for (const auto &entry : v.meta) {
    // The root's own record has an empty path, and Parent of that is empty too, so without the
    // second test the root would count as its own child.
    if (Parent(entry.first) != dir || entry.first.empty()) continue;
    auto alias = entry.second.aliases.find(nameSpace);
    // The comparison ignores case. A match gives the real name on disk, and when nothing matches
    // the component goes back unchanged, so a new name can still be resolved.
    if (alias != entry.second.aliases.end() && strcasecmp(alias->second.c_str(), component.c_str()) == 0)
      return Leaf(entry.first);
  }
  return component;
}

bool Joined(Volume &v, const std::string &dir, const std::string &relative, uint32_t nameSpace,
            std::string *out);

// True when a directory on the way to an entry is a symbolic link: the
// module resolves names on its volume and never through a link, so a name
// below one names nothing (the backing path would lead off the volume).
bool ThroughLink(const Volume &v, const std::string &path) {
  // Tests each leading directory but not the last component: for "a/b/c" it looks at "a" and
  // "a/b". A link can therefore itself be opened, renamed or deleted. A prefix that does not exist
  // passes here and fails later when the path is used.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st{};
    if (lstat(Backing(v, path.substr(0, slash)).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return true;
  }
  return false;
}

// Joins `relative` onto `dir`, component by component; ".", ".." and empty
// names, and names below a symbolic link, are refused.
bool Join(Volume &v, const std::string &dir, const std::string &relative, uint32_t nameSpace,
          std::string *out) {
  // *out may already be filled when the link test refuses the path, so it is meaningful only when
  // the result is true.
  if (!Joined(v, dir, relative, nameSpace, out)) return false;
  return !ThroughLink(v, *out);
}

bool Joined(Volume &v, const std::string &dir, const std::string &relative, uint32_t nameSpace,
            std::string *out) {
  std::string path = dir;
  size_t at = 0;
  // Both slashes separate components, and empty ones are skipped: "x\\y//z/" written with single
  // backslash or slash runs joins onto "a" as "a/x/y/z". An empty `relative` leaves `dir` as it
  // is. The last step sets `at` to size + 1, which ends the loop.
  while (at <= relative.size()) {
    size_t end = relative.find_first_of("/\\", at);
    if (end == std::string::npos) end = relative.size();
    std::string component = relative.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;
    if (component == "." || component == "..") return false;
    // In these two name spaces a component may be an alias. A real entry of that name wins; the
    // aliases are searched only when lstat finds none. Since `path` already holds real names, an
    // alias in the middle of a path works too.
    if (nameSpace == 0 || nameSpace == 1) {
      struct stat st{};
      std::string direct = path.empty() ? component : path + "/" + component;
      if (lstat(Backing(v, direct).c_str(), &st) != 0) component = FromAlias(v, path, nameSpace, component);
    }
    path = path.empty() ? component : path + "/" + component;
  }
  *out = path;
  return true;
}

// Turns a base key and the name in buffer `which` into a Target. The low byte of the word is the
// name space and bit 0x40000000 says that the name is in bytes rather than 16-bit units. The
// target need not exist, because DoCreate, DoRename and DoLink resolve their new names here as
// well.
uint32_t Resolve(State &s, const Key &base, uint32_t nameSpaceWord, const uint8_t *r, int which,
                 Target *t) {
  uint32_t ns = nameSpaceWord & 0xFFu;
  std::string name;
  bool have = NameOf(r, which, (nameSpaceWord & 0x40000000u) != 0, &name);
  uint64_t length = 0;
  // Tells a missing buffer from a bad one. A missing buffer means the key itself, while one that
  // is empty or lacks its terminator is an error and must not silently fall back to the key's own
  // object.
  if (!have && BufferOf(r, which, &length) != nullptr) return kBadRequest;
  // Here the name is that of a stream (6) or attribute (7) on the entry the base key stands for,
  // so it is kept whole and not joined as a path.
  if (ns == 6 || ns == 7) {
    if (base.kind != KeyKind::Entry || !have) return kBadRequest;
    t->volume = FindVolume(s, base.volume);
    t->path = base.path;
    t->kind = ns == 6 ? KeyKind::Stream : KeyKind::Ea;
    t->sub = name;
    return t->volume != nullptr ? 0 : kNotFound;
  }
  if (!have) {  // the key itself
    if (base.kind == KeyKind::Root) return kBadRequest;
    t->volume = FindVolume(s, base.volume);
    t->path = base.path;
    t->kind = base.kind;
    t->sub = base.sub;
    return t->volume != nullptr ? 0 : kNotFound;
  }
  std::string dir, relative = name;
  // A root key has no volume of its own, so the name must bring one. A colon does the same for
  // other keys: `dir` stays empty and the key's own path plays no part.
  if (base.kind == KeyKind::Root || name.find(':') != std::string::npos) {
    std::string volume = VolumeOf(name, &relative);
    if (volume.empty()) return kNotFound;
    t->volume = FindVolume(s, volume);
  } else {
    // Streams and attributes have nothing below them, so a relative name needs a key to an entry.
    if (base.kind != KeyKind::Entry) return kBadRequest;
    t->volume = FindVolume(s, base.volume);
    dir = base.path;
  }
  if (t->volume == nullptr) return kNotFound;
  if (!Join(*t->volume, dir, relative, ns, &t->path)) return kBadRequest;
  t->kind = KeyKind::Entry;
  return 0;
}

// Anything other than Stream searches the attributes, so callers sort out Entry and Root
// beforehand. The pointer leads into the list and must be used before the list grows or shrinks.
Stream *FindStream(Meta &m, KeyKind kind, const std::string &name) {
  auto &list = kind == KeyKind::Stream ? m.streams : m.eas;
  for (auto &entry : list)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

bool Exists(const Target &t, struct stat *st) {
  struct stat local{};
  if (st == nullptr) st = &local;
  // lstat makes a link count as itself, even when its target is gone. For a stream or attribute
  // the entry that holds it must exist first, and `st` then describes that entry.
  if (lstat(Backing(*t.volume, t.path).c_str(), st) != 0) return false;
  if (t.kind == KeyKind::Entry) return true;
  auto it = t.volume->meta.find(t.path);
  return it != t.volume->meta.end() &&
         FindStream(it->second, t.kind, t.sub) != nullptr;
}

bool OpenForWriting(State &s, const Target &t) {
  // Walks the whole key table, since a file may be open under several keys at once; right 0x2 is
  // the one OpenBacking turns into O_RDWR.
  for (const auto &entry : s.keys) {
    const Key &k = entry.second;
    if (k.kind == KeyKind::Entry && k.volume == t.volume->name && k.path == t.path &&
        (k.rights & 0x2u) != 0)
      return true;
  }
  return false;
}

Key KeyFor(const Target &t, uint32_t rights) {
  Key k;
  k.kind = t.kind;
  k.volume = t.volume->name;
  k.path = t.path;
  k.sub = t.sub;
  k.rights = rights;
  return k;
}

uint32_t OpenBacking(Key &k, const Target &t) {
  struct stat st{};
  if (lstat(Backing(*t.volume, t.path).c_str(), &st) != 0) return kNotFound;
  // Directories and links succeed without a file descriptor. DoRead relies on this: an entry key
  // without one is taken for a link or a directory.
  if (!S_ISREG(st.st_mode)) return 0;
  // O_NOFOLLOW covers the moment between lstat and open, in case the name has become a link by
  // then.
  int flags = ((k.rights & 0x2u) != 0 ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  k.fd = open(Backing(*t.volume, t.path).c_str(), flags);
  return k.fd >= 0 ? 0 : kNotFound;
}

// On success the new key replaces the base key's number at offset 16 of the record. The base key
// stays open and still needs its own close.
uint32_t DoOpen(State &s, uint8_t *r) {
  Key *base = KeyOf(s, R64(r, 16));
  if (base == nullptr) return kBadKey;
  Target t;
  uint32_t status = Resolve(s, *base, R32(r, 112), r, 1, &t);
  if (status != 0) return status;
  if (!Exists(t, nullptr)) return kNotFound;
  uint32_t rights = R32(r, 120);
  // Right 0x8 asks that nobody else writes: it fails while the entry is marked busy or a key with
  // right 0x2 is open on it.
  if (t.kind == KeyKind::Entry && (rights & 0x8u) != 0 &&
      (ReadMeta(*t.volume, t.path).busy || OpenForWriting(s, t)))
    return kInUse;
  Key k = KeyFor(t, rights);
  // The file is opened before the key enters the table, so a failure leaves no half-made key to
  // close.
  if (t.kind == KeyKind::Entry && (status = OpenBacking(k, t)) != 0) return status;
  W64(r, 16, NewKey(s, std::move(k)));
  return 0;
}

uint32_t DoCreate(State &s, uint8_t *r) {
  Key *base = KeyOf(s, R64(r, 16));
  if (base == nullptr) return kBadKey;
  uint32_t objectKind = R32(r, 124), attributes = R32(r, 128), rights = R32(r, 120);
  uint64_t flags = R64(r, 96);
  uint32_t nsWord = R32(r, 112);
  // The object kind overrides the name space but keeps the upper bits: kind 3 turns 0x40000004
  // into 0x40000006, so the name is still read as bytes.
  if (objectKind == 3) nsWord = (nsWord & ~0xFFu) | 6;
  if (objectKind == 2) nsWord = (nsWord & ~0xFFu) | 7;
  Target t;
  uint32_t status = Resolve(s, *base, nsWord, r, 1, &t);
  if (status != 0) return status;
  const bool replace = (flags & 0x2u) != 0;
  // Stored (compressed) data goes only into a plain file of a volume that
  // compresses: anything else would keep bytes the volume cannot expand.
  const bool stored = (rights & 0x100u) != 0 && t.kind == KeyKind::Entry &&
                      (attributes & (0x10u | 0x200000u)) == 0;
  if (stored && (t.volume->attributes & 0x8u) == 0) return kBadRequest;
  if (t.kind != KeyKind::Entry) {
    Meta &m = MetaOf(*t.volume, t.path);
    Stream *existing = FindStream(m, t.kind, t.sub);
    if (existing != nullptr && !replace) return kExists;
    auto &list = t.kind == KeyKind::Stream ? m.streams : m.eas;
    // A replaced stream keeps its place in the list and loses its data; a new one goes to the end,
    // where a scan by DoWildRead lists it last.
    if (existing != nullptr)
      existing->data.clear();
    else
      list.emplace_back(t.sub, Stream());
    SaveVolume(s, *t.volume);
  } else {
    if (t.path.empty()) return kExists;  // the volume root
    struct stat st{};
    std::string backing = Backing(*t.volume, t.path);
    // The parent must already be a directory; missing levels of the path are not made.
    if (lstat(Backing(*t.volume, Parent(t.path)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return kNotFound;
    bool exists = lstat(backing.c_str(), &st) == 0;
    if (exists && !replace) return kExists;
    if ((attributes & 0x10u) != 0) {
      // An existing directory may be "replaced", but its contents stay: only its record is reset
      // below.
      if (!exists && mkdir(backing.c_str(), 0755) != 0) return kNotFound;
      if (exists && !S_ISDIR(st.st_mode)) return kExists;
    } else if ((attributes & 0x200000u) != 0) {
      // For a link this only frees the name. The link itself is made in DoClose, once its target
      // has been written through the key.
      if (exists && unlink(backing.c_str()) != 0) return kExists;
    } else {
      // An existing file is emptied in place. If a link stands at the name, O_NOFOLLOW makes the
      // open fail rather than truncate what the link points to.
      int fd = open(backing.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return kExists;
      close(fd);
    }
    Meta &m = MetaOf(*t.volume, t.path);
    // A replaced entry starts over: its old streams, attributes, trustees and aliases go with the
    // old record.
    m = Meta();
    // The directory and link bits choose what is made above and are not kept; 0x20 is always set.
    // Attributes 0x12 make a directory whose record holds 0x22.
    m.attributes = (attributes & ~(0x10u | 0x200000u | 0x10000000u)) | 0x20u;
    m.creationTime = static_cast<uint64_t>(time(nullptr));
    SaveVolume(s, *t.volume);
    RecordEvent(s, *t.volume, 1, t.path);
  }
  uint64_t id = 0;
  // A plain create can do without a key, and 0 is then returned, which DoClose accepts. A link
  // gets one regardless, because its target arrives by DoWrite.
  if (R32(r, 92) != 0 || (attributes & 0x200000u) != 0) {
    Key k = KeyFor(t, rights);
    // Keeps DoClose from reporting a change (event 3) for an entry whose creation was already
    // reported.
    k.created = true;
    k.stored = stored;
    k.pendingLink = (attributes & 0x200000u) != 0 && t.kind == KeyKind::Entry;
    if (t.kind == KeyKind::Entry && !k.pendingLink) OpenBacking(k, t);
    id = NewKey(s, std::move(k));
  }
  W64(r, 16, id);
  return 0;
}

// Drops the record of `path` and of everything below it. The test for the slash matters: "a/b"
// takes "a/b/c" along but leaves "a/bc".
void DropMeta(Volume &v, const std::string &path) {
  for (auto it = v.meta.begin(); it != v.meta.end();) {
    const std::string &p = it->first;
    if (p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 &&
                      p[path.size()] == '/'))
      it = v.meta.erase(it);
    else
      ++it;
  }
}

uint32_t DoDelete(State &s, uint8_t *r) {
  Key *base = KeyOf(s, R64(r, 16));
  if (base == nullptr) return kBadKey;
  Target t;
  uint32_t status = Resolve(s, *base, R32(r, 112), r, 1, &t);
  if (status != 0) return status;
  struct stat st{};
  if (!Exists(t, &st)) return kNotFound;
  Meta &m = MetaOf(*t.volume, t.path);
  if (t.kind != KeyKind::Entry) {
    auto &list = t.kind == KeyKind::Stream ? m.streams : m.eas;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto &e) { return e.first == t.sub; }),
               list.end());
    SaveVolume(s, *t.volume);
    return 0;
  }
  // Neither the volume root nor an entry with attribute 0x40000 can be deleted.
  if (t.path.empty()) return kDeleteInhibit;
  if ((m.attributes & 0x40000u) != 0) return kDeleteInhibit;
  if ((m.attributes & 0x10000u) != 0) s.trace += "# purged " + t.path + "\n";
  std::string backing = Backing(*t.volume, t.path);
  if (S_ISDIR(st.st_mode)) {
    // rmdir removes only empty directories, so nothing below is lost by deleting a directory.
    if (rmdir(backing.c_str()) != 0) return errno == ENOTEMPTY ? kNotEmpty : kNotFound;
  } else if (unlink(backing.c_str()) != 0) {
    return kNotFound;
  }
  // Records go only after the entry is gone from disk, so a failed delete keeps them. `m` refers
  // to one of them and must not be used from here on.
  DropMeta(*t.volume, t.path);
  SaveVolume(s, *t.volume);
  RecordEvent(s, *t.volume, 2, t.path);
  return 0;
}

void MoveMeta(Volume &v, const std::string &from, const std::string &to) {
  // Moved records are set aside and put back after the loop, so the walk cannot meet one again
  // under its new name. Moving "a" to "b" turns "a/x" into "b" + "/x".
  std::map<std::string, Meta> moved;
  for (auto it = v.meta.begin(); it != v.meta.end();) {
    const std::string &p = it->first;
    if (p == from || (p.size() > from.size() && p.compare(0, from.size(), from) == 0 &&
                      p[from.size()] == '/')) {
      moved[to + p.substr(from.size())] = std::move(it->second);
      it = v.meta.erase(it);
    } else {
      ++it;
    }
  }
  for (auto &entry : moved) v.meta[entry.first] = std::move(entry.second);
}

uint32_t DoRename(State &s, uint8_t *r) {
  Key *base = KeyOf(s, R64(r, 16));
  if (base == nullptr) return kBadKey;
  Target from, to;
  uint32_t status = Resolve(s, *base, R32(r, 112), r, 1, &from);
  // Both names are resolved against the same base key, each with its own name space word: 112 for
  // the old name, 124 for the new.
  if (status == 0) status = Resolve(s, *base, R32(r, 124), r, 2, &to);
  if (status != 0) return status;
  if (!Exists(from, nullptr)) return kNotFound;
  if (from.kind != KeyKind::Entry || to.kind != KeyKind::Entry || from.volume != to.volume)
    return kBadRequest;
  uint32_t ns = R32(r, 124) & 0xFFu;
  // In name spaces 0 and 1 only the alias in the record changes; the entry keeps its name on disk,
  // and no event is recorded.
  if (ns == 0 || ns == 1) {  // a name of that name space only
    Meta &m = MetaOf(*from.volume, from.path);
    std::string leaf = Leaf(to.path);
    auto alias = m.aliases.find(ns);
    // The name to compare with is the present alias or, when there is none yet, the real name.
    if ((alias != m.aliases.end() && alias->second == leaf) ||
        (alias == m.aliases.end() && Leaf(from.path) == leaf))
      return kSameName;
    m.aliases[ns] = leaf;
    SaveVolume(s, *from.volume);
    return 0;
  }
  if (from.path == to.path) return kSameName;
  struct stat st{};
  // rename would silently replace a file already at the new name, so that case is refused first.
  if (lstat(Backing(*to.volume, to.path).c_str(), &st) == 0) return kExists;
  if (rename(Backing(*from.volume, from.path).c_str(), Backing(*to.volume, to.path).c_str()) != 0)
    return kNotFound;
  // Records are keyed by path, so those of the entry and of everything below it must follow the
  // rename.
  MoveMeta(*from.volume, from.path, to.path);
  SaveVolume(s, *from.volume);
  RecordEvent(s, *from.volume, 4, from.path, to.path);
  return 0;
}

uint32_t DoLink(State &s, uint8_t *r) {
  Key *base = KeyOf(s, R64(r, 16));
  if (base == nullptr) return kBadKey;
  Target from, to;
  uint32_t status = Resolve(s, *base, R32(r, 112), r, 1, &from);
  if (status == 0) status = Resolve(s, *base, R32(r, 124), r, 2, &to);
  if (status != 0) return status;
  if (from.volume != to.volume || from.kind != KeyKind::Entry) return kBadRequest;
  if (link(Backing(*from.volume, from.path).c_str(), Backing(*to.volume, to.path).c_str()) != 0)
    return errno == EEXIST ? kExists : kNotFound;
  // A hard link shares the data, but the record is copied. Attributes, trustees and streams of the
  // two names go their own ways from here.
  to.volume->meta[to.path] = MetaOf(*from.volume, from.path);
  SaveVolume(s, *to.volume);
  RecordEvent(s, *to.volume, 1, to.path);
  return 0;
}

uint32_t DoGetInfo(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  // A root key stands for no object, so there is nothing to describe; DoModifyInfo refuses it
  // likewise.
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t size = 0;
  uint8_t *buffer = BufferOf(r, 1, &size);
  if (buffer == nullptr) return kBadRequest;
  return FillInfo(s, *k, k->path, k->sub, k->kind, R64(r, 96), R32(r, 112), buffer, size);
}

uint32_t DoModifyInfo(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t size = 0;
  uint8_t *buffer = BufferOf(r, 1, &size);
  if (buffer == nullptr) return kBadRequest;
  return ApplyInfo(s, *k, R64(r, 96), buffer, size);
}

// Match attributes of a directory scan: 0x4 directories, 0x8 other entries;
// 0x2 leaves hidden entries out, 0x20 system entries.
bool Matches(uint32_t match, bool directory, uint32_t attributes) {
  // Must come first: this value has the 0x2 and 0x20 bits set as well and would otherwise leave
  // out hidden and system entries.
  if (match == 0xFFFFFFFFu) return true;
  if ((match & (directory ? 0x4u : 0x8u)) == 0) return false;
  if ((attributes & 0x2u) != 0 && (match & 0x2u) != 0) return false;
  if ((attributes & 0x4u) != 0 && (match & 0x20u) != 0) return false;
  return true;
}

// Takes a snapshot of the names for a scan, so entries added or removed between two reads do not
// shift the position.
void List(State &s, Key &k, uint32_t kind) {
  WildCursor &c = k.cursor;
  c.names.clear();
  c.next = 0;
  // Set before anything can fail. A missing volume or unreadable directory thus gives an empty
  // list, and the scan ends rather than being listed anew at each read.
  c.listed = true;
  Volume *v = FindVolume(s, k.volume);
  if (v == nullptr) return;
  if (kind == 0) {
    DIR *dir = opendir(Backing(*v, k.path).c_str());
    if (dir == nullptr) return;
    while (dirent *e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) c.names.push_back(e->d_name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes scans repeatable.
    std::sort(c.names.begin(), c.names.end());
    return;
  }
  const Meta &m = ReadMeta(*v, k.path);
  for (const auto &entry : kind == 1 ? m.streams : m.eas) c.names.push_back(entry.first);
}

// Returns one match per call and keeps the position in the key's cursor. Kind 0 scans directory
// entries, 1 streams and 2 attributes.
uint32_t DoWildRead(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind != KeyKind::Entry) return kBadKey;
  uint32_t kind = R32(r, 120), match = R32(r, 124);
  if (kind > 2) return kBadRequest;
  std::string pattern;
  bool havePattern = NameOf(r, 2, R32(r, 116) == 6, &pattern);
  uint64_t size = 0;
  uint8_t *buffer = BufferOf(r, 1, &size);
  if (buffer == nullptr) return kBadRequest;
  // The list is made on the first read and stays until request 32 resets the cursor, so the kind
  // must not change in the middle of a scan.
  if (!k->cursor.listed) List(s, *k, kind);
  Volume *v = FindVolume(s, k->volume);
  if (v == nullptr) return kNotFound;
  WildCursor &c = k->cursor;
  while (c.next < c.names.size()) {
    const std::string &name = c.names[c.next];
    if (havePattern && fnmatch(pattern.c_str(), name.c_str(), 0) != 0) {
      ++c.next;
      continue;
    }
    if (kind == 0) {
      std::string path = k->path.empty() ? name : k->path + "/" + name;
      struct stat st{};
      // An entry deleted since the list was made is passed over here without an error.
      if (lstat(Backing(*v, path).c_str(), &st) != 0 ||
          !Matches(match, S_ISDIR(st.st_mode), ReadMeta(*v, path).attributes)) {
        ++c.next;
        continue;
      }
      uint32_t status = FillInfo(s, *k, path, std::string(), KeyKind::Entry, R64(r, 96),
                                 R32(r, 112), buffer, size, &st);
      // The position moves on only when the entry was delivered, so a call that failed can be
      // repeated for the same name.
      if (status == 0) ++c.next;
      return status;
    }
    uint32_t status = FillInfo(s, *k, k->path, name, kind == 1 ? KeyKind::Stream : KeyKind::Ea,
                               R64(r, 96), R32(r, 112), buffer, size);
    if (status == 0) ++c.next;
    return status;
  }
  return kNoMore;
}

// The stored form of a compressed file: a 32-byte header whose u32 at 8 is
// the stored length, then the bytes.
bool StoredForm(State &s, const Key &k) {
  // Both are needed: the key must ask for the stored form with right 0x100, and the file must
  // carry 0x4000000, which DoSetEOF sets. Without the right, a read takes the file's bytes with no
  // header.
  if ((k.rights & 0x100u) == 0) return false;
  Volume *v = FindVolume(s, k.volume);
  return v != nullptr && (ReadMeta(*v, k.path).attributes & 0x4000000u) != 0;
}

uint32_t DoRead(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t length = 0;
  uint8_t *buffer = BufferOf(r, 1, &length);
  uint32_t count = R32(r, 132);
  uint64_t offset = R64(r, 112);
  if (buffer == nullptr || count > length) return kBadRequest;
  Volume *v = FindVolume(s, k->volume);
  if (v == nullptr) return kNotFound;
  ssize_t done = 0;
  if (k->kind != KeyKind::Entry) {
    Stream *st = FindStream(MetaOf(*v, k->path), k->kind, k->sub);
    if (st == nullptr) return kNotFound;
    // Reading at or beyond the end is no error: it succeeds with 0 bytes.
    if (offset < st->data.size()) {
      done = static_cast<ssize_t>(std::min<uint64_t>(count, st->data.size() - offset));
      memcpy(buffer, st->data.data() + offset, static_cast<size_t>(done));
    }
  } else if (k->fd >= 0) {
    uint64_t from = offset;
    uint8_t *to = buffer;
    uint32_t want = count;
    if (StoredForm(s, *k)) {
      struct stat st{};
      fstat(k->fd, &st);
      uint8_t header[32] = {};
      uint32_t stored = static_cast<uint32_t>(st.st_size);
      memcpy(header + 8, &stored, 4);
      // The header is made up here and is not in the backing file, so offsets are shifted by 32. A
      // read of 100 bytes at 20 takes 12 from the header and 88 from file offset 0; one at 40
      // starts at file offset 8.
      if (from < 32) {
        uint32_t n = std::min<uint32_t>(want, static_cast<uint32_t>(32 - from));
        memcpy(to, header + from, n);
        to += n;
        want -= n;
        done += n;
        from = 32;
      }
      from -= 32;
    }
    if (want > 0) {
      // The bytes of a stub beyond its data lie with a migration service,
      // which this stand-in has none of: never answered as zeros.
      struct stat st{};
      const uint64_t logical = ReadMeta(*v, k->path).logicalSize;
      // With 100 bytes on disk and a logical size of 1000, a read of 50 at 0 is served, but 50 at
      // 80 is refused whole, though 20 of its bytes are there. At 1000 or beyond, pread runs and
      // finds the end of the file.
      if (logical != 0 && fstat(k->fd, &st) == 0 && from + want > static_cast<uint64_t>(st.st_size) &&
          from < logical && logical > static_cast<uint64_t>(st.st_size))
        return kNotRecalled;
      ssize_t n = pread(k->fd, to, want, static_cast<off_t>(from));
      if (n < 0) return kNotFound;
      done += n;
    }
  } else {
    char target[4096];
    // readlink adds no terminator, so n alone bounds the target.
    ssize_t n = readlink(Backing(*v, k->path).c_str(), target, sizeof(target));
    if (n < 0) return kBadRequest;  // a directory has no data
    if (offset < static_cast<uint64_t>(n)) {
      done = static_cast<ssize_t>(std::min<uint64_t>(count, static_cast<uint64_t>(n) - offset));
      memcpy(buffer, target + offset, static_cast<size_t>(done));
    }
  }
  W32(r, 136, static_cast<uint32_t>(done));
  return 0;
}

uint32_t DoWrite(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t length = 0;
  const uint8_t *buffer = BufferOf(r, 1, &length);
  uint32_t count = R32(r, 132);
  uint64_t offset = R64(r, 112);
  // The limit on the offset keeps offset + count from wrapping around in the size computations
  // below.
  if (buffer == nullptr || count > length || offset > (1ull << 40)) return kBadRequest;
  Volume *v = FindVolume(s, k->volume);
  if (v == nullptr) return kNotFound;
  uint32_t done = count;
  if (k->pendingLink) {
    // The target is gathered in memory and may come in several writes. Any gap between them is
    // filled with zeros by resize.
    if (k->linkTarget.size() < offset + count) k->linkTarget.resize(offset + count);
    memcpy(k->linkTarget.data() + offset, buffer, count);
  } else if (k->kind != KeyKind::Entry) {
    Stream *st = FindStream(MetaOf(*v, k->path), k->kind, k->sub);
    if (st == nullptr) return kNotFound;
    if (st->data.size() < offset + count) st->data.resize(offset + count);
    memcpy(st->data.data() + offset, buffer, count);
    SaveVolume(s, *v);
  } else {
    if (k->fd < 0 || (k->rights & 0x2u) == 0) return kBadRequest;  // not opened for writing
    const uint8_t *from = buffer;
    uint32_t left = count;
    // The counterpart of the read path. A write of 132 bytes at 0 puts 32 into the key's header
    // and 100 at file offset 0; the header is checked later by DoSetEOF.
    if (k->stored) {  // the stored form: its header, then the data
      if (offset < 32) {
        const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(32 - offset));
        memcpy(k->storedHeader + offset, from, n);
        from += n;
        left -= n;
        offset = 32;
      }
      offset -= 32;
    }
    ssize_t n = left == 0 ? 0 : pwrite(k->fd, from, left, static_cast<off_t>(offset));
    if (n < 0) return errno == ENOSPC ? 20103u : kBadRequest;
    // Header bytes count as written. If pwrite takes 60 of the 100 data bytes in that write, the
    // answer is 132 - 100 + 60 = 92.
    done = static_cast<uint32_t>(count - left + static_cast<uint32_t>(n));
    // Not saved at each write; the `written` mark makes DoClose save the volume.
    MetaOf(*v, k->path).attributes |= 0x20u;
  }
  k->written = true;
  W32(r, 136, done);
  return 0;
}

uint32_t DoSetEOF(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t size = R64(r, 112);
  uint64_t what = R64(r, 96);
  if (what != 8 && what != 16 && what != 1) return kBadRequest;
  if (size > (1ull << 40)) return kBadRequest;
  Volume *v = FindVolume(s, k->volume);
  if (v == nullptr) return kNotFound;
  if (k->kind != KeyKind::Entry) {
    Stream *st = FindStream(MetaOf(*v, k->path), k->kind, k->sub);
    if (st == nullptr) return kNotFound;
    st->data.resize(size);
    SaveVolume(s, *v);
  } else if (k->stored) {
    // The logical size of stored data: its header must name the bytes
    // written, and (the stand-in's coding keeps the bytes as they are)
    // they expand to exactly that size; else the file stays uncompressed.
    struct stat st{};
    uint32_t storedLength = 0;
    memcpy(&storedLength, k->storedHeader + 8, 4);
    // The file on disk, the length in the header and the requested size must agree, for instance
    // all 100. Only then is the file marked compressed, which is what StoredForm looks for.
    if (what != 16 || k->fd < 0 || fstat(k->fd, &st) != 0 ||
        static_cast<uint64_t>(st.st_size) != storedLength || storedLength != size)
      return kBadRequest;
    MetaOf(*v, k->path).attributes |= 0x4000000u;
    SaveVolume(s, *v);
  } else {
    // Through the key's own file, never a link at its name. A logical size
    // beyond the data (a migrated file's stub) writes no bytes: it is kept
    // beside the file; any other size cuts or extends the data.
    struct stat st{};
    if (k->fd < 0 || fstat(k->fd, &st) != 0) return kBadRequest;
    // With 100 bytes on disk, size 1000 and `what` 16 leave the file alone and record 1000. The
    // same size with `what` 8 extends the file and sets the recorded size back to 0, meaning none.
    const bool beyond = what == 16 && size > static_cast<uint64_t>(st.st_size);
    if (!beyond && ftruncate(k->fd, static_cast<off_t>(size)) != 0) return kBadRequest;
    const uint64_t logical = beyond ? size : 0;
    if (ReadMeta(*v, k->path).logicalSize != logical) {
      MetaOf(*v, k->path).logicalSize = logical;
      SaveVolume(s, *v);
    }
  }
  k->written = true;
  return 0;
}

// Answers with extents of 16 bytes each, offset then length. Offset 112 gives the start, 120
// receives where to go on (0 when finished) and 132 the number of extents.
uint32_t DoGetFileMap(State &s, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t length = 0;
  uint8_t *buffer = BufferOf(r, 1, &length);
  if (buffer == nullptr || length < 16) return kBadRequest;
  if (k->fd < 0) {  // a stream or attribute is held whole: one extent
    Volume *v = FindVolume(s, k->volume);
    Stream *st = v != nullptr && k->kind != KeyKind::Entry ? FindStream(MetaOf(*v, k->path), k->kind, k->sub)
                                                           : nullptr;
    uint64_t size = st != nullptr ? st->data.size() : 0;
    uint64_t extent[2] = {0, size};
    // The extent covers the whole object from 0 even when the start lies inside it. A directory or
    // link has size 0 here and so yields none.
    bool one = size > 0 && R64(r, 112) < size;
    if (one) memcpy(buffer, extent, 16);
    W64(r, 120, 0);
    W32(r, 132, one ? 1 : 0);
    return 0;
  }
  struct stat st{};
  fstat(k->fd, &st);
  const uint64_t end = static_cast<uint64_t>(st.st_size);
  uint64_t at = R64(r, 112), room = length / 16, count = 0, next = 0;
  while (at < end) {
    off_t data = lseek(k->fd, static_cast<off_t>(at), SEEK_DATA);
    // SEEK_DATA fails when only a hole is left, which ends the map without an error.
    if (data < 0 || static_cast<uint64_t>(data) >= end) break;
    off_t hole = lseek(k->fd, data, SEEK_HOLE);
    uint64_t stop = hole < 0 ? end : std::min<uint64_t>(end, static_cast<uint64_t>(hole));
    // Tested only once another run of data is found, so a map that just fits still ends with next
    // 0. With room for 2 and data at 0, 8192 and 16384, two extents are returned and next is
    // 16384.
    if (count == room) {
      next = static_cast<uint64_t>(data);
      break;
    }
    uint64_t extent[2] = {static_cast<uint64_t>(data), stop - static_cast<uint64_t>(data)};
    memcpy(buffer + 16 * count, extent, 16);
    ++count;
    at = stop;
  }
  W64(r, 120, next);
  W32(r, 132, static_cast<uint32_t>(count));
  return 0;
}

uint32_t DoLock(State &s, uint8_t *r, bool unlock) {
  uint64_t id = R64(r, 16);
  Key *k = KeyOf(s, id);
  if (k == nullptr || k->kind == KeyKind::Root) return kBadKey;
  uint64_t offset = R64(r, 112), length = R64(r, 120);
  auto &locks = s.rangeLocks;
  if (unlock) {
    // An unlock must repeat the key, offset and length of a lock exactly; part of a range cannot
    // be released.
    auto it = std::find_if(locks.begin(), locks.end(), [&](const RangeLock &l) {
      return l.key == id && l.offset == offset && l.length == length;
    });
    if (it == locks.end()) return kLockConflict;
    locks.erase(it);
    return 0;
  }
  for (const RangeLock &l : locks) {
    // Ranges are half open. A lock on 0 to 100 leaves a request for 50 bytes at 100 free, while
    // one at 90 clashes. A key's own locks never stand in its way, and kWait returns at once
    // without waiting.
    if (l.volume == k->volume && l.path == k->path && l.key != id && offset < l.offset + l.length &&
        l.offset < offset + length)
      return kWait;
  }
  locks.push_back({k->volume, k->path, id, offset, length});
  return 0;
}

uint32_t DoTrustee(State &s, uint32_t code, uint8_t *r) {
  Key *k = KeyOf(s, R64(r, 16));
  if (k == nullptr || k->kind != KeyKind::Entry) return kBadKey;
  Volume *v = FindVolume(s, k->volume);
  if (v == nullptr) return kNotFound;
  Meta &m = MetaOf(*v, k->path);
  Trustee t;
  t.isSid = R32(r, 112) != 0 ? 1 : 0;
  // The id takes 68 bytes when it is a SID and 16 otherwise. The larger form runs from 116 up to
  // 184, where the rights begin.
  memcpy(t.id, r + 116, t.isSid != 0 ? 68 : 16);
  auto same = [&](const Trustee &o) {
    return o.isSid == t.isSid && memcmp(o.id, t.id, t.isSid != 0 ? 68 : 16) == 0;
  };
  switch (code) {
    // Setting rights for a trustee already listed replaces them, so no id appears twice through
    // this request.
    case 2: {
      t.rights = R32(r, 184);
      auto it = std::find_if(m.trustees.begin(), m.trustees.end(), same);
      if (it != m.trustees.end())
        it->rights = t.rights;
      else
        m.trustees.push_back(t);
      break;
    }
    case 10: {
      auto it = std::find_if(m.trustees.begin(), m.trustees.end(), same);
      if (it == m.trustees.end()) return kNoTrustee;
      m.trustees.erase(it);
      break;
    }
    // Lists one trustee per call. The caller passes the position back from offset 192, beginning
    // at 0, and 0xFFFFFFFF there marks the end.
    case 18: {
      uint32_t position = R32(r, 192);
      if (position >= m.trustees.size()) {
        W32(r, 192, 0xFFFFFFFFu);
        return 0;
      }
      const Trustee &found = m.trustees[position];
      W32(r, 112, found.isSid);
      memcpy(r + 116, found.id, 68);
      W32(r, 184, found.rights);
      W32(r, 192, position + 1);
      return 0;
    }
    case 17:
      W32(r, 196, m.irm);
      return 0;
    case 28:
      m.irm = R32(r, 196);
      break;
  }
  // Reached by the requests that change the record; those that only read it have returned above.
  SaveVolume(s, *v);
  return 0;
}

uint32_t DoClose(State &s, uint8_t *r) {
  uint64_t id = R64(r, 16);
  if (id == 0) return 0;  // a stream that was never opened
  auto it = s.keys.find(id);
  if (it == s.keys.end()) {
    ++s.badCloses;
    return kBadKey;
  }
  Key &k = it->second;
  // A null volume skips the steps that need one, but the descriptor, the locks and the key are
  // still released.
  Volume *v = k.kind != KeyKind::Root ? FindVolume(s, k.volume) : nullptr;
  // The link comes into being here, once its target is complete. If none was written, the name
  // stays free.
  if (k.pendingLink && v != nullptr && !k.linkTarget.empty()) {
    std::string target(k.linkTarget.begin(), k.linkTarget.end());
    int linked = symlink(target.c_str(), Backing(*v, k.path).c_str());
    (void)linked;  // a failure leaves no link, which a later open finds
  }
  // One event per close, however many writes came before it. Streams and attributes cause none.
  if (k.written && !k.created && v != nullptr && k.kind == KeyKind::Entry)
    RecordEvent(s, *v, 3, k.path);
  if (k.written && v != nullptr) SaveVolume(s, *v);
  if (k.fd >= 0) close(k.fd);
  auto &locks = s.rangeLocks;
  // Locks belong to the key, so any still held go with it and cannot block other keys.
  locks.erase(std::remove_if(locks.begin(), locks.end(),
                             [&](const RangeLock &l) { return l.key == id; }),
              locks.end());
  // Must stay last, as `k` refers to the entry erased here.
  s.keys.erase(it);
  return 0;
}

}  // namespace

// Runs one request by its code. Input and results share the record `r`, and the return value is
// the status. Request 1000 comes first in a session: it makes the root key from which the others
// are opened.
uint32_t HandleRequest(State &s, uint32_t code, uint8_t *r) {
  switch (code) {
    case 1000: {
      Key k;
      k.kind = KeyKind::Root;
      k.identity = R32(r, 80);
      W64(r, 16, NewKey(s, k));
      return 0;
    }
    case 4: {
      Key *k = KeyOf(s, R64(r, 16));
      if (k == nullptr || k->kind != KeyKind::Root) return kBadKey;
      W32(r, 88, s.nextTask++);
      return 0;
    }
    // Only checks that the key exists; nothing is changed.
    case 13:
      return KeyOf(s, R64(r, 16)) != nullptr ? 0 : kBadKey;
    case 1001: return DoClose(s, r);
    case 23: return DoOpen(s, r);
    case 8: return DoCreate(s, r);
    case 9: return DoDelete(s, r);
    case 26: return DoRename(s, r);
    case 20: return DoLink(s, r);
    case 16: return DoGetInfo(s, r);
    case 22: return DoModifyInfo(s, r);
    case 31: return DoWildRead(s, r);
    case 32: {
      Key *k = KeyOf(s, R64(r, 16));
      if (k == nullptr) return kBadKey;
      // A fresh cursor has no list, so the next DoWildRead lists the names again and starts from
      // the first.
      k->cursor = WildCursor();
      return 0;
    }
    case 1002: return DoRead(s, r);
    case 33: return DoWrite(s, r);
    case 27: return DoSetEOF(s, r);
    case 15: return DoGetFileMap(s, r);
    case 21: return DoLock(s, r, false);
    case 30: return DoLock(s, r, true);
    case 2: case 10: case 17: case 18: case 28: return DoTrustee(s, code, r);
    default: return kBadRequest;
  }
  (void)kNoRoom;
}

}  // namespace drav_standin
