/*
 * cmdline.h: the option library. Every program and the agent declare their
 * switches in static tables of CmdLineSwitch rows, start the library once
 * (CmdLineInit), register their tables (CmdLineRegisterSwitches) and have an
 * argument vector, a command-line text or a configuration file parsed.
 *
 * Conventions:
 *  1. Every name here has C linkage; the header compiles as C11 and C++20.
 *  2. Functions that can fail return a 32-bit code: 0 or a CmdLineErrorCode.
 *     Processing calls return the pair held in the global CmdLineError.
 *  3. Texts a handler returns are allocated with malloc; the library frees
 *     them. Texts the library returns (split_args, concatinate_args,
 *     normalize_buffer) are freed by the caller with free / free_buffers.
 *  4. No exception ever leaves the library.
 *
 * Thread-safety: one process-wide registry. cmdline_pthread_lock (plain,
 * not recursive) is held for the whole of CmdLineRegisterSwitches,
 * CmdLineProcessData[ByCmdLine] and CmdLineProcessDataByFile, handler calls
 * included, so a handler must not call those. CmdLineInit, CmdLineDeInit,
 * CmdLineConfigure and CmdLineDisplayHelp take no lock. CmdLineError holds a
 * call's result only until the next call from any thread.
 */
#ifndef OPTLIB_INCLUDE_CMDLINE_H_
#define OPTLIB_INCLUDE_CMDLINE_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- switch flags (CmdLineSwitchFlags), the row's flags word ---- */
enum CmdLineSwitchFlags {
  /* bits 0-3: kind */
  CL_SWITCH = 0x0,          /* plain switch, no value */
  CL_VALUE = 0x1,           /* required value */
  CL_OPTIONAL_VALUE = 0x2,  /* optional value */
  CL_BOOLEAN = 0x3,         /* stores 1, or 0 through its generated "--no" row */
  CL_INFORMATIONAL = 0x4,   /* the handler's returned text is printed */
  CL_DESCRIPTION = 0x5,     /* help row: description text */
  CL_USAGE = 0x6,           /* help row: usage text */
  CL_HELP = 0x7,            /* the help switch */
  CL_EXAMPLE = 0x8,         /* help row: example text */
  CL_KIND_MASK = 0xF,
  /* bits 4-7: value type */
  CL_INT = 0x10,
  CL_UINT = 0x20,
  CL_ULONGLONG = 0x30,
  CL_LONGLONG = 0x40,
  CL_LONG = 0x50,
  CL_ULONG = 0x60,
  CL_SHORT = 0x70,
  CL_USHORT = 0x80,
  CL_UCHAR = 0x90,
  CL_SCHAR = 0xA0,
  CL_CHAR = 0xB0,
  CL_STRING = 0xC0,         /* buffer of `minimum` bytes, zero included */
  CL_TYPE_MASK = 0xF0,
  /* other bits */
  CL_RANGE = 0x10000,       /* check against minimum..maximum */
  CL_HEX = 0x20000,         /* read and written in hexadecimal */
  CL_HIDDEN = 0x400000,     /* not in help, not written to a config file */
  CL_STARTUP_ONLY = 0x1000000,
  CL_RUNTIME_ONLY = 0x2000000  /* carried, never tested */
};

/* flags2 of a registry row: set only in rows the registry generated. */
#define CL_NEGATED 0x1u
/* resultFlags of CmdLineHandlerParams: end processing after this switch. */
#define CL_RESULT_STOP 0x1u
/* processing flags of CmdLineProcessData and friends. */
#define CL_PROCESS_STARTUP 0x1u
#define CL_PROCESS_WRITE_CONFIG 0x2u

/* ---- result codes (CmdLineErrorCode) ---- */
enum CmdLineErrorCode {
  CL_ERR_NONE = 0,
  CL_ERR_MEMORY = -1,           /* allocation failed; informational print failed */
  CL_ERR_BAD_SWITCH = -2,       /* a row breaks the table rules */
  CL_ERR_NULL_ARGUMENT = -3,    /* no vector, zero count, no path */
  CL_ERR_DUPLICATE = -4,        /* short name or long name (any case) repeated */
  CL_ERR_PATH_TOO_LONG = -5,    /* configuration path of 1,024 characters or more */
  CL_ERR_NOT_INITIALISED = -6,
  CL_ERR_CONFIG_FILE = -7,      /* missing, unreadable or not writable */
  CL_ERR_OUTPUT = -10,          /* help output failed */
  CL_ERR_RANGE = -11,
  CL_ERR_VALUE_REQUIRED = -12,
  CL_ERR_INVALID_OPTION = -13,
  CL_ERR_NO_VALUE_ALLOWED = -14,
  CL_ERR_STARTUP_ONLY = -15,    /* load-time switch in a run-time call */
  CL_ERR_RUNTIME_ONLY = -16,    /* reserved, never returned */
  CL_ERR_HELP_TEXT = -17        /* a help row gave no text */
};

#define CL_OPTION_TEXT_MAX 256       /* optionText holds at most this many chars */
#define CL_CONFIG_PATH_SIZE 1024     /* paths must be shorter than this */
#define CL_CATCHALL_TEXT_MAX 4096    /* joined rest of a command line */
#define CL_CONFIG_LINE_MAX 2047      /* one read of a configuration file */

