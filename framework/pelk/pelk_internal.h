// pelk_internal.h: what the units of libpelk share and nothing else sees:
// the fixed paths (moved under a test root by the test build's compile
// definitions, never at run time), the daemon instance lock, the IPC key
// and small text helpers.

#ifndef FRAMEWORK_PELK_PELK_INTERNAL_H_
#define FRAMEWORK_PELK_PELK_INTERNAL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#ifndef PELK_VAR_ROOT
#define PELK_VAR_ROOT "/var/opt/corvane"
#endif
#ifndef PELK_OPT_ROOT
#define PELK_OPT_ROOT "/opt/corvane"
#endif
#ifndef PELK_REPLY_WAIT_SECONDS
#define PELK_REPLY_WAIT_SECONDS 300
#endif

namespace pelk {

inline constexpr char kPidFile[] = PELK_VAR_ROOT "/run/corvane-pelkd.pid";
inline constexpr char kLockFile[] = PELK_VAR_ROOT "/run/corvane-pelkd.lock";
inline constexpr char kKrvDir[] = PELK_VAR_ROOT "/krv";
inline constexpr char kSocketFile[] = PELK_VAR_ROOT "/krv/pelkd.socket";
inline constexpr char kLogFile[] = PELK_VAR_ROOT "/krv/pelkd.log";
inline constexpr char kAgentDir[] = PELK_OPT_ROOT "/lib64";

// IPC keys derived from the daemon directory; distinct per object kind.
inline constexpr int kQueueProjectId = 'Q';
inline constexpr int kShmProjectId = 'S';

// Takes the instance lock for this process (idempotent). 0, or
// PELK_ERR_INSTANCE / PELK_ERR_IO.
uint32_t AcquireInstanceLock();
// True while this process holds the instance lock.
bool HoldsInstanceLock();
// True when some other process holds the instance lock.
bool OtherInstanceRunning();

// The IPC key of the daemon directory for one project id, creating the
// directory when `create` is set. -1 when it cannot be formed.
key_t DaemonKey(int projectId, bool create);

// True when /proc/<pid> exists and belongs to uid 0.
bool ProcessIsRoot(pid_t pid);
// True when the process exists (kill 0 succeeds or is refused for EPERM).
bool ProcessExists(pid_t pid);

// Equal ignoring ASCII case over at most n bytes (both NUL-bounded).
bool NamesEqual(const char* a, const char* b, size_t n);

// Appends a preformatted line to the daemon log (used by the debug traces
// when no debug file is set). Returns false when no log is open.
bool WriteLogLine(int level, const char* component, const char* text);

// Sleeps for the given number of milliseconds (restarting after signals).
void SleepMs(unsigned ms);

}  // namespace pelk

#endif  // FRAMEWORK_PELK_PELK_INTERNAL_H_
