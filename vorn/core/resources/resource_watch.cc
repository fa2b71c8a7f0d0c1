// resource_watch.cc: the directory watches on the mount table's and the QLP
// configuration's directories, and the notifier that rebuilds the lists.
//
// A change notification arrives as SIGIO on whatever thread the kernel
// picks, possibly one that holds the resource-list lock or is inside
// malloc. So the signal handler does the only async-signal-safe thing: it
// writes one byte naming the watch into a pipe. The agent's notifier thread
// reads the pipe and runs the handler of that watch, which re-arms it
// (notifications are one-shot) and rebuilds its list under the list's lock.
//
// Shutdown order matters: the notifier is joined, the watches disarmed and
// closed, and the previous SIGIO disposition put back before the pipe is
// closed and before the caller destroys the locks, so no late signal can
// run code of an unloaded library or a handler can touch a destroyed lock.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "debug_log.h"
#include "resource_internal.h"
#include "vorn_error.h"

using namespace vorn_resources;

namespace {

constexpr unsigned long kWatchEvents = DN_MODIFY | DN_RENAME;  // 0x12, one-shot
static_assert(kWatchEvents == 0x12);

std::atomic<int> gMountWatch{-1};
std::atomic<int> gQlpWatch{-1};
uint32_t gMountTableTime = 0;  // last seen modification time (seconds)
uint32_t gQlpConfigTime = 0;

std::mutex gControl;  // guards install, start and stop
int gPipe[2] = {-1, -1};
std::atomic<int> gPipeWrite{-1};
std::atomic<int> gHandlersRunning{0};
bool gHandlerInstalled = false;
struct sigaction gPreviousAction;
std::thread gNotifier;

void chain_previous(int signalNumber, siginfo_t *info, void *context) {
  if (gPreviousAction.sa_flags & SA_SIGINFO) {
    if (gPreviousAction.sa_sigaction != nullptr)
      gPreviousAction.sa_sigaction(signalNumber, info, context);
  } else if (gPreviousAction.sa_handler != SIG_DFL && gPreviousAction.sa_handler != SIG_IGN &&
             gPreviousAction.sa_handler != nullptr) {
    gPreviousAction.sa_handler(signalNumber);
  }
}

bool previous_is_function() {
  if (gPreviousAction.sa_flags & SA_SIGINFO) return gPreviousAction.sa_sigaction != nullptr;
  return gPreviousAction.sa_handler != SIG_DFL && gPreviousAction.sa_handler != SIG_IGN &&
         gPreviousAction.sa_handler != nullptr;
}

// Async-signal-safe: atomics, write and errno only.
void on_sigio(int signalNumber, siginfo_t *info, void *context) {
  gHandlersRunning.fetch_add(1);
  const int savedErrno = errno;
  uint8_t event = 0;
  if (info != nullptr && info->si_code > 0 && info->si_fd >= 0 &&
      info->si_fd == gMountWatch.load(std::memory_order_relaxed)) {
    event = kEventMountTable;
  } else if (info != nullptr && info->si_code > 0 && info->si_fd >= 0 &&
             info->si_fd == gQlpWatch.load(std::memory_order_relaxed)) {
    event = kEventQLPConfig;
  } else if (previous_is_function()) {
    chain_previous(signalNumber, info, context);
  } else {
    // Sent by someone else: checking both files costs two stat calls.
    event = kEventMountTable | kEventQLPConfig;
  }
  int descriptor = gPipeWrite.load();
  if (event != 0 && descriptor >= 0) {
    ssize_t ignored = write(descriptor, &event, 1);  // a full pipe already holds a wake-up
    (void)ignored;
  }
  errno = savedErrno;
  gHandlersRunning.fetch_sub(1);
}

uint32_t modification_time(const char *path, uint32_t *seconds) {
  struct stat status{};
  if (stat(path, &status) != 0) return VORN_ERR_INTERNAL;
  *seconds = static_cast<uint32_t>(status.st_mtim.tv_sec);
  return 0;
}

bool rearm(int descriptor) {
  return descriptor >= 0 && fcntl(descriptor, F_NOTIFY, kWatchEvents) == 0;
}

void disarm_and_close(std::atomic<int> &watch) {
  int descriptor = watch.exchange(-1);
  if (descriptor < 0) return;
  fcntl(descriptor, F_NOTIFY, 0);
  close(descriptor);
}

uint32_t arm_watch(const char *file, const char *directory, std::atomic<int> &watch,
                   uint32_t *seenTime) {
  if (modification_time(file, seenTime) != 0) return VORN_ERR_INTERNAL;
  if (install_notifier() != 0) return VORN_ERR_OPEN_FILE;
  disarm_and_close(watch);
  int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return VORN_ERR_OPEN_FILE;
  // The descriptor is published before the notification is armed, so the
  // handler can tell this watch's signals apart from the first one on.
  watch.store(descriptor);
  if (fcntl(descriptor, F_SETOWN, getpid()) != 0 || fcntl(descriptor, F_SETSIG, SIGIO) != 0 ||
      !rearm(descriptor)) {
    disarm_and_close(watch);
    return VORN_ERR_OPEN_FILE;
  }
  return 0;
}

void notifier_loop(int readEnd) {
  for (;;) {
    pollfd pfd{readEnd, POLLIN, 0};
    int ready = poll(&pfd, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    uint8_t events = 0;
    uint8_t bytes[64];
    ssize_t n;
    while ((n = read(readEnd, bytes, sizeof(bytes))) > 0)
      for (ssize_t i = 0; i < n; ++i) events |= bytes[i];
    if (n == 0) return;  // the write end is gone
    if (events & kEventStop) return;
    if (events & kEventMountTable) resourceEventCallBack(SIGIO);
    if (events & kEventQLPConfig) QLPEventCallBack(SIGIO);
  }
}

// Takes a SIGIO that is pending for the process so that it cannot meet the
// restored disposition (whose default would end the process).
void drain_pending_sigio() {
  sigset_t only, previous;
  sigemptyset(&only);
  sigaddset(&only, SIGIO);
  pthread_sigmask(SIG_BLOCK, &only, &previous);
  sigset_t pending;
  timespec none{0, 0};
  while (sigpending(&pending) == 0 && sigismember(&pending, SIGIO) == 1)
    if (sigtimedwait(&only, nullptr, &none) < 0) break;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

namespace vorn_resources {

uint32_t install_notifier() {
  std::lock_guard<std::mutex> hold(gControl);
  if (gHandlerInstalled) return 0;
  if (pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    gPipe[0] = gPipe[1] = -1;
    return VORN_ERR_OPEN_FILE;
  }
  gPipeWrite.store(gPipe[1]);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = on_sigio;
  action.sa_flags = SA_SIGINFO | SA_RESTART;  // other threads' calls are not cut short
  sigemptyset(&action.sa_mask);
  // The previous disposition is read first: the handler consults it as soon
  // as it is installed.
  if (sigaction(SIGIO, nullptr, &gPreviousAction) != 0 ||
      sigaction(SIGIO, &action, nullptr) != 0) {
    gPipeWrite.store(-1);
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
    return VORN_ERR_OPEN_FILE;
  }
  gHandlerInstalled = true;
  return 0;
}

void start_notifier_thread() {
  std::lock_guard<std::mutex> hold(gControl);
  if (!gHandlerInstalled || gNotifier.joinable()) return;
  try {
    gNotifier = std::thread(notifier_loop, gPipe[0]);
  } catch (...) {
    // Without the thread the lists are still rebuilt at every connect.
  }
}

void stop_notifier() {
  std::lock_guard<std::mutex> hold(gControl);
  if (gNotifier.joinable()) {
    uint8_t stop = kEventStop;
    while (write(gPipe[1], &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
      struct timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    gNotifier.join();
  }
  CloseResourceWatches();
  if (!gHandlerInstalled) return;
  drain_pending_sigio();
  struct sigaction current;
  if (sigaction(SIGIO, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
      current.sa_sigaction == on_sigio)
    sigaction(SIGIO, &gPreviousAction, nullptr);
  gPipeWrite.store(-1);
  while (gHandlersRunning.load() != 0) std::this_thread::yield();
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gHandlerInstalled = false;
}

int mount_watch_descriptor() { return gMountWatch.load(); }
int qlp_watch_descriptor() { return gQlpWatch.load(); }

}  // namespace vorn_resources

extern "C" uint32_t WatchMountTable(void) {
  return arm_watch(KRV_MTAB_PATH, KRV_MTAB_DIR, gMountWatch, &gMountTableTime);
}

extern "C" uint32_t WatchQLPConfig(void) {
  return arm_watch(KRV_QLP_CONFIG_PATH, KRV_QLP_CONFIG_DIR, gQlpWatch, &gQlpConfigTime);
}

extern "C" uint32_t CloseResourceWatches(void) {
  disarm_and_close(gMountWatch);
  disarm_and_close(gQlpWatch);
  return 0;
}

extern "C" uint32_t resourceEventCallBack(int32_t signalNumber) {
  (void)signalNumber;
  rearm(gMountWatch.load());
  uint32_t seen = 0;
  uint32_t rc = modification_time(KRV_MTAB_PATH, &seen);
  if (rc == 0 && seen != gMountTableTime) {
    gMountTableTime = seen;
    rc = LockResourceList();
    if (rc == 0) {
      EmptyResourceList(1);
      uint32_t built = BuildInitialResourceList(1);
      if (built != 0) VORN_DEBUG_FAILURE(DBG_API_ERRORS, "BuildInitialResourceList", built, nullptr);
      ResourceListChanged = 1;
      rc = UnlockResourceList();
    }
  }
  VORN_DEBUG_EXIT(rc);
  return rc;
}

extern "C" uint32_t QLPEventCallBack(int32_t signalNumber) {
  (void)signalNumber;
  rearm(gQlpWatch.load());
  uint32_t seen = 0;
  uint32_t rc = modification_time(KRV_QLP_CONFIG_PATH, &seen);
  if (rc == 0 && seen != gQlpConfigTime) {
    gQlpConfigTime = seen;
    rc = LockQLPList();
    if (rc == 0) {
      EmptyQLPList(1);
      BuildQLPVolumeList(1);
      rc = UnlockQLPList();
    }
  }
  VORN_DEBUG_EXIT(rc);
  return rc;
}
