// sandbox_mtab.h: the mount table a test gives the agent, written inside
// tests/sandbox/krv-sandbox only. There /etc/mtab is a regular file in a
// throw-away overlay; on the host it is the system's own, so a test that
// finds itself outside the sandbox stops before it writes anything.

#ifndef TESTS_SANDBOX_SANDBOX_MTAB_H_
#define TESTS_SANDBOX_SANDBOX_MTAB_H_

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <string>

namespace krv_sandbox {

inline bool InSandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  return flag != nullptr && strcmp(flag, "1") == 0;
}

// Replaces /etc/mtab with `text` in one rename. Its modification time moves
// on by ten seconds at every call, so a reader that compares whole seconds
// always sees the change. False when the file cannot be written.
inline bool WriteMtab(const std::string &text) {
  if (!InSandbox()) {
    fprintf(stderr, "refusing to rewrite /etc/mtab outside tests/sandbox/krv-sandbox\n");
    _Exit(2);
  }
  static int generation = 0;
  FILE *file = fopen("/etc/mtab.new", "w");
  if (file == nullptr) return false;
  bool written = fputs(text.c_str(), file) >= 0;
  written = fclose(file) == 0 && written;
  timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec += (++generation) * 10;
  times[1] = times[0];
  utimes("/etc/mtab.new", times);
  return written && rename("/etc/mtab.new", "/etc/mtab") == 0;
}

}  // namespace krv_sandbox

#endif  // TESTS_SANDBOX_SANDBOX_MTAB_H_
