/* client_text_utils.h: small text, date and time helpers of the clients:
 * host names, blanks, date switches, host paths and the run timer.
 *
 * Thread-safety: all but the timer keep no state; the timer is one
 * process-wide start time.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_TEXT_UTILS_H_
#define CLIENTKIT_INCLUDE_CLIENT_TEXT_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ParseDateTime's answer for a text that is not a valid date. */
#define CLIENT_INVALID_DATE 0xFFFFFFFFu

/* The short form of `host` into out (outBytes bytes, always terminated,
 * cut when it does not fit): the part before the first dot, or the whole
 * host when it has no dot or when that part is a decimal number from 0 to
 * 255 (a dotted address stays whole). */
void GetShortHostName(char *out, size_t outBytes, const char *host);

/* Cuts trailing blanks, tabs, carriage returns and line feeds off text in
 * place and answers the position after its leading blanks; null gives
 * null. */
char *TrimBlanks(char *text);

/* A date "day-month-year [hour:minute[:second]]" (fields split at blanks,
 * '-' and ':') as a DOS date and time; CLIENT_INVALID_DATE unless day 1 to
 * 31, month 1 to 12, year 1980 or later and, when given, hour at most 24
 * with a minute at most 60 and second at most 60 (message 27 when memory
 * runs out). */
uint32_t ParseDateTime(const char *text);

/* Non-zero when text holds a colon with no blank before it (host:path). */
int32_t IsHostPath(const char *text);

/* Starts the process-wide run timer. */
void StartTimer(void);
/* Whole seconds since StartTimer. */
uint32_t GetElapsedSeconds(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_TEXT_UTILS_H_ */
