/* shared_switches.h: switch handlers that krvtool, cbackup and krvls have
 * in common, the option error state they report into, and the helpers for
 * switch values that name a file of values ("@file").
 *
 * Conventions:
 *  1. A handler has the option library's handler signature and returns
 *     null. It never stops the parse: on failure it clears optionsValid
 *     and stores a message number in the bound option error state; the
 *     last failure wins and the host reports it after the parse.
 *  2. The handlers reach the host's state through one process-wide
 *     binding (BindSharedSwitches), made before the command line is
 *     parsed. A handler whose part of the binding is missing does nothing.
 *  3. Lists are the host's QZKRList headers, zero-filled until the first
 *     item arrives; the first append sets them up (QZKRInitList). Items
 *     are terminated byte texts of name space 0. The host destroys them.
 *
 * Thread-safety: command lines are parsed on one thread at start-up.
 */
#ifndef CLIENTKIT_INCLUDE_SHARED_SWITCHES_H_
#define CLIENTKIT_INCLUDE_SHARED_SWITCHES_H_

#include <stdint.h>
#include <stdio.h>

#include "cmdline.h"
#include "krvut_names.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name space of the items the switch handlers append. */
#define SWITCH_LIST_NAME_SPACE 0

/* Outcome of a command line as the handlers leave it. */
typedef struct ClientOptionState {
  uint16_t optionsValid;   /* starts 1; a failed handler clears it */
  uint32_t errorMessage;   /* message number of the last failure; 0 none */
  uint16_t helpShown;      /* the help screen (or a version text) was shown */
} ClientOptionState;

/* What the shared handlers write into, and the message numbers each host
 * uses for their failures. */
typedef struct SharedSwitchBinding {
  ClientOptionState *state;
  uint32_t msgListTwice;        /* a second @-list where one is allowed */
  uint32_t msgBadFile;          /* an @-list file that cannot be opened */
  uint32_t msgNoMemory;
  QZKRList *excludePaths;       /* AddExcludePath */
  uint16_t *excludePathListSeen;/* once-flag of the @-list of AddExcludePath */
  QZKRList *excludeFiles;       /* AddExcludeFile */
  uint16_t *codeSetGiven;       /* SetCodeSet */
  int32_t *actionCount;         /* CountAction */
} SharedSwitchBinding;

/* Copies the binding; null clears it. */
void BindSharedSwitches(const SharedSwitchBinding *binding);

/* Records a failed switch in the bound option error state. */
void FailSwitch(uint32_t message);

/* The shared handlers. */
char *arg_processor(CmdLineHandlerParams *params);   /* catch-all "--*" */
char *ShowHelpOnce(CmdLineHandlerParams *params);
char *AddExcludePath(CmdLineHandlerParams *params);
char *AddExcludeFile(CmdLineHandlerParams *params);
char *SetCodeSet(CmdLineHandlerParams *params);
char *CountAction(CmdLineHandlerParams *params);

/* What AddExcludePath does, for any list: a value that does not begin with
 * '@' is appended; "@file" appends every line of the file with its leading
 * white space skipped (empty lines name nothing), once per *listSeen (a
 * second @-list fails with msgListTwice; listSeen may be null). Failures
 * are recorded with the bound message numbers. */
void AddSwitchValueOrList(const char *value, QZKRList *list, uint16_t *listSeen);

/* Appends a copy of text to list, setting the list up on first use:
 * 0, or non-zero when memory ran out. */
uint32_t AppendSwitchValue(QZKRList *list, const char *text);

/* Calls lineHandler with every line of file, in order, with its line feed
 * (and a carriage return before it) removed; a last line without a line
 * feed is passed whole. Lines may have any length. A non-zero answer of
 * the handler stops the reading and is returned; otherwise 0, or -1 when
 * memory for a line ran out. */
typedef int32_t (*SwitchFileLineHandler)(char *line, void *arg);
int32_t ForEachSwitchFileLine(FILE *file, SwitchFileLineHandler lineHandler, void *arg);

/* Overwrites, in argv itself, the values of the switches named in names
 * (a null-terminated list such as {"-P", "--password", NULL}; long names
 * match ignoring case), in the forms "-Pvalue", "-P value", "--name=value"
 * and "--name value", so that the process list no longer shows them. Call
 * it after the parse: it changes nothing the parse has stored. */
void HideSwitchValues(int32_t argc, char **argv, const char *const *names);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_SHARED_SWITCHES_H_ */
