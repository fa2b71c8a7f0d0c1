/*
 * error_log.h: entries of a connection's error log, the same entries
 * collected in memory, and the restore capture log.
 *
 * An error-log entry, as bytes:
 *   the local time as asctime prints it, without its newline (24 characters
 *   for years 1000 to 9999), then catalogue entry 41 ("\r\n  ");
 *   the message (catalogue text as stored, formatted with the arguments) in
 *   pieces of at most 76 bytes, each but the last followed by entry 41;
 *   catalogue entry 22 ("\r\n\r\n").
 * A piece ends before the last blank among its bytes 57 to 76 (that run of
 * blanks is dropped), else after the last "/" or "\\" among them, else after
 * its 57th byte; a character of the server's code set is never split.
 *
 * Conventions:
 *  1. Plain C; nothing throws. Logging never fails the operation that logs:
 *     the logging calls answer nothing, and an entry that cannot be had (no
 *     memory, no log, a failed write) is lost.
 *  2. The caller passes what it owns: the connection's error log and its log
 *     lock ("VORN Logfiles Write Serializiation Lock"), or a data set's
 *     MessageBuffer under the data set's own lock.
 *  3. Catalogue texts are formats with positional arguments ("%1$s"); the
 *     arguments must match the entry. extraSize is the length of the longest
 *     text argument: the message is cut at extraSize + 2,047 bytes.
 *
 * Thread-safety: LogError writes each entry with one write under the log
 * lock, so entries of different threads never interleave. A MessageBuffer
 * belongs to one thread at a time. LogWriteBuffer serialises its records.
 */
#ifndef VORN_INCLUDE_ERROR_LOG_H_
#define VORN_INCLUDE_ERROR_LOG_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "temp_file.h"
#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ERROR_LOG_WORK_SIZE 2048u   /* added to extraSize for the message */
#define ERROR_LOG_PIECE_MAX 76u     /* longest piece of a message line */
#define CAPTURE_LOG_PATH "SYS:/SYSTEM/VORN/VORNRSTDB.LOG" /* relative to the cwd */

/* A growable text of sized-allocator memory. An empty buffer is all zeros
 * (capacity 0); MessageBuffer_Free returns it to that state. */
struct MessageBuffer {
  char *data;         /* sized allocation, not terminated */
  uint32_t length;    /* bytes used */
  uint32_t capacity;  /* bytes allocated */
};
typedef struct MessageBuffer MessageBuffer;

/*
 * Appends length bytes. The block grows to exactly the bytes needed (an
 * empty buffer gets exactly length bytes). Answers the buffer with its new
 * length, or NULL when memory is short or the text would reach 4 GiB; the
 * buffer is then unchanged. Appending 0 bytes answers the buffer.
 */
MessageBuffer *MessageBuffer_Append(MessageBuffer *buffer, const void *bytes, uint32_t length);
/* Frees the text and clears the record; NULL does nothing. */
void MessageBuffer_Free(MessageBuffer *buffer);

/*
 * Appends one entry for catalogue message messageNumber to the error log,
 * under logLock (NULL: the caller serialises). Nothing happens for a NULL or
 * closed log. The log is read under the lock, so a log replaced under the
 * lock is never written after its close.
 */
void LogError(TempFile *errorLog, TrackedMutex *logLock, uint32_t extraSize,
              uint32_t messageNumber, ...);
void LogErrorV(TempFile *errorLog, TrackedMutex *logLock, uint32_t extraSize,
               uint32_t messageNumber, va_list arguments);

/* The same entry appended to a MessageBuffer, whole or not at all. */
void LogErrorToBuffer(MessageBuffer *buffer, uint32_t extraSize, uint32_t messageNumber, ...);
void LogErrorToBufferV(MessageBuffer *buffer, uint32_t extraSize, uint32_t messageNumber,
                       va_list arguments);

/*
 * Writes what a MessageBuffer collected into the error log under logLock and
 * frees the buffer in every case. 0 (also for an empty buffer), or the code
 * of the write (VORN_ERR_INVALID_PARAMETER for a closed log).
 */
uint32_t LogWriteMessageBuffer(TempFile *errorLog, TrackedMutex *logLock, MessageBuffer *buffer);

/*
 * The text naming a data set in log entries: the translation of catalogue
 * entry 66 ("Server Specific Info") when serverSpecific is non-zero, else
 * name (the data set's name text), or entry 48 ("<Unknown>") when the data
 * set has none. Valid as long as name.
 */
const char *DSET_GetDisplayName(uint64_t serverSpecific, const char *name);

/*
 * While --logWriteBuffers is on, appends a record {u32 length in machine
 * order, the bytes} to CAPTURE_LOG_PATH (opened for appending, not through a
 * symbolic link). 0; -1 when the file cannot be opened or a write fails.
 * With the switch off: 0 and nothing is done.
 */
int32_t LogWriteBuffer(const void *bytes, uint32_t length);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(MessageBuffer) == 16);
static_assert(offsetof(MessageBuffer, length) == 8);
static_assert(offsetof(MessageBuffer, capacity) == 12);
#endif

#endif  /* VORN_INCLUDE_ERROR_LOG_H_ */
