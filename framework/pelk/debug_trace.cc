// debug_trace.cc: the daemon's debug masks and trace lines.
//
// Traces go to the file named by krvdebugfile when it is set, else to the
// daemon log at level DEBUG. The masks are plain words set by the switch
// handlers before any thread starts; the file is opened lazily under the
// trace mutex and kept open until DeInitCustomDebug.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "pelk.h"
#include "pelk_internal.h"

extern "C" {
// Filters, formats and writes trace lines. Each trace call tests KrvDebugVar for what to trace and
// KrvDebug2Var for which kind of output is wanted, formats one line and hands it to emit. krvdebug
// and krvdebug2 take effect only once PELKApplyDebugSwitches copies them into those two words.
uint32_t KrvDebugVar = 0;
uint32_t KrvDebug2Var = 0;
uint32_t krvdebug = 0;
uint32_t krvdebug2 = 0;
char krvdebugfile[256] = "";
}

namespace {

constexpr uint32_t kTraceCategories = 0x40 | 0x08 | 0x40000;
constexpr uint32_t kTraceOutput = 0x100;
constexpr uint32_t kExitOutputs = 0x20 | 0x08 | 0x10;
constexpr uint32_t kFailCategory = 0x08;
constexpr uint32_t kFailOutput = 0x40;
constexpr size_t kMaxLine = 1024;

std::mutex gDebugMutex;
int gDebugFd = -1;  // guarded by gDebugMutex
char gDebugPath[sizeof krvdebugfile] = "";

void emit(const char* line) {
  char path[sizeof krvdebugfile];
  // The name is copied once so that the comparison, the open and the remembered path all use the
  // same text.
  std::snprintf(path, sizeof path, "%s", krvdebugfile);
  if (path[0] == '\0') {
    pelk::WriteLogLine(PELK_LOG_DEBUG, "PELK", line);
    return;
  }
  std::lock_guard<std::mutex> lock(gDebugMutex);
  // A changed file name closes the old file, so the new one is opened just below.
  if (gDebugFd >= 0 && std::strcmp(path, gDebugPath) != 0) {
    close(gDebugFd);
    gDebugFd = -1;
  }
  if (gDebugFd < 0) {
    // O_NONBLOCK keeps a FIFO at this path from hanging the open; the fstat check then turns away
    // whatever is not a regular file.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return;
    }
    gDebugFd = fd;
    std::memcpy(gDebugPath, path, sizeof gDebugPath);
  }
  char buf[kMaxLine + 1];
  // One byte is held back for the newline: at most 1023 characters are copied, and the newline
  // makes 1024. No terminator is needed, as write takes a length.
  int n = std::snprintf(buf, sizeof buf - 1, "%s", line);
  if (n < 0) return;
  size_t len = std::strlen(buf);
  if (len == 0 || buf[len - 1] != '\n') buf[len++] = '\n';
  ssize_t w;
  do {
    w = write(gDebugFd, buf, len);
  } while (w < 0 && errno == EINTR);
}

}  // namespace

extern "C" void Ftrack_(const char* function, int32_t line, const char* text, uint32_t category) {
  // Category 0 counts as 0x40, so such a trace needs 0x40 in KrvDebugVar and 0x100 in
  // KrvDebug2Var.
  uint32_t want = category ? category : 0x40;
  if (!(KrvDebugVar & want & kTraceCategories) || !(KrvDebug2Var & kTraceOutput)) return;
  char buf[kMaxLine];
  std::snprintf(buf, sizeof buf, "%-50.50s[%5.5d]: %s", function ? function : "", line, text ? text : "");
  emit(buf);
}

extern "C" void Fend_(const char* function, uint64_t result) {
  // Any bit in the first mask will do here, unlike in Ftrack_ and FlogError_, which test
  // particular categories.
  if (KrvDebugVar == 0 || !(KrvDebug2Var & kExitOutputs)) return;
  char buf[kMaxLine];
  std::snprintf(buf, sizeof buf, "%-50.50s= %lx", function ? function : "",
                static_cast<unsigned long>(result));
  emit(buf);
}

extern "C" void FlogError_(const char* function, int32_t line, const char* failedCall, uint32_t result,
                           uint32_t /*reserved*/) {
  if (!(KrvDebugVar & kFailCategory) || !(KrvDebug2Var & kFailOutput)) return;
  char buf[kMaxLine];
  std::snprintf(buf, sizeof buf, "%-50.50s=[%5.5d]: %-50.50s failed. ret: %-8.8x.",
                function ? function : "", line, failedCall ? failedCall : "", result);
  emit(buf);
}

// Clearing the descriptor and path makes the next file trace open the file afresh, so this may be
// called at any time and repeatedly.
extern "C" void DeInitCustomDebug(void) {
  std::lock_guard<std::mutex> lock(gDebugMutex);
  if (gDebugFd >= 0) close(gDebugFd);
  gDebugFd = -1;
  gDebugPath[0] = '\0';
}

extern "C" void PELKApplyDebugSwitches(void) {
  KrvDebugVar = krvdebug;
  KrvDebug2Var = krvdebug2;
}

extern "C" void DeInitKRVDebug(void) {
  DeInitCustomDebug();
  // With both masks at zero, later trace calls return before reaching emit and so do not reopen
  // the file.
  KrvDebugVar = 0;
  KrvDebug2Var = 0;
}
