// system_client.cc: the small client the whole-system tests drive. Each
// command makes one kind of call through libkrvut and prints what came
// back in a form a shell test can compare.
//
//   system_client list PATTERN
//       QZKRListVORNs; one name a line.
//   system_client hold NAME
//       QZKRConnectToVORN; prints "session open", keeps the session until
//       standard input ends, then QZKRReleaseVORN and "session closed".
//   system_client login NAME TARGET USER PASSWORD
//       a session, then QZKRTSConnectToTargetServiceEx with the password;
//       prints "login=0x%08X" and, when the connect is missing from the
//       agent, "connect=missing"; logs out (or ends the session).
//   system_client probe NAME TARGET USER
//       a session, then the test that tells whether the agent's connect
//       operation exists: "connect=missing" or "connect=present".
//   system_client resources NAME TARGET USER PASSWORD
//       a login, then QZKRTSListTSResources: "login=0x%08X", one
//       "resource=NAME" a line, "resources=0x%08X", then the logout.
//   system_client holdlogin NAME TARGET USER PASSWORD
//       a login; prints "logged in", keeps the login until standard input
//       ends, then logs out ("logout=0x%08X").
//
// Exit status: 0 when the calls could be made (whatever the agent
// answered to the login), 1 when a call of the transport failed, 2 for a
// usage error.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_support.h"

namespace {

using namespace krv_system;

int List(const char *pattern) {
  QZKRList *list = nullptr;
  uint32_t rc = QZKRListVORNs(pattern, &list);
  if (rc != 0) {
    std::printf("list=0x%08X\n", rc);
    return 1;
  }
  for (QZKRListEntry *e = QZKRGetListHead(list); e != nullptr; e = e->next)
    std::printf("%s\n", e->name);
  QZKRFreeNameList(list);
  return 0;
}

int Hold(const char *name) {
  uint32_t session = 0;
  uint32_t rc = QZKRConnectToVORN(name, &session);
  if (rc != 0) {
    std::printf("bind=0x%08X\n", rc);
    return 1;
  }
  std::printf("session open\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  rc = QZKRReleaseVORN(&session);
  std::printf("session closed rc=0x%08X\n", rc);
  return rc == 0 ? 0 : 1;
}

int Login(const char *name, const char *target, const char *user, const char *password) {
  uint32_t connection = 0;
  uint32_t rc = QZKRConnectToVORN(name, &connection);
  if (rc != 0) {
    std::printf("bind=0x%08X\n", rc);
    return 1;
  }
  std::vector<uint8_t> record = PasswordRecord(password);
  rc = QZKRTSConnectToTargetServiceEx(&connection, target, user, record.data(),
                                      static_cast<int32_t>(kAuthPassword));
  Wipe(&record);
  std::printf("login=0x%08X\n", rc);
  if (rc == 0) {
    rc = QZKRTSReleaseTargetService(&connection);
    std::printf("logout=0x%08X\n", rc);
    return rc == 0 ? 0 : 1;
  }
  if (rc == kVornInternal && ConnectIsMissing(connection, target, user))
    std::printf("connect=missing\n");
  rc = QZKRReleaseVORN(&connection);
  return rc == 0 ? 0 : 1;
}

int Probe(const char *name, const char *target, const char *user) {
  uint32_t session = 0;
  uint32_t rc = QZKRConnectToVORN(name, &session);
  if (rc != 0) {
    std::printf("bind=0x%08X\n", rc);
    return 1;
  }
  std::printf("connect=%s\n", ConnectIsMissing(session, target, user) ? "missing" : "present");
  rc = QZKRReleaseVORN(&session);
  return rc == 0 ? 0 : 1;
}

// A session logged in with a password; false (and the bind or login code
// printed) when it could not be had.
bool LogIn(const char *name, const char *target, const char *user, const char *password,
           uint32_t *connection) {
  uint32_t rc = QZKRConnectToVORN(name, connection);
  if (rc != 0) {
    std::printf("bind=0x%08X\n", rc);
    return false;
  }
  std::vector<uint8_t> record = PasswordRecord(password);
  rc = QZKRTSConnectToTargetServiceEx(connection, target, user, record.data(),
                                      static_cast<int32_t>(kAuthPassword));
  Wipe(&record);
  std::printf("login=0x%08X\n", rc);
  if (rc != 0) {
    QZKRReleaseVORN(connection);
    return false;
  }
  return true;
}

int LogOut(uint32_t *connection) {
  uint32_t rc = QZKRTSReleaseTargetService(connection);
  std::printf("logout=0x%08X\n", rc);
  return rc == 0 ? 0 : 1;
}

int Resources(const char *name, const char *target, const char *user, const char *password) {
  uint32_t connection = 0;
  if (!LogIn(name, target, user, password, &connection)) return 1;
  QZKRList *list = nullptr;
  uint32_t rc = QZKRTSListTSResources(connection, &list);
  int shown = 0;
  for (QZKRListEntry *e = list ? QZKRGetListHead(list) : nullptr; e != nullptr && shown < kMaxEntries;
       e = e->next, ++shown)
    std::printf("resource=%s\n", e->name);
  QZKRFreeNameList(list);
  std::printf("resources=0x%08X\n", rc);
  int out = LogOut(&connection);
  return rc == 0 ? out : 1;
}

int HoldLogin(const char *name, const char *target, const char *user, const char *password) {
  uint32_t connection = 0;
  if (!LogIn(name, target, user, password, &connection)) return 1;
  std::printf("logged in\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  return LogOut(&connection);
}

}  // namespace

int main(int argc, char **argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "hold" && argc == 3) return Hold(argv[2]);
  if (command == "probe" && argc == 5) return Probe(argv[2], argv[3], argv[4]);
  if (command == "login" && argc == 6) return Login(argv[2], argv[3], argv[4], argv[5]);
  if (command == "resources" && argc == 6) return Resources(argv[2], argv[3], argv[4], argv[5]);
  if (command == "holdlogin" && argc == 6) return HoldLogin(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr,
               "usage: system_client list PATTERN | hold NAME |"
               " login NAME TARGET USER PASSWORD | probe NAME TARGET USER |"
               " resources NAME TARGET USER PASSWORD | holdlogin NAME TARGET USER PASSWORD\n");
  return 2;
}
