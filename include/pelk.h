/* pelk.h: the data requester core (libpelk) as the daemon pelkd, the agent
 * loader tool krvconfig and the agents call it.
 *
 * Conventions:
 *  1. Calls return a 32-bit code from pelk_codes.h (0 = success) unless a
 *     comment says otherwise; out-parameters are written on success and left
 *     as described on failure. No call throws.
 *  2. Texts are NUL-terminated; sizes include the terminator.
 *  3. Fixed paths live under /var/opt/corvane (run/, krv/) and
 *     /opt/corvane/lib64 (agent libraries).
 *  4. Thread-safety: the agent table, the module registry, the log and the
 *     debug output each have their own mutex and may be called from any
 *     thread. None of the calls is async-signal-safe: a signal handler sets
 *     a flag and the daemon's loop does the work.
 */
#ifndef INCLUDE_PELK_H_
#define INCLUDE_PELK_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#include "pelk_codes.h"
#include "pelk_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Requests between krvconfig and pelkd ------------------------------ */

#define PELK_CMD_LOAD    0
#define PELK_CMD_UNLOAD  1
#define PELK_CMD_REFRESH 2
#define PELK_CMD_LIST    3
#define PELK_CMD_REPLY   4
/* Hands out the oldest event the agents sent (QZKRNotifyEvent): result 0
 * and the text of PELKTakeEventText, or PELK_ERR_NO_EVENT and no text. */
#define PELK_CMD_TAKE_EVENT 5

#define PELK_DAEMON_ADDRESS 2      /* queue address of the daemon */
#define PELK_MESSAGE_TEXT_SIZE 2048

/* Request and reply record (2,064 bytes, machine byte order). */
typedef struct ConfigEventMessage {
  int32_t command;     /* PELK_CMD_* */
  int32_t senderPid;   /* requester's pid; the reply is addressed to it */
  int32_t result;      /* 0 in requests; the result in replies */
  int32_t textLength;  /* bytes of text before its terminator */
  char text[PELK_MESSAGE_TEXT_SIZE];
} ConfigEventMessage;
static_assert(sizeof(ConfigEventMessage) == 2064, "ConfigEventMessage layout");
static_assert(offsetof(ConfigEventMessage, command) == 0, "ConfigEventMessage.command");
static_assert(offsetof(ConfigEventMessage, senderPid) == 4, "ConfigEventMessage.senderPid");
static_assert(offsetof(ConfigEventMessage, result) == 8, "ConfigEventMessage.result");
static_assert(offsetof(ConfigEventMessage, textLength) == 12, "ConfigEventMessage.textLength");
static_assert(offsetof(ConfigEventMessage, text) == 16, "ConfigEventMessage.text");

/* The queue is a System V message queue keyed to the daemon's directory
 * /var/opt/corvane/krv, owned by root, mode 0600: only root can send or
 * receive. The message type is the address: 2 for the daemon, the
 * requester's pid for its reply.
 *
 * create_queue (daemon): takes the daemon instance lock, creates the
 * directory when missing, removes a leftover queue of the same key and
 * creates a fresh one. PELK_ERR_INSTANCE when another daemon holds the
 * lock; PELK_ERR_QUEUE or PELK_ERR_IO otherwise.
 * destroy_queue (daemon teardown): removes the queue this process created.
 * open_queue (requester): opens the daemon's queue; PELK_ERR_QUEUE when
 * none exists, PELK_ERR_REFUSED when it is not root's with mode 0600. */
uint32_t create_queue(void);
uint32_t destroy_queue(void);
uint32_t open_queue(void);

/* Reads one message addressed to `address` into *message. The text always
 * comes back terminated and textLength matches it.
 * Address 2 (the daemon): waits at most one second, and returns at once
 * when a signal handler runs on the calling thread, so the caller can look
 * at its flags between rounds (PELK_ERR_TIMEOUT when nothing came). A
 * request is refused (PELK_ERR_REFUSED, the message is dropped) when its
 * command is 4 (a reply), its senderPid is 2 or lower, the requester
 * process is not owned by root or no longer exists, the last sender on the
 * queue is not root, or the queue's owner or mode has changed.
 * Other addresses (a requester waiting for its reply): waits up to the reply
 * limit (300 seconds) in one-second rounds, and gives up early
 * (PELK_ERR_QUEUE) when no daemon holds the instance lock any more or the
 * queue is gone. */
uint32_t read_message(int32_t address, ConfigEventMessage *message);

/* Sends *message to `address` (2, or a requester's pid above 2). A request
 * (address 2) first drops any stale reply left in the queue for the
 * sender's pid. A reply to a process that no longer exists is not sent
 * (PELK_ERR_REFUSED). A full queue is retried for two seconds
 * (PELK_ERR_TIMEOUT), after dropping replies whose requesters are gone. */
uint32_t write_message(int32_t address, const ConfigEventMessage *message);

/* ---- Agent table -------------------------------------------------------- */

#define PELK_AGENT_SLOTS 16
#define PELK_MODULE_NAME_SIZE 256  /* module names: at most 255 characters */

