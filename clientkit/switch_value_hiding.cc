// switch_value_hiding.cc: overwrites secret switch values in the argument
// vector once they are parsed, so that they do not stay readable in the
// process list for the whole run.

#include <string.h>
#include <strings.h>

#include "shared_switches.h"

namespace {

void Blank(char *text) {
  if (text != nullptr) memset(text, 'x', strlen(text));
}

bool IsLongName(const char *name) { return name[0] == '-' && name[1] == '-'; }

}  // namespace

extern "C" {

void HideSwitchValues(int32_t argc, char **argv, const char *const *names) {
  if (argv == nullptr || names == nullptr) return;
  for (int32_t i = 1; i < argc && argv[i] != nullptr; ++i) {
    char *arg = argv[i];
    for (const char *const *name = names; *name != nullptr; ++name) {
      size_t len = strlen(*name);
      bool matches = IsLongName(*name) ? strncasecmp(arg, *name, len) == 0
                                       : strncmp(arg, *name, len) == 0;
      if (!matches) continue;
      if (arg[len] == '\0') {
        if (i + 1 < argc) Blank(argv[++i]);
      } else if (IsLongName(*name) && arg[len] == '=') {
        Blank(arg + len + 1);
      } else if (!IsLongName(*name)) {
        Blank(arg + len);
      } else {
        continue;  // a longer name that only begins like this one
      }
      break;
    }
  }
}

}  // extern "C"
