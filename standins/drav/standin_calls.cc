// standin_calls.cc: the device calls the agent binds (KRVDravDeviceCalls),
// the request trace and fault switches, and the test controls. Descriptors
// of the request device and of the management files are real descriptors
// (memfd) so they never collide with the process's own.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "drav_device.h"
#include "drav_standin_control.h"
#include "standin_state.h"

using namespace drav_standin;

namespace {

std::set<int> g_deviceFds;  // guarded by the state's mutex

const char *RequestName(uint32_t code) {
  switch (code) {
    case 1000: return "zRootKey";
    case 4: return "zBeginTask";
    case 13: return "zEndTask";
    case 1001: return "zClose";
    case 23: return "zOpen";
    case 8: return "zCreate";
    case 9: return "zDelete";
    case 26: return "zRename";
    case 20: return "zLink";
    case 16: return "zGetInfo";
    case 22: return "zModifyInfo";
    case 31: return "zWildRead";
    case 32: return "zWildRewind";
    case 1002: return "zRead";
    case 33: return "zWrite";
    case 27: return "zSetEOF";
    case 15: return "zGetFileMap";
    case 21: return "zLockByteRange";
    case 30: return "zUnlockByteRange";
    case 2: return "zAddTrustee";
    case 10: return "zDeleteTrustee";
    case 18: return "zGetTrustee";
    case 17: return "zGetInheritedRightsMask";
    case 28: return "zSetInheritedRightsMask";
    default: return "unknown";
  }
}

// Copies the bytes because a record field need not be aligned for its type.
uint32_t R32(const uint8_t *r, unsigned at) {
  uint32_t v;
  memcpy(&v, r + at, 4);
  return v;
}
uint64_t R64(const uint8_t *r, unsigned at) {
  uint64_t v;
  memcpy(&v, r + at, 8);
  return v;
}

// Only for these requests does the trace look at the name fields; for others it prints "-".
bool Named(uint32_t code) { return code == 23 || code == 8 || code == 9 || code == 26 || code == 20; }

std::string NameText(const uint8_t *r) {
  if (r[4] == 0) return "-";
  uint64_t length = R64(r, 48);
  const auto *buffer = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(R64(r, 40)));
  // Checked before the buffer is touched: a null, empty or over-long name is traced as "-".
  if (buffer == nullptr || length == 0 || length > 65536) return "-";
  // With this bit the name is bytes and is used only if its last byte is NUL, which bounds the
  // string. Without it the name is UTF-16 and length counts bytes, so 12 bytes are 6 units and an
  // odd length is refused.
  if ((R32(r, 112) & 0x40000000u) != 0)
    return buffer[length - 1] == 0 ? reinterpret_cast<const char *>(buffer) : "-";
  if (length % 2 != 0) return "-";
  return Utf16ToUtf8(reinterpret_cast<const uint16_t *>(buffer), length / 2);
}

void Trace(State &s, uint32_t code, const uint8_t *r, uint64_t keyIn, uint32_t status) {
  char line[512];
  // The temporary string from NameText lives until the end of this statement, so its c_str() can
  // be passed here but not stored.
  snprintf(line, sizeof(line), "%u %s key=%llx ns=%x r120=%x f96=%llx status=%u name=%s\n", code,
           RequestName(code), static_cast<unsigned long long>(keyIn), R32(r, 112), R32(r, 120),
           static_cast<unsigned long long>(R64(r, 96)), status,
           Named(code) ? NameText(r).c_str() : "-");
  // The trace kept in memory holds the latest requests (a test's worth);
  // a long run keeps its whole trace in KRV_DRAV_TRACE.
  if (s.trace.size() > (16u << 20)) s.trace.erase(0, s.trace.size() / 2);
  s.trace += line;
  if (!s.traceFile.empty()) {
    // Opened and closed for each line, so that what has been traced is in the file even if the
    // process ends abruptly.
    FILE *out = fopen(s.traceFile.c_str(), "a");
    if (out != nullptr) {
      fputs(line, out);
      fclose(out);
    }
  }
}

