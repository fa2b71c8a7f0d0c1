// qpxengine.cc: stand-in for the mail server's engine library
// libqpxengine.so, with the six entries the agent calls. Each call appends
// one line to the file named by QPX_STANDIN_LOG (nothing when unset):
//
//   ZkmmTestUInit | ZkmmTestUCleanup | kvdLockMgrInit | kvdLockMgrFree
//   ZkeSetBackupTimestamp PATH SECONDS | ZkeSetRestoreTimestamp PATH SECONDS
//
// PATH is the UTF-16 path the agent passed, written as UTF-8. With
// QPX_STANDIN_FAIL=init, ZkmmTestUInit answers 1; with
// QPX_STANDIN_FAIL=lockmgr, kvdLockMgrInit does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool FailureWanted(const char *which) {
  const char *fail = getenv("QPX_STANDIN_FAIL");
  return fail != nullptr && strcmp(fail, which) == 0;
}

void AppendLine(const std::string &line) {
  const char *path = getenv("QPX_STANDIN_LOG");
  if (path == nullptr || *path == 0) return;
  FILE *log = fopen(path, "a");
  if (log == nullptr) return;
  fprintf(log, "%s\n", line.c_str());
  fclose(log);
}

// Each unit by itself (the agent never sends surrogate pairs it could join).
std::string Utf8Of(const uint16_t *text) {
  std::string out;
  if (text == nullptr) return "(null)";
  for (; *text != 0; ++text) {
    uint16_t u = *text;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

#define QPX_EXPORT __attribute__((visibility("default")))

extern "C" {

QPX_EXPORT int32_t ZkmmTestUInit(const char *, int32_t) {
  AppendLine("ZkmmTestUInit");
  return FailureWanted("init") ? 1 : 0;
}

QPX_EXPORT int32_t ZkmmTestUCleanup(const char *, int32_t) {
  AppendLine("ZkmmTestUCleanup");
  return 0;
}

QPX_EXPORT int32_t kvdLockMgrInit(void) {
  AppendLine("kvdLockMgrInit");
  return FailureWanted("lockmgr") ? 1 : 0;
}

QPX_EXPORT int32_t kvdLockMgrFree(void) {
  AppendLine("kvdLockMgrFree");
  return 0;
}

QPX_EXPORT int32_t ZkeSetBackupTimestamp(const uint16_t *path, uint32_t seconds) {
  AppendLine("ZkeSetBackupTimestamp " + Utf8Of(path) + " " + std::to_string(seconds));
  return 0;
}

QPX_EXPORT int32_t ZkeSetRestoreTimestamp(const uint16_t *path, uint32_t seconds) {
  AppendLine("ZkeSetRestoreTimestamp " + Utf8Of(path) + " " + std::to_string(seconds));
  return 0;
}

}  // extern "C"