struct CmdLineHandlerParams;
struct CmdLineSwitch;

/* A handler returns a malloc'd text or NULL; the library frees it. Help
 * text handlers (CL_DESCRIPTION, CL_USAGE, CL_EXAMPLE) get NULL. */
typedef char *(*CmdLineHandler)(struct CmdLineHandlerParams *params);
/* Message number to text, never NULL; the library does not free it. */
typedef const char *(*CmdLineGetMessageText)(uint32_t messageNumber);

/* One row of a switch table; a table ends with a row whose shortName and
 * longName are both NULL (the rest zero). */
struct CmdLineSwitch {
  const char *shortName;    /* "-x", or NULL */
  const char *longName;     /* "--name", "--*" for the catch-all, or NULL */
  uint32_t flags;           /* CmdLineSwitchFlags */
  CmdLineHandler handler;   /* optional */
  void *value;              /* the caller's variable */
  int32_t minimum;          /* range low; CL_STRING: buffer size in bytes */
  int32_t maximum;          /* range high; CL_STRING: registry copy gets the full length */
  uint32_t helpMessage;     /* message number of the help text */
  uint64_t reserved;        /* not used */
  uint32_t flags2;          /* registry-owned: CL_NEGATED in generated rows */
};

/* The block a handler receives, zeroed and filled for each call. */
struct CmdLineHandlerParams {
  uint8_t isStartup;                 /* 1 with CL_PROCESS_STARTUP */
  char *valueText;                   /* value after quote stripping, or NULL */
  int32_t remainingCount;            /* arguments from the resume index on */
  char **remainingArgs;              /* first of them; NULL in file mode */
  uint32_t resultFlags;              /* handler sets CL_RESULT_STOP */
  struct CmdLineSwitch *switchEntry; /* the registry row that matched */
};

/* Given to CmdLineInit. */
struct CmdLineProgramInfo {
  const char *programName;
  const char *configFilePath;        /* NULL or "" for no file */
  CmdLineGetMessageText getMessageText;
  uint64_t reserved1;
  uint32_t reserved2;
  uint32_t reserved3;
  /* Usage, Type, True, False, Value, Range, switch, Boolean, StartupOnly,
   * Informational, Example; -1 selects the built-in English word. */
  int32_t helpWords[11];
};

/* Result of the last processing call. optionText points to a 257-byte
 * buffer owned by the library (CmdLineInit to CmdLineDeInit). */
struct CmdLineError {
  int32_t code;
  char *optionText;
};

/* Internal records of the parser, exported with the helpers that use them. */
struct CmdLineCursor {
  int32_t argIndex;
  int32_t charIndex;
  int32_t mode;             /* 0 between arguments, 1 long switch, 2 short cluster */
};

struct CmdLineLongOption {
  const char *name;         /* without "--"; NULL ends the table */
  int32_t valueMode;        /* 0 none, 1 required, 2 optional */
  int32_t returnValue;      /* always 0 */
};

typedef struct CmdLineSwitch CmdLineSwitch;
typedef struct CmdLineHandlerParams CmdLineHandlerParams;
typedef struct CmdLineProgramInfo CmdLineProgramInfo;
typedef struct CmdLineCursor CmdLineCursor;
typedef struct CmdLineLongOption CmdLineLongOption;
/* The global below hides the tag name in C++; use this name for the type. */
typedef struct CmdLineError CmdLineResult;

/* ---- globals ---- */
extern struct CmdLineError CmdLineError;
extern pthread_mutex_t cmdline_pthread_lock;
extern int cmdLineHelpOption;        /* set by a program's help handler */
extern unsigned char UnPausedOutPut; /* not used */

/* ---- life cycle and processing ---- */
/* 0; -5 path too long; -1 no memory. Restarts with an empty registry. */
int32_t CmdLineInit(const struct CmdLineProgramInfo *info);
/* Appends a table. 0, -6, -2, -4, -1; on failure the registry is unchanged. */
int32_t CmdLineRegisterSwitches(const struct CmdLineSwitch *table);
/* Parses argv[1..argc-1]; argv[0] is the program name. */
struct CmdLineError CmdLineProcessData(int32_t argc, char **argv, uint32_t flags);
/* Splits the text into words; the first word stands for the program name. */
struct CmdLineError CmdLineProcessDataByCmdLine(const char *commandLine, uint32_t flags);
/* Parses the configuration file; bit 0 of flags is the start-up flag. */
struct CmdLineError CmdLineProcessDataByFile(uint32_t flags);
/* what 1: set the configuration path (-3 NULL, -5 too long); else no-op 0. */
int32_t CmdLineConfigure(int32_t what, const char *path);
/* Prints the help screen to standard output: 0, -17, -10. */
int32_t CmdLineDisplayHelp(void);
/* Ends the library; returns &CmdLineError. */
struct CmdLineError *CmdLineDeInit(void);
/* Upper-cases text in place with toupper; returns it. */
char *CmdLineStrupr(char *text);

