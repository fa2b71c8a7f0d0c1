// relative_paths.cc: absolute forms of texts relative to the working
// directory.

#include "relative_paths.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "cbackup_messages.h"

namespace {

// The text begins with a ".." component: ".." followed by '/' or the end.
bool StartsWithParent(const char *text) {
  // The tests run left to right and stop at the first mismatch, so a short text is not read past
  // its end. "..x" is an ordinary name and fails on its third character.
  return text[0] == '.' && text[1] == '.' && (text[2] == '/' || text[2] == '\0');
}

void DropLastComponent(std::string *dir) {
  if (*dir == "/") return;
  size_t slash = dir->rfind('/');
  // For "/a" the slash is at 0 and dir becomes empty; Join turns an empty result back into "/".
  dir->resize(slash == std::string::npos ? 0 : slash);
}

// dir followed by rest ("" or beginning with '/'), with one '/' between.
std::string Join(std::string dir, const char *rest) {
  // Only the root ends in '/', so "/" and "/x" give "/x" and not "//x".
  if (!dir.empty() && dir.back() == '/' && rest[0] == '/') dir.pop_back();
  dir += rest;
  return dir.empty() ? std::string("/") : dir;
}

// "../b/../c" in /a/d drops d, stops at "/b/../c" because b is no parent component, and gives
// /a/b/../c.
std::string AbsoluteForm(const std::string &cwd, const char *text) {
  if (strcmp(text, ".") == 0) return cwd;
  if (strncmp(text, "./", 2) == 0) return Join(cwd, text + 1);
  std::string dir = cwd;
  const char *rest = text;
  while (StartsWithParent(rest)) {
    DropLastComponent(&dir);
    rest += 2;
    // On leaving the loop, rest is empty or still begins with its '/', which Join needs as the
    // separator.
    if (rest[0] != '/' || !StartsWithParent(rest + 1)) break;
    ++rest;
  }
  return Join(dir, rest);
}

char *WorkingDirectoryForm(const char *text, bool relative) {
  char *cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return nullptr;
  char *result = nullptr;
  // The strings may throw; catching here lets cwd be freed and turns the failure into the same
  // null as a failed strdup.
  try {
    std::string dir(cwd);
    // Join adds no '/' itself, so a plain name such as "x" gets one in front first.
    std::string absolute =
        relative ? AbsoluteForm(dir, text) : Join(dir, (std::string("/") + text).c_str());
    result = strdup(absolute.c_str());
  } catch (const std::bad_alloc &) {
    result = nullptr;
  }
  free(cwd);
  if (result == nullptr) PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
  return result;
}

}  // namespace

bool IsRelativePath(const char *text) {
  if (text == nullptr) return false;
  return strcmp(text, ".") == 0 || strcmp(text, "..") == 0 || strncmp(text, "./", 2) == 0 ||
         strncmp(text, "../", 3) == 0;
}

char *MakeAbsolutePath(const char *text) {
  if (!IsRelativePath(text)) return nullptr;
  return WorkingDirectoryForm(text, true);
}

char *MakeAbsoluteName(const char *text) {
  if (text == nullptr) return nullptr;
  if (IsRelativePath(text)) return WorkingDirectoryForm(text, true);
  if (text[0] == '/') {
    char *copy = strdup(text);
    if (copy == nullptr) PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
    return copy;
  }
  return WorkingDirectoryForm(text, false);
}
