// krvconfig_exchange.cc: the tool's local validation of a load and its one
// request and reply with the daemon over the data requester's queue.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "krvconfig.h"
#include "pelk.h"

namespace {

using ValidateEntry = int32_t (*)(int32_t, int32_t, char **);

// One request and its reply. 0, or 36 after message 36.
int32_t Exchange(int32_t command, const char *text, ConfigEventMessage *reply) {
  ConfigEventMessage request;
  std::memset(&request, 0, sizeof request);
  request.command = command;
  request.senderPid = static_cast<int32_t>(getpid());
  std::snprintf(request.text, sizeof request.text, "%s", text);
  request.textLength = static_cast<int32_t>(std::strlen(request.text));
  if (open_queue() != PELK_OK || write_message(PELK_DAEMON_ADDRESS, &request) != PELK_OK ||
      read_message(request.senderPid, reply) != PELK_OK) {
    PrintMessage(stderr, 36, nullptr);
    return 36;
  }
  reply->text[sizeof reply->text - 1] = '\0';
  return 0;
}

// The reply of a load or refresh as an exit code.
int32_t MapLoadReply(int32_t result) {
  switch (result) {
    case 0: return 0;
    case -6: PrintMessage(stderr, 28, gKrv.moduleName); return 28;
    case -3: PrintMessage(stderr, 30, gKrv.moduleName); return 30;
    case -1:
      PrintMessage(stderr, 31, gKrv.moduleName);
      std::fputc('\n', stderr);
      return 31;
    default: PrintMessage(stderr, 32, gKrv.moduleName); return 32;
  }
}

}  // namespace

int32_t GetModuleLibraryPath(char *path) {
  std::memset(path, 0, PELK_LIBRARY_PATH_SIZE);
  // Only agent module names resolve; anything else leaves the path empty.
  if (!PELKIsModuleName(gKrv.moduleName)) return static_cast<int32_t>(PELK_ERR_BAD_MODULE_NAME);
  return static_cast<int32_t>(GetDLNameForModule(gKrv.moduleName, path));
}

int32_t ValidateModuleArguments(const char *path, const char *entry) {
  // A refused module name leaves no path: nothing is opened.
  void *handle = path[0] != '\0' ? dlopen(path, RTLD_NOW) : nullptr;
  if (handle == nullptr) {
    PrintMessage(stderr, 28, path[0] != '\0' ? path : gKrv.moduleName);
    return 28;
  }
  const char *name = std::strcmp(entry, "VORNInit") == 0 ? "VORNValidateArguments"
                                                          : "VORNValidateArgumentsForUpdate";
  dlerror();
  void *sym = dlsym(handle, name);
  if (sym == nullptr || dlerror() != nullptr) {
    PrintMessage(stderr, 29, nullptr);
    dlclose(handle);
    return 29;
  }
  // The library stays loaded until the tool ends.
  int32_t rc = reinterpret_cast<ValidateEntry>(sym)(0, gKrv.moduleArgc, gKrv.moduleArgv);
  switch (rc) {
    case -4: PrintMessage(stderr, 32, gKrv.moduleName); return 32;
    case -3: PrintMessage(stderr, 30, gKrv.moduleName); return 30;
    case -1: PrintMessage(stderr, 31, gKrv.moduleName); return 31;
    default: return rc;
  }
}

int32_t SendLoadRequest(const char *path) {
  int32_t rc = ValidateModuleArguments(path, "VORNInit");
  if (rc == -2) return 0;  // the agent showed its help
  if (rc != 0) return rc;
  ConfigEventMessage reply;
  if ((rc = Exchange(PELK_CMD_LOAD, gKrv.requestText, &reply)) != 0) return rc;
  return MapLoadReply(reply.result);
}

int32_t SendRefreshRequest() {
  ConfigEventMessage reply;
  int32_t rc = Exchange(PELK_CMD_REFRESH, gKrv.requestText, &reply);
  if (rc != 0) return rc;
  return MapLoadReply(reply.result);
}

int32_t SendUnloadRequest() {
  ConfigEventMessage reply;
  int32_t rc = Exchange(PELK_CMD_UNLOAD, gKrv.moduleName, &reply);
  if (rc != 0) return rc;
  switch (reply.result) {
    case 0: return 0;
    case -6: PrintMessage(stderr, 28, gKrv.moduleName); return 28;
    case -5: PrintMessage(stderr, 33, gKrv.moduleName); return 33;
    case -7: PrintMessage(stderr, 37, gKrv.moduleName); return 37;
    default: PrintMessage(stderr, 34, gKrv.moduleName); return 34;
  }
}

int32_t SendListRequest() {
  ConfigEventMessage reply;
  int32_t rc = Exchange(PELK_CMD_LIST, "", &reply);
  if (rc != 0) return rc;
  if (reply.text[0] != '\0') {
    PrintMessage(stdout, 38, nullptr);
    std::fputs(reply.text, stdout);
  } else {
    PrintMessage(stdout, 39, nullptr);
  }
  return 0;
}
