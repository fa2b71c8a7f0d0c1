/* krvut_time.h: ECMA, DOS and Unix times, date ranges, the running CRC and
 * the texts of result codes.
 *
 * ECMA time: the 16-byte record below, written into SIDF streams as the
 * data of the time fields (0x44, 0x54, 0x64, 0x74) and used by the agent,
 * the clients and the archive code alike. Its fields are a wall-clock
 * reading; typeAndZone tells in which zone.
 *
 * DOS time: the 32-bit packed form, date in the high half, time in the low
 * half: bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10
 * minute, 0-4 second / 2. Packed values compare in time order.
 *
 * Unix times are 64-bit here, so times before 1970 and after 2038 convert;
 * callers holding a 32-bit value widen it as their type says.
 *
 * Thread-safety: no shared state; the local zone is read through tzset(),
 * which the C library serialises.
 */
#ifndef INCLUDE_KRVUT_TIME_H_
#define INCLUDE_KRVUT_TIME_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"

KRVUT_BEGIN_DECLS

/* typeAndZone: bits 0-11 the zone's offset east of UTC in minutes as a
 * signed 12-bit number (-1440 to 1440; -2047 unknown), bits 12-15 the type
 * (1: local time, the only type written). */
#define QZKR_ECMA_TYPE_LOCAL 1u
#define QZKR_ECMA_ZONE_UNKNOWN (-2047)

typedef struct QZKRECMATime {
  uint16_t typeAndZone;
  int16_t year;                  /* 1 to 9999 */
  uint8_t month;                 /* 1 to 12 */
  uint8_t day;                   /* 1 to 31 */
  uint8_t hour;                  /* 0 to 23 */
  uint8_t minute;                /* 0 to 59 */
  uint8_t second;                /* 0 to 59 */
  uint8_t centiseconds;          /* 0 to 99 */
  uint8_t hundredsOfMicroseconds;
  uint8_t microseconds;
  uint8_t reserved[4];           /* 0 */
} QZKRECMATime;

/* Breaks `unixTime` down into rec (cleared first). flags 0: the time is
 * UTC, zone 0. flags 1 (QZKR_ECMA_LOCAL_SHIFTED): the caller already shifted
 * the time to local wall-clock seconds; the record takes the local standard
 * offset (minus the C library's `timezone`, without daylight saving) as its
 * zone, so QZKRECMAToUnixTime gives the shift back. UTIL_ERR_INVALID_PARAMETER
 * for a null record or a year outside 1 to 9999. */
#define QZKR_ECMA_LOCAL_SHIFTED 1u
KRVUT_API uint32_t QZKRUnixTimeToECMA(int64_t unixTime, QZKRECMATime *rec,
                                      uint32_t flags);
/* The record's fields read as UTC seconds into *unixTime and its zone offset
 * in minutes (0 when unknown) into *zoneMinutes (either may be null).
 * UTIL_ERR_MALFORMED for fields out of range; both outputs are then 0. */
KRVUT_API uint32_t QZKRECMAToUnixTime(const QZKRECMATime *rec,
                                      int64_t *unixTime, int32_t *zoneMinutes);
/* DOS wall-clock time into rec (cleared first), zone the local standard
 * offset as with QZKR_ECMA_LOCAL_SHIFTED. UTIL_ERR_MALFORMED for a date or
 * time that does not exist (month 0, day 31 of April, hour 24, ...). */
KRVUT_API uint32_t QZKRDOSTimeToECMA(uint32_t dosDateTime, QZKRECMATime *rec);
/* The record's wall-clock fields packed as a DOS time (seconds rounded down
 * to even). UTIL_ERR_MALFORMED for fields out of range or a year outside
 * 1980 to 2107. */
KRVUT_API uint32_t QZKRECMAToDOSTime(const QZKRECMATime *rec,
                                     uint32_t *dosDateTime);
/* The current local time as a DOS time. */
KRVUT_API uint32_t QZKRGetCurrentDateAndTime(uint32_t *dosDateTime);
/* Packs the fields as a DOS time; answers the value, or 0xFFFFFFFF (-1)
 * when year is outside 1980 to 2107, month outside 1 to 12, day outside 1
 * to 31, or hour, minute or second above 24, 60 and 60 (the bounds date
 * parsers accept; such a value still orders correctly in a range). */
KRVUT_API uint32_t QZKRPackDateTime(uint32_t year, uint32_t month, uint32_t day,
                                    uint32_t hour, uint32_t minute,
                                    uint32_t second);
/* 0 when first <= time <= last (DOS times; a bound of 0 is open), else 1. */
KRVUT_API uint32_t QZKRCheckDateAndTimeRange(uint32_t first, uint32_t last,
                                             uint32_t time);

/* The running 32-bit CRC (reflected polynomial 0xEDB88320) of count bytes,
 * continued from crc. Streams start at 0xFFFFFFFF and are not inverted at
 * the end, so "123456789" from 0xFFFFFFFF gives 0x340BC6D9. */
KRVUT_API uint32_t QZKRGenerateCRC(uint32_t count, uint32_t crc,
                                   const void *bytes);

/* Writes the text of a result code into text (textBytes bytes, always
 * terminated). `connection` is accepted for the callers' sake; texts do not
 * depend on it. UTIL_ERR_INVALID_PARAMETER for a null or empty buffer. */
KRVUT_API uint32_t QZKRConvertError(uint32_t connection, uint32_t code,
                                    char *text, uint32_t textBytes);

KRVUT_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(QZKRECMATime) == 16, "ECMA time is 16 bytes");
static_assert(offsetof(QZKRECMATime, year) == 2, "ECMA year");
static_assert(offsetof(QZKRECMATime, month) == 4, "ECMA month");
static_assert(offsetof(QZKRECMATime, second) == 8, "ECMA second");
static_assert(offsetof(QZKRECMATime, microseconds) == 11, "ECMA microseconds");
#else
_Static_assert(sizeof(QZKRECMATime) == 16, "ECMA time is 16 bytes");
#endif

#endif /* INCLUDE_KRVUT_TIME_H_ */
