// demo_client.cc: the client half of the demo. It finds the file-system
// agent of this host through the daemon, logs in with the given account,
// lists the resources the agent offers and the name spaces of each, and
// logs out, saying in plain words what it does.
//
// An agent operation that is not built yet answers the internal-error code
// to every call; the client tells that apart from a real failure (see
// client_support.h), says so, and skips what depends on it.
//
//   demo_client [--user NAME] [--password TEXT]
// The account defaults to KRV_TEST_USER and KRV_TEST_PASSWORD.
//
// Exit status: 0 when every step that the agent offers worked; 1 when a
// step failed; 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_support.h"

namespace {

using namespace krv_system;

struct Options {
  std::string user;
  std::string password;
  std::string scan;  // a directory to scan as a backup engine would
};

bool ParseOptions(int argc, char **argv, Options *options) {
  const char *user = std::getenv("KRV_TEST_USER");
  const char *password = std::getenv("KRV_TEST_PASSWORD");
  options->user = user != nullptr ? user : "";
  options->password = password != nullptr ? password : "";
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--user") == 0) {
      options->user = argv[++i];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--password") == 0) {
      options->password = argv[++i];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--scan") == 0) {
      options->scan = argv[++i];
    } else {
      return false;
    }
  }
  return !options->user.empty();
}

void Step(const char *format, const std::string &arg = std::string()) {
  std::printf(format, arg.c_str());
  std::fflush(stdout);
}

// Lists the resources, and the name spaces of each. Returns false when a
// step failed.
bool ListResources(uint32_t connection) {
  Step("Asking the agent which resources it offers ...\n");
  std::vector<std::string> resources;
  uint32_t sequence = 0;
  uint32_t rc = 0;
  for (int i = 0; i < kMaxEntries; ++i) {
    char name[513] = {};
    rc = QZKRTSScanTargetServiceResource(connection, &sequence, name);
    if (rc != 0) break;
    resources.emplace_back(name);
  }
  if (rc == kVornInternal && resources.empty() && ResourceScanIsMissing(connection)) {
    Step("  The agent's resource listing is not built yet (it answers 0xFFFDFFB1, internal\n"
         "  error, to every call), so there are no resources to show yet.\n");
    return true;
  }
  if (rc != kVornResourceNotFound) {  // anything but the end of the listing
    Step("  Listing the resources failed: %s.\n", CodeInWords(connection, rc));
    return false;
  }
  if (resources.empty()) {
    Step("  The agent offers no resources (no file system of the mount table is served).\n");
    return true;
  }
  Step("  The agent offers %s resource(s):\n", std::to_string(resources.size()));
  bool ok = true;
  for (const std::string &resource : resources) {
    Step("    %s\n", resource);
    QZKRList *spaces = nullptr;
    rc = QZKRTSListSupportedNameSpaces(connection, resource.c_str(), &spaces);
    if (rc == kVornInternal && NameSpaceScanIsMissing(connection, resource.c_str())) {
      Step("      (the name-space listing is not built yet)\n");
      continue;
    }
    if (rc != 0) {
      Step("      listing its name spaces failed: %s.\n", CodeInWords(connection, rc));
      ok = false;
      continue;
    }
    for (QZKRListEntry *e = QZKRGetListHead(spaces); e != nullptr; e = e->next)
      std::printf("      name space %d: %s\n", e->nameSpace, e->name);
    if (QZKRGetListHead(spaces) == nullptr) Step("      (no name spaces)\n");
    QZKRFreeNameList(spaces);
  }
  return ok;
}

