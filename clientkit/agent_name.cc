// agent_name.cc: finding the agent of a host by the kind of its service.

#include <string.h>
#include <strings.h>

#include "client_connection.h"
#include "client_text_utils.h"
#include "krv_wire_client.h"

namespace {

struct AgentKind {
  const char *kind;
  const char *suffixes[2];  // an agent name holding either is of the kind
};

const AgentKind kKinds[] = {
    {"TALVEX", {".Talvex File System", ".Talvex Cluster File System"}},
    {"LINUX", {".Linux File System", ".Linux Cluster File System"}},
    {"LARKBOX", {".Larkbox Store", ".Cluster Larkbox Store"}},
    {"DIRECTORY", {".Corvane Directory", nullptr}},
};
// With no kind asked for, any file-system agent will do.
constexpr size_t kFileSystemKinds = 2;

bool HasSuffixOf(const char *name, const AgentKind &kind) {
  for (const char *suffix : kind.suffixes)
    if (suffix != nullptr && strstr(name, suffix) != nullptr) return true;
  return false;
}

bool Fits(const char *name, const char *kind) {
  if (kind == nullptr || kind[0] == '\0') {
    for (size_t i = 0; i < kFileSystemKinds; ++i)
      if (HasSuffixOf(name, kKinds[i])) return true;
    return false;
  }
  for (const AgentKind &k : kKinds)
    if (strcasecmp(kind, k.kind) == 0 && HasSuffixOf(name, k)) return true;
  return strcasecmp(name, kind) == 0;
}

}  // namespace

extern "C" {

const char *ChooseVORNName(const QZKRList *agents, const char *kind) {
  for (const QZKRListEntry *e = QZKRGetListHead(agents); e != nullptr; e = e->next) {
    // A name that does not fit a context's agent name cannot be taken.
    if (e->name != nullptr && strlen(e->name) < CLIENT_AGENT_NAME_SIZE && Fits(e->name, kind))
      return e->name;
  }
  return nullptr;
}

int32_t ResolveVORNName(char *name, const char *kind) {
  if (name == nullptr || name[0] == '\0' || memchr(name, '\0', CLIENT_AGENT_NAME_SIZE) == nullptr)
    return -1;
  char pattern[CLIENT_AGENT_NAME_SIZE + 2];
  GetShortHostName(pattern, CLIENT_AGENT_NAME_SIZE, name);
  strcat(pattern, ".*");
  QZKRList *agents = nullptr;
  if (QZKRListVORNs(pattern, &agents) != 0 || agents == nullptr) return -1;
  int32_t result = -1;
  const char *found = ChooseVORNName(agents, kind);
  if (found != nullptr) {
    memmove(name, found, strlen(found) + 1);
    result = 0;
  }
  QZKRFreeNameList(agents);
  return result;
}

}  // extern "C"
