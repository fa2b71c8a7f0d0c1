/* client_context.h: the records the client toolkit shares with its hosts:
 * the ClientContext of one connection to a target service with its
 * ReconnectPolicy, BackupOptions, RestoreOptions and RenamePair records;
 * the engine's ScanControl it sends is scan_records.h's.
 *
 * Ownership. CreateClientContext allocates everything with the system
 * allocator; FreeClientContext releases what the context owns (marked
 * "owned" below). Code that frees an owned member before the context goes
 * sets it to null, so that FreeClientContext does not free it again.
 * FreeClientContext neither releases the connection (the host closes it
 * first) nor closes the archive.
 *
 * Thread-safety: a context is used by one thread at a time.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_CONTEXT_H_
#define CLIENTKIT_INCLUDE_CLIENT_CONTEXT_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_archive.h"
#include "scan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLIENT_SCAN_CONTROL_SIZE 64u
#define CLIENT_SCAN_CONTROL_CONTROL_SIZE 61u
#define CLIENT_SCAN_TYPE_DEFAULT 0x2000u  /* do not recall migrated data */

/* Failover reconnect; its presence in the context turns it on. */
typedef struct ReconnectPolicy {
  uint32_t tries;               /* 10 */
  uint32_t pauseSeconds;        /* 30, between tries */
  uint32_t firstWaitMinutes;    /* 1, before the first try */
} ReconnectPolicy;

typedef struct BackupOptions {
  uint32_t writeArchive;        /* 1; 0 when the host only lists metadata */
  uint32_t appendArchive;
  uint16_t volumeNumber;        /* current volume, 1 */
  uint32_t multiVolume;
  uint32_t tapeLengthGiven;
  uint32_t extractFileListGiven;
  uint32_t extractObjectListGiven;
  void *startNames;             /* data-set name list to back up; owned */
  uint32_t startNamesNameSpace; /* set by the host */
} BackupOptions;

/* One rename of a restore: names are terminated texts. */
typedef struct RenamePair {
  uint32_t nameSpace;
  char *oldNameUtf8;            /* set by AddRenamePair; freed with the list */
  char *newNameUtf8;
  char *oldNameLocal;           /* in the server's code set; the host's */
  char *newNameLocal;
  struct RenamePair *next;
} RenamePair;

typedef struct RestoreOptions {
  uint8_t overwrite;            /* 1 */
  uint8_t effectiveOverwrite;   /* 1; the one the restore engine reads */
  uint16_t volumeNumber;        /* volume being read, 1 */
  uint32_t multiVolume;
  uint32_t extractMode;
  char insertedLabel[80];       /* session label found on an inserted volume */
  RenamePair *renameList;       /* owned */
} RestoreOptions;

/* State of the current archive record: the record-header record of the
 * archive record calls (krvut_archive.h). While reading, its name list and
 * scan information are copies it owns. */
typedef QZKRRecordHeader ClientRecordHeader;

/* The transfer-buffer header template, built once per session and patched
 * per buffer at the offsets noted here. */
typedef struct TransferBufferTemplate {
  uint8_t *bytes;               /* owned */
  uint32_t length;
  uint32_t capacity;
  uint32_t copiedFieldsOffset;  /* where the copied session fields begin */
  uint32_t copiedFieldsLength;
  uint32_t sizeDataOffset;      /* data of field 6 */
  uint32_t unusedDataOffset;    /* data of field 0x8000 */
  uint32_t numberDataOffset;    /* data of field 7 */
  uint32_t headerLength;
} TransferBufferTemplate;

typedef struct SessionGeometry {
  uint32_t headerBlockSize;     /* 4,096 */
  uint32_t transferBufferSize;  /* 65,536 */
  uint32_t dataOffset;          /* first data byte of a transfer buffer */
} SessionGeometry;

typedef struct TransferBufferState {
  int32_t number;               /* current buffer; -1: no more */
  uint32_t size;
  uint32_t used;
  uint32_t dataOffset;
  uint32_t readFailure;         /* reading: non-zero once the session ended or
                                   a read failed; later reads answer it */
} TransferBufferState;

/* The login credential as it travels: a length, then the bytes. The host
 * copies at most CLIENT_PASSWORD_MAX bytes without a terminator; the
 * zero-filled rest of the text ends it. */
