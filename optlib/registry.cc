// registry.cc: start and end of the option library and its switch registry.
//
// The registry is one array of rows that are copies of the callers' rows,
// with the library's own copies of the name texts; handler and value still
// point into the caller. Registering builds a new array and swaps it in only
// when every row was accepted, so a failed call leaves the old registry.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cmdline_internal.h"

CmdLineState g_cmdline;

namespace {
bool g_lockReady = false;  // cmdline_pthread_lock was initialised and not destroyed
}  // namespace

extern "C" {
struct CmdLineError CmdLineError = {0, nullptr};
pthread_mutex_t cmdline_pthread_lock = PTHREAD_MUTEX_INITIALIZER;
int cmdLineHelpOption = 0;
unsigned char UnPausedOutPut = 0;
}

namespace optlib {

const char *LongNameProper(const char *longName) {
  if (longName == nullptr) return nullptr;
  size_t n = strnlen(longName, 2);
  return longName + n;
}

char ShortLetter(const char *shortName) {
  if (shortName == nullptr || shortName[0] == '\0') return '\0';
  return shortName[1];
}

void SetError(int32_t code, const char *text) {
  CmdLineError.code = code;
  if (CmdLineError.optionText == nullptr) return;
  if (text == nullptr) text = "";
  size_t n = strnlen(text, CL_OPTION_TEXT_MAX);
  memcpy(CmdLineError.optionText, text, n);
  CmdLineError.optionText[n] = '\0';
}

void SetErrorLetter(int32_t code, char letter) {
  char text[2] = {letter, '\0'};
  SetError(code, text);
}

const char *MessageText(uint32_t number) {
  if (g_cmdline.getMessageText == nullptr) return "";
  const char *text = g_cmdline.getMessageText(number);
  return text != nullptr ? text : "";
}

int RegistryCount() {
  int n = 0;
  if (g_cmdline.registry == nullptr) return 0;
  while (g_cmdline.registry[n].shortName != nullptr ||
         g_cmdline.registry[n].longName != nullptr)
    ++n;
  return n;
}

}  // namespace optlib

namespace {

bool IsEndRow(const CmdLineSwitch &row) {
  return row.shortName == nullptr && row.longName == nullptr;
}

// Copies a name text; true on success (a null name stays null).
bool CopyName(const char *from, const char **to) {
  *to = nullptr;
  if (from == nullptr) return true;
  char *copy = strdup(from);
  if (copy == nullptr) return false;
  *to = copy;
  return true;
}

// Appends a copy of `row` at rows[*filled]; false on no memory.
// A caller's row starts with no registry flags; a row already in the
// registry keeps them, or a generated "--no" row would store 1 after the
// next table is registered.
bool AppendCopy(CmdLineSwitch *rows, int *filled, const CmdLineSwitch &row, bool registered) {
  CmdLineSwitch copy = row;
  if (!registered) copy.flags2 = 0;
  if (!CopyName(row.shortName, &copy.shortName)) return false;
  if (!CopyName(row.longName, &copy.longName)) {
    free(const_cast<char *>(copy.shortName));
    return false;
  }
  rows[(*filled)++] = copy;
  return true;
}

// Appends the generated "--no<name>" row of a long-named Boolean.
bool AppendNegated(CmdLineSwitch *rows, int *filled, const CmdLineSwitch &row) {
  const char *proper = optlib::LongNameProper(row.longName);
  size_t n = strlen(proper);
  char *name = static_cast<char *>(malloc(n + 5));
  if (name == nullptr) return false;
  memcpy(name, "--no", 4);
  memcpy(name + 4, proper, n + 1);
  CmdLineSwitch copy = row;
  copy.shortName = nullptr;
  copy.longName = name;
  copy.flags2 = CL_NEGATED;
  rows[(*filled)++] = copy;
  return true;
}

// Table rules checked before anything changes.
bool RowBreaksRules(const CmdLineSwitch &row) {
  if (optlib::KindOf(row) == CL_BOOLEAN && row.value == nullptr) return true;
  // A string buffer of no bytes cannot even hold the terminating zero.
  if (optlib::TypeOf(row) == CL_STRING && row.minimum <= 0) return true;
  return false;
}

int32_t RegisterLocked(const CmdLineSwitch *table) {
  if (table == nullptr) return CL_ERR_NULL_ARGUMENT;
  size_t counted = 0;
  for (const CmdLineSwitch *row = table; !IsEndRow(*row); ++row) {
    if (RowBreaksRules(*row)) return CL_ERR_BAD_SWITCH;
    counted += (optlib::KindOf(*row) == CL_BOOLEAN && row->longName != nullptr) ? 2 : 1;
  }
  int old = optlib::RegistryCount();
  CmdLineSwitch *rows =
      static_cast<CmdLineSwitch *>(calloc(old + counted + 1, sizeof(CmdLineSwitch)));
  if (rows == nullptr) return CL_ERR_MEMORY;
  int filled = 0;
  int32_t rc = 0;
  for (int i = 0; i < old && rc == 0; ++i)
    if (!AppendCopy(rows, &filled, g_cmdline.registry[i], true)) rc = CL_ERR_MEMORY;
  for (const CmdLineSwitch *row = table; rc == 0 && !IsEndRow(*row); ++row) {
    if (is_switch_found(rows, filled, row)) {
      rc = CL_ERR_DUPLICATE;
    } else if (!AppendCopy(rows, &filled, *row, false)) {
      rc = CL_ERR_MEMORY;
    } else if (optlib::KindOf(*row) == CL_BOOLEAN && row->longName != nullptr &&
               !AppendNegated(rows, &filled, *row)) {
      rc = CL_ERR_MEMORY;
    }
  }
  if (rc != 0) {
    free_switches(rows, filled);
    return rc;
  }
  // rows[filled] is the zeroed end row.
  if (g_cmdline.registry != nullptr) free_switches(g_cmdline.registry, -1);
  g_cmdline.registry = rows;
  return 0;
}

}  // namespace

