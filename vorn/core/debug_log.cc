// debug_log.cc: flag words, log state, start, end, move and the file
// primitives of the debug log.
//
// The write mutex guards the file pointer and the path: the file is opened,
// swapped and closed only while it is held, and every writer reads the
// pointer under it, so no thread writes to a file another thread closed.
// The mutex is static (it lives as long as the process), so a late writer can
// never meet a destroyed mutex either.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "debug_log.h"
#include "debug_log_internal.h"
#include "vorn_error.h"

extern "C" {
// Plain C-linkage words, not std::atomic; the setters below change them with __atomic builtins,
// and new code that stores to them should do the same.
uint32_t KrvDebug = 0;
uint32_t KrvDebug2 = 0;
char DebugFileName[DEBUG_FILE_NAME_SIZE] = "";
}

namespace {

constexpr const char *kDefaultBase = "/var/opt/corvane/log/krv/vornfs_debug";
// Parents come before children because mkdir creates one level at a time, so GetDebugLogConfig
// relies on this order.
constexpr const char *kLogDirectories[] = {"/var/opt", "/var/opt/corvane", "/var/opt/corvane/log",
                                           "/var/opt/corvane/log/krv"};
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0640;
const std::string kHashLine(60, '#');

std::mutex g_write;               // the write mutex
FILE *g_file = nullptr;           // guarded by g_write
// Full path with process id and suffix, malloc'd by BuildPath and released with std::free; it
// stays null until DebugLogInit succeeds.
char *g_path = nullptr;           // guarded by g_write
// Atomic because several entry points test it before taking g_write.
std::atomic<bool> g_started{false};
// Process that last ran DebugLogInit; a different getpid() with g_started still set reveals a
// forked child.
pid_t g_pid = 0;
const char *g_module = vorn_debug::kModuleName;
char g_currentBase[DEBUG_FILE_NAME_SIZE] = "";
std::string g_directoryRoot;

std::string LocalTimeText() {
  time_t now = time(nullptr);
  struct tm parts;
  // asctime_r ends its text with a line feed, so the fallback is a bare one: the banners print the
  // hash line straight after the time and need that break.
  char text[64] = "\n";
  if (localtime_r(&now, &parts) != nullptr) asctime_r(&parts, text);
  return text;
}

// Opens without following a final symbolic link; created files get 0640.
FILE *OpenNoFollow(const char *path, const char *mode) {
  int flags;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // The access mode depends on '+' and the first letter: "ab" gives O_CREAT, O_APPEND and
  // O_WRONLY, while "r+" gives O_RDWR without creating anything. The 'b' has no effect here.
  flags |= std::strchr(mode, '+') != nullptr ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, mode);
  if (file == nullptr) {
    // close may overwrite errno, and DebugFileOpen prints it, so the fdopen error is kept.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

void FlagLine(char *out, size_t size, bool blankLine) {
  // Each word prints as eight zero-padded hex digits with no gap: words 0x1 and 0x4000 give
  // "###KRVDEBUG###[2]:0000000100004000".
  snprintf(out, size, blankLine ? "###KRVDEBUG###[%d]:%-8.8lx%-8.8lx\n\n" : "###KRVDEBUG###[%d]:%-8.8lx%-8.8lx\n",
           2, static_cast<unsigned long>(DebugWord1()), static_cast<unsigned long>(DebugWord2()));
}

// Both callbacks run with g_write held, and that mutex is not recursive, so neither may call
// EmitLine with the file bit set, CurrentBase or anything else that locks it. A null info skips
// the section; a null text counts as a failed allocation and is not passed to release.
void WriteOtherInfo(FILE *file, DebugInfoFunction info, DebugReleaseFunction release) {
  if (info == nullptr) return;
  char *text = info();
  if (text == nullptr) {
    printf("\n%s: Out of memory\n", g_module);
    return;
  }
  fputs("Other Info       :", file);
  fputs(text, file);
  fputs("\n", file);
  if (release != nullptr) release(text);
}

void WriteStartBlock(FILE *file, const std::string &time) {
  fprintf(file, "\n\n%s\n %s Debug Log Start Time : %s%s\n", kHashLine.c_str(), g_module,
          time.c_str(), kHashLine.c_str());
}

// Opens g_path with the full start banner. Caller holds g_write.
bool OpenLogFileLocked(DebugInfoFunction info, DebugReleaseFunction release, bool announceFlags) {
  // Append mode keeps earlier entries when the file bit is switched off and on again within one
  // process.
  FILE *file = OpenNoFollow(g_path, "a");
  if (file == nullptr) {
    printf("\n%s: Unable to open %s for appending\n", g_module, g_path);
    return false;
  }
  std::string time = LocalTimeText();
  WriteStartBlock(file, time);
  printf("\n%s Debug Log [%s] Start Time : %s", g_module, g_path, time.c_str());
  struct utsname system;
  if (uname(&system) == 0)
    fprintf(file, "Os Details=%s %s %s %s %s\n", system.sysname, system.nodename, system.release,
            system.version, system.machine);
  WriteOtherInfo(file, info, release);
  char flags[64];
  FlagLine(flags, sizeof(flags), true);
  fputs(flags, file);
  if (announceFlags) printf("%s:%s", g_module, flags);
  fflush(file);
  // Published only once the header is written; a failed open leaves g_file null, which writers
  // check.
  g_file = file;
  return true;
}

// Writes the flag line and end banner and closes the file. Caller holds g_write.
void CloseLogFileLocked() {
  FILE *file = g_file;
  g_file = nullptr;
  char flags[64];
  FlagLine(flags, sizeof(flags), true);
  fputs(flags, file);
  std::string time = LocalTimeText();
  fprintf(file, "\n%s\n %s Debug Log End Time : %s%s\n", kHashLine.c_str(), g_module, time.c_str(),
          kHashLine.c_str());
  printf("\n%s Debug Log [%s] End Time : %s", g_module, g_path, time.c_str());
  fclose(file);
}

char *BuildPath(const char *base) {
  // The 32 spare bytes cover "_", at most 11 characters of process id, ".log" and the terminator,
  // 17 in all. Base "/tmp/x" in process 123 gives "/tmp/x_123.log".
  size_t size = std::strlen(base) + 32;
  char *path = static_cast<char *>(std::malloc(size));
  if (path != nullptr) snprintf(path, size, "%s_%d.log", base, static_cast<int>(getpid()));
  return path;
}

void ApplyFlags(DebugInfoFunction info, DebugReleaseFunction release) {
  // Before the start the setters only store their word; DebugLogInit looks at the file bit later.
  if (!g_started.load()) return;
  std::lock_guard<std::mutex> hold(g_write);
  // The word is read again under the lock, so the file follows the latest stored value. A set bit
  // opens a missing file, a cleared bit closes an open one, and otherwise an open file just gets a
  // new flag line.
  bool toFile = (DebugWord2() & DBG2_FILE) != 0;
  if (toFile && g_file == nullptr) {
    OpenLogFileLocked(info, release, false);
  } else if (!toFile && g_file != nullptr) {
    CloseLogFileLocked();
  } else if (toFile) {
    char flags[64];
    FlagLine(flags, sizeof(flags), true);
    fputs(flags, g_file);
    fflush(g_file);
  }
}

}  // namespace

namespace vorn_debug {

void EmitLine(const char *line) {
  uint32_t word = DebugWord2();
  if ((word & DBG2_STDOUT) != 0) printf("%s", line);
  if ((word & DBG2_FILE) != 0) {
    std::lock_guard<std::mutex> hold(g_write);
    // The file bit can be set while no file is open, for instance after a failed open; the line is
    // then dropped from the file.
    if (g_file != nullptr) {
      fputs(line, g_file);
      fflush(g_file);
    }
  }
}

std::string CurrentBase() {
  std::lock_guard<std::mutex> hold(g_write);
  return g_currentBase;
}

void SetCurrentBase(const char *base) {
  std::lock_guard<std::mutex> hold(g_write);
  snprintf(g_currentBase, sizeof(g_currentBase), "%s", base != nullptr ? base : "");
}

void SetDirectoryRoot(const char *root) { g_directoryRoot = root != nullptr ? root : ""; }

}  // namespace vorn_debug

extern "C" {

uint32_t GetDebugFlags(void) { return DebugWord1(); }

uint32_t GetDebugFlags2(void) { return DebugWord2(); }

int32_t SetDebugFlags(uint32_t word, DebugInfoFunction info, DebugReleaseFunction release) {
  __atomic_store_n(&KrvDebug, word, __ATOMIC_RELAXED);
  ApplyFlags(info, release);
  return 0;
}

int32_t SetDebugFlags2(uint32_t word, DebugInfoFunction info, DebugReleaseFunction release) {
  // DBG2_NEVER bits are stripped whatever the caller passes. The store precedes ApplyFlags, which
  // reads the word back.
  __atomic_store_n(&KrvDebug2, word & ~DBG2_NEVER, __ATOMIC_RELAXED);
  ApplyFlags(info, release);
  return 0;
}

int32_t GetDebugLogConfig(const char **moduleName, const char **baseName) {
  if (DebugFileName[0] == '\0') snprintf(DebugFileName, sizeof(DebugFileName), "%s", kDefaultBase);
  for (const char *directory : kLogDirectories)
    mkdir((g_directoryRoot + directory).c_str(), kDirectoryMode);  // failures are harmless
  snprintf(g_currentBase, sizeof(g_currentBase), "%s", DebugFileName);
  if (moduleName != nullptr) *moduleName = vorn_debug::kModuleName;
  if (baseName != nullptr) *baseName = g_currentBase;
  return 0;
}

int32_t DebugLogInit(DebugConfigFunction config, DebugInfoFunction info, DebugReleaseFunction release) {
  pid_t pid = getpid();
  if (g_pid != 0 && g_pid != pid && g_started.load()) {
    // A forked child: forget the parent's log and start one of its own.
    std::lock_guard<std::mutex> hold(g_write);
    // Closes the child's own descriptor only; the parent's stays open.
    if (g_file != nullptr) fclose(g_file);
    g_file = nullptr;
    std::free(g_path);
    g_path = nullptr;
    g_started.store(false);
  }
  g_pid = pid;
  if (g_started.load()) return -1;

  const char *module = vorn_debug::kModuleName;
  const char *base = g_currentBase;
  if (config != nullptr) config(&module, &base);
  // The pointer is kept, not copied, so a module name supplied by config must outlive its use in
  // messages.
  g_module = module != nullptr ? module : vorn_debug::kModuleName;
  if (base == nullptr) base = "";
  // GetDebugLogConfig hands back g_currentBase itself, and snprintf must not copy a buffer onto
  // itself.
  if (base != g_currentBase) snprintf(g_currentBase, sizeof(g_currentBase), "%s", base);

  std::lock_guard<std::mutex> hold(g_write);
  g_path = BuildPath(g_currentBase);
  if (g_path == nullptr) {
    printf("KRV: Unable to allocate memory\n");
    return static_cast<int32_t>(DEBUG_LOG_ERR_NO_MEMORY);
  }
  // A failed open does not fail the start: the log counts as started, and a later flag change
  // tries the open again.
  if ((DebugWord2() & DBG2_FILE) != 0) OpenLogFileLocked(info, release, true);
  g_started.store(true);
  return 0;
}

void DebugLogEnd(DebugEndCallback callback) {
  if (!g_started.load()) return;
  {
    std::lock_guard<std::mutex> hold(g_write);
    if (g_file != nullptr) CloseLogFileLocked();
  }
  // Called without g_write, so it may use functions that lock it; the file is already closed, but
  // g_path and g_started still stand.
  if (callback != nullptr) callback();
  std::lock_guard<std::mutex> hold(g_write);
  std::free(g_path);
  g_path = nullptr;
  g_started.store(false);
}

int32_t DebugLogChangeLocation(const char *oldBase, const char *newBase, DebugInfoFunction info,
                               DebugReleaseFunction release) {
  if (!g_started.load()) return static_cast<int32_t>(DEBUG_LOG_ERR_NOT_STARTED);
  if ((DebugWord2() & DBG2_FILE) == 0) return static_cast<int32_t>(DEBUG_LOG_ERR_NO_FILE);
  if (oldBase == nullptr) oldBase = "";
  if (newBase == nullptr) return static_cast<int32_t>(DEBUG_LOG_ERR_NO_FILE);
  // Built before anything is closed, so a failed allocation leaves the current log untouched.
  char *newPath = BuildPath(newBase);
  if (newPath == nullptr) return static_cast<int32_t>(DEBUG_LOG_ERR_NO_MEMORY);

  std::lock_guard<std::mutex> hold(g_write);
  // With the bit clear, EmitLine skips the file during the move instead of waiting; a writer that
  // read the word earlier blocks on g_write and then uses the new file.
  __atomic_and_fetch(&KrvDebug2, ~DBG2_FILE, __ATOMIC_RELAXED);
  FILE *old = g_file;
  g_file = nullptr;
  std::string time = LocalTimeText();
  char flags[64];
  if (old != nullptr) {
    fprintf(old, "\n%s\n %s Debug Log End Time : %s Location Change : From %s to", kHashLine.c_str(),
            g_module, time.c_str(), oldBase);
    fprintf(old, " %s\n", newPath);
    FlagLine(flags, sizeof(flags), false);
    fputs(flags, old);
    fprintf(old, "%s\n", kHashLine.c_str());
    fclose(old);
  }
  std::free(g_path);
  g_path = newPath;

  FILE *file = OpenNoFollow(g_path, "a");
  if (file != nullptr) {
    WriteStartBlock(file, time);
    fprintf(file, "\nLocation Change  : From %s to", oldBase);
    fprintf(file, " %s \n", g_path);
    WriteOtherInfo(file, info, release);
    FlagLine(flags, sizeof(flags), true);
    fputs(flags, file);
    fflush(file);
    g_file = file;
  } else {
    printf("\n%s: Unable to open %s for appending\n", g_module, g_path);
  }
  // Restored even when the new file could not be opened, so the next SetDebugFlags call retries at
  // the new path.
  __atomic_or_fetch(&KrvDebug2, DBG2_FILE, __ATOMIC_RELAXED);
  return 0;
}

int32_t DebugLogIsStarted(void) { return g_started.load() ? 1 : 0; }

const char *DebugLogPath(void) {
  std::lock_guard<std::mutex> hold(g_write);
  // This is the log's own buffer, valid until a move, DebugLogEnd or a forked child's DebugLogInit
  // frees it.
  return g_path != nullptr ? g_path : "";
}

FILE *DebugFileOpen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  FILE *file = OpenNoFollow(path, mode);
  if (file == nullptr)
    printf("\n%s: Error in opening: %s, with mode : %s. error =%d\n", g_module, path, mode, errno);
  return file;
}

void DebugFileClose(FILE *file) {
  if (file == nullptr) return;
  // fclose flushes what is still buffered, so a late write error can first show up here.
  if (fclose(file) != 0) printf("\n%s: Failed to close file. error:%d\n", g_module, errno);
}

void DebugFileWriteText(FILE *file, const char *text) {
  if (file == nullptr || text == nullptr) return;
  // Takes the log's mutex for whatever file is passed, so it must not be called while g_write is
  // held.
  std::lock_guard<std::mutex> hold(g_write);
  fputs(text, file);
  fflush(file);
}

int32_t DebugFileWriteBytes(FILE *file, const void *bytes, uint32_t length) {
  if (file == nullptr || bytes == nullptr) return -1;
  // A short count is a failure, and a zero length succeeds. No lock is taken: LogWriteBuffer holds
  // its own mutex across the length and the bytes to keep a record together.
  if (fwrite(bytes, 1, length, file) != length) {
    if ((DebugWord2() & DBG2_INTERNAL_ERRORS) != 0)
      printf("\n%s: Failed to write to file. error:%d\n", g_module, errno);
    return -1;
  }
  return 0;
}

}  // extern "C"
