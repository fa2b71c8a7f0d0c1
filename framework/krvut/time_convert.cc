// time_convert.cc: ECMA, DOS and Unix times and DOS date ranges.
//
// Calendar arithmetic is done here on 64-bit day numbers (proleptic
// Gregorian), not through the C library's time_t calls, so times before
// 1970 and after 2038 convert the same on every platform. Only the local
// zone's standard offset comes from the C library.

#include <ctime>
#include <mutex>

#include "krvut_time.h"

namespace {

// Converts between Unix seconds, ECMA records and packed 32-bit DOS times. Calls that produce an
// ECMA record pass their split fields to FillRecord, which checks them with ValidDate; those
// producing a DOS time check ranges themselves and then call PackDos. The zone travels as a label
// in the record: no conversion here adds it to or subtracts it from the clock fields.
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, uint32_t m, uint32_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years: -1 gives era -1, not
  // 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const uint32_t yoe = static_cast<uint32_t>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0, 31, 61, 92 and so
  // on.
  const uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, so 1970-01-01 yields 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t *y, uint32_t *m, uint32_t *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint32_t doe = static_cast<uint32_t>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. The last day of an era, 146096,
  // becomes 145999 and so year 399, not 400.
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

uint32_t DaysInMonth(int64_t y, uint32_t m) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[m - 1];
}

bool ValidDate(int64_t y, uint32_t m, uint32_t d, uint32_t hh, uint32_t mm, uint32_t ss) {
  // The month test must precede DaysInMonth, which indexes its table with m - 1. The year limits
  // also let the year fit the record's int16_t.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m) &&
         hh <= 23 && mm <= 59 && ss <= 59;
}

// Minutes east of UTC of the local zone's standard time.
int32_t LocalStandardOffsetMinutes() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
  // The C library's timezone counts seconds west of UTC, hence the sign change: 18000 becomes
  // -300. Daylight saving time is not included.
  return static_cast<int32_t>(-timezone / 60);
}

uint16_t TypeAndZone(int32_t minutes) {
  // The offset is kept as 12-bit two's complement below the type: -60 is stored as 0xFC4.
  return static_cast<uint16_t>((QZKR_ECMA_TYPE_LOCAL << 12) |
                               (static_cast<uint32_t>(minutes) & 0xFFF));
}

uint32_t FillRecord(int64_t y, uint32_t m, uint32_t d, uint32_t hh, uint32_t mm,
                    uint32_t ss, int32_t zone, QZKRECMATime *rec) {
  *rec = QZKRECMATime{};
  // The record is already zeroed here, so a refused date leaves no partial fields behind.
  if (!ValidDate(y, m, d, hh, mm, ss)) return UTIL_ERR_MALFORMED;
  rec->typeAndZone = TypeAndZone(zone);
  rec->year = static_cast<int16_t>(y);
  rec->month = static_cast<uint8_t>(m);
  rec->day = static_cast<uint8_t>(d);
  rec->hour = static_cast<uint8_t>(hh);
  rec->minute = static_cast<uint8_t>(mm);
  rec->second = static_cast<uint8_t>(ss);
  return UTIL_OK;
}

// Callers must check ranges first, since an oversized field would spill into its neighbour.
// Seconds are halved, so 59 is stored as 29 and reads back as 58.
uint32_t PackDos(int64_t y, uint32_t m, uint32_t d, uint32_t hh, uint32_t mm, uint32_t ss) {
  return (static_cast<uint32_t>(y - 1980) << 25) | (m << 21) | (d << 16) | (hh << 11) |
         (mm << 5) | (ss / 2);
}

}  // namespace

