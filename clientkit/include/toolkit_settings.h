/* toolkit_settings.h: process globals of the client toolkit: the switches
 * a host sets and the engines read (ToolkitSettings), the message level,
 * the program name used as message prefix and the engines' nesting count.
 *
 * The host sets everything at start-up. The progress figures are the only
 * members the progress alarm touches; they are volatile and word-sized so
 * that the signal handler reads whole values.
 */
#ifndef CLIENTKIT_INCLUDE_TOOLKIT_SETTINGS_H_
#define CLIENTKIT_INCLUDE_TOOLKIT_SETTINGS_H_

#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOOLKIT_REMOTE_HOST_SIZE 512u
#define TOOLKIT_MODULE_NAME_SIZE 256u

typedef struct ToolkitSettings {
  uint16_t excludeFileData;        /* restore open mode 0x100 */
  uint16_t progress;               /* progress lines and alarm */
  uint16_t excludeTrustees;        /* restore open mode 0xC00 */
  uint16_t noDirectoryTraverse;    /* backup ends after the first data set */
  uint16_t demigrate;              /* restore open mode 0x4000 */
  uint16_t listMetadata;           /* backup open mode 2, metadata dump */
  uint16_t restoreIfNewer;         /* restore open mode 4 */
  uint16_t deleteExistingTrustees; /* restore open mode 0x8000 */
  uint16_t deleteFileOnRestoreError; /* restore open mode 0x1000000 */
  uint16_t disableLogins;          /* server login control on reconnect */
  uint16_t loginsDisabledNow;
  uint16_t excludeDirectoryQuotas; /* restore open mode 0x2000 */
  uint16_t excludeUserQuotas;      /* restore open mode 0x1000 */
  uint16_t listMode;               /* name lines go to standard output */
  char remoteHost[TOOLKIT_REMOTE_HOST_SIZE];
  void *extractFileList;           /* data-set name lists; the host's */
  void *extractObjectList;
  uint32_t progressInterval;       /* seconds */
  volatile uint32_t filesTotal;
  volatile uint32_t filesDone;
  volatile uint64_t bytesTotal;
  volatile uint64_t bytesDone;
  volatile uint16_t progressTick;
  uint32_t volumeFillKB;           /* KB written on the current volume */
} ToolkitSettings;

extern ToolkitSettings toolkitSettings;

/* Messages above this level are not shown (0 shows all; level 7 always). */
extern int32_t toolkitDebugLevel;
/* The program name that prefixes errors; empty: no prefix. */
extern char moduleName[TOOLKIT_MODULE_NAME_SIZE];
/* Raised by each engine on entry, lowered on return. */
extern int32_t toolkitEngineNesting;
/* Set by a host's interrupt handler (the only member a handler writes):
 * the backup engine stops after the piece it is copying, the restore
 * engine before the next data set, and both report the run as failed. The
 * host then finishes the archive from its main flow. */
extern volatile sig_atomic_t toolkitInterrupted;
/* Raised by every ReportDataSetError: a host whose run went on past a
 * failed data set still ends with a failure status. */
extern uint32_t toolkitDataSetErrors;

void SetDebugLevel(int32_t level);
/* Copies at most 255 bytes of the name; null leaves moduleName as it is. */
void SetModuleName(const char *name);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_TOOLKIT_SETTINGS_H_ */
