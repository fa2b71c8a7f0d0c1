// config_reader.cc: reads switches from the configuration file.
//
// A line is one read of at most 2,047 characters; it is trimmed, comments
// ("#") and empty lines are skipped, and the name runs to the first ":" or
// "=", whichever comes first. CR, LF and FF end the name as they end the
// value, so CRLF files read like LF files. The first name that the registry
// does not know hands that line and all later lines, verbatim, to the
// catch-all handler.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmdline_internal.h"

namespace {

constexpr int kLineBuffer = CL_CONFIG_LINE_MAX + 1;

bool IsLeadTrim(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsTailTrim(char c) { return c == ' ' || c == '\t'; }
bool EndsField(char c) { return c == '\r' || c == '\n' || c == '\f'; }

// Cuts the text at the first CR, LF or FF.
void CutAtLineEnd(char *text) {
  for (char *p = text; *p != '\0'; ++p) {
    if (EndsField(*p)) {
      *p = '\0';
      return;
    }
  }
}

char *CopyOrNull(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// Appends every following read of the file, up to its line feed, each
// followed by one blank. False on no memory.
bool AppendRemainingLines(FILE *file, std::string *rest) {
  char line[kLineBuffer];
  while (fgets(line, sizeof(line), file) != nullptr) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    rest->append(line, n);
    rest->push_back(' ');
  }
  return true;
}

// Handles one trimmed, non-comment line. Returns 1 to read on, or the
// parse_file result.
int ParseLine(FILE *file, char *line, const char *shortLetters,
              const CmdLineLongOption *longTable, int *longIndex, char **valueText,
              char **restText) {
  char *sep = strpbrk(line, ":=");
  char *value = nullptr;
  if (sep != nullptr) {
    *sep = '\0';
    value = sep + 1;
    CutAtLineEnd(value);
    if (*value != '\0') value = trim_spaces(value);
  }
  CutAtLineEnd(line);
  char *name = trim_spaces(line);
  if (*name == '\0') return 1;
  bool hasValue = value != nullptr && *value != '\0';

  if (name[1] == '\0' && shortLetters != nullptr) {
    for (const char *p = shortLetters; *p != '\0';) {
      char letter = *p++;
      int colons = 0;
      while (*p == ':') {
        ++colons;
        ++p;
      }
      if (letter != name[0]) continue;
      if (colons == 0) return static_cast<unsigned char>(letter);
      if (colons == 1 && !hasValue) {
        optlib::SetErrorLetter(CL_ERR_VALUE_REQUIRED, letter);
        return -1;
      }
      if (hasValue) {
        *valueText = strdup(value);
        if (*valueText == nullptr) return -1;
      }
      return static_cast<unsigned char>(letter);
    }
  }

  std::string longName = name;
  if (hasValue) {
    if (strcasecmp(value, "DISABLE") == 0) {
      longName = "no" + longName;
      hasValue = false;
    } else if (strcasecmp(value, "ENABLE") == 0) {
      hasValue = false;
    }
  }
  for (int i = 0; longTable != nullptr && longTable[i].name != nullptr; ++i) {
    if (strcasecmp(longName.c_str(), longTable[i].name) != 0) continue;
    int mode = longTable[i].valueMode;
    if (mode == 0 && hasValue) {
      optlib::SetError(CL_ERR_NO_VALUE_ALLOWED, longName.c_str());
      return -1;
    }
    if (mode == 1 && !hasValue) {
      optlib::SetError(CL_ERR_VALUE_REQUIRED, longName.c_str());
      return -1;
    }
    if (mode != 0 && hasValue) {
      *valueText = strdup(value);
      if (*valueText == nullptr) return -1;
    }
    *longIndex = i;
    return longTable[i].returnValue;
  }

  // Not a known switch: this line and the rest of the file, as they stand,
  // are the catch-all's.
  std::string rest = longName;
  if (hasValue) {
    rest += ':';
    rest += value;
  }
  rest += ' ';
  AppendRemainingLines(file, &rest);
  *restText = CopyOrNull(rest.c_str());
  if (*restText == nullptr) CmdLineError.code = CL_ERR_MEMORY;
  return -1;
}

}  // namespace

extern "C" {

char *trim_spaces(char *text) {
  if (text == nullptr) return nullptr;
  char *start = text;
  while (IsLeadTrim(*start)) ++start;
  size_t n = strlen(start);
  while (n > 0 && IsTailTrim(start[n - 1])) --n;
  memmove(text, start, n);
  text[n] = '\0';
  return text;
}

void remove_newlines(char *text) {
  if (text == nullptr) return;
  for (char *p = text; *p != '\0'; ++p)
    if (*p == '\n') *p = ' ';
}

int is_file_exists(const char *path) {
  return path != nullptr && access(path, R_OK) == 0;
}

int parse_file(FILE *file, const char *shortLetters, const struct CmdLineLongOption *longTable,
               int *longIndex, char **valueText, char **restText) {
  *valueText = nullptr;
  *restText = nullptr;
  if (file == nullptr) return -1;
  char line[kLineBuffer];
  try {
    while (fgets(line, sizeof(line), file) != nullptr) {
      trim_spaces(line);
      if (line[0] == '\0' || line[0] == '#') continue;
      int got = ParseLine(file, line, shortLetters, longTable, longIndex, valueText, restText);
      if (got != 1) return got;
    }
  } catch (...) {  // no memory for the rest text
    free(*valueText);
    *valueText = nullptr;
    CmdLineError.code = CL_ERR_MEMORY;
    return -1;
  }
  // A read error is an unreadable file, not an end.
  if (ferror(file)) CmdLineError.code = CL_ERR_CONFIG_FILE;
  return -1;
}

struct CmdLineError CmdLineProcessDataByFile(uint32_t flags) {
  if (!g_cmdline.initialised) {
    CmdLineError.code = CL_ERR_NOT_INITIALISED;
    return CmdLineError;
  }
  if (g_cmdline.configPath[0] == '\0' || !is_file_exists(g_cmdline.configPath)) {
    CmdLineError.code = CL_ERR_CONFIG_FILE;
    return CmdLineError;
  }
  int32_t rc;
  {
    optlib::LockGuard lock;
    FILE *file = fopen(g_cmdline.configPath, "r");
    struct stat st;
    if (file == nullptr) {
      rc = CL_ERR_CONFIG_FILE;
    } else if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
      // A device or a pipe in place of the file would never end or block.
      rc = CL_ERR_CONFIG_FILE;
    } else {
      CmdLineError.code = 0;
      try {
        rc = optlib::ParseLoop(0, nullptr, file, flags & CL_PROCESS_STARTUP);
      } catch (...) {
        rc = CL_ERR_MEMORY;
      }
    }
    if (file != nullptr) fclose(file);
  }
  CmdLineError.code = rc;
  return CmdLineError;
}

int32_t CmdLineConfigure(int32_t what, const char *path) {
  if (what != 1) return 0;
  if (path == nullptr) return CL_ERR_NULL_ARGUMENT;
  size_t len = strnlen(path, CL_CONFIG_PATH_SIZE);
  if (len >= CL_CONFIG_PATH_SIZE) return CL_ERR_PATH_TOO_LONG;
  memcpy(g_cmdline.configPath, path, len + 1);
  return 0;
}

}  // extern "C"