#define CLIENT_PASSWORD_MAX 511u
typedef struct ClientPassword {
  uint16_t length;
  char text[CLIENT_PASSWORD_MAX + 1];
} ClientPassword;

#define CLIENT_DATA_BUFFER_SIZE 65535u     /* one QZKRTSReadDataSet */
#define CLIENT_SESSION_LABEL_SIZE 512u
#define CLIENT_SOURCE_NAME_SIZE 256u
#define CLIENT_AGENT_NAME_SIZE 4096u
#define CLIENT_TARGET_NAME_SIZE 8192u
#define CLIENT_USER_NAME_SIZE 4096u
#define CLIENT_ARCHIVE_NAME_SIZE 512u
/* archiveFd when no archive is open. Descriptor 0 is standard input, which
 * the archive itself may be, so it cannot mean "none". */
#define CLIENT_NO_ARCHIVE (-1)

typedef struct ClientContext {
  uint32_t connection;          /* agent, then target-service connection; 0 none */
  char sessionLabel[CLIENT_SESSION_LABEL_SIZE];
  char sourceName[CLIENT_SOURCE_NAME_SIZE];   /* agent name read from a session */
  void *selectionList;          /* data-set name list; owned */
  ScanControl scanControl;
  struct ScanInformation *scanInformation;    /* of the current data set; not owned */
  ClientRecordHeader recordHeader;
  uint8_t *dataBuffer;          /* CLIENT_DATA_BUFFER_SIZE bytes; owned */
  uint8_t *transferBuffer;      /* 65,536 bytes; owned */
  uint8_t *transferPosition;    /* next byte to write or read */
  const uint8_t *sourcePosition;/* next data-set byte to copy into the archive */
  uint8_t *sessionHeaderBlock;  /* 4,096 bytes each; owned */
  uint8_t *trailerBlock;
  uint8_t *mediaHeaderBlock;
  uint32_t transferUsed;
  uint32_t transferFree;
  uint32_t lastBlockRead;
  uint32_t tapeLengthKB;        /* 0: unlimited */
  uint32_t progressInterval;    /* seconds between progress alarms */
  uint16_t needRecordHeader;
  uint32_t skipOnce;
  int32_t archiveFd;            /* CLIENT_NO_ARCHIVE when none is open */
  char agentName[CLIENT_AGENT_NAME_SIZE];
  char targetName[CLIENT_TARGET_NAME_SIZE];
  char userName[CLIENT_USER_NAME_SIZE];
  ClientPassword password;      /* wiped when the context is freed */
  uint16_t printStatistics;
  uint16_t utf8NameSpaces;      /* 1: names travel in the UTF-8 name spaces */
  ReconnectPolicy *reconnectPolicy; /* owned; null: no failover reconnect */
  RestoreOptions *restoreOptions;   /* owned */
  BackupOptions *backupOptions;     /* owned */
  uint32_t fileCount;
  uint32_t directoryCount;
  uint64_t totalBytes;
  uint32_t dataSetCount;
  uint32_t elapsedSeconds;
  TransferBufferTemplate tbHeader;
  SessionGeometry sessionGeometry;
  TransferBufferState tbState;
  char archiveName[CLIENT_ARCHIVE_NAME_SIZE]; /* empty: standard output/input */
  char *checkpointName;         /* owned; null once reached */
  uint32_t nameSpace;           /* of names on the target */
} ClientContext;

/* A new context with its options and data buffer and the default scan
 * control, or null when memory runs out (nothing is printed). */
ClientContext *CreateClientContext(void);
/* Frees the context and everything it owns; null is accepted. */
void FreeClientContext(ClientContext *ctx);
/* The toolkit's default scan control. */
void InitScanControl(ScanControl *scanControl);
/* A ReconnectPolicy with the default tries and waits, or null. */
ReconnectPolicy *CreateReconnectPolicy(void);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(ScanControl) == CLIENT_SCAN_CONTROL_SIZE, "scan control travels whole");
static_assert(offsetof(ClientPassword, text) == 2, "credential: length, then the bytes");
#else
_Static_assert(sizeof(ScanControl) == CLIENT_SCAN_CONTROL_SIZE, "scan control travels whole");
_Static_assert(offsetof(ClientPassword, text) == 2, "credential: length, then the bytes");
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_CONTEXT_H_ */
