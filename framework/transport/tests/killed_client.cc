// killed_client.cc: logs in over the local socket given as argv[1], prints
// "ready" and waits to be killed, so a test can see what the daemon does
// with a session whose client died. With a fifth argument, a scan sequence
// number, it first opens that data set for backup and reads once, so it
// dies while the daemon streams the data set's reads to it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client_session.h"
#include "krv_wire_client.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;  // socket path, vorn name, password[, sequence]
  krv::ClientEndpoints e;
  e.socketPath = argv[1];
  krv::SetClientEndpoints(e);
  uint32_t conn = 0;
  if (QZKRConnectToVORN(argv[2], &conn) != 0) return 3;
  std::string auth(2, '\0');
  uint16_t len = static_cast<uint16_t>(std::strlen(argv[3]));
  std::memcpy(auth.data(), &len, 2);
  auth += argv[3];
  if (QZKRTSConnectToTargetServiceEx(&conn, "host", "root", auth.data(), 1) != 0) return 4;
  if (argc == 5) {
    uint32_t handle = 0, got = 0;
    static uint8_t buf[65535];
    if (QZKRTSOpenDataSetForBackup(conn, std::strtoul(argv[4], nullptr, 0), 0, &handle) != 0 ||
        QZKRTSReadDataSet(conn, handle, sizeof buf, &got, buf) != 0 || got != sizeof buf)
      return 5;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