// A fault switch that answers this request, or 0.
uint32_t FaultFor(State &s, uint32_t code) {
  // The first matching switch with a count left and no skip left answers. With count 2 and skip 1,
  // the first matching request passes, the second and third get the status, and the fourth passes.
  // A switch that is still skipping lets later switches answer the same request.
  for (Fault &f : s.faults) {
    if (f.code != 0 && f.code != code) continue;
    if (f.count == 0) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    // A negative count is never lowered, so the switch stays on until the faults are cleared.
    if (f.count > 0) --f.count;
    return f.status;
  }
  return 0;
}

ssize_t Request(int fd, uint8_t *record, size_t count, off_t offset) {
  State &s = Global();
  std::unique_lock<std::mutex> lock(s.mutex);
  EnsureStarted(s);
  if (g_deviceFds.count(fd) == 0) {
    // Released before the real read, which may block and needs nothing from the state.
    lock.unlock();
    return ::pread64(fd, record, count, offset);
  }
  if (count != 208 || record == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t code = static_cast<uint32_t>(offset);
  // Taken before the request runs, so the trace shows the key as sent even if handling changes the
  // record.
  const uint64_t keyIn = R64(record, 16);
  uint32_t status = FaultFor(s, code);
  // A fault status keeps the request from running, so it leaves keys and files as they were. A
  // switch whose status is 0 uses up its count but lets the request run.
  if (status == 0) {
    status = HandleRequest(s, code, record);
    // A byte range another key holds: wait outside the mutex, up to the
    // request's time-out.
    for (uint32_t waited = 0; status == kWait; waited += 5) {
      // The time-out is in milliseconds and is tested before each sleep. With 12, retries follow
      // at waits 0, 5 and 10, and at 15 the conflict is returned; with 0 there is no retry.
      if (waited >= R32(record, 128)) {
        status = kLockConflict;
        break;
      }
      // The holder of the range needs the mutex to release it, so it must be free during the
      // sleep. The request is then run again from the start, since the state may have changed.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
      status = HandleRequest(s, code, record);
    }
  }
  Trace(s, code, record, keyIn, status);
  // The status travels as the return value, with 0 for success; errno is set only for a malformed
  // call.
  return static_cast<ssize_t>(status);
}

int StandinOpen(const char *path, int flags, mode_t mode) {
  if (path != nullptr && strcmp(path, DRAV_DEVICE_PATH) == 0) {
    int fd = memfd_create("dravapi", MFD_CLOEXEC);
    if (fd < 0) return -1;
    State &s = Global();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureStarted(s);
    g_deviceFds.insert(fd);
    return fd;
  }
  // The prefix is 20 characters long. Every path below it is decided by AdminOpen, so a name
  // unknown there fails and does not fall through to the real file system.
  if (path != nullptr && strncmp(path, "/_admin/Manage_DRAV/", 20) == 0) {
    State &s = Global();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureStarted(s);
    return AdminOpen(s, path, flags);
  }
  return ::open(path, flags, mode);
}

ssize_t StandinPread(int fd, void *buffer, size_t count, off_t offset) {
  return Request(fd, static_cast<uint8_t *>(buffer), count, offset);
}

ssize_t StandinWrite(int fd, const void *buffer, size_t count) {
  // The check takes the mutex itself, so the guard may only be set afterwards; locking around both
  // would deadlock.
  if (IsAdminFd(fd)) {
    State &s = Global();
    std::lock_guard<std::mutex> lock(s.mutex);
    return AdminWrite(s, fd, buffer, count);
  }
  return ::write(fd, buffer, count);
}

int StandinClose(int fd) {
  {
    State &s = Global();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The entries go before the real close. Once closed, the number can be given to another open
    // at once, and a late erase would remove the new descriptor's entry. Erasing an unknown number
    // does nothing.
    g_deviceFds.erase(fd);
    AdminClose(fd);
  }
  return ::close(fd);
}

int StandinStat(const char *path, struct stat *status) {
  if (path != nullptr && strcmp(path, DRAV_DEVICE_PATH) == 0 && status != nullptr) {
    memset(status, 0, sizeof(*status));
    // Reported as a character device, although the descriptor behind the path is a memfd; fields
    // not set here are zero.
    status->st_mode = S_IFCHR | 0600;
    status->st_rdev = makedev(10, 240);
    return 0;
  }
  return ::stat(path, status);
}

// The values are positional and must follow the order of the structure. Reads and seeks go
// straight to the system because management replies lie in the memfd itself.
const DravDeviceCalls kCalls = {
    sizeof(DravDeviceCalls), DRAV_DEVICE_CALLS_VERSION, StandinOpen, StandinPread, ::read,
    StandinWrite, ::lseek, StandinClose, StandinStat,
};

// Uses malloc because the caller releases the text with free(). The extra byte carries the final
// NUL; null is returned when memory runs out.
char *Copy(const std::string &text) {
  char *out = static_cast<char *>(malloc(text.size() + 1));
  if (out != nullptr) memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const DravDeviceCalls *KRVDravDeviceCalls(void) {
  return &kCalls;
}

__attribute__((visibility("default"))) void krv_drav_standin_fault(uint32_t code,
                                                                   uint32_t status,
                                                                   int32_t count, int32_t skip) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  EnsureStarted(s);
  // Added at the end, so older switches for the same code are asked first.
  s.faults.push_back({code, status, count, skip});
}

__attribute__((visibility("default"))) void krv_drav_standin_clear_faults(void) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults.clear();
}

