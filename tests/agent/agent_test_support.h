// agent_test_support.h: what the sandboxed agent tests share: the guard that
// keeps them inside the test sandbox, and the agent's configuration file.

#ifndef TESTS_AGENT_AGENT_TEST_SUPPORT_H_
#define TESTS_AGENT_AGENT_TEST_SUPPORT_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelk_module.h"

namespace agent_test {

constexpr const char *kConfigPath = "/etc/opt/corvane/krv/vornfs.conf";

// How the daemon loads the agent; the sanitizer build leaves out
// RTLD_DEEPBIND, which the sanitizers' interceptors do not survive.
constexpr int kLoadFlags = RTLD_NOW | RTLD_GLOBAL
#ifndef KRV_HOST_NO_DEEPBIND
                           | RTLD_DEEPBIND
#endif
    ;

// The tests write under /etc and /var: only the sandbox's private copies.
inline bool InSandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  return flag != nullptr && strcmp(flag, "1") == 0;
}

#define REQUIRE_SANDBOX()                                                           \
  do {                                                                              \
    if (!agent_test::InSandbox())                                                   \
      FAIL() << "run this test through tests/sandbox/krv-sandbox (it writes the "   \
                "agent's fixed paths)";                                             \
  } while (0)

// Writes the configuration file; the code set is named so that start-up
// does not depend on the machine's locale configuration.
inline void WriteConfig(const std::string &lines) {
  mkdir("/etc/opt", 0755);
  mkdir("/etc/opt/corvane", 0755);
  mkdir("/etc/opt/corvane/krv", 0755);
  FILE *file = fopen(kConfigPath, "w");
  ASSERT_NE(file, nullptr);
  std::string text = "useCodeset=UTF-8\n" + lines;
  fputs(text.c_str(), file);
  fclose(file);
}

inline void RemoveConfig() { unlink(kConfigPath); }

// Opens the agent library with the daemon's flags and starts it as the
// daemon does (VORNInit with "pelkd" and no options). The operation table
// of its "Linux File System" record, with the library in *library; null
// after recording a test failure.
inline const OperationTable *StartAgent(const char *libraryPath, int flags, void **library) {
  *library = dlopen(libraryPath, flags);
  if (*library == nullptr) {
    ADD_FAILURE() << dlerror();
    return nullptr;
  }
  auto init = reinterpret_cast<int32_t (*)(int32_t, int32_t, char **)>(dlsym(*library, "VORNInit"));
  char program[] = "pelkd";
  char *argv[] = {program, nullptr};
  if (init == nullptr || init(0, 1, argv) != 0) {
    ADD_FAILURE() << "VORNInit failed";
    return nullptr;
  }
  ModuleRecord *record = nullptr;
  if (PELKFindModule("Linux File System", &record, nullptr) != 0) {
    ADD_FAILURE() << "the agent registered no \"Linux File System\"";
    return nullptr;
  }
  return record->operations;
}

// Shuts down and closes an agent started with StartAgent (null: nothing).
inline void StopAgent(void *library) {
  if (library == nullptr) return;
  auto shutdown = reinterpret_cast<int32_t (*)()>(dlsym(library, "VORNShutdown"));
  if (shutdown != nullptr) shutdown();
  dlclose(library);
}

// The connect operations' credential record: u16 length, then the bytes.
inline std::vector<uint8_t> Credential(const std::string &secret) {
  std::vector<uint8_t> record(2 + secret.size());
  uint16_t length = static_cast<uint16_t>(secret.size());
  memcpy(record.data(), &length, 2);
  memcpy(record.data() + 2, secret.data(), secret.size());
  return record;
}

inline size_t CountOf(const std::string &text, const std::string &piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

}  // namespace agent_test

#endif  // TESTS_AGENT_AGENT_TEST_SUPPORT_H_
