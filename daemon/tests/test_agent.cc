// test_agent.cc: a small agent library for the daemon's tests. It exports
// the agent entry points, registers a module record, and does what its
// options script:
//   --init=N        VORNInit returns N (0 registers the record)
//   --validate=N    VORNValidateArguments returns N
//   --connections=N the record shows N active connections
// Every entry point call is appended to /tmp/<module>.calls, one line each.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelk.h"
#include "pelk_module.h"

#ifndef TEST_AGENT_NAME
#define TEST_AGENT_NAME "krvtestagent"
#endif

namespace {

OperationTable gOperations;
ModuleRecord gRecord;
bool gRegistered = false;

void Note(const std::string &line) {
  std::string path = std::string("/tmp/") + TEST_AGENT_NAME + ".calls";
  if (FILE *f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The value of "--key=N" among the arguments, or the fallback.
int Option(int argc, char **argv, const char *key, int fallback) {
  size_t n = std::strlen(key);
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    if (std::strncmp(argv[i], key, n) == 0 && argv[i][n] == '=')
      return std::atoi(argv[i] + n + 1);
  return fallback;
}

std::string Joined(const char *entry, int argc, char **argv) {
  std::string s = entry;
  s += " argc=" + std::to_string(argc);
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) s += std::string(" [") + argv[i] + "]";
  return s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t VORNInit(int32_t, int32_t argc, char **argv) {
  Note(Joined("init", argc, argv));
  int rc = Option(argc, argv, "--init", 0);
  if (rc != 0) return rc;
  std::memset(&gRecord, 0, sizeof gRecord);
  std::snprintf(gRecord.displayName, sizeof gRecord.displayName, "Test Agent %s", TEST_AGENT_NAME);
  std::snprintf(gRecord.moduleName, sizeof gRecord.moduleName, "%s", TEST_AGENT_NAME);
  gRecord.marker = 1;
  gRecord.operations = &gOperations;
  gRecord.flags = 0x20000;
  if (QZKRExportModuleToPELK(&gRecord) != PELK_OK) return -4;
  gRegistered = true;
  // Test-only: a real agent never writes the count; the sessions do.
  gRecord.useCount = static_cast<uint32_t>(Option(argc, argv, "--connections", 0));
  return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t VORNValidateArguments(int32_t, int32_t argc,
                                                                                 char **argv) {
  Note(Joined("validate", argc, argv));
  return Option(argc, argv, "--validate", 0);
}

extern "C" __attribute__((visibility("default"))) int32_t VORNValidateArgumentsForUpdate(int32_t, int32_t argc,
                                                                                          char **argv) {
  Note(Joined("validate-update", argc, argv));
  return 0;
}

#ifndef TEST_AGENT_WITHOUT_SHUTDOWN
extern "C" __attribute__((visibility("default"))) int32_t VORNUpdate(int32_t, int32_t argc, char **argv) {
  Note(Joined("update", argc, argv));
  return argc > 1 ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int32_t VORNShutdown(void) {
  Note("shutdown");
  if (gRegistered) QZKRRetractModuleFromPELK(&gRecord);
  gRegistered = false;
  return 0;
}
#endif
