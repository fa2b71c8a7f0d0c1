// pelkd_signals.cc: the daemon's signals. The handler only records what
// arrived; the request loop does the work (re-advertisement, log lines),
// because neither the network nor the log is safe to touch from a handler.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "pelk.h"
#include "pelk_daemon.h"
#include "pelk_transport.h"
#include "pelkd.h"

namespace {

volatile sig_atomic_t gAlarmSeen = 0;
volatile sig_atomic_t gCpuLimitSeen = 0;
volatile sig_atomic_t gFileLimitSeen = 0;

constexpr int kRestartSignals[] = {SIGINT,  SIGXFSZ, SIGXCPU, SIGPIPE,
                                   SIGWINCH, SIGCHLD, SIGURG,  SIGALRM};

void EmptyHandler(int) {}

void ArmAlarm() {
  unsigned long long seconds = static_cast<unsigned long long>(slpAdvertTimeInMins) * 60ULL;
  alarm(seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned>(seconds));
}

int Install(int signo, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  return sigaction(signo, &sa, nullptr);
}

}  // namespace

extern "C" void SigHandler(int signo) {
  switch (signo) {
    case SIGINT:
    case SIGTERM: gSigInt = 1; break;
    case SIGALRM: gAlarmSeen = 1; break;
    case SIGXCPU: gCpuLimitSeen = 1; break;
    case SIGXFSZ: gFileLimitSeen = 1; break;
    default: break;  // SIGPIPE, SIGWINCH, SIGCHLD, SIGURG: nothing to do
  }
}

void BuildDaemonSignalSet(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGHUP);
  for (int s : kRestartSignals) sigaddset(set, s);
}

void BlockDaemonSignals() {
  sigset_t set;
  BuildDaemonSignalSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockDaemonSignals() {
  sigset_t set;
  BuildDaemonSignalSet(&set);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int InstallSignalHandlers() {
  // SIGTERM without SA_RESTART, so it cuts a wait short.
  int rc = Install(SIGTERM, SigHandler, 0);
  for (int s : kRestartSignals) rc |= Install(s, SigHandler, SA_RESTART);
  ArmAlarm();
  rc |= Install(SIGHUP, EmptyHandler, SA_RESTART);
  return rc == 0 ? 0 : -1;
}

void ServiceSignalFlags() {
  bool served = gAlarmSeen || gCpuLimitSeen || gFileLimitSeen;
  if (gAlarmSeen) {
    gAlarmSeen = 0;
    readvertiseTargets();
    ArmAlarm();
  }
  if (gCpuLimitSeen) {
    gCpuLimitSeen = 0;
    KRLogMessage(PELK_LOG_WARNING, "PELK", "CPU hog detected. Ignoring and continuing.");
  }
  if (gFileLimitSeen) {
    gFileLimitSeen = 0;
    KRLogMessage(PELK_LOG_WARNING, "PELK", "File Size limit exceeded. Ignoring and continuing.");
  }
  if (served) Fend_("SigHandler", 0);
}
