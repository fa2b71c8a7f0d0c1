// time_conversion.cc: Unix times to and from local ECMA and DOS times.
//
// Going out, the reading is the Unix time minus `timezone` (seconds west of
// UTC) plus one hour while daylight-saving time is in force. Whether it is
// in force is asked of the instant itself: asking it of the shifted reading
// gets the hours next to each change wrong (up to five of them in New
// York), so a file written just after the spring change would be stored an
// hour off. Coming back, the record's own offset is subtracted and the
// result is tested; wall-clock readings that a change makes ambiguous get
// the standard-time answer.

#include "convert_time.h"

#include <ctime>
#include <mutex>

namespace {

constexpr int64_t kDaylightShift = 3600;
constexpr uint64_t kFirstDosSecond = 315532800;  // 1980-01-01 00:00:00 UTC

void EnsureZone() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

bool InDaylightSavingTime(int64_t instant) {
  const time_t t = static_cast<time_t>(instant);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return false;
  return local.tm_isdst > 0;
}

// unixTime is in the stream's range (UnixTimeFitsStream).
int64_t ToLocalReading(uint64_t unixTime) {
  EnsureZone();
  const int64_t instant = static_cast<int64_t>(unixTime);
  int64_t reading = instant - timezone;
  if (InDaylightSavingTime(instant)) reading += kDaylightShift;
  return reading;
}

// 0 stands for a time the stream's unsigned 32 bits cannot carry.
uint32_t FromLocalReading(int64_t reading, int32_t zoneMinutes) {
  int64_t t = reading - static_cast<int64_t>(zoneMinutes) * 60;
  if (InDaylightSavingTime(t)) t -= kDaylightShift;
  if (t < 0 || t > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(t);
}

}  // namespace

extern "C" {

uint32_t UnixTimeToDOSTime(uint64_t unixTime) {
  if (!UnixTimeFitsStream(unixTime)) return 0;
  // No zone is more than 24 hours (and an hour of daylight saving) ahead:
  // two days before 1980 is before 1980 everywhere, which has no DOS time,
  // and needs no zone look-up (a scan meets it in every entry without a
  // creation time).
  if (unixTime < kFirstDosSecond - 2 * 86400) return 0;
  QZKRECMATime ecma{};
  if (QZKRUnixTimeToECMA(ToLocalReading(unixTime), &ecma, QZKR_ECMA_LOCAL_SHIFTED) != 0) return 0;
  uint32_t dos = 0;
  if (QZKRECMAToDOSTime(&ecma, &dos) != 0) return 0;
  return dos;
}

uint32_t UnixTimeToECMATime(uint64_t unixTime, QZKRECMATime *ecma) {
  if (ecma == nullptr) return 0;
  *ecma = QZKRECMATime{};
  if (!UnixTimeFitsStream(unixTime)) return 1;
  if (QZKRUnixTimeToECMA(ToLocalReading(unixTime), ecma, QZKR_ECMA_LOCAL_SHIFTED) != 0) {
    *ecma = QZKRECMATime{};
    return 1;
  }
  return 0;
}

uint32_t ECMATimeToUnixTime(const QZKRECMATime *ecma) {
  EnsureZone();
  int64_t reading = 0;
  int32_t zoneMinutes = 0;
  if (ecma == nullptr || QZKRECMAToUnixTime(ecma, &reading, &zoneMinutes) != 0) return 0;
  return FromLocalReading(reading, zoneMinutes);
}

uint32_t DOSTimeToUnixTime(uint32_t dosDateTime) {
  EnsureZone();
  QZKRECMATime ecma{};
  if (QZKRDOSTimeToECMA(dosDateTime, &ecma) != 0) return 0;
  return ECMATimeToUnixTime(&ecma);
}

uint32_t IsDaylightSavingTime(const int32_t *unixTime) {
  EnsureZone();
  const int64_t instant = unixTime != nullptr ? *unixTime : static_cast<int64_t>(time(nullptr));
  return InDaylightSavingTime(instant) ? 1 : 0;
}

}  // extern "C"