/* ---- parser helpers ---- */
void getopt_init(struct CmdLineCursor *cursor);
/* Next switch: the letter, 0 for a long name (*longIndex set), or -1 at the
 * end or on an error (CmdLineError.code set). *valueText points into argv. */
int getopt_long_process(int argc, char **argv, const char *shortLetters,
                        const struct CmdLineLongOption *longTable,
                        struct CmdLineCursor *cursor, int *longIndex,
                        char **valueText, int *resumeIndex);
int is_args_over(const struct CmdLineCursor *cursor, int argc, char **argv);
void set_next_arg(struct CmdLineCursor *cursor);
/* True when arg (the text after "--") names `name`, ignoring case: it begins
 * with name and the name is followed by the end or "=". */
int is_option_found(const char *arg, const char *name);
/* Long name without dashes when longForm and the row has one, else the letter. */
const char *get_name(const struct CmdLineSwitch *row, int longForm);
int is_long_opt(const struct CmdLineSwitch *row);
/* True when row repeats a short name (exactly) or a long name (any case) of
 * the first count rows. */
int is_switch_found(const struct CmdLineSwitch *rows, int count,
                    const struct CmdLineSwitch *row);
/* Frees the name copies of the first count rows (count < 0: up to the end
 * row) and the array. */
void free_switches(struct CmdLineSwitch *rows, int count);
/* New vector of new words, NULL for an empty text or no memory. */
char **split_args(const char *text, int *count);
void free_buffers(char **argv, int count);
char *concatinate_args(int argc, char **argv);
void free_buffer(void *buffer);
/* 0-15 for a hexadecimal digit, 255 otherwise. */
unsigned char inHexRange(char c);
/* 0 for any non-digit, an empty text or an overflow. */
uint64_t hexatoull(const char *text);
int64_t hexatoll(const char *text);
int cmdline_init_lock(void);
int cmdline_lock(void);
int cmdline_unlock(void);
int cmdline_deinitlock(void);

/* ---- configuration file helpers ---- */
/* Next switch of a file, as getopt_long_process; *valueText and *restText
 * are malloc'd (caller frees). */
int parse_file(FILE *file, const char *shortLetters,
               const struct CmdLineLongOption *longTable, int *longIndex,
               char **valueText, char **restText);
void write_config_file(FILE *file);
int is_file_exists(const char *path);
char *trim_spaces(char *text);
void remove_newlines(char *text);

/* ---- help printer ---- */
int print_left_pane(const char *text, int width, int keepLeadingBlanks);
void print_right_pane(const char *text, int width);
void init_screen(void);
void increment_lines(int n);
void set_start_of_left_pane(void);
void set_start_of_right_pane(void);
/* New copy with tabs as 8 blanks and line feeds as blanks; NULL on no memory. */
char *normalize_buffer(const char *text);
/* Takes one line of at most width characters from text at *position:
 * stores its start in *lineStart, advances *position past it, sets
 * *endsAfterBlank when the line was broken just after a blank while text
 * goes on; returns the line's length. */
int get_one_line(const char *text, int *position, int width,
                 int dropLeadingBlanks, int *lineStart, int *endsAfterBlank);
void print_spaces(int n);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(CmdLineSwitch) == 72, "switch row layout");
static_assert(offsetof(CmdLineSwitch, flags) == 16, "switch row layout");
static_assert(offsetof(CmdLineSwitch, handler) == 24, "switch row layout");
static_assert(offsetof(CmdLineSwitch, value) == 32, "switch row layout");
static_assert(offsetof(CmdLineSwitch, minimum) == 40, "switch row layout");
static_assert(offsetof(CmdLineSwitch, maximum) == 44, "switch row layout");
static_assert(offsetof(CmdLineSwitch, helpMessage) == 48, "switch row layout");
static_assert(offsetof(CmdLineSwitch, reserved) == 56, "switch row layout");
static_assert(offsetof(CmdLineSwitch, flags2) == 64, "switch row layout");
static_assert(sizeof(CmdLineHandlerParams) == 48, "handler block layout");
static_assert(offsetof(CmdLineHandlerParams, valueText) == 8, "handler block layout");
static_assert(offsetof(CmdLineHandlerParams, remainingCount) == 16, "handler block layout");
static_assert(offsetof(CmdLineHandlerParams, remainingArgs) == 24, "handler block layout");
static_assert(offsetof(CmdLineHandlerParams, resultFlags) == 32, "handler block layout");
static_assert(offsetof(CmdLineHandlerParams, switchEntry) == 40, "handler block layout");
static_assert(sizeof(CmdLineProgramInfo) == 88, "program record layout");
static_assert(offsetof(CmdLineProgramInfo, reserved1) == 24, "program record layout");
static_assert(offsetof(CmdLineProgramInfo, reserved2) == 32, "program record layout");
static_assert(offsetof(CmdLineProgramInfo, helpWords) == 40, "program record layout");
static_assert(sizeof(CmdLineResult) == 16, "result record layout");
static_assert(offsetof(CmdLineResult, optionText) == 8, "result record layout");
#endif

#endif  /* OPTLIB_INCLUDE_CMDLINE_H_ */
