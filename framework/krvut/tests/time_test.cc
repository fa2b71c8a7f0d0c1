// time_test.cc: ECMA, DOS and Unix times: calendar round trips before 1970
// and after 2038, the local shift across daylight saving as the agent's
// wrappers apply it, DOS packing and date ranges.

#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "krvut_time.h"

namespace {

struct CivilCase {
  int64_t unix;
  int y, mo, d, h, mi, s;
};

TEST(EcmaTime, CivilFieldsBeforeEpochAndAfter2038) {
  const CivilCase kCases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
      {-2208988800LL, 1900, 1, 1, 0, 0, 0},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {2147483647, 2038, 1, 19, 3, 14, 7},
      {2147483648LL, 2038, 1, 19, 3, 14, 8},
      {4102444800LL, 2100, 1, 1, 0, 0, 0},
      {4294967295LL, 2106, 2, 7, 6, 28, 15},
      {-62135596800LL, 1, 1, 1, 0, 0, 0},
  };
  for (const CivilCase &c : kCases) {
    SCOPED_TRACE(c.unix);
    QZKRECMATime rec;
    ASSERT_EQ(QZKRUnixTimeToECMA(c.unix, &rec, 0), 0u);
    EXPECT_EQ(rec.year, c.y);
    EXPECT_EQ(rec.month, c.mo);
    EXPECT_EQ(rec.day, c.d);
    EXPECT_EQ(rec.hour, c.h);
    EXPECT_EQ(rec.minute, c.mi);
    EXPECT_EQ(rec.second, c.s);
    EXPECT_EQ(rec.typeAndZone, QZKR_ECMA_TYPE_LOCAL << 12);
    int64_t back = 1;
    int32_t zone = 1;
    ASSERT_EQ(QZKRECMAToUnixTime(&rec, &back, &zone), 0u);
    EXPECT_EQ(back, c.unix);
    EXPECT_EQ(zone, 0);
  }
  QZKRECMATime rec;
  EXPECT_EQ(QZKRUnixTimeToECMA(-62135596801LL, &rec, 0), UTIL_ERR_INVALID_PARAMETER);  // year 0
}

TEST(EcmaTime, RecordsThatNameNoTimeAreRefused) {
  QZKRECMATime zero{};
  int64_t t = 5;
  int32_t zone = 5;
  EXPECT_EQ(QZKRECMAToUnixTime(&zero, &t, &zone), UTIL_ERR_MALFORMED);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(zone, 0);
  QZKRECMATime rec;
  ASSERT_EQ(QZKRUnixTimeToECMA(951782400, &rec, 0), 0u);  // 2000-02-29
  rec.day = 30;
  EXPECT_EQ(QZKRECMAToUnixTime(&rec, &t, nullptr), UTIL_ERR_MALFORMED);
  rec.year = 2001;
  rec.day = 29;
  EXPECT_EQ(QZKRECMAToUnixTime(&rec, &t, nullptr), UTIL_ERR_MALFORMED);
  rec.day = 28;
  rec.hour = 24;
  EXPECT_EQ(QZKRECMAToUnixTime(&rec, &t, nullptr), UTIL_ERR_MALFORMED);
  uint32_t dos = 0;
  ASSERT_EQ(QZKRUnixTimeToECMA(0, &rec, 0), 0u);
  EXPECT_EQ(QZKRECMAToDOSTime(&rec, &dos), UTIL_ERR_MALFORMED);  // 1970 has no DOS form
}

