// debug_switches.cc: handlers of the daemon's switches that libpelk owns:
// the debug masks and file, and the private key's pass phrase prompt.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "pelk.h"
#include "pelk_daemon.h"

extern "C" char *CmdLnSetKrvDebug(CmdLineHandlerParams * /*params*/) {
  PELKApplyDebugSwitches();
  return nullptr;
}

extern "C" char *CmdLnSetKrvDebug2(CmdLineHandlerParams * /*params*/) {
  PELKApplyDebugSwitches();
  return nullptr;
}

extern "C" char *CmdLnSetDbgFile(CmdLineHandlerParams * /*params*/) {
  krvdebugfile[sizeof krvdebugfile - 1] = '\0';
  // The next trace opens the new file.
  DeInitCustomDebug();
  return nullptr;
}

namespace {

// Reads one line from the terminal with echo off into buf. False when no
// terminal can be read.
bool ReadHidden(int fd, char *buf, size_t size) {
  struct termios old;
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  size_t used = 0;
  bool ok = true;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = used > 0;
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (used + 1 < size) buf[used++] = c;
  }
  buf[used] = '\0';
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  return ok;
}

}  // namespace

extern "C" char *GetPrivateKeyPasswd(CmdLineHandlerParams *params) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool ok = false;
  if (fd >= 0) {
    static const char prompt[] = "Enter the pass phrase of the private key: ";
    ssize_t w = write(fd, prompt, sizeof prompt - 1);
    (void)w;
    ok = ReadHidden(fd, privateKeyPasswd, sizeof privateKeyPasswd);
    close(fd);
  }
  if (!ok) {
    std::fprintf(stderr, "Unable to read the pass phrase of the private key\n");
    PELKWipePassphrase();
    privateKeyPasswd[0] = '\0';
    if (params != nullptr) params->resultFlags |= CL_RESULT_STOP;
  }
  return nullptr;
}
