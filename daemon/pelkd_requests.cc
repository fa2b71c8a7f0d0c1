// pelkd_requests.cc: loading agents and the request loop that serves the
// agent loader tool over the message queue: load, unload, refresh, list,
// and the hand-out of the events agents sent about their targets.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "pelk.h"
#include "pelk_daemon.h"
#include "pelk_transport.h"
#include "pelkd.h"

namespace {

using InitEntry = int32_t (*)(int32_t, int32_t, char **);
using ShutdownEntry = int32_t (*)(void);

constexpr char kVdxPrefix[] = "libvornvdx";

int DlopenFlags(const char *path) {
  const char *slash = std::strrchr(path, '/');
  const char *file = slash != nullptr ? slash + 1 : path;
  if (std::strncmp(file, kVdxPrefix, sizeof kVdxPrefix - 1) == 0) return RTLD_NOW | RTLD_GLOBAL;
#ifdef KRV_SANITIZE_BUILD
  // The sanitizer runtime refuses libraries opened with RTLD_DEEPBIND, so
  // the sanitizer build loads agents without it.
  return RTLD_NOW | RTLD_GLOBAL;
#else
  return RTLD_NOW | RTLD_GLOBAL | RTLD_DEEPBIND;
#endif
}

// An argument vector for an agent entry point, freed on scope exit. With no
// options the agent still gets its program slot, never a null vector.
class AgentArgs {
 public:
  explicit AgentArgs(const char *options) {
    argc_ = BuildArgsList(options, &argv_);
    if (argc_ <= 0 || argv_ == nullptr) {
      argc_ = 1;
      argv_ = nullptr;
    }
  }
  ~AgentArgs() {
    if (argv_ != nullptr) FreeArgsList(argc_, argv_);
  }
  AgentArgs(const AgentArgs &) = delete;
  AgentArgs &operator=(const AgentArgs &) = delete;
  int32_t argc() const { return argc_; }
  char **argv() { return argv_ != nullptr ? argv_ : empty_; }

 private:
  int32_t argc_ = 0;
  char **argv_ = nullptr;
  char program_[6] = "pelkd";
  char *empty_[2] = {program_, nullptr};
};

void Reply(ConfigEventMessage *reply, int32_t result, const char *text) {
  reply->result = result;
  std::snprintf(reply->text, sizeof reply->text, "%s", text);
}

void HandleLoad(const ConfigEventMessage &request, ConfigEventMessage *reply) {
  KRLogMessage(PELK_LOG_INFO, "PELK", "Received krvconfig LOAD event");
  char name[PELK_MODULE_NAME_SIZE];
  nxtWord(request.text, name);
  if (name[0] != '\0' && VORNTableFindEntry(name, 0, nullptr) == PELK_OK) {
    Reply(reply, -3, "Entry Exists");
    return;
  }
  LoadOutcome outcome = LoadModuleFromText(request.text);
  Reply(reply, outcome.result, outcome.text);
}

void HandleUnload(const ConfigEventMessage &request, ConfigEventMessage *reply) {
  char name[PELK_MODULE_NAME_SIZE];
  nxtWord(request.text, name);
  KRLogMessage(PELK_LOG_INFO, "PELK", "Received krvconfig UNLOAD event for VORN %s", name);
  void *handle = nullptr;
  if (VORNTableFindEntry(name, 0, &handle) != PELK_OK) {
    Reply(reply, -5, "Entry does not exist");
    KRLogMessage(PELK_LOG_INFO, "PELK", "Entry does not exist for VORN %s", name);
    return;
  }
  uint32_t count = GetActiveConnectionCount(name);
  if (count == 0xFFFFFFFFu) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "PELK in inconsistent state. VORN '%s' not in entries table",
                 name);
    Reply(reply, -8, "PELK in inconsistent state");
    KRLogMessage(PELK_LOG_INFO, "PELK", "PELK in inconsistent state");
    return;
  }
  if (count != 0) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "VORN %s unload called while active connections are present",
                 name);
    Reply(reply, -7, "Vorn has active connections");
    return;
  }
  dlerror();
  void *sym = dlsym(handle, "VORNShutdown");
  if (sym == nullptr || dlerror() != nullptr) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Could not find VORNShutdown symbol from VORN library");
    Reply(reply, static_cast<int32_t>(PELK_ERR_SYMBOL_MISSING),
          "Cannot find VORNShutdown() symbol in vorn library");
    return;
  }
  // No new session or call may reach the module from here on; the stop
  // returns once no call is inside it. A session that connected after the
  // count was read keeps the module loaded.
  PELKTransportStopModule(name);
  if (GetActiveConnectionCount(name) != 0) {
    PELKTransportResumeModule(name);
    KRLogMessage(PELK_LOG_ERROR, "PELK", "VORN %s unload called while active connections are present",
                 name);
    Reply(reply, -7, "Vorn has active connections");
    return;
  }
  int32_t rc = reinterpret_cast<ShutdownEntry>(sym)();
  VORNTableRemoveEntry(name);
  Reply(reply, rc, "VORNUnloaded");
  dlclose(handle);
  // A later load of the same name starts with an open gate.
  PELKTransportResumeModule(name);
  KRLogMessage(PELK_LOG_INFO, "PELK", "VORN %s unloaded successfully", name);
}

