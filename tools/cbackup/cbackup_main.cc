// cbackup_main.cc: cbackup's entry: the interrupt handler, the toolkit's
// message level and program name, the run and the release of its state.

#include <signal.h>
#include <stdlib.h>

#include "cbackup_job.h"
#include "cbackup_settings.h"
#include "toolkit_settings.h"

int main(int argc, char **argv) {
  // Without SA_RESTART: a read of names or of a prompt returns at once,
  // and the engines stop at their next step.
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  SetDebugLevel(1);
  SetModuleName("cbackup");
  int32_t status = RunJob(argc, argv);
  FreeProgramState(cbackupSettings.context);
  return status;
}