/* Finds an agent by module name (ignoring case). `reserved` is 0. 0 with
 * the library handle in *handle (when handle is not null), or
 * PELK_ERR_ENTRY_NOT_FOUND. */
uint32_t VORNTableFindEntry(const char *name, uint32_t reserved, void **handle);

/* Adds an agent: name, its options text (may be null or empty) and its
 * library handle. 0; PELK_ERR_ENTRY_EXISTS, PELK_ERR_TABLE_FULL (16
 * agents), PELK_ERR_INVALID_PARAMETER (null or empty name, name of 256 or
 * more characters, options of 2,048 or more) or PELK_ERR_NO_MEMORY. */
uint32_t VORNTableAddEntry(const char *name, const char *options, void *handle);

/* Removes an agent by name. 0 or PELK_ERR_ENTRY_NOT_FOUND. */
uint32_t VORNTableRemoveEntry(const char *name);

/* Lists the loaded agents into text: one line per agent, "<name>\n" or
 * "<name> <options>\n", in load order. The text is always terminated and
 * holds whole lines only (agents that do not fit are left out). Returns
 * the number of agents listed; 0 with an empty text when size is 0 or text
 * is null (nothing is written then). */
uint32_t GetLoadedVORNs(char *text, uint32_t size);

/* ---- Module naming and arguments --------------------------------------- */

#define PELK_LIBRARY_PATH_SIZE 4096

/* The library path for a module name, into path (room for 4,096 bytes).
 * A module name (letters, digits and underscores, 1 to 255 characters)
 * gives "/opt/corvane/lib64/lib<name>.so". A system library file name
 * ("lib" + letters, digits, '_', '+', '-', then ".so" and optional
 * ".<digits>" parts, such as "libacl.so.1") is returned as it is, for the
 * loader's search of the system directories. Anything else ("", "../x",
 * "a/b", blanks) is refused: PELK_ERR_BAD_MODULE_NAME with path set to the
 * empty text. The caller must not dlopen the path when the result is not
 * 0. */
uint32_t GetDLNameForModule(const char *name, char *path);

/* Non-zero when name is an agent's module name (letters, digits and
 * underscores, 1 to 255 characters). The daemon and the loader tool load
 * agents only by such names, never by a system library file name. */
int32_t PELKIsModuleName(const char *name);

/* Copies the first blank-separated word of text into word (room for 256
 * bytes) and returns the rest of the text after the blanks that follow the
 * word (never null; an empty text for a null or blank text). A word of 256
 * characters or more is not a module name: word is set to the empty text.
 * Blanks are space, tab, CR and LF. */
char *nxtWord(const char *text, char *word);

/* Splits an options text into an argument vector for an agent entry point.
 * Words are separated by blanks; a double-quoted part belongs to one word
 * (the quotes are removed; inside quotes \" and \\ stand for " and \); an
 * unterminated quote runs to the end of the text. When there is at least
 * one word, argv[0] is "pelkd" (the program slot the option parser skips)
 * and the words follow; the count includes it; the vector ends with a null
 * entry. No words: count 0 and *argv null. Every string and the vector are allocated
 * with malloc and freed by the caller (FreeArgsList does both). On
 * allocation failure: 0 with *argv null. */
int32_t BuildArgsList(const char *options, char ***argv);
void FreeArgsList(int32_t argc, char **argv);

/* ---- Daemon log and texts ------------------------------------------------ */

/* Log levels the daemon uses. */
#define PELK_LOG_FATAL   2
#define PELK_LOG_ERROR   3
#define PELK_LOG_WARNING 4
#define PELK_LOG_INFO    6
#define PELK_LOG_DEBUG   7

/* Opens (creating its directories and the file, mode 0640) the log file
 * for appending. The last component must not be a symbolic link and must
 * be a regular file. A log already open is closed first. 0 or
 * PELK_ERR_IO. */
uint32_t KROpenLog(const char *path);

/* Appends one line:
 *   "YYYY-MM-DD HH:MM:SS <LEVEL> <component>[<pid>]: <text>\n"
 * where text is the format filled with the arguments. Line breaks and other
 * control characters in the text become blanks, so one call is one line;
 * lines are cut at 2,048 bytes. LEVEL is FATAL, ERROR, WARNING, NOTICE,
 * INFO, DEBUG (levels 2 to 7), else "LEVEL<n>". 0, PELK_ERR_IO (no log
 * open or the write failed) or PELK_ERR_INVALID_PARAMETER. */