__attribute__((visibility("default"))) char *krv_drav_standin_trace(void) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Copy(s.trace);
}

__attribute__((visibility("default"))) void krv_drav_standin_clear_trace(void) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.trace.clear();
}

__attribute__((visibility("default"))) uint32_t krv_drav_standin_open_keys(void) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  uint32_t n = 0;
  for (const auto &entry : s.keys)
    if (entry.second.kind != KeyKind::Root) ++n;
  return n;
}

__attribute__((visibility("default"))) uint32_t krv_drav_standin_bad_closes(void) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.badCloses;
}

__attribute__((visibility("default"))) char *krv_drav_standin_describe(const char *path) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  EnsureStarted(s);
  std::string rest;
  Volume *v = path != nullptr ? FindVolume(s, VolumeOf(path, &rest)) : nullptr;
  if (v == nullptr) return nullptr;
  struct stat st{};
  // lstat describes a symbolic link itself, not its target.
  if (lstat(Backing(*v, rest).c_str(), &st) != 0) return nullptr;
  char head[128];
  snprintf(head, sizeof(head), "size=%lld\nlinks=%u\ndirectory=%d\n",
           static_cast<long long>(st.st_size), static_cast<unsigned>(st.st_nlink),
           S_ISDIR(st.st_mode) ? 1 : 0);
  return Copy(head + Describe(*v, rest, ReadMeta(*v, rest)));
}

__attribute__((visibility("default"))) int32_t krv_drav_standin_set(const char *path,
                                                                    const char *fields) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  EnsureStarted(s);
  std::string rest;
  Volume *v = path != nullptr ? FindVolume(s, VolumeOf(path, &rest)) : nullptr;
  if (v == nullptr || fields == nullptr) return -1;
  // Recognised only at the very start of the text, and then nothing after the number is used. Base
  // 0 accepts both "16" and "0x10" for the same value.
  if (strncmp(fields, "volumeAttributes=", 17) == 0) {
    v->attributes = strtoull(fields + 17, nullptr, 0);
    SaveVolume(s, *v);
    return 0;
  }
  if (!ApplyFields(MetaOf(*v, rest), fields)) return -1;
  SaveVolume(s, *v);
  return 0;
}

__attribute__((visibility("default"))) void krv_drav_standin_reset(void) {
  State &s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The descriptor sets of this program are not part of State, so descriptors opened before a
  // reset are still recognised.
  Restart(s);
}

}  // extern "C"
