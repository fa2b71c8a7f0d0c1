// agent_kind.cc: the choice of the agent by the kind of file system it
// serves, and what that kind means for the path and volume switches.

#include <stdio.h>
#include <string.h>

#include "krv_wire_client.h"
#include "vorntest_command_line.h"
#include "vorntest_settings.h"

namespace {

// Appends the separator unless the path already ends with it; a path that
// has no room for it is refused rather than cut.
void EndPathWith(char separator) {
  VorntestSettings &s = vorntestSettings;
  size_t length = strlen(s.path);
  if (length > 0 && s.path[length - 1] == separator) return;
  if (length + 1 >= sizeof(s.path)) {
    printf("The path is too long: %s\n", s.path);
    fflush(stdout);
    s.goOn = false;
    return;
  }
  s.path[length] = separator;
  s.path[length + 1] = '\0';
}

}  // namespace

void ChooseAgentKind(const QZKRList *agents) {
  VorntestSettings &s = vorntestSettings;
  for (const QZKRListEntry *e = QZKRGetListHead(agents); e != nullptr; e = e->next) {
    const char *name = e->name;
    if (name == nullptr) continue;
    if (strstr(name, ".Talvex File System") != nullptr) {
      if (s.path[0] != '\0') EndPathWith('\\');
    } else if (strstr(name, ".Linux File System") != nullptr) {
      if (s.volumeGiven) {
        printf("Invalid option  '-v'.Try vorntest --help for more information\n");
        fflush(stdout);
        s.goOn = false;
      }
    } else if (strstr(name, "Talvex Cluster File System") != nullptr) {
      if (s.path[0] != '\0' && s.volumeGiven) {
        const char *slash = strchr(s.path, '/');
        const char *backslash = strchr(s.path, '\\');
        char separator = '\\';
        if (slash != nullptr && (backslash == nullptr || slash < backslash)) separator = '/';
        EndPathWith(separator);
      }
    } else {
      continue;
    }
    snprintf(s.agentName, sizeof(s.agentName), "%s", name);
    return;
  }
}

void SelectAgentKind(void) {
  char pattern[VORNTEST_SERVER_SIZE + 2];
  snprintf(pattern, sizeof(pattern), "%s.*", vorntestSettings.serverName);
  QZKRList *agents = nullptr;
  if (QZKRListVORNs(pattern, &agents) != 0) return;
  ChooseAgentKind(agents);
  QZKRFreeNameList(agents);
}
