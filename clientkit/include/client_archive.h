/* client_archive.h: the SIDF archive file of the client toolkit: its
 * writer (a backup session into an archive), its reader (records back out
 * of one) and what both share.
 *
 * An archive is a media header block, a session header block, transfer
 * buffers that carry the data sets' SIDF streams cut into records, and a
 * session trailer block, over one or more volumes. Header blocks are
 * CLIENT_HEADER_BLOCK_SIZE bytes, transfer buffers
 * CLIENT_TRANSFER_BUFFER_SIZE; the record byte form is krvut_archive.h's.
 *
 * Conventions:
 * 1. Every call answers 0 or a code: the toolkit's own 1, 27 and 69, the
 *    format codes below, or a libkrvut code passed on. Calls print their
 *    messages from the client catalogue as they go.
 * 2. archiveFd is CLIENT_NO_ARCHIVE when no archive is open. An archive
 *    without a name is standard input (reading) or standard output
 *    (writing); those descriptors are never closed by the toolkit, and an
 *    archive on them cannot change volumes.
 * 3. Archive files are created with mode 0600: they hold every backed-up
 *    file's data, whoever may read the originals.
 * 4. A volume change prints the volume prompt, then asks the installed
 *    ArchiveVolumePrompt; the default waits for a line on the terminal
 *    (standard input when there is none).
 * 5. Everything read from an archive is checked against the buffer it lies
 *    in before it is used; a malformed archive answers a code, never a read
 *    outside a buffer.
 *
 * Thread-safety: one context per thread; the prompt is process-wide and is
 * set once at start-up.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_ARCHIVE_H_
#define CLIENTKIT_INCLUDE_CLIENT_ARCHIVE_H_

#include <stdint.h>

#include "client_context.h"
#include "sidf_fields.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLIENT_HEADER_BLOCK_SIZE 4096u
#define CLIENT_TRANSFER_BUFFER_SIZE 65536u
#define CLIENT_ARCHIVE_FILE_MODE 0600

/* Header information does not fit in its header block. */
#define CLIENT_ERR_HEADER_INFO_TOO_LARGE 0xFFFCFFC7u
/* A header holds a field it may not hold, a transfer-buffer header would
 * pass its limit, or a value read from an archive lies outside its
 * buffer. */
#define CLIENT_ERR_BAD_ARCHIVE_HEADER 0xFFFCFFFEu

/* Section identifiers of the archive. */
#define ARCHIVE_FID_MEDIA_HEADER 0x808000u
#define ARCHIVE_FID_VOLUME_NUMBER 0x80F100u
#define ARCHIVE_FID_SESSION_HEADER 0x808004u
#define ARCHIVE_FID_SESSION_CONTINUED 0x808035u
#define ARCHIVE_FID_SESSION_TRAILER 0x808009u
#define ARCHIVE_FID_TRANSFER_BUFFER 0x05u

/* Asks for volume `volume` once its prompt is printed. The archive is
 * closed; the prompt may change ctx->archiveName (the next volume's path).
 * 0: the volume is in place; any other answer abandons the change. */
typedef int32_t (*ArchiveVolumePrompt)(ClientContext *ctx, uint32_t volume);
/* Installs the prompt; null restores the default. */
void SetArchiveVolumePrompt(ArchiveVolumePrompt prompt);

/* Shared. */

/* Opens ctx->archiveName with `flags` (open(2) flags; created files get
 * CLIENT_ARCHIVE_FILE_MODE), or takes standard input (read-only flags, or
 * the restore extract mode) or standard output. 1 when an archive is open
 * already or the file cannot be opened (message 43). */
uint32_t OpenArchiveFile(int32_t flags, ClientContext *ctx);
/* Closes the archive (a failure prints message 92); the descriptor
 * becomes CLIENT_NO_ARCHIVE. Always 0. */
uint32_t CloseArchive(ClientContext *ctx);
/* The field at *position of the *remaining bytes; on success both move
 * past it. Codes of KRDFGetNextField. */
uint32_t GetNextArchiveField(KRDFFieldInfo *field, const uint8_t **position,
                             uint32_t *remaining);
/* Writes one field (sizeCode as KRDFPutNextField) at *position; on success
 * *position moves past it, *remaining drops and *added grows by its
 * length, and *dataPosition (when not null) points at its data.
 * UTIL_ERR_FIELD_BUFFER_FULL when it does not fit or cannot be written. */
uint32_t PutField(uint32_t identifier, const void *data, uint8_t sizeCode,
                  uint32_t dataLength, uint8_t **dataPosition, uint8_t **position,
                  uint32_t *remaining, uint32_t *added);
/* Frees the transfer buffer, the three header blocks, the header template
 * and the record's copies; the archive stays as it is. */
void ReleaseArchiveBuffers(ClientContext *ctx);

/* Writer. A session: StartBackupSession; per data set StartDataSetRecord
 * (ctx->scanInformation is the data set's), CopyToTransferBuffer for each
 * piece (from ctx->sourcePosition), FinishDataSetRecord; then
 * FinishBackupSession. Appending: the host opens the archive read-write,
 * places it over the old trailer and sets the BackupOptions append flag. */
uint32_t StartBackupSession(ClientContext *ctx);
uint32_t StartDataSetRecord(void *nameList, ClientContext *ctx);
uint32_t CopyToTransferBuffer(ClientContext *ctx, uint32_t length);
uint32_t FinishDataSetRecord(ClientContext *ctx);
/* Writes the last buffer and the trailer and closes the archive, then
 * frees the session's buffers. A session that never got a transfer buffer
 * writes nothing. */
uint32_t FinishBackupSession(ClientContext *ctx);

/* Reader. StartRestoreSession opens the archive, checks its media header
 * and reads the session header; ResetArchiveReader (also done by it) puts
 * the record state at the session's start. Then NextTransferBuffer, and
 * while NextDataSet answers 1: GetNextDataChunk until it gives null. The
 * caller closes with CloseArchive. lastBlockRead is 4,096 once the trailer
 * was met: reading ended at the session's end, not at a failure. */
uint32_t StartRestoreSession(ClientContext *ctx);
void ResetArchiveReader(ClientContext *ctx);
uint32_t ReadSessionHeader(ClientContext *ctx);
/* One header block into mediaHeaderBlock / sessionHeaderBlock. */
uint32_t ReadArchiveBlock(ClientContext *ctx);
uint32_t ReadSessionBlock(ClientContext *ctx);
/* 1 when a further transfer buffer was read. */
int32_t NextTransferBuffer(ClientContext *ctx);
/* 1 while records remain: *isParent and *nameList (null for data cut off
 * at a volume's start) describe the next data set; the list stays valid
 * until the header after the next data set's first is read. *endFlag is
 * set when reading failed inside the session. 0 at the session's end. */
int32_t NextDataSet(int32_t *isParent, void **nameList, ClientContext *ctx,
                    int32_t *endFlag);
/* The next piece of the current data set's data (*size bytes, inside the
 * transfer buffer, valid until the next call), or null at its end. */
const uint8_t *GetNextDataChunk(uint32_t *size, ClientContext *ctx);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_ARCHIVE_H_ */