uint32_t KRLogMessage(int32_t level, const char *component, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Closes the log; further messages are dropped until it is opened again. */
void KRCloseLog(void);

/* The daemon's numbered texts (switch help 103 to 125, help labels 106 to
 * 116), translated through the message domain "pelkd". Never null: an
 * unknown number gives the empty text. */
const char *getMessage(uint32_t number);

/* ---- Debug traces ---------------------------------------------------------- */

/* The two debug masks (category bits, output bits) the traces test. */
extern uint32_t KrvDebugVar;
extern uint32_t KrvDebug2Var;
/* The values of the --krvdebug and --krvdebug2 switches; they take effect
 * when PELKApplyDebugSwitches copies them into the masks (the switches'
 * handlers call it). Separate words, because a program's copy of a
 * library variable and an alias of it would not stay one word. */
extern uint32_t krvdebug;
extern uint32_t krvdebug2;
void PELKApplyDebugSwitches(void);
/* Debug output file of --debugfilename; empty: the daemon log. */
extern char krvdebugfile[256];

/* A trace line "<function padded to 50>[<line>]: <text>", written when
 * KrvDebugVar has one of the category bits (0x40 when category is 0) and
 * KrvDebug2Var has bit 0x100. text is plain text, not a format. */
void Ftrack_(const char *function, int32_t line, const char *text, uint32_t category);

/* Exit trace "%-50.50s= %lx", written when KrvDebugVar is not 0 and
 * KrvDebug2Var has bit 0x20, 0x08 or 0x10. */
void Fend_(const char *function, uint64_t result);

/* Failed-call trace "%-50.50s=[%5.5d]: %-50.50s failed. ret: %-8.8x.",
 * written when KrvDebugVar has bit 0x08 and KrvDebug2Var bit 0x40. */
void FlogError_(const char *function, int32_t line, const char *failedCall, uint32_t result,
                uint32_t reserved);

/* Closes the debug output file. DeInitKRVDebug also clears both masks. */
void DeInitCustomDebug(void);
void DeInitKRVDebug(void);

/* ---- Files, instance and shared data ----------------------------------- */

/* Creates the directories of a file path (every component but the last),
 * mode 0755 less the umask. 0, or PELK_ERR_IO (a component exists and is
 * no directory, or mkdir failed); PELK_ERR_INVALID_PARAMETER for a null or
 * empty path. */
uint32_t createDirPath(const char *path);

/* Remove the pid file "/var/opt/corvane/run/corvane-pelkd.pid" (only when
 * it is a regular file) and the local socket "/var/opt/corvane/krv/
 * pelkd.socket" (only when it is a socket). 0 also when absent. */
uint32_t ErasePidFile(void);
uint32_t EraseUDSSocketFile(void);

/* The fixed paths, for the daemon's messages and its own files. */
const char *PELKPidFilePath(void);
const char *PELKSocketPath(void);
const char *PELKLogFilePath(void);

/* Non-zero when a daemon runs: a process holds the instance lock
 * "/var/opt/corvane/run/corvane-pelkd.lock" (taken by CreateSharedData and
 * create_queue; released when that process ends, also by kill -9). */
int32_t IsPelkLoaded(void);

/* Shared data of the daemon (a System V segment keyed to /var/opt/corvane/
 * krv, mode 0600). */
typedef struct __attribute__((packed)) LnxSharedData {
  uint32_t tag;               /* PELK_SHARED_DATA_TAG */
  uint32_t version;           /* 1 */
  uint32_t size;              /* sizeof(LnxSharedData) */
  int32_t daemonPid;
  uint64_t createdTime;       /* Unix time */
  uint8_t reserved1[308];
  uint64_t startComplete;     /* set to 1 by the daemon when start-up is done */
  uint8_t reserved2[172];
} LnxSharedData;
static_assert(sizeof(LnxSharedData) == 512, "LnxSharedData layout");
static_assert(offsetof(LnxSharedData, daemonPid) == 12, "LnxSharedData.daemonPid");
static_assert(offsetof(LnxSharedData, createdTime) == 16, "LnxSharedData.createdTime");
static_assert(offsetof(LnxSharedData, startComplete) == 332, "LnxSharedData.startComplete");
#define PELK_SHARED_DATA_TAG 0x4B4C4550u /* "PELK" */

/* Attached shared data while CreateSharedData's segment exists, else null. */
extern LnxSharedData *gpLnxShData;

/* which: 1, the daemon's data (the only one there is; other values give
 * PELK_ERR_INVALID_PARAMETER).
 * CreateSharedData: takes the instance lock (PELK_ERR_INSTANCE when another
 * daemon holds it), replaces a leftover segment and attaches a zeroed one.
 * DeleteSharedData: detaches and removes the segment this process created.
 * DeleteShmSegments: removes a leftover segment of a daemon that is gone;
 * PELK_ERR_INSTANCE (nothing removed) while another daemon runs. */
uint32_t CreateSharedData(int32_t which);
uint32_t DeleteSharedData(int32_t which);
uint32_t DeleteShmSegments(int32_t which);

/* ---- Address ----------------------------------------------------------- */

/* The --ip address ("" = the primary address), set by the daemon's switch
 * handler. */
extern char ipAddr[256];

/* The host's address to listen on: ipAddr when it holds an IPv4 address,
 * else the first IPv4 address of an interface that is up and not loopback,
 * else the first loopback address. Fills address (16 bytes: a sockaddr_in
 * with port 413, the address word at bytes 4 to 7) and text (room for 129
 * bytes). Non-zero on success, 0 when no address was found (nothing
 * written). */
int32_t GetAgentIPAddress(void *address, char *text);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* INCLUDE_PELK_H_ */
