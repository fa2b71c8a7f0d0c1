// krvtool_main.cc: krvtool's entry: signals, the toolkit's message level
// and name, the run, and the exit status.

#include <stdio.h>
#include <unistd.h>

#include "client_context.h"
#include "krvtool_flow.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"
#include "toolkit_settings.h"

int main(int argc, char **argv) {
  InstallKrvtoolSignals();
  SetDebugLevel(1);
  SetModuleName("krvtool");
  // A listing of many names goes out in large writes; a terminal still
  // sees each line as it comes.
  static char outputBuffer[1 << 16];
  if (!isatty(STDOUT_FILENO)) setvbuf(stdout, outputBuffer, _IOFBF, sizeof(outputBuffer));
  int32_t status = RunKrvtool(argc, argv);
  alarm(0);
  KrvtoolSettings &s = krvtoolSettings;
  ReleaseKrvtoolSettings();
  FreeClientContext(s.sourceContext);
  FreeClientContext(s.destinationContext);
  s.sourceContext = s.destinationContext = nullptr;
  if (fflush(stdout) != 0 && status == 0) status = KRVTOOL_MSG_INVALID_FILE;
  // A failure never leaves as 0, whatever the low byte of its code.
  if (status != 0 && (status & 0xFF) == 0) status = 1;
  return status & 0xFF;
}