// Runs the body with TZ set, restoring the old value after.
class LocalZone : public ::testing::Test {
 protected:
  void Use(const char *tz) {
    const std::string file = std::string("/usr/share/zoneinfo/") + tz;
    ASSERT_EQ(access(file.c_str(), R_OK), 0) << file << " missing: install tzdata";
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

bool InDst(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  return tm.tm_isdst > 0;
}

// The agent's wrappers: shift UTC to local wall-clock seconds (standard
// offset plus an hour in daylight saving) before QZKRUnixTimeToECMA with
// the shifted flag, and undo it from the record's zone afterwards.
uint32_t UnixToDos(int64_t utc) {
  int64_t t = utc - timezone;
  if (InDst(t)) t += 3600;
  QZKRECMATime rec;
  if (QZKRUnixTimeToECMA(t, &rec, QZKR_ECMA_LOCAL_SHIFTED) != 0) return 0;
  uint32_t dos = 0;
  QZKRECMAToDOSTime(&rec, &dos);
  return dos;
}
int64_t DosToUnix(uint32_t dos) {
  QZKRECMATime rec;
  if (QZKRDOSTimeToECMA(dos, &rec) != 0) return 0;
  int64_t t = 0;
  int32_t minutes = 0;
  QZKRECMAToUnixTime(&rec, &t, &minutes);
  t -= minutes * 60;
  if (InDst(t)) t -= 3600;
  return t;
}

TEST_F(LocalZone, WallClockAcrossDaylightSaving) {
  Use("Europe/Berlin");
  struct Case {
    int64_t utc;
    uint32_t dos;  // expected wall clock
  };
  const Case kCases[] = {
      {1609502400, QZKRPackDateTime(2021, 1, 1, 13, 0, 0)},    // winter: +1 h
      {1625140800, QZKRPackDateTime(2021, 7, 1, 14, 0, 0)},    // summer: +2 h
      {1616893200 + 3600, QZKRPackDateTime(2021, 3, 28, 4, 0, 0)},  // first DST day
      {1635634800, QZKRPackDateTime(2021, 10, 31, 1, 0, 0)},  // last DST day
      {2540808000LL, QZKRPackDateTime(2050, 7, 7, 14, 0, 0)},  // summer after 2038
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.utc);
    EXPECT_EQ(UnixToDos(c.utc), c.dos);
    EXPECT_EQ(DosToUnix(c.dos), c.utc);
  }
  QZKRECMATime rec;
  ASSERT_EQ(QZKRDOSTimeToECMA(kCases[1].dos, &rec), 0u);
  EXPECT_EQ(rec.typeAndZone & 0xFFF, 60u);  // standard offset, in summer too
}

TEST_F(LocalZone, WestOfUtcZoneIsNegative) {
  Use("America/New_York");
  QZKRECMATime rec;
  ASSERT_EQ(QZKRUnixTimeToECMA(0, &rec, QZKR_ECMA_LOCAL_SHIFTED), 0u);
  int64_t t;
  int32_t minutes;
  ASSERT_EQ(QZKRECMAToUnixTime(&rec, &t, &minutes), 0u);
  EXPECT_EQ(minutes, -300);
  // Before 1970, in daylight saving: 12:00 UTC is 08:00 EDT.
  EXPECT_EQ(UnixToDos(-15854400), 0u);  // 1969 has no DOS form
  QZKRECMATime summer69;
  ASSERT_EQ(QZKRUnixTimeToECMA(-15854400 - timezone + 3600, &summer69, QZKR_ECMA_LOCAL_SHIFTED), 0u);
  EXPECT_EQ(summer69.year, 1969);
  EXPECT_EQ(summer69.hour, 8);
  ASSERT_EQ(QZKRECMAToUnixTime(&summer69, &t, &minutes), 0u);
  EXPECT_EQ(t - minutes * 60 - 3600, -15854400);
  Use("UTC");
  EXPECT_EQ(UnixToDos(1625140800), QZKRPackDateTime(2021, 7, 1, 12, 0, 0));
}

TEST(DosTime, PackingAndItsBounds) {
  EXPECT_EQ(QZKRPackDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
  EXPECT_EQ(QZKRPackDateTime(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du);
  EXPECT_EQ(QZKRPackDateTime(2021, 3, 4, 5, 6, 7), (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 3u);
  const uint32_t kBad[][6] = {{1979, 1, 1, 0, 0, 0}, {2108, 1, 1, 0, 0, 0}, {2000, 0, 1, 0, 0, 0},
                              {2000, 13, 1, 0, 0, 0}, {2000, 1, 0, 0, 0, 0}, {2000, 1, 32, 0, 0, 0},
                              {2000, 1, 1, 25, 0, 0}, {2000, 1, 1, 0, 61, 0}, {2000, 1, 1, 0, 0, 61},
                              {65536, 1, 1, 0, 0, 0}};
  for (const auto &b : kBad) {
    EXPECT_EQ(QZKRPackDateTime(b[0], b[1], b[2], b[3], b[4], b[5]), 0xFFFFFFFFu) << b[0] << "-" << b[1];
  }
  // Parsers accept 24:00 and 60 seconds; the value sorts between the day's
  // last second and the next day, but names no time of its own.
  const uint32_t endOfDay = QZKRPackDateTime(2021, 5, 5, 24, 0, 0);
  EXPECT_GT(endOfDay, QZKRPackDateTime(2021, 5, 5, 23, 59, 58));
  EXPECT_LT(endOfDay, QZKRPackDateTime(2021, 5, 6, 0, 0, 0));
  QZKRECMATime rec;
  EXPECT_EQ(QZKRDOSTimeToECMA(endOfDay, &rec), UTIL_ERR_MALFORMED);
  EXPECT_EQ(QZKRDOSTimeToECMA(QZKRPackDateTime(2021, 2, 29, 0, 0, 0), &rec), UTIL_ERR_MALFORMED);
  EXPECT_EQ(QZKRDOSTimeToECMA(0, &rec), UTIL_ERR_MALFORMED);  // month 0

  uint32_t now = 0;
  ASSERT_EQ(QZKRGetCurrentDateAndTime(&now), 0u);
  ASSERT_EQ(QZKRDOSTimeToECMA(now, &rec), 0u);
  EXPECT_GE(rec.year, 2024);
}

TEST(DosTime, RangeCheck) {
  const uint32_t a = QZKRPackDateTime(2020, 1, 1, 0, 0, 0);
  const uint32_t b = QZKRPackDateTime(2020, 12, 31, 23, 59, 58);
  const uint32_t mid = QZKRPackDateTime(2020, 6, 1, 12, 0, 0);
  const uint32_t after = QZKRPackDateTime(2021, 1, 1, 0, 0, 0);
  const uint32_t kCases[][4] = {  // first, last, time, answer
      {a, b, mid, 0}, {a, b, a, 0}, {a, b, b, 0}, {a, b, after, 1}, {a, b, a - 1, 1},
      {0, b, a - 1, 0}, {a, 0, after, 0}, {0, 0, mid, 0}, {mid, 0, a, 1}};
  for (const auto &c : kCases) EXPECT_EQ(QZKRCheckDateAndTimeRange(c[0], c[1], c[2]), c[3]);
}

}  // namespace
