/*
 * convert_time.h: Unix times to and from the ECMA and DOS times that SIDF
 * carries, in the server's local time.
 *
 * Unix times here are 32-bit signed seconds since 1970 (1901-12-13 to
 * 2038-01-19), the width SIDF and the file-system records hand over; a
 * caller holding 64 bits passes the low 32. ECMA and DOS times are local
 * wall-clock readings: going out, a time is shifted by the local zone's
 * standard offset (the C library's `timezone`) and one more hour while
 * daylight-saving time is in force; coming back, by the ECMA record's own
 * offset and one hour when the result falls in daylight-saving time.
 *
 * Thread-safety: no state of its own. The zone is read as the process holds
 * it: tzset() runs once on first use; a process that changes TZ later must
 * call tzset() itself.
 */
#ifndef VORN_INCLUDE_CONVERT_TIME_H_
#define VORN_INCLUDE_CONVERT_TIME_H_

#include <stdint.h>

#include "krvut_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The local DOS time of unixTime, or 0 when it has none (before 1980). */
uint32_t UnixTimeToDOSTime(int32_t unixTime);
/* Fills *ecma (cleared first) with the local time of unixTime. Always 0; a
 * time that cannot be converted leaves the record cleared. */
uint32_t UnixTimeToECMATime(int32_t unixTime, QZKRECMATime *ecma);
/* The Unix time of an ECMA record; 0 for a NULL record, one whose fields do
 * not form a time, or a time outside the 32-bit range. */
int32_t ECMATimeToUnixTime(const QZKRECMATime *ecma);
/* The Unix time of a local DOS time; 0 when the DOS time does not exist
 * (month 0, hour 24, ...) or lies beyond the 32-bit range (2038). */
int32_t DOSTimeToUnixTime(uint32_t dosDateTime);
/* 1 when *unixTime (NULL: now) falls in daylight-saving time in the local
 * zone, else 0. */
uint32_t IsDaylightSavingTime(const int32_t *unixTime);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_CONVERT_TIME_H_ */
