// tree_name.cc: the directory tree name and the locale check of start-up.
//
// The tree name comes from the directory status tool, run by its absolute
// path without a shell and with a bounded wait; its output is filtered here:
// every line that contains "Tree" gives its second ":"-separated field
// (the whole line when it has no ":"), without blanks, commas or line
// breaks, and at most 32 bytes of the result are kept.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "agent_globals.h"
#include "charconv.h"
#include "convert_text.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "tree_name.h"
#include "utf16_name.h"

extern char **environ;

namespace {

constexpr const char *kTreeTool = "/opt/corvane/Rostrum/bin/vdxstat";
constexpr size_t kTreeNameMax = 32;
constexpr size_t kToolOutputMax = 65536;  // more is not a status report
constexpr int kToolWaitMs = 10000;        // a hung tool must not hang start-up
constexpr size_t kLocaleBufferSize = 4096;

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Runs the tool and collects its standard output; false when it could not
// be run or produced nothing within the wait.
bool RunTreeTool(std::string *output) {
  if (access(kTreeTool, X_OK) != 0) return false;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char *const argv[] = {const_cast<char *>(kTreeTool), nullptr};
  pid_t child = -1;
  int spawned = posix_spawn(&child, kTreeTool, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  int64_t deadline = NowMs() + kToolWaitMs;
  char chunk[4096];
  bool timedOut = false;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd poller{pipeFds[0], POLLIN, 0};
    int ready = poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    ssize_t got = read(pipeFds[0], chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output->size() < kToolOutputMax)
      output->append(chunk, std::min(static_cast<size_t>(got), kToolOutputMax - output->size()));
  }
  close(pipeFds[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return !output->empty();
}

}  // namespace

namespace vorn_agent {

std::string FilterTreeName(const std::string &output) {
  std::string name;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.find("Tree") == std::string::npos) continue;
    std::string field = line;
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t next = line.find(':', colon + 1);
      field = line.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
    }
    for (char c : field)
      if (c != ' ' && c != ',' && c != '\n') name += c;
  }
  if (name.size() > kTreeNameMax) name.resize(kTreeNameMax);
  return name;
}

bool LocaleNameIsUTF8(const char *name) {
  if (name == nullptr || name[0] == '\0') return false;
  return strstr(name, "utf8") != nullptr || strstr(name, "utf-8") != nullptr ||
         strstr(name, "UTF8") != nullptr || strstr(name, "UTF-8") != nullptr;
}

}  // namespace vorn_agent

extern "C" {

void GetServerTreeName(void) {
  std::string output;
  if (!RunTreeTool(&output)) return;
  std::string name = vorn_agent::FilterTreeName(output);
  if (name.empty()) return;
  VORN_DEBUG_PRINT(DBG_STARTUP, 0, "Tree name determined: %s\n", name.c_str());
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  if (KRV_UTF8ToUnicode(name.c_str(), &wide, &length) != 0 || wide == nullptr) return;
  uint16_t *utf16 = nullptr;
  uint32_t converted = FS_Fix4to2ByteUnicode(wide, &utf16);
  size_t characters = wcslen(wide);
  MemFree(wide);
  if (converted != 0 || utf16 == nullptr) return;
  ServerTreeName = utf16;
  ServerTreeNameLength = static_cast<uint32_t>(characters * 2 + 2);
}

int32_t CheckLocaleCodeset(void) {
  char *name = static_cast<char *>(calloc(1, kLocaleBufferSize));
  if (name == nullptr) return -1;
  int32_t result = GetLocaleFromConfigFile(name) == 0 ? 0 : -1;
  if (result == 0 && vorn_agent::LocaleNameIsUTF8(name)) LocaleIsUTF8 = 1;
  free(name);
  return result;
}

}  // extern "C"
