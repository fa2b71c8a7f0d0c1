/* client_output.h: how the toolkit and its hosts print: leveled messages,
 * the report of a failed call and the report of a data set that failed.
 *
 * Everything goes to standard error. Levels: 1 errors (prefixed with the
 * program name), 3 normal output, 4 per-data-set trace, 5 detail, 7 always
 * shown. The debug level (toolkit_settings.h) filters them.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_OUTPUT_H_
#define CLIENTKIT_INCLUDE_CLIENT_OUTPUT_H_

#include <stdint.h>

#include "client_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLIENT_LEVEL_ERROR 1
#define CLIENT_LEVEL_NORMAL 3
#define CLIENT_LEVEL_TRACE 4
#define CLIENT_LEVEL_DETAIL 5
#define CLIENT_LEVEL_ALWAYS 7

/* Bytes a formatted message may take, terminator included; longer texts
 * are cut. */
#define CLIENT_MESSAGE_BUFFER_SIZE 4096u
/* Room for the text of a result code. */
#define CLIENT_ERROR_TEXT_SIZE 300u
/* Names longer than this are shortened in data-set reports. */
#define CLIENT_REPORT_NAME_LIMIT 3072
#define CLIENT_REPORT_CHILD_LIMIT 256

/* Shown unless the debug level is not 0, the level is above it and the
 * level is not 7. A null format prints nothing. */
void PrintMessage(int32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* 1 when PrintMessage shows messages of that level now, else 0. */
int32_t MessageShown(int32_t level);
/* A call made before PrintMessage shows a message and before
 * ReportAPIError reports (null: none): a restore run takes the results of
 * calls it sent ahead there, so their messages come first. Not called
 * again while it runs. One run at a time. */
void SetOutputBarrier(void (*barrier)(void *arg), void *arg);

/* The text of `code` for a failed call `callName`; `line` is a source line
 * or 0. ctx may be null (no connection). */
void ReportAPIError(uint32_t code, const char *callName, uint32_t line,
                    const ClientContext *ctx);

/* A data set whose call failed. *parentName is the caller's remembered
 * parent name (UTF-8, from the system allocator, or null): for a parent the
 * call frees it and stores a copy of this data set's name, which the caller
 * frees in the end. nameList is the data set's name list. */
void ReportDataSetError(uint32_t code, const char *callName, int32_t isParent,
                        char **parentName, ClientContext *ctx, int32_t isBackup,
                        const void *nameList);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_OUTPUT_H_ */
