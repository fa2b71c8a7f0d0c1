// identity_table.cc: reading, caching and tracing of the identity table.

#include "identity_table.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace identity {

namespace {

// Loads the identity table from a text file and keeps the parsed result cached behind one mutex.
// LockTable compares the file's current stat data with that of the last read, and runs ReadFile
// and ParseTable again when they differ or nothing is loaded. On success it returns with the mutex
// held, so the caller can use the view until it calls UnlockTable. Parsing fills a local table
// first, which means a faulty file does not overwrite a good one.
constexpr size_t kMaxTable = 1u << 20;

std::mutex g_mutex;
Table g_table;           // GUARDED_BY(g_mutex)
int64_t g_busyUsed = 0;  // GUARDED_BY(g_mutex)
bool g_loaded = false;   // GUARDED_BY(g_mutex)
struct stat g_stat;      // GUARDED_BY(g_mutex): the file last read
TableView g_view{g_table, g_busyUsed};

const char *TablePath() {
  const char *p = std::getenv(kTableEnv);
  return p && *p ? p : kDefaultTable;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits (dashes ignored) into exactly `size` bytes, or at most `size`
// bytes zero-padded when `pad`.
bool ParseHex(const std::string &text, uint8_t *out, size_t size, bool pad) {
  std::memset(out, 0, size);
  size_t n = 0;
  // -1 means no half byte is waiting; 0 would not do, as it is a valid digit.
  int hi = -1;
  for (char c : text) {
    if (c == '-') continue;
    int d = HexDigit(c);
    if (d < 0) return false;
    if (hi < 0) {
      hi = d;
      continue;
    }
    if (n >= size) return false;
    out[n++] = static_cast<uint8_t>(hi << 4 | d);
    hi = -1;
  }
  // A digit left over fails, so the count must be even. With `pad` a short value passes if it has
  // at least one byte, and the memset has zeroed the rest.
  return hi < 0 && (n == size || (pad && n > 0));
}

bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *v) {
  // Signs are refused up front because strtoull accepts "-1" and wraps it to a huge value. Base 0
  // below reads "0x1f" as 31 and "010" as 8.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long x = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || x > max) return false;
  *v = x;
  return true;
}

// "S-1-5-21-1-2-3" into the binary SID layout: revision, sub-authority
// count, 6-byte big-endian authority, then little-endian u32 sub-authorities.
bool ParseSidString(const std::string &text, uint8_t *sid) {
  std::memset(sid, 0, 68);
  std::vector<uint64_t> parts;
  std::stringstream ss(text.substr(2));
  std::string part;
  while (std::getline(ss, part, '-')) {
    uint64_t v;
    if (!ParseUnsigned(part, 0xFFFFFFFFFFFFull, &v)) return false;
    parts.push_back(v);
  }
  // "S-1-5-21-1-2-3" yields six parts: revision 1, authority 5 and four sub-authorities at offsets
  // 8, 12, 16 and 20. Fifteen is the limit because 8 + 15 * 4 fills the 68 bytes exactly.
  if (parts.size() < 2 || parts[0] > 255 || parts.size() - 2 > 15) return false;
  sid[0] = static_cast<uint8_t>(parts[0]);
  sid[1] = static_cast<uint8_t>(parts.size() - 2);
  for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<uint8_t>(parts[1] >> (8 * (5 - i)));
  for (size_t i = 2; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFu) return false;
    uint32_t v = static_cast<uint32_t>(parts[i]);
    std::memcpy(sid + 8 + 4 * (i - 2), &v, 4);
  }
  return true;
}

std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> w;
  std::stringstream ss(line);
  std::string t;
  while (ss >> t) {
    // Only a word that starts with '#' opens a comment; "a#b" stays one word.
    if (t[0] == '#') break;
    w.push_back(t);
  }
  return w;
}

