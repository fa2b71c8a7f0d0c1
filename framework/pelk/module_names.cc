// module_names.cc: from a module name to the library the daemon opens, and
// from an options text to the argument vector an agent entry point takes.
//
// Module names arrive from requesters and configuration files and pick a
// library that root loads, so they are checked, never joined blindly: a
// module name is letters, digits and underscores, resolved in the agent
// directory; a plain system library file name passes to the loader's own
// search of the system directories; every other text is refused.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelk.h"
#include "pelk_internal.h"

namespace {

constexpr char kArgv0[] = "pelkd";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_module_name(const char* name, size_t len) {
  if (len == 0 || len >= PELK_MODULE_NAME_SIZE) return false;
  for (size_t i = 0; i < len; ++i)
    if (!is_name_char(name[i])) return false;
  return true;
}

// "lib" stem ".so" { "." digits }: a library file name without a directory.
bool is_system_library_name(const char* name, size_t len) {
  if (len >= PELK_MODULE_NAME_SIZE || std::strncmp(name, "lib", 3) != 0) return false;
  const char* so = std::strstr(name, ".so");
  if (!so || so == name + 3) return false;
  for (const char* p = name + 3; p < so; ++p)
    if (!is_name_char(*p) && *p != '+' && *p != '-') return false;
  const char* p = so + 3;
  while (*p) {
    if (*p != '.' || !(p[1] >= '0' && p[1] <= '9')) return false;
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return true;
}

}  // namespace

extern "C" uint32_t GetDLNameForModule(const char* name, char* path) {
  if (!path) return PELK_ERR_INVALID_PARAMETER;
  path[0] = '\0';
  if (!name) return PELK_ERR_BAD_MODULE_NAME;
  size_t len = strnlen(name, PELK_MODULE_NAME_SIZE);
  if (is_module_name(name, len)) {
    // Fits: agent dir + "/lib" + 255 + ".so" is far below 4,096.
    std::snprintf(path, PELK_LIBRARY_PATH_SIZE, "%s/lib%s.so", pelk::kAgentDir, name);
    return PELK_OK;
  }
  if (is_system_library_name(name, len)) {
    std::memcpy(path, name, len + 1);
    return PELK_OK;
  }
  return PELK_ERR_BAD_MODULE_NAME;
}

extern "C" int32_t PELKIsModuleName(const char* name) {
  return name != nullptr && is_module_name(name, strnlen(name, PELK_MODULE_NAME_SIZE)) ? 1 : 0;
}

extern "C" char* nxtWord(const char* text, char* word) {
  static char empty[1] = "";
  if (word) word[0] = '\0';
  if (!text) return empty;
  const char* p = text;
  while (is_blank(*p)) ++p;
  const char* start = p;
  while (*p && !is_blank(*p)) ++p;
  size_t len = static_cast<size_t>(p - start);
  if (word && len < PELK_MODULE_NAME_SIZE) {
    std::memcpy(word, start, len);
    word[len] = '\0';
  }
  while (is_blank(*p)) ++p;
  return const_cast<char*>(p);
}

namespace {

// Splits into words; see BuildArgsList in pelk.h for the quoting rules.
std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    std::string w;
    bool quoted = false;
    for (; *p; ++p) {
      char c = *p;
      if (quoted) {
        if (c == '\\' && (p[1] == '"' || p[1] == '\\')) {
          w += *++p;
        } else if (c == '"') {
          quoted = false;
        } else {
          w += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (is_blank(c)) {
        break;
      } else {
        w += c;
      }
    }
    words.push_back(std::move(w));
  }
  return words;
}

char* dup_string(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

extern "C" int32_t BuildArgsList(const char* options, char*** argv) {
  if (!argv) return 0;
  *argv = nullptr;
  try {
    std::vector<std::string> words;
    if (options) words = split_words(options);
    if (words.empty()) return 0;
    if (words.size() >= INT32_MAX - 1) return 0;
    words.insert(words.begin(), kArgv0);
    size_t count = words.size();
    char** vec = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
    if (!vec) return 0;
    for (size_t i = 0; i < count; ++i) {
      vec[i] = dup_string(words[i]);
      if (!vec[i]) {
        FreeArgsList(static_cast<int32_t>(i), vec);
        return 0;
      }
    }
    *argv = vec;
    return static_cast<int32_t>(count);
  } catch (...) {
    return 0;
  }
}

extern "C" void FreeArgsList(int32_t argc, char** argv) {
  if (!argv) return;
  for (int32_t i = 0; i < argc; ++i) std::free(argv[i]);
  std::free(argv);
}
