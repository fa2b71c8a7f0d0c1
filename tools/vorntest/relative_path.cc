// relative_path.cc: absolute forms of a --path value relative to the
// working directory.

#include "relative_path.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "vorntest_run.h"

namespace {

// path begins with the component ".." (followed by '/' or its end).
bool LeadingParent(const char *path) {
  return strncmp(path, "..", 2) == 0 && (path[2] == '/' || path[2] == '\0');
}

}  // namespace

bool IsRelativePath(const char *path) {
  if (path == nullptr) return false;
  return strcmp(path, ".") == 0 || strncmp(path, "./", 2) == 0 || LeadingParent(path);
}

char *ResolveRelativePath(const char *path) {
  char *cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return nullptr;
  std::string base = cwd;
  free(cwd);
  std::string result;
  if (strcmp(path, ".") == 0) {
    result = base;
  } else if (strncmp(path, "./", 2) == 0) {
    result = base == "/" ? std::string(path + 1) : base + (path + 1);
  } else {
    // Each leading ".." takes one component off the directory.
    const char *rest = path;
    while (LeadingParent(rest)) {
      size_t slash = base.find_last_of('/');
      base.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
      rest += rest[2] == '/' ? 3 : 2;
    }
    result = base;
    if (*rest != '\0') {
      if (result.back() != '/') result += '/';
      result += rest;
    }
  }
  return strdup(result.c_str());
}