extern "C" {

uint32_t QZKRUnixTimeToECMA(int64_t unixTime, QZKRECMATime *rec, uint32_t flags) {
  if (!rec) return UTIL_ERR_INVALID_PARAMETER;
  *rec = QZKRECMATime{};
  // Keep the day arithmetic far from overflow; years outside 1..9999 are
  // refused below anyway.
  if (unixTime < -100000LL * 365 * kSecondsPerDay || unixTime > 100000LL * 365 * kSecondsPerDay) {
    return UTIL_ERR_INVALID_PARAMETER;
  }
  int64_t days = unixTime / kSecondsPerDay;
  int64_t secs = unixTime % kSecondsPerDay;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  int64_t y;
  uint32_t m, d;
  CivilFromDays(days, &y, &m, &d);
  if (y < 1 || y > 9999) return UTIL_ERR_INVALID_PARAMETER;
  // The flag changes only the zone label; the clock fields come from unixTime as passed in.
  const int32_t zone = (flags & QZKR_ECMA_LOCAL_SHIFTED) ? LocalStandardOffsetMinutes() : 0;
  const uint32_t s = static_cast<uint32_t>(secs);
  return FillRecord(y, m, d, s / 3600, s / 60 % 60, s % 60, zone, rec);
}

// Either output may be null, and both are zeroed before any failure return. The seconds are the
// record's own clock read as if it were UTC; a caller wanting true UTC must apply zoneMinutes.
uint32_t QZKRECMAToUnixTime(const QZKRECMATime *rec, int64_t *unixTime, int32_t *zoneMinutes) {
  if (unixTime) *unixTime = 0;
  if (zoneMinutes) *zoneMinutes = 0;
  if (!rec) return UTIL_ERR_INVALID_PARAMETER;
  if (!ValidDate(rec->year, rec->month, rec->day, rec->hour, rec->minute, rec->second)) {
    return UTIL_ERR_MALFORMED;
  }
  int32_t zone = static_cast<int32_t>(rec->typeAndZone & 0xFFF);
  // Sign-extends the 12-bit offset: 0xFC4 is 4036, less 4096 gives -60.
  if (zone & 0x800) zone -= 0x1000;
  // An unknown zone, or one more than a day from UTC, is reported as 0 rather than as an error.
  if (zone == QZKR_ECMA_ZONE_UNKNOWN || zone < -1440 || zone > 1440) zone = 0;
  const int64_t days = DaysFromCivil(rec->year, rec->month, rec->day);
  if (unixTime) {
    *unixTime = days * kSecondsPerDay + rec->hour * 3600 + rec->minute * 60 + rec->second;
  }
  if (zoneMinutes) *zoneMinutes = zone;
  return UTIL_OK;
}

// A DOS time of 0 has month and day 0 and is refused as malformed, as are second fields 30 and 31,
// which double to 60 and 62.
uint32_t QZKRDOSTimeToECMA(uint32_t dos, QZKRECMATime *rec) {
  if (!rec) return UTIL_ERR_INVALID_PARAMETER;
  const int64_t y = 1980 + (dos >> 25);
  return FillRecord(y, (dos >> 21) & 0xF, (dos >> 16) & 0x1F, (dos >> 11) & 0x1F,
                    (dos >> 5) & 0x3F, (dos & 0x1F) * 2, LocalStandardOffsetMinutes(), rec);
}

uint32_t QZKRECMAToDOSTime(const QZKRECMATime *rec, uint32_t *dos) {
  if (!rec || !dos) return UTIL_ERR_INVALID_PARAMETER;
  // The year field has 7 bits counted from 1980, so 2107 is the last that fits. On failure *dos is
  // left untouched.
  if (!ValidDate(rec->year, rec->month, rec->day, rec->hour, rec->minute, rec->second) ||
      rec->year < 1980 || rec->year > 2107) {
    return UTIL_ERR_MALFORMED;
  }
  *dos = PackDos(rec->year, rec->month, rec->day, rec->hour, rec->minute, rec->second);
  return UTIL_OK;
}

uint32_t QZKRGetCurrentDateAndTime(uint32_t *dos) {
  if (!dos) return UTIL_ERR_INVALID_PARAMETER;
  const time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return UTIL_ERR_MALFORMED;
  const int64_t y = local.tm_year + 1900LL;
  if (y < 1980 || y > 2107) return UTIL_ERR_MALFORMED;
  // A leap second of 60 would pack as 30, which QZKRDOSTimeToECMA refuses, so it is held at 59.
  const uint32_t sec = local.tm_sec > 59 ? 59 : static_cast<uint32_t>(local.tm_sec);
  *dos = PackDos(y, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, sec);
  return UTIL_OK;
}

uint32_t QZKRPackDateTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                          uint32_t minute, uint32_t second) {
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 24 || minute > 60 || second > 60) {
    // No accepted input packs to this value, because its month bits would be 15.
    return 0xFFFFFFFFu;
  }
  return PackDos(year, month, day, hour, minute, second);
}

// Returns 0 inside the range and 1 outside. Both bounds are inclusive and a bound of 0 is open.
// Plain integer comparison follows time order because the fields run from year down to seconds.
uint32_t QZKRCheckDateAndTimeRange(uint32_t first, uint32_t last, uint32_t time) {
  if (first != 0 && time < first) return 1;
  if (last != 0 && time > last) return 1;
  return 0;
}

}  // extern "C"
