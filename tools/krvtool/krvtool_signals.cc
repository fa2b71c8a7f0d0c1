// krvtool_signals.cc: krvtool's signals.
//
// SIGINT only sets a flag: the run ends its scans, closes its connections
// and lists and exits with status 130, so a listing cut short never passes
// for a complete one. A second SIGINT ends the process at once. SIGALRM
// asks the difference finder for a progress line every 5 seconds.

#include <signal.h>
#include <unistd.h>

#include "krvtool_flow.h"

volatile sig_atomic_t krvtoolInterrupted = 0;
volatile sig_atomic_t krvtoolProgressWanted = 0;

namespace {

constexpr unsigned kProgressSeconds = 5;

void OnKrvtoolInterrupt(int) { krvtoolInterrupted = 1; }

void OnProgressAlarm(int) {
  krvtoolProgressWanted = 1;
  alarm(kProgressSeconds);
}

}  // namespace

void InstallKrvtoolSignals(void) {
  struct sigaction interrupt {};
  interrupt.sa_handler = OnKrvtoolInterrupt;
  sigemptyset(&interrupt.sa_mask);
  // Calls under way finish (each agent wait is bounded); the loops stop
  // after them. The default comes back for a second SIGINT.
  interrupt.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &interrupt, nullptr);

  struct sigaction progress {};
  progress.sa_handler = OnProgressAlarm;
  sigemptyset(&progress.sa_mask);
  progress.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &progress, nullptr);
}

void ArmKrvtoolProgressAlarm(void) { alarm(kProgressSeconds); }
