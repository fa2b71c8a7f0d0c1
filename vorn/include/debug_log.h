/*
 * debug_log.h: the agent's debug flag words and debug log.
 *
 * KrvDebug selects which parts of the agent report (category bits);
 * KrvDebug2 selects the kinds of line, their columns and where they go
 * (DBG2_* below). Every call site tests the words before it formats anything,
 * so a disabled line costs two word tests: use the DEBUG_*_ON tests or the
 * VORN_DEBUG macros.
 *
 * The log is one file per process, "<base>_<pid>.log", opened append-only,
 * without following a symbolic link, mode 0640. Lines are built on the
 * caller's stack in 1,024 bytes (at most 1,023 characters ending in a line
 * feed); message texts are cut at 828 characters, failure-trace argument texts
 * at 896. Texts are data, never formats: DebugPrint copies its text, and the
 * printf-style helpers take a format that the compiler checks.
 *
 * Thread-safety: the flag words are read without a lock. The log file is
 * opened, swapped and closed under the write mutex, and writers read the
 * file pointer under it, so no line is written to a closed file and lines of
 * different threads never interleave. Starting, ending and moving the log
 * belong to the start-up and shutdown path and the switch handlers.
 */
#ifndef VORN_INCLUDE_DEBUG_LOG_H_
#define VORN_INCLUDE_DEBUG_LOG_H_

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- KrvDebug categories ---- */
#define DBG_QUIET_1          0x1u        /* suppress entry and exit traces */
#define DBG_QUIET_2          0x2u
#define DBG_RESOURCE_INFO    0x4u
#define DBG_RESTORE_DECODE   0x8u
#define DBG_AUTH_PATHS       0x10u
#define DBG_FILE_SYSTEM      0x20u
#define DBG_BACKUP_PATH      0x40u
#define DBG_RESTORE_WRITE    0x80u
#define DBG_TRUSTEES_QLP     0x100u
#define DBG_OPENS            0x200u
#define DBG_SCANS            0x400u
#define DBG_VFS_DELETES      0x800u
#define DBG_CHARACTERISTICS  0x1000u
#define DBG_QUOTAS           0x2000u
#define DBG_UNIX_ACL         0x4000u
#define DBG_ATTRIBUTE_MASK   0x1D0A3u    /* attribute-change operations */
#define DBG_DATA_STREAMS     0x20000u
#define DBG_WORKERS          0x80000u
#define DBG_CONNECTIONS      0x100000u
#define DBG_API_ERRORS       0x200000u
#define DBG_STARTUP          0x400000u
#define DBG_SIZE_DETAILS     0x800000u
#define DBG_CLOSE            0x1000000u
#define DBG_METADATA_EXT     0x2000000u
#define DBG_SPARSE           0x4000000u
#define DBG_API_IN_OUT       0x80000000u

/* ---- KrvDebug2 output bits ---- */
#define DBG2_CLASS_FILTER_1  0x1u
#define DBG2_CLASS_FILTER_2  0x2u
#define DBG2_EXIT_ALL        0x8u
#define DBG2_EXIT_NONZERO    0x10u
#define DBG2_EXIT_FORCED     0x20u
#define DBG2_FAILURES        0x40u
#define DBG2_FAILURE_ARGS    0x80u
#define DBG2_MESSAGES        0x100u
#define DBG2_LINE_NUMBERS    0x200u
#define DBG2_THREAD_COLUMN   0x400u
#define DBG2_NEVER           0x800u      /* cleared whenever the word is set */
#define DBG2_STDOUT          0x2000u
#define DBG2_FILE            0x4000u
#define DBG2_INTERNAL_ERRORS 0x8000u
#define DBG2_WIDE_HEADERS    0x10000u    /* 16-byte allocator headers */

#define DEBUG_LINE_SIZE      1024
#define DEBUG_TEXT_MAX       828
#define DEBUG_ARG_TEXT_MAX   896
#define DEBUG_FILE_NAME_SIZE 1023        /* the --DebugFileName buffer */

/* The flag words; write them only through SetDebugFlags[2]. */
extern uint32_t KrvDebug;
extern uint32_t KrvDebug2;

/* The --DebugFileName value buffer (the switch row points here); empty means
 * the built-in base "/var/opt/corvane/log/krv/vornfs_debug". */
extern char DebugFileName[DEBUG_FILE_NAME_SIZE];

typedef char *(*DebugInfoFunction)(void);         /* text for "Other Info" or NULL */
typedef void (*DebugReleaseFunction)(char *text); /* frees that text */
/* Stores the module name and base name; 0 on success. */
typedef int32_t (*DebugConfigFunction)(const char **moduleName, const char **baseName);
typedef void (*DebugEndCallback)(void);

static inline uint32_t DebugWord1(void) { return __atomic_load_n(&KrvDebug, __ATOMIC_RELAXED); }
static inline uint32_t DebugWord2(void) { return __atomic_load_n(&KrvDebug2, __ATOMIC_RELAXED); }

