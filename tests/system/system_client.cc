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
//   system_client scan NAME TARGET USER PASSWORD PATH [TYPE=PATTERN]...
//       a login, then a backup scan of PATH (NFS names; VOL:dir as for
//       session below) with
//       QZKRTSScanDataSetBegin and QZKRTSScanNextDataSet until a step
//       fails: one "d NAME" (a directory) or "f NAME" (anything else) a
//       line, the name without a trailing separator; then "scan=0x%08X"
//       (the failing step's code), "end=0x%08X" (QZKRTSScanDataSetEnd of
//       the last sequence number) and the logout. Each TYPE=PATTERN is an
//       entry of the selection list: its selection type (4 excludes a
//       directory, 8 files by name, ...) and its NFS name.
//   system_client session NAME TARGET USER PASSWORD
//       a login ("login=0x%08X"), then one operation on that connection per
//       line of standard input, each answered by one line, until the input
//       ends; then the logout. Operations:
//         scan PATH   QZKRTSScanDataSetBegin of PATH (NFS names; a PATH
//                     not beginning with "/" is VOL:dir, with ":" as its
//                     volume separator): "scan=0x%08X", the scan ended
//                     again when it began.
//   system_client copy NAME TARGET USER PASSWORD DIR TO
//       a login, a scan of DIR that reads each data set in turn through
//       QZKRTSOpenDataSetForBackup and QZKRTSReadDataSet up to the first
//       that is no directory ("from=NAME", "read=0x%08X bytes=N", its
//       stream's size, and "name-in-stream=yes" when the stream holds
//       NAME's bytes), then that stream written back under
//       the name TO through QZKRTSOpenDataSetForRestore and
//       QZKRTSWriteDataSet ("restore=0x%08X write=0x%08X close=0x%08X");
//       DIR and TO as PATH of session; then the logout.
//
// Exit status: 0 when the calls could be made (whatever the agent
// answered to the login), 1 when a call of the transport failed, 2 for a
// usage error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The resource list of one path: NFS names, and for a path in the volume
// form (not beginning with "/") ":" as the volume separator.
uint32_t PathList(const char *path, void **list) {
  *list = nullptr;
  const char *volumeSeparator = path[0] != '/' ? ":" : nullptr;
  return QZKRPutOneName(list, kNameSpaceNfs, 0, 0, volumeSeparator, "/", path);
}

int Session(const char *name, const char *target, const char *user, const char *password) {
  uint32_t connection = 0;
  if (!LogIn(name, target, user, password, &connection)) return 1;
  std::fflush(stdout);
  char line[1024];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    if (std::strncmp(line, "scan ", 5) == 0) {
      void *resources = nullptr;
      if (PathList(line + 5, &resources) != 0) {
        std::printf("bad path\n");
      } else {
        uint32_t sequence = 0;
        ScanInformation *info = nullptr;
        void *names = nullptr;
        uint32_t rc = BeginNfsScan(connection, resources, nullptr, &sequence, &info, &names);
        std::printf("scan=0x%08X\n", rc);
        if (rc == 0) QZKRTSScanDataSetEnd(connection, &sequence, &info, &names);
      }
      free(resources);
    } else {
      std::printf("unknown operation\n");
    }
    std::fflush(stdout);
  }
  return LogOut(&connection);
}

// What the copy asks of the agent: a plain backup open, a restore that
// overwrites, reads of one transfer buffer (a shorter read is the last).
constexpr uint32_t kBackupOpenMode = 0, kRestoreOverwrite = 1;
constexpr uint32_t kReadChunk = 65536;

// Reads the data set the scan stands on; the code of the first failing call.
uint32_t ReadWhole(uint32_t connection, uint32_t sequence, std::vector<uint8_t> *stream) {
  uint32_t handle = 0;
  uint32_t rc = QZKRTSOpenDataSetForBackup(connection, sequence, kBackupOpenMode, &handle);
  if (rc != 0) return rc;
  std::vector<uint8_t> chunk(kReadChunk);
  uint32_t got = 0;
  do {
    got = 0;
    rc = QZKRTSReadDataSet(connection, handle, kReadChunk, &got, chunk.data());
    if (rc == 0 && got > kReadChunk) rc = kVornInternal;
    if (rc != 0) break;
    stream->insert(stream->end(), chunk.begin(), chunk.begin() + got);
  } while (got == kReadChunk);
  uint32_t closed = QZKRTSCloseDataSet(connection, handle);
  return rc != 0 ? rc : closed;
}

