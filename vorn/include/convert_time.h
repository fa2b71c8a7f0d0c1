/*
 * convert_time.h: Unix times to and from the ECMA and DOS times that SIDF
 * carries, in the server's local time.
 *
 * Unix times here are the unsigned 32-bit seconds since 1970 that SIDF
 * carries (1970-01-01 to 2106-02-07). Callers hand over the file system's
 * 64-bit value as it stands (a time before 1970 as its two's complement):
 * one outside that range is refused, never cut to 32 bits, which would turn
 * 2040 into 1903. ECMA and DOS times are local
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

/* 1 when unixTime lies in the range above. */
static inline int UnixTimeFitsStream(uint64_t unixTime) { return unixTime <= UINT32_MAX; }
/* The local DOS time of unixTime, or 0 when it has none (before 1980 or
 * outside the range above). */
uint32_t UnixTimeToDOSTime(uint64_t unixTime);
/* Fills *ecma (cleared first) with the local time of unixTime: 0; 1 when
 * unixTime lies outside the range above or has no ECMA form, the record
 * then stays cleared. A NULL record: 0. */
uint32_t UnixTimeToECMATime(uint64_t unixTime, QZKRECMATime *ecma);
/* The Unix time of an ECMA record; 0 for a NULL record, one whose fields do
 * not form a time, or a time outside the range above. */
uint32_t ECMATimeToUnixTime(const QZKRECMATime *ecma);
/* The Unix time of a local DOS time; 0 when the DOS time does not exist
 * (month 0, hour 24, ...) or lies beyond the range above (2106). */
uint32_t DOSTimeToUnixTime(uint32_t dosDateTime);
/* 1 when *unixTime (NULL: now) falls in daylight-saving time in the local
 * zone, else 0. */
uint32_t IsDaylightSavingTime(const int32_t *unixTime);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_CONVERT_TIME_H_ */