bool ReadFile(const char *path, std::string *text, struct stat *st) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, st) == 0 && st->st_size >= 0 && static_cast<size_t>(st->st_size) <= kMaxTable;
  if (ok) {
    text->resize(static_cast<size_t>(st->st_size));
    size_t got = 0;
    while (got < text->size()) {
      ssize_t r = read(fd, text->data() + got, text->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // If the file shrank after fstat, the text is cut to the bytes that arrived.
    text->resize(got);
  }
  close(fd);
  return ok;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  // Replacing the file changes its inode, and editing it in place changes size or time; the
  // nanoseconds tell apart edits within one second.
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool ParseTable(const std::string &text, Table *table, std::string *error) {
  Table t;
  std::stringstream ss(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(ss, line)) {
    ++lineNo;
    std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    auto fail = [&](const char *why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    uint64_t v = 0;
    // Names may hold blanks: everything after the fixed words is the name.
    auto rest = [&](size_t from) {
      std::string r;
      for (size_t i = from; i < w.size(); ++i) r += (i > from ? " " : "") + w[i];
      return r;
    };
    if (w[0] == "tree") {
      if (w.size() != 2) return fail("expected: tree NAME");
      t.tree = w[1];
    } else if (w[0] == "guid") {
      if (w.size() < 3) return fail("expected: guid HEX32 DN [uid=N]");
      GuidEntry e;
      if (!ParseHex(w[1], e.guid, 16, false)) return fail("a GUID is 32 hex digits");
      size_t end = w.size();
      // In "guid HEX cn=a b uid=7" the last of five words is the uid, so end drops to 4 and the DN
      // is "cn=a b". With nothing between HEX and the uid, end is 2 and the line fails.
      if (w.back().rfind("uid=", 0) == 0) {
        if (!ParseUnsigned(w.back().substr(4), 0xFFFFFFFFu, &v)) return fail("bad uid");
        e.hasUid = true;
        e.uid = static_cast<uint32_t>(v);
        --end;
      }
      if (end < 3) return fail("missing DN");
      for (size_t i = 2; i < end; ++i) e.dn += (i > 2 ? " " : "") + w[i];
      t.guids.push_back(e);
    } else if (w[0] == "sid") {
      if (w.size() < 3) return fail("expected: sid (S-... | HEX) NAME");
      SidEntry e;
      bool ok = w[1].rfind("S-", 0) == 0 ? ParseSidString(w[1], e.sid) : ParseHex(w[1], e.sid, 68, true);
      if (!ok) return fail("bad SID");
      e.name = rest(2);
      t.sids.push_back(e);
    } else if (w[0] == "fdn") {
      if (w.size() < 3) return fail("expected: fdn UID TEXT");
      if (!ParseUnsigned(w[1], 0xFFFFFFFFu, &v)) return fail("bad uid");
      FdnEntry e{static_cast<uint32_t>(v), rest(2)};
      if (e.fdn.size() > 511) return fail("an FDN has at most 511 bytes");
      t.fdns.push_back(e);
    } else if (w[0] == "busy") {
      if (w.size() != 2) return fail("expected: busy N|always");
      if (w[1] == "always") {
        // Parsed counts are not negative, so -1 cannot be mistaken for one.
        t.busy = -1;
      } else {
        if (!ParseUnsigned(w[1], 1u << 30, &v)) return fail("bad busy count");
        t.busy = static_cast<int64_t>(v);
      }
    } else {
      return fail("unknown keyword");
    }
  }
  *table = std::move(t);
  return true;
}

bool LockTable(TableView **view) {
  g_mutex.lock();
  struct stat st;
  const char *path = TablePath();
  bool fresh = stat(path, &st) == 0;
  if (!fresh) {
    g_loaded = false;
  } else if (!g_loaded || !SameFile(st, g_stat)) {
    std::string text, error;
    Table t;
    // ReadFile stores the new stat data even if parsing then fails, but g_loaded is false in that
    // case, so the next call reads the file again.
    g_loaded = ReadFile(path, &text, &g_stat) && ParseTable(text, &t, &error);
    if (g_loaded) {
      g_table = std::move(t);
      // The count of used busy answers belongs to the table just replaced.
      g_busyUsed = 0;
    } else if (!error.empty()) {
      TraceCall(std::string("table ") + path + ": " + error);
    }
  }
  if (!g_loaded) {
    // A false return has already released the mutex, so UnlockTable must be called only after
    // true.
    g_mutex.unlock();
    return false;
  }
  *view = &g_view;
  return true;
}

void UnlockTable() { g_mutex.unlock(); }

void TraceCall(const std::string &line) {
  const char *path = std::getenv(kTraceEnv);
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  // Text and newline go out in one append, so the line is not built up from separate writes.
  ssize_t ignored = write(fd, l.data(), l.size());
  (void)ignored;
  close(fd);
}

std::string HexBytes(const uint8_t *p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

bool SameText(const std::string &a, const std::string &b) {
  // Comparing sizes first keeps a mere prefix, such as "ab" against "abc", from matching.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace identity
