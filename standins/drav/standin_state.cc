// standin_state.cc: volumes from the mount table, the metadata store and its
// text form, names and small helpers of the DRAV module stand-in.

#include "standin_state.h"

#include <mntent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace drav_standin {

// Builds the volume list from a mount table and keeps each volume's metadata, quotas, events and
// epochs in memory, backed by text files when a store directory is configured. EnsureStarted reads
// the environment and the mount rows once; FindVolume then loads a volume's .meta file the first
// time that volume is asked for. Describe and ApplyFields are two halves of one text format:
// SaveVolume writes entries through the first, LoadStore reads them back through the second. The
// functions work on the State they are given and do not take its mutex themselves.
State &Global() {
  static State *state = new State();  // lives as long as the process
  return *state;
}

std::string Upper(const std::string &text) {
  std::string out = text;
  // The inner cast is needed because toupper is undefined for the negative values a signed char
  // gives from 0x80 up.
  for (char &c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Hex(const uint8_t *bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool Unhex(const std::string &text, Bytes *out) {
  // An odd length fails before *out is touched. A bad digit later on leaves it holding the bytes
  // decoded so far, so its content means nothing after false. Empty text succeeds with no bytes.
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char *end = nullptr;
    unsigned long v = strtoul(pair, &end, 16);
    if (end != pair + 2) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string Utf16ToUtf8(const uint16_t *units, size_t maxUnits) {
  std::string out;
  for (size_t i = 0; i < maxUnits && units[i] != 0; ++i) {
    uint32_t c = units[i];
    // The index test comes before units[i + 1] is read, so a high surrogate in the last unit does
    // not read past maxUnits. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
    // F0 9F 98 80. An unpaired surrogate falls through to the three-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < maxUnits && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string &text) {
  std::u16string out;
  const auto *p = reinterpret_cast<const unsigned char *>(text.c_str());
  while (*p != 0) {
    uint32_t c = *p;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // The shifted mask drops the length bits of the first byte: E2 82 AC has two bytes to follow,
    // mask 0x0F, and grows from 0x2 to 0x82 to 0x20AC.
    if (extra > 0) c &= 0x3F >> extra;
    ++p;
    // The string's closing zero is not a continuation byte, so a sequence cut short at the end
    // stops here.
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = (c << 6) | (*p & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace {

std::string MountTablePath() {
  const char *path = getenv("KRV_DRAV_MTAB");
  return path != nullptr && *path != 0 ? path : "/etc/mtab";
}

void LoadVolumes(State &s) {
  FILE *table = setmntent(MountTablePath().c_str(), "r");
  if (table == nullptr) return;
  mntent row{};
  char text[8192];
  while (getmntent_r(table, &row, text, sizeof(text)) != nullptr) {
    if (strncmp(row.mnt_type, "dravvol", 7) != 0) continue;
    Volume v;
    v.name = row.mnt_fsname;
    v.root = row.mnt_dir;
    // Mount options give the volume's compression and migration bits; the
    // store's word, when it has one, replaces them.
    if (hasmntopt(&row, "compression") != nullptr) v.attributes |= 0x8u;
    if (hasmntopt(&row, "migration") != nullptr) v.attributes |= 0x10000000u;
    // The key is upper case for lookups, while v.name keeps its spelling for the store's file
    // names. Of two rows whose names differ only in case, the later one wins.
    s.volumes[Upper(v.name)] = v;
  }
  endmntent(table);
}

std::string StorePath(const State &s, const Volume &v, const char *suffix) {
  return s.storeDir + "/" + v.name + suffix;
}

void LoadStore(State &s, Volume &v) {
  // Set before anything is read, so a volume without a store file is not tried again and a second
  // pass cannot append its quotas twice.
  v.loaded = true;
  if (s.storeDir.empty()) return;
  std::ifstream in(StorePath(s, v, ".meta"));
  std::string line, path, fields;
  bool have = false;
  // Lines are gathered and applied as one text when the next "entry=" line or the end of the file
  // closes the entry. Before the first entry `have` is false, so lines gathered by then are
  // dropped.
  auto flush = [&]() {
    if (have) ApplyFields(v.meta[path], fields);
    fields.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("entry=", 0) == 0) {
      flush();
      path = line.substr(6);
      have = true;
    } else if (line.rfind("quota=", 0) == 0) {
      std::istringstream q(line.substr(6));
      QuotaUser u;
      std::string ad, kind, bytes;
      if (std::getline(q, u.id, '\t') && std::getline(q, u.name, '\t') && std::getline(q, ad, '\t') &&
          std::getline(q, kind, '\t') && std::getline(q, bytes, '\t')) {
        u.ad = ad == "1";
        u.kind = atoi(kind.c_str());
        u.bytes = strtoull(bytes.c_str(), nullptr, 10);
        v.quotas.push_back(u);
      }
    } else if (line.rfind("volumeAttributes=", 0) == 0) {
      // 17 is the length of "volumeAttributes=", and base 0 accepts the 0x form SaveVolume writes.
      v.attributes = strtoull(line.c_str() + 17, nullptr, 0);
    } else {
      fields += line + "\n";
    }
  }
  flush();
}

}  // namespace

void EnsureStarted(State &s) {
  if (s.started) return;
  s.started = true;
  const char *store = getenv("KRV_DRAV_STORE");
  s.storeDir = store != nullptr ? store : "";
  const char *trace = getenv("KRV_DRAV_TRACE");
  s.traceFile = trace != nullptr ? trace : "";
  LoadVolumes(s);
  const char *faults = getenv("KRV_DRAV_FAULTS");  // code:status[:count[:skip]],...
  // Each further part is read only if the one before it ended at a colon: "7:20912:2" gives code
  // 7, status 20912, count 2 and skip 0, while "7:20912" keeps count at -1. An entry with no
  // status, or status 0, is dropped.
  for (const char *at = faults; at != nullptr && *at != 0;) {
    Fault f{0, 0, -1, 0};
    char *end = nullptr;
    f.code = static_cast<uint32_t>(strtoul(at, &end, 0));
    if (*end == ':') f.status = static_cast<uint32_t>(strtoul(end + 1, &end, 0));
    if (*end == ':') f.count = static_cast<int32_t>(strtol(end + 1, &end, 0));
    if (*end == ':') f.skip = static_cast<int32_t>(strtol(end + 1, &end, 0));
    if (f.status != 0) s.faults.push_back(f);
    at = strchr(end, ',');
    if (at != nullptr) ++at;
  }
}

void Restart(State &s) {
  // Clearing the map does not close descriptors, so this must come first; -1 marks a key without a
  // file. Pointers into the volumes or keys are dead after this function, and metadata not yet in
  // the store is lost.
  for (auto &entry : s.keys)
    if (entry.second.fd >= 0) close(entry.second.fd);
  s.keys.clear();
  s.volumes.clear();
  s.faults.clear();
  s.trace.clear();
  s.badCloses = 0;
  s.started = false;
  EnsureStarted(s);
}

Volume *FindVolume(State &s, const std::string &name) {
  auto it = s.volumes.find(Upper(name));
  if (it == s.volumes.end()) return nullptr;
  // The pointer returned stays good while the map keeps the volume, because std::map does not move
  // its elements.
  if (!it->second.loaded) LoadStore(s, it->second);
  return &it->second;
}

std::string VolumeOf(const std::string &fullPath, std::string *rest) {
  size_t colon = fullPath.find(':');
  if (colon == std::string::npos) return std::string();
  size_t from = colon + 1;
  // Skipping further separators makes the rest relative to the volume root: "SYS:/\dir/a" gives
  // "SYS" and "dir/a", and "SYS:" gives an empty rest, which is the root's own key in the metadata
  // map. Text without a colon has returned above with *rest untouched.
  while (from < fullPath.size() && (fullPath[from] == ':' || fullPath[from] == '/' ||
                                    fullPath[from] == '\\'))
    ++from;
  if (rest != nullptr) *rest = fullPath.substr(from);
  return fullPath.substr(0, colon);
}

std::string Backing(const Volume &v, const std::string &path) {
  return path.empty() ? v.root : v.root + "/" + path;
}

// Asking for a path that has no record creates a default one, which the next SaveVolume writes
// out.
Meta &MetaOf(Volume &v, const std::string &path) { return v.meta[path]; }

const Meta &ReadMeta(const Volume &v, const std::string &path) {
  static const Meta kNone;
  auto it = v.meta.find(path);
  return it != v.meta.end() ? it->second : kNone;
}

void SaveVolume(State &s, Volume &v) {
  if (s.storeDir.empty()) return;
  // The text goes to a second file and rename puts it in place, so a reader finds the old file or
  // the new one and not a half-written mix. The inner block must end before the rename, since
  // closing the stream flushes it.
  std::string temp = StorePath(s, v, ".meta.new");
  {
    std::ofstream out(temp, std::ios::trunc);
    char head[64];
    snprintf(head, sizeof(head), "volumeAttributes=0x%llx\n",
             static_cast<unsigned long long>(v.attributes));
    out << head;
    for (const QuotaUser &u : v.quotas)
      out << "quota=" << u.id << "\t" << u.name << "\t" << (u.ad ? 1 : 0) << "\t" << u.kind << "\t"
          << u.bytes << "\n";
    // No line from Describe may begin with "entry=", "quota=" or "volumeAttributes=", because
    // LoadStore tests for those before it takes a line as a field.
    for (const auto &entry : v.meta) out << "entry=" << entry.first << "\n" << Describe(v, entry.first, entry.second);
  }
  rename(temp.c_str(), StorePath(s, v, ".meta").c_str());
}

uint64_t EventClock() {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void RecordEvent(State &s, Volume &v, int action, const std::string &name,
                 const std::string &newName) {
  Event e{EventClock(), static_cast<uint64_t>(time(nullptr)), action, name, newName};
  v.events.push_back(e);
  if (s.storeDir.empty()) return;
  FILE *out = fopen(StorePath(s, v, ".events").c_str(), "a");
  if (out == nullptr) return;
  fprintf(out, "%llu\t%llu\t%d\t%s\t%s\n", static_cast<unsigned long long>(e.epoch),
          static_cast<unsigned long long>(e.time), action, name.c_str(), newName.c_str());
  fclose(out);
}

void LoadEvents(State &s, Volume &v) {
  // Without a store the lists in memory are the sole copy, so the return must come before they are
  // cleared.
  if (s.storeDir.empty()) return;
  v.events.clear();
  std::ifstream in(StorePath(s, v, ".events"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Event e{};
    std::string action;
    // `action` serves as scratch space for the first three fields, and a line lacking one of them
    // is skipped. The two names may be missing and then stay empty.
    if (!std::getline(fields, action, '\t')) continue;
    e.epoch = strtoull(action.c_str(), nullptr, 10);
    if (!std::getline(fields, action, '\t')) continue;
    e.time = strtoull(action.c_str(), nullptr, 10);
    if (!std::getline(fields, action, '\t')) continue;
    e.action = atoi(action.c_str());
    std::getline(fields, e.name, '\t');
    std::getline(fields, e.newName, '\t');
    v.events.push_back(e);
  }
  v.epochs.clear();
  std::ifstream epochs(StorePath(s, v, ".epochs"));
  Epoch ep{};
  while (epochs >> ep.number >> ep.firstEvent >> ep.stopEvent) {
    v.epochs.push_back(ep);
    // Numbering continues above the highest stored epoch: a last number of 3 makes the next one 4.
    if (ep.number >= v.nextEpoch) v.nextEpoch = ep.number + 1;
  }
}

void SaveEpochs(State &s, Volume &v) {
  if (s.storeDir.empty()) return;
  std::ofstream out(StorePath(s, v, ".epochs"), std::ios::trunc);
  for (const Epoch &e : v.epochs) out << e.number << " " << e.firstEvent << " " << e.stopEvent << "\n";
}

// A field added here needs a branch in ApplyFields, which stops with false at a name it does not
// know and leaves the lines after it unapplied.
std::string Describe(const Volume &, const std::string &, const Meta &m) {
  std::ostringstream out;
  char word[64];
  snprintf(word, sizeof(word), "attributes=0x%x\n", m.attributes);
  out << word;
  out << "creation=" << m.creationTime << "\narchive=" << m.archiveTime << "\n";
  out << "identityKinds=" << m.identityKinds << "\n";
  out << "owner=" << Hex(m.owner, 16) << "\narchiver=" << Hex(m.archiver, 16) << "\n";
  out << "modifier=" << Hex(m.modifier, 16) << "\nmetadataModifier="
      << Hex(m.metadataModifier, 16) << "\n";
  // Left out when empty, because ApplyFields insists on exactly 44 bytes here and 46 for the next
  // field.
  if (!m.mac.empty()) out << "mac=" << Hex(m.mac.data(), m.mac.size()) << "\n";
  if (!m.unix.empty()) out << "unix=" << Hex(m.unix.data(), m.unix.size()) << "\n";
  for (const Trustee &t : m.trustees) {
    snprintf(word, sizeof(word), ",%u,0x%x\n", t.isSid, t.rights);
    out << "trustee=" << Hex(t.id, t.isSid != 0 ? 68 : 16) << word;
  }
  snprintf(word, sizeof(word), "irm=0x%x\n", m.irm);
  out << word;
  if (m.hasRestriction) out << "restriction=" << m.restriction << "\n";
  for (const auto &alias : m.aliases) out << "alias" << alias.first << "=" << alias.second << "\n";
  out << "primaryNameSpace=" << m.primaryNameSpace << "\n";
  for (const auto &st : m.streams)
    out << "stream=" << st.first << ":" << Hex(st.second.data.data(), st.second.data.size())
        << ":" << (st.second.remote ? 1 : 0) << "\n";
  for (const auto &ea : m.eas)
    out << "ea=" << ea.first << ":" << Hex(ea.second.data.data(), ea.second.data.size()) << ":"
        << ea.second.eaWord << "\n";
  if (m.busy) out << "busy=1\n";
  if (m.logicalSize != 0) out << "logicalSize=" << m.logicalSize << "\n";
  return out.str();
}

namespace {

bool Id16(const std::string &value, uint8_t *out) {
  Bytes bytes;
  if (!Unhex(value, &bytes) || bytes.size() != 16) return false;
  memcpy(out, bytes.data(), 16);
  return true;
}

// "name:hex:word"; the name may not hold ':'.
bool NamedBytes(const std::string &value, std::string *name, Bytes *bytes, uint32_t *word) {
  // "a:0aff:1" has its colons at 1 and 6, so the hex part is the 4 characters between and the word
  // is 1. Without a second colon the hex runs to the end and the word is 0. Empty hex is accepted,
  // an empty name is not.
  size_t a = value.find(':');
  if (a == std::string::npos) return false;
  size_t b = value.find(':', a + 1);
  *name = value.substr(0, a);
  std::string hex = value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  *word = b == std::string::npos ? 0 : static_cast<uint32_t>(strtoul(value.c_str() + b + 1, nullptr, 0));
  return !name->empty() && Unhex(hex, bytes);
}

}  // namespace

bool ApplyFields(Meta &m, const std::string &fields) {
  std::istringstream in(fields);
  std::string line;
  // The first line of a list empties it and later lines append, so a text replaces a list as a
  // whole, while a text without such lines leaves it alone. Aliases have no such reset.
  bool trusteesReset = false, streamsReset = false, easReset = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Splitting at the first '=' lets the value hold more of them. Fields applied before a bad
    // line keep their new values when false is returned.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string field = line.substr(0, eq), value = line.substr(eq + 1);
    const char *v = value.c_str();
    if (field == "attributes") m.attributes = static_cast<uint32_t>(strtoul(v, nullptr, 0));
    else if (field == "creation") m.creationTime = strtoull(v, nullptr, 0);
    else if (field == "archive") m.archiveTime = strtoull(v, nullptr, 0);
    else if (field == "identityKinds") m.identityKinds = static_cast<uint32_t>(strtoul(v, nullptr, 0));
    else if (field == "owner") { if (!Id16(value, m.owner)) return false; }
    else if (field == "archiver") { if (!Id16(value, m.archiver)) return false; }
    else if (field == "modifier") { if (!Id16(value, m.modifier)) return false; }
    else if (field == "metadataModifier") { if (!Id16(value, m.metadataModifier)) return false; }
    else if (field == "mac") { if (!Unhex(value, &m.mac) || m.mac.size() != 44) return false; }
    else if (field == "unix") { if (!Unhex(value, &m.unix) || m.unix.size() != 46) return false; }
    else if (field == "trustee") {
      if (!trusteesReset) m.trustees.clear();
      trusteesReset = true;
      Trustee t;
      size_t c1 = value.find(','), c2 = value.find(',', c1 == std::string::npos ? 0 : c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) return false;
      Bytes id;
      if (!Unhex(value.substr(0, c1), &id) || (id.size() != 16 && id.size() != 68)) return false;
      // The length check above keeps the copy within the 68-byte array; a 16-byte id leaves the
      // rest zero.
      memcpy(t.id, id.data(), id.size());
      t.isSid = static_cast<uint32_t>(strtoul(value.c_str() + c1 + 1, nullptr, 0));
      t.rights = static_cast<uint32_t>(strtoul(value.c_str() + c2 + 1, nullptr, 0));
      m.trustees.push_back(t);
    } else if (field == "irm") m.irm = static_cast<uint32_t>(strtoul(v, nullptr, 0));
    else if (field == "restriction") { m.hasRestriction = true; m.restriction = strtoll(v, nullptr, 0); }
    else if (field.rfind("alias", 0) == 0) m.aliases[static_cast<uint32_t>(atoi(field.c_str() + 5))] = value;
    else if (field == "primaryNameSpace") m.primaryNameSpace = static_cast<uint32_t>(strtoul(v, nullptr, 0));
    else if (field == "stream" || field == "ea") {
      auto &list = field == "stream" ? m.streams : m.eas;
      bool &reset = field == "stream" ? streamsReset : easReset;
      if (!reset) list.clear();
      reset = true;
      std::string name;
      Stream st;
      uint32_t word = 0;
      if (!NamedBytes(value, &name, &st.data, &word)) return false;
      if (field == "stream") st.remote = word != 0;
      else st.eaWord = word;
      list.emplace_back(name, st);
    } else if (field == "busy") m.busy = atoi(v) != 0;
    else if (field == "logicalSize") m.logicalSize = strtoull(v, nullptr, 0);
    else return false;
  }
  return true;
}

}  // namespace drav_standin
