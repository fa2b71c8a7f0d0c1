// vorntest_main.cc: vorntest's entry: the set-up, then the measurement run.
//
// Exit status: 0 after help, usage or version and after a run (also one the
// user stopped); 1 when the switches or the set-up were refused (their
// message says why); 2 when a pass found no agent, could not reach it or
// was refused the login.

#include "vorntest_run.h"
#include "vorntest_settings.h"

int main(int argc, char **argv) {
  ResetVorntestSettings();
  int status = RunTest(argc, argv);
  ForgetVorntestPassword();
  return status;
}
