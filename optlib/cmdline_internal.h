// cmdline_internal.h: state and helpers shared by the units of the option
// library. Not installed; programs include cmdline.h only.
//
// The state is process-wide. Fields that processing reads (registry,
// configPath) change only under cmdline_pthread_lock or in CmdLineInit /
// CmdLineDeInit / CmdLineConfigure, which callers must not run concurrently
// with processing.

#ifndef OPTLIB_CMDLINE_INTERNAL_H_
#define OPTLIB_CMDLINE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cmdline.h"

struct CmdLineState {
  CmdLineSwitch *registry = nullptr;  // ends in an all-zero row; null when empty
  bool initialised = false;
  char configPath[CL_CONFIG_PATH_SIZE] = {};
  char *programName = nullptr;
  CmdLineGetMessageText getMessageText = nullptr;
  uint64_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t reserved3 = 0;
  int32_t helpWords[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

extern CmdLineState g_cmdline;

namespace optlib {

// Holds cmdline_pthread_lock for a scope.
class LockGuard {
 public:
  LockGuard() { cmdline_lock(); }
  ~LockGuard() { cmdline_unlock(); }
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;
};

// The name proper of a long name ("--name" -> "name"), safe for short texts.
const char *LongNameProper(const char *longName);
// The letter of a short name ("-x" -> 'x'); 0 when there is none.
char ShortLetter(const char *shortName);
// Records an error: code in CmdLineError, text cut to 256 characters.
void SetError(int32_t code, const char *text);
void SetErrorLetter(int32_t code, char letter);
// Text of a message number, never null.
const char *MessageText(uint32_t number);
// The row's kind and value type.
inline uint32_t KindOf(const CmdLineSwitch &row) { return row.flags & CL_KIND_MASK; }
inline uint32_t TypeOf(const CmdLineSwitch &row) { return row.flags & CL_TYPE_MASK; }
// Rows before the end row of the registry.
int RegistryCount();

// Converts text by the row's value type and stores it at row->value; then
// applies the range test. Returns 0 or CL_ERR_RANGE (the value is stored
// either way).
int32_t StoreValue(CmdLineSwitch *row, const char *text);

// Strips a matching pair of quotes around the value, in place.
void StripQuotes(char *text);

// The parsing loop shared by argument vectors (file == null) and
// configuration files (argc 0, argv null). Returns the processing result
// (also stored in CmdLineError.code by the caller). Caller holds the lock.
int32_t ParseLoop(int argc, char **argv, FILE *file, uint32_t flags);

// Prints a handler's informational text on a fresh screen; 0 or -1.
int PrintInformational(const char *text);

}  // namespace optlib

#endif  // OPTLIB_CMDLINE_INTERNAL_H_