// Scans a directory as a backup engine does before it reads: every data set
// the agent hands out, in its order, with its size. Returns false when the
// scan did not end normally.
bool ScanTree(uint32_t connection, const std::string &path) {
  Step("Scanning \"%s\" for a backup ...\n", path);
  void *resources = nullptr;
  if (QZKRPutOneName(&resources, kNameSpaceNfs, 0, 0, nullptr, "/", path.c_str()) != 0) {
    Step("  The path cannot be put into a name list.\n");
    return false;
  }
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  uint32_t rc = BeginNfsScan(connection, resources, nullptr, &sequence, &info, &names);
  int count = 0;
  for (; rc == 0 && count < kMaxEntries; ++count) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(info);
    uint32_t size = 0;
    if (bytes != nullptr) std::memcpy(&size, bytes + kInfoPrimarySize, 4);
    bool directory = bytes != nullptr && bytes[kInfoParent] != 0;
    if (directory)
      std::printf("      dir   %s/\n", NfsName(names).c_str());
    else
      std::printf("      file  %s (%u bytes)\n", NfsName(names).c_str(), size);
    rc = QZKRTSScanNextDataSet(connection, &sequence, &info, &names);
  }
  free(resources);
  if (rc != kVornNoMoreDataSets) {
    Step("  The scan failed: %s.\n", CodeInWords(connection, rc));
    QZKRTSScanDataSetEnd(connection, &sequence, &info, &names);
    return false;
  }
  std::printf("  %d data sets, each once, directories before what they hold.\n", count);
  return true;
}

int Run(const Options &options) {
  std::string host = LocalHostName();
  if (host.empty()) {
    Step("Cannot read this host's name.\n");
    return 1;
  }
  std::string wanted = host + "." + kAgentDisplayName;

  Step("Looking for agents on this host (pattern \"%s.*\") ...\n", host);
  QZKRList *agents = nullptr;
  uint32_t rc = QZKRListVORNs((host + ".*").c_str(), &agents);
  if (rc != 0) {
    Step("  Listing the agents failed: %s.\n", CodeInWords(0, rc));
    return 1;
  }
  bool found = false;
  for (QZKRListEntry *e = QZKRGetListHead(agents); e != nullptr; e = e->next) {
    Step("  found: %s\n", e->name);
    if (wanted == e->name) found = true;
  }
  QZKRFreeNameList(agents);
  if (!found) {
    Step("  The file-system agent \"%s\" is not among them.\n", wanted);
    return 1;
  }

  Step("Opening a session with \"%s\" through the daemon ...\n", wanted);
  uint32_t connection = 0;
  rc = QZKRConnectToVORN(wanted.c_str(), &connection);
  if (rc != 0) {
    Step("  Opening the session failed: %s.\n", CodeInWords(0, rc));
    return 1;
  }
  Step("  The session is open.\n");

  Step("Logging in to the target service \"%s\" ", host);
  Step("as user \"%s\" ...\n", options.user);
  std::vector<uint8_t> record = PasswordRecord(options.password.c_str());
  rc = QZKRTSConnectToTargetServiceEx(&connection, host.c_str(), options.user.c_str(),
                                      record.data(), static_cast<int32_t>(kAuthPassword));
  Wipe(&record);
  int status = 0;
  if (rc == 0) {
    Step("  Logged in.\n");
    if (!ListResources(connection)) status = 1;
    if (!options.scan.empty() && !ScanTree(connection, options.scan)) status = 1;
    Step("Logging out and closing the session ...\n");
    rc = QZKRTSReleaseTargetService(&connection);
    if (rc != 0) {
      Step("  Logging out failed: %s.\n", CodeInWords(0, rc));
      return 1;
    }
    Step("  Done.\n");
    return status;
  }

  if (rc == kVornInternal && ConnectIsMissing(connection, host.c_str(), options.user.c_str())) {
    Step("  The agent's connect operation is not built yet: it answers 0xFFFDFFB1 (internal\n"
         "  error) to every login, so resources and name spaces cannot be listed yet.\n");
  } else {
    Step("  The login was refused: %s.\n", CodeInWords(connection, rc));
    status = 1;
  }
  Step("Closing the session ...\n");
  rc = QZKRReleaseVORN(&connection);
  if (rc != 0) {
    Step("  Closing the session failed: %s.\n", CodeInWords(0, rc));
    return 1;
  }
  Step("  Done.\n");
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: demo_client [--user NAME] [--password TEXT] [--scan DIRECTORY]\n"
                 "(defaults: KRV_TEST_USER and KRV_TEST_PASSWORD)\n");
    return 2;
  }
  return Run(options);
}