int Copy(const char *name, const char *target, const char *user, const char *password,
         const char *directory, const char *to) {
  void *resources = nullptr;
  void *destination = nullptr;
  if (PathList(directory, &resources) != 0 || PathList(to, &destination) != 0) {
    std::fprintf(stderr, "bad path\n");
    free(resources);
    free(destination);
    return 2;
  }
  uint32_t connection = 0;
  if (!LogIn(name, target, user, password, &connection)) {
    free(resources);
    free(destination);
    return 1;
  }
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  uint32_t rc = BeginNfsScan(connection, resources, nullptr, &sequence, &info, &names);
  // Every data set is read in turn, as an engine does; the first that is
  // no directory is the one copied.
  std::vector<uint8_t> stream;
  for (int steps = 0; rc == 0 && steps < kMaxEntries; ++steps) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(info);
    const bool directory = bytes != nullptr && bytes[kInfoParent] != 0;
    stream.clear();
    rc = ReadWhole(connection, sequence, &stream);
    if (rc != 0 || !directory) break;
    rc = QZKRTSScanNextDataSet(connection, &sequence, &info, &names);
  }
  const std::string from = rc == 0 ? NfsName(names) : std::string();
  std::printf("from=%s\n", from.c_str());
  std::printf("read=0x%08X bytes=%zu\n", rc, stream.size());
  // The stream's full paths name the data set the way the scan did.
  const bool named = !from.empty() && std::search(stream.begin(), stream.end(), from.begin(),
                                                  from.end()) != stream.end();
  std::printf("name-in-stream=%s\n", named ? "yes" : "no");
  QZKRTSScanDataSetEnd(connection, &sequence, &info, &names);
  if (rc == 0) {
    uint32_t handle = 0;
    rc = QZKRTSOpenDataSetForRestore(connection, 0, destination, kRestoreOverwrite, &handle);
    uint32_t wrote = kVornInternal, closed = kVornInternal;
    if (rc == 0) {
      wrote = 0;
      for (size_t at = 0; wrote == 0 && at < stream.size(); at += kReadChunk) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(kReadChunk, stream.size() - at));
        wrote = QZKRTSWriteDataSet(connection, handle, n, stream.data() + at);
      }
      closed = QZKRTSCloseDataSet(connection, handle);
    }
    std::printf("restore=0x%08X write=0x%08X close=0x%08X\n", rc, wrote, closed);
  }
  free(resources);
  free(destination);
  return LogOut(&connection);
}

// The selection list of TYPE=PATTERN arguments (null for none); false for
// a malformed argument.
bool SelectionList(int count, char **arguments, void **list) {
  *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  for (int i = 0; i < count; ++i) {
    char *end = nullptr;
    long type = std::strtol(arguments[i], &end, 10);
    if (end == arguments[i] || *end != '=' || end[1] == '\0') return false;
    uint32_t rc = i == 0 ? QZKRPutFirstName(list, kNameSpaceNfs, static_cast<int32_t>(type), 0,
                                            nullptr, "/", end + 1, &cursor)
                         : QZKRPutNextName(list, cursor, kNameSpaceNfs,
                                           static_cast<int32_t>(type), 0, nullptr, "/", end + 1);
    if (rc != 0) {
      QZKRCloseName(cursor);
      return false;
    }
  }
  QZKRCloseName(cursor);
  return true;
}

int Scan(const char *name, const char *target, const char *user, const char *password,
         const char *path, int selections, char **selection) {
  void *resources = nullptr;
  void *list = nullptr;
  if (!SelectionList(selections, selection, &list) ||
      PathList(path, &resources) != 0) {
    std::fprintf(stderr, "bad path or selection entry\n");
    free(list);
    return 2;
  }
  uint32_t connection = 0;
  if (!LogIn(name, target, user, password, &connection)) {
    free(resources);
    free(list);
    return 1;
  }
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  uint32_t rc = BeginNfsScan(connection, resources, list, &sequence, &info, &names);
  for (int shown = 0; rc == 0 && shown < kMaxEntries; ++shown) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(info);
    bool parent = bytes != nullptr && bytes[kInfoParent] != 0;
    std::printf("%c %s\n", parent ? 'd' : 'f', NfsName(names).c_str());
    rc = QZKRTSScanNextDataSet(connection, &sequence, &info, &names);
  }
  std::printf("scan=0x%08X\n", rc);
  std::printf("end=0x%08X\n", QZKRTSScanDataSetEnd(connection, &sequence, &info, &names));
  free(resources);
  free(list);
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
  if (command == "session" && argc == 6) return Session(argv[2], argv[3], argv[4], argv[5]);
  if (command == "copy" && argc == 8)
    return Copy(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
  if (command == "scan" && argc >= 7)
    return Scan(argv[2], argv[3], argv[4], argv[5], argv[6], argc - 7, argv + 7);
  std::fprintf(stderr,
               "usage: system_client list PATTERN | hold NAME |"
               " login NAME TARGET USER PASSWORD | probe NAME TARGET USER |"
               " resources NAME TARGET USER PASSWORD | holdlogin NAME TARGET USER PASSWORD |"
               " session NAME TARGET USER PASSWORD | copy NAME TARGET USER PASSWORD DIR TO |"
               " scan NAME TARGET USER PASSWORD PATH [TYPE=PATTERN]...\n");
  return 2;
}