/* A message line of a category is written (the category bits and 0x100). */
static inline int DEBUG_MESSAGE_ON(uint32_t category) {
  return (DebugWord1() & category) != 0 && (DebugWord2() & DBG2_MESSAGES) != 0;
}
/* A failure trace of a category is written (the category bits and 0x40). */
static inline int DEBUG_FAILURE_ON(uint32_t category) {
  return (DebugWord1() & category) != 0 && (DebugWord2() & DBG2_FAILURES) != 0;
}
/* Exit traces are considered (KrvDebug set and any of 0x8, 0x10, 0x20). */
static inline int DEBUG_EXIT_ON(void) {
  return DebugWord1() != 0 &&
         (DebugWord2() & (DBG2_EXIT_ALL | DBG2_EXIT_NONZERO | DBG2_EXIT_FORCED)) != 0;
}

uint32_t GetDebugFlags(void);
uint32_t GetDebugFlags2(void);
/* Store the word and apply the output state (opening or closing the file as
 * bit 0x4000 says); 0. SetDebugFlags2 clears bit 0x800. */
int32_t SetDebugFlags(uint32_t word, DebugInfoFunction info, DebugReleaseFunction release);
int32_t SetDebugFlags2(uint32_t word, DebugInfoFunction info, DebugReleaseFunction release);

/* 0; 0xFFFFFFFF when already started in this process; 0xFFE1FFFE when the
 * path cannot be allocated. A forked child starts a log of its own. */
int32_t DebugLogInit(DebugConfigFunction config, DebugInfoFunction info,
                     DebugReleaseFunction release);
/* Module "vornfs" and the base name; creates the log directories (0755). */
int32_t GetDebugLogConfig(const char **moduleName, const char **baseName);
void DebugLogEnd(DebugEndCallback callback);
/* 0; 0xFFE1FFFD not started; 0xFFE1FFFF lines do not go to a file;
 * 0xFFE1FFFE no memory. */
int32_t DebugLogChangeLocation(const char *oldBase, const char *newBase,
                               DebugInfoFunction info, DebugReleaseFunction release);
/* 1 while the log is started, for tests and callers that must know. */
int32_t DebugLogIsStarted(void);
/* The current log path ("" while not started); valid until the log moves. */
const char *DebugLogPath(void);

/* A message line: text (copied, never a format; NULL prints "."), class 0-3. */
void DebugPrint(const char *function, uint32_t line, const char *text, uint32_t lineClass);
/* Formats with a checked format, then DebugPrint. */
void DebugPrintf(const char *function, uint32_t line, uint32_t lineClass, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void DebugTraceEntry(const char *function);
void DebugTraceExit(const char *function, uint64_t value);
/* callee and argText may be NULL. */
void DebugTraceFailure(const char *function, uint32_t line, const char *callee, uint32_t code,
                       const char *argText);

/* The agent's switch table, for DumpSwitchValues (the rows are CmdLineSwitch
 * records of the option library; NULL: none). */
void DebugSetSwitchTable(const void *table);
/* A new text listing every switch with a variable and its value; NULL when
 * memory is short. Free it with FreeSwitchValueText. */
char *DumpSwitchValues(void);
void FreeSwitchValueText(char *text);

/* Bytes as 8-digit little-endian groups; always terminated within size. */
char *HexDumpToString(const void *bytes, int32_t length, int32_t newlineEvery8,
                      int32_t outputSize, char *output);

/* File primitives of the log, also used by the restore capture log. Files are
 * opened without following symbolic links; created files get mode 0640. */
FILE *DebugFileOpen(const char *path, const char *mode);
void DebugFileClose(FILE *file);
void DebugFileWriteText(FILE *file, const char *text);
int32_t DebugFileWriteBytes(FILE *file, const void *bytes, uint32_t length);

/* A console command as a message line (cut to 127, upper-cased). */
void LogConsoleCmdSwitch(const char *command);
/* The time-stamp counter: *high the upper half, *low the lower half >> 4. */
void ReadTimeStampCounter(uint32_t *high, uint32_t *low);

/* Switch handlers of --KrvDebug, --KrvDebug2, --DebugFileName and the
 * header switch (option-library handlers; each answers NULL). The parameter
 * is the option library's CmdLineHandlerParams. */
struct CmdLineHandlerParams;
char *HandleKrvDebugSwitch(struct CmdLineHandlerParams *params);
char *HandleKrvDebug2Switch(struct CmdLineHandlerParams *params);
char *HandleDebugFileNameSwitch(struct CmdLineHandlerParams *params);
char *HandleDebugHeaderSwitch(struct CmdLineHandlerParams *params);

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* Gated call-site helpers: test the words, then format. */
#define VORN_DEBUG_PRINT(category, lineClass, ...)                          \
  do {                                                                      \
    if (DEBUG_MESSAGE_ON(category))                                         \
      DebugPrintf(__func__, __LINE__, (lineClass), __VA_ARGS__);            \
  } while (0)
#define VORN_DEBUG_FAILURE(category, callee, code, argText)                 \
  do {                                                                      \
    if (DEBUG_FAILURE_ON(category))                                         \
      DebugTraceFailure(__func__, __LINE__, (callee), (code), (argText));   \
  } while (0)
#define VORN_DEBUG_EXIT(value)                                              \
  do {                                                                      \
    if (DEBUG_EXIT_ON()) DebugTraceExit(__func__, (uint64_t)(value));       \
  } while (0)

#endif  /* VORN_INCLUDE_DEBUG_LOG_H_ */