void HandleRefresh(const ConfigEventMessage &request, ConfigEventMessage *reply) {
  char name[PELK_MODULE_NAME_SIZE];
  const char *options = nxtWord(request.text, name);
  KRLogMessage(PELK_LOG_INFO, "PELK", "Received krvconfig REFRESH event for VORN %s", name);
  void *handle = nullptr;
  if (VORNTableFindEntry(name, 0, &handle) != PELK_OK) {
    Reply(reply, -5, "Entry does not exist");
    KRLogMessage(PELK_LOG_INFO, "PELK", "Entry does not exist for VORN %s", name);
    return;
  }
  dlerror();
  void *sym = dlsym(handle, "VORNUpdate");
  if (sym == nullptr || dlerror() != nullptr) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Could not find VORNUpdate symbol from VORN library");
    Reply(reply, static_cast<int32_t>(PELK_ERR_SYMBOL_MISSING),
          "Cannot find VORNUpdate() symbol in vorn library");
    return;
  }
  AgentArgs args(options);
  int32_t rc = reinterpret_cast<InitEntry>(sym)(2, args.argc(), args.argv());
  Reply(reply, rc, "VORNUpdated");
  if (rc == 0) KRLogMessage(PELK_LOG_INFO, "PELK", "VORN %s Updated successfully", name);
}

}  // namespace

extern "C" uint32_t GetActiveConnectionCount(const char *name) {
  // The registry walks its module records as the agent slots are walked:
  // the first record of that module name with a non-zero count, else 0.
  return PELKGetActiveConnectionCount(name);
}

LoadOutcome LoadModuleFromText(const char *text) {
  char name[PELK_MODULE_NAME_SIZE];
  const char *options = nxtWord(text, name);
  char path[PELK_LIBRARY_PATH_SIZE] = "";
  // Agents come from the agent directory only: a system library file name
  // that the lookup would also accept is no module name.
  if (!PELKIsModuleName(name) || GetDLNameForModule(name, path) != PELK_OK || path[0] == '\0') {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Invalid module name %s", name);
    return {-6, "Cannot open vorn library"};
  }
  void *handle = dlopen(path, DlopenFlags(path));
  if (handle == nullptr) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Unable to open shared library %s", path);
    char trace[PELK_LIBRARY_PATH_SIZE + 64];
    const char *why = dlerror();
    std::snprintf(trace, sizeof trace, "Unable to open vorn lib. Error = %s", why ? why : "");
    Ftrack_(__func__, __LINE__, trace, 0x40);
    return {-6, "Cannot open vorn library"};
  }
  dlerror();
  void *sym = dlsym(handle, "VORNInit");
  if (sym == nullptr || dlerror() != nullptr) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Could not find VORNInit symbol from VORN library");
    dlclose(handle);
    return {-6, "Cannot find VORNInit() symbol in vorn library"};
  }
  int32_t rc;
  {
    AgentArgs args(options);
    rc = reinterpret_cast<InitEntry>(sym)(0, args.argc(), args.argv());
  }
  if (rc != 0) {
    LoadOutcome out{rc, ""};
    if (rc == -3) {
      KRLogMessage(PELK_LOG_ERROR, "PELK", "Module %s already loaded", name);
      out.text = "Module already loaded";
    } else if (rc == -1) {
      KRLogMessage(PELK_LOG_ERROR, "PELK", "Internal error while loading module %s", name);
      out.text = "Internal error while loading module";
    } else if (rc == -4) {
      KRLogMessage(PELK_LOG_ERROR, "PELK", "Registration failed for module %s", name);
      out.text = "Registration failed for module";
    }
    dlclose(handle);
    return out;
  }
  KRLogMessage(PELK_LOG_INFO, "PELK", "Module %s successfully loaded", name);
  if (VORNTableAddEntry(name, options, handle) != PELK_OK) {
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Registration failed for module %s", name);
    KRLogMessage(PELK_LOG_ERROR, "PELK", "Unable to add entry to table");
  }
  return {0, ""};
}

void HandleRequest(const ConfigEventMessage &request, ConfigEventMessage *reply) {
  std::memset(reply, 0, sizeof *reply);
  reply->command = PELK_CMD_REPLY;
  reply->senderPid = request.senderPid;
  switch (request.command) {
    case PELK_CMD_LOAD: HandleLoad(request, reply); break;
    case PELK_CMD_UNLOAD: HandleUnload(request, reply); break;
    case PELK_CMD_REFRESH: HandleRefresh(request, reply); break;
    case PELK_CMD_LIST: GetLoadedVORNs(reply->text, sizeof reply->text); break;
    case PELK_CMD_TAKE_EVENT:
      reply->result = static_cast<int32_t>(PELKTakeEventText(reply->text, sizeof reply->text));
      break;
    default: break;
  }
  reply->text[sizeof reply->text - 1] = '\0';
  reply->textLength = static_cast<int32_t>(std::strlen(reply->text));
}

void RunRequestLoop() {
  for (;;) {
    ConfigEventMessage request;
    std::memset(&request, 0, sizeof request);
    // The daemon's signals reach this thread only while it waits here; the
    // wait gives up after a second, so a termination request is seen soon.
    UnblockDaemonSignals();
    uint32_t rc = read_message(PELK_DAEMON_ADDRESS, &request);
    BlockDaemonSignals();
    ServiceSignalFlags();
    if (gSigInt) LNX_SigTermHandler(0);
    if (rc != PELK_OK) continue;
    // The queue already refuses these; a request is still never trusted to
    // end its text or to come from a real requester.
    request.text[sizeof request.text - 1] = '\0';
    if (request.command == PELK_CMD_REPLY || request.senderPid <= PELK_DAEMON_ADDRESS) continue;
    ConfigEventMessage reply;
    HandleRequest(request, &reply);
    if (write_message(reply.senderPid, &reply) != PELK_OK)
      KRLogMessage(PELK_LOG_FATAL, "PELK", "Could not send message to krvconfig");
  }
}
