// identity_table.h: the mapping table behind the identity stand-ins (libkuv,
// libqlpid, libwex_misc and vdxstat). The table is a small text file named by
// the environment variable KRV_IDENTITY_TABLE (default
// /etc/opt/corvane/identity-standin.conf); its format is in README.md. It is
// read on first use and again whenever the file changes. Calls can be traced
// to the file named by KRV_IDENTITY_TRACE, one line per call.
//
// Thread-safety: every function may be called from many threads at once;
// the table is guarded by one mutex per library copy.

#ifndef STANDINS_IDENTITY_IDENTITY_TABLE_H_
#define STANDINS_IDENTITY_IDENTITY_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace identity {

constexpr char kTableEnv[] = "KRV_IDENTITY_TABLE";
constexpr char kTraceEnv[] = "KRV_IDENTITY_TRACE";
constexpr char kDefaultTable[] = "/etc/opt/corvane/identity-standin.conf";

struct GuidEntry {
  uint8_t guid[16];
  std::string dn;  // dotted name without the tree, e.g. "admin.org"
  bool hasUid = false;
  uint32_t uid = 0;
};

struct SidEntry {
  uint8_t sid[68];
  std::string name;
};

struct FdnEntry {
  uint32_t uid;
  std::string fdn;  // at most 511 bytes
};

struct Table {
  std::string tree;
  std::vector<GuidEntry> guids;
  std::vector<SidEntry> sids;
  std::vector<FdnEntry> fdns;
  int64_t busy = 0;  // -1: always busy
};

// Parses the table text; false with "line N: reason" in *error.
bool ParseTable(const std::string &text, Table *table, std::string *error);

// Runs fn with the current table under the lock. Returns false (fn not run)
// when the table cannot be read or parsed.
template <typename Fn>
bool WithTable(Fn &&fn);

// The locked view that WithTable hands out; busyUsed counts the busy answers
// given since the table was last read.
struct TableView {
  const Table &table;
  int64_t &busyUsed;
};

bool LockTable(TableView **view);  // internal: takes the lock and refreshes
void UnlockTable();

template <typename Fn>
bool WithTable(Fn &&fn) {
  TableView *view = nullptr;
  if (!LockTable(&view)) return false;
  fn(*view);
  UnlockTable();
  return true;
}

// Appends one line to the trace file, when KRV_IDENTITY_TRACE is set.
void TraceCall(const std::string &line);

// Hex of bytes, for the trace.
std::string HexBytes(const uint8_t *p, size_t n);

// Compares ASCII text without regard to case.
bool SameText(const std::string &a, const std::string &b);

}  // namespace identity

#define IDENTITY_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // STANDINS_IDENTITY_IDENTITY_TABLE_H_