extern "C" {

int32_t CmdLineInit(const struct CmdLineProgramInfo *info) {
  g_cmdline.initialised = false;
  if (info == nullptr) return CL_ERR_NULL_ARGUMENT;
  g_cmdline.getMessageText = info->getMessageText;
  g_cmdline.reserved1 = info->reserved1;
  const char *path = info->configFilePath != nullptr ? info->configFilePath : "";
  size_t len = strnlen(path, CL_CONFIG_PATH_SIZE);
  if (len >= CL_CONFIG_PATH_SIZE) return CL_ERR_PATH_TOO_LONG;
  memcpy(g_cmdline.configPath, path, len + 1);

  if (g_cmdline.registry != nullptr) free_switches(g_cmdline.registry, -1);
  g_cmdline.registry = nullptr;
  cmdline_init_lock();
  g_cmdline.reserved2 = info->reserved2;
  g_cmdline.reserved3 = info->reserved3;

  free(g_cmdline.programName);
  g_cmdline.programName = strdup(info->programName != nullptr ? info->programName : "");
  if (g_cmdline.programName == nullptr) return CL_ERR_MEMORY;
  if (CmdLineError.optionText == nullptr) {
    CmdLineError.optionText = static_cast<char *>(calloc(CL_OPTION_TEXT_MAX + 1, 1));
    if (CmdLineError.optionText == nullptr) {
      free(g_cmdline.programName);
      g_cmdline.programName = nullptr;
      return CL_ERR_MEMORY;
    }
  }
  memcpy(g_cmdline.helpWords, info->helpWords, sizeof(g_cmdline.helpWords));
  g_cmdline.initialised = true;
  return 0;
}

int32_t CmdLineRegisterSwitches(const struct CmdLineSwitch *table) {
  if (!g_cmdline.initialised) return CL_ERR_NOT_INITIALISED;
  optlib::LockGuard lock;
  return RegisterLocked(table);
}

struct CmdLineError *CmdLineDeInit(void) {
  g_cmdline.initialised = false;
  cmdline_deinitlock();
  if (g_cmdline.registry != nullptr) free_switches(g_cmdline.registry, -1);
  g_cmdline.registry = nullptr;
  free(g_cmdline.programName);
  g_cmdline.programName = nullptr;
  free(CmdLineError.optionText);
  CmdLineError.optionText = nullptr;
  return &CmdLineError;
}

char *CmdLineStrupr(char *text) {
  if (text == nullptr) return nullptr;
  for (char *p = text; *p != '\0'; ++p)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

const char *get_name(const struct CmdLineSwitch *row, int longForm) {
  static const char kNone[] = "";
  if (row == nullptr) return kNone;
  if (longForm && row->longName != nullptr) return optlib::LongNameProper(row->longName);
  if (row->shortName != nullptr) return row->shortName[0] != '\0' ? row->shortName + 1 : row->shortName;
  return kNone;
}

int is_long_opt(const struct CmdLineSwitch *row) {
  return row != nullptr && row->longName != nullptr;
}

int is_switch_found(const struct CmdLineSwitch *rows, int count,
                    const struct CmdLineSwitch *row) {
  if (rows == nullptr || row == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (row->shortName != nullptr && rows[i].shortName != nullptr &&
        strcmp(row->shortName, rows[i].shortName) == 0)
      return 1;
    if (row->longName != nullptr && rows[i].longName != nullptr &&
        strcasecmp(row->longName, rows[i].longName) == 0)
      return 1;
  }
  return 0;
}

void free_switches(struct CmdLineSwitch *rows, int count) {
  if (rows == nullptr) return;
  for (int i = 0; count < 0 ? !IsEndRow(rows[i]) : i < count; ++i) {
    free(const_cast<char *>(rows[i].shortName));
    free(const_cast<char *>(rows[i].longName));
  }
  free(rows);
}

void free_buffer(void *buffer) {
  if (buffer != nullptr) free(buffer);
}

int cmdline_init_lock(void) {
  // Starting again must not initialise a live mutex a second time.
  if (g_lockReady) pthread_mutex_destroy(&cmdline_pthread_lock);
  pthread_mutex_init(&cmdline_pthread_lock, nullptr);
  g_lockReady = true;
  return 0;
}
int cmdline_lock(void) { return pthread_mutex_lock(&cmdline_pthread_lock); }
int cmdline_unlock(void) { return pthread_mutex_unlock(&cmdline_pthread_lock); }
int cmdline_deinitlock(void) {
  if (!g_lockReady) return 0;
  g_lockReady = false;
  return pthread_mutex_destroy(&cmdline_pthread_lock);
}

}  // extern "C"
