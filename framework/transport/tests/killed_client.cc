// killed_client.cc: logs in over the local socket given as argv[1], prints
// "ready" and waits to be killed, so a test can see what the daemon does
// with a session whose client died.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client_session.h"
#include "krv_wire_client.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;  // socket path, vorn name, password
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
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
