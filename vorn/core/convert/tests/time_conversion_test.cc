// time_conversion_test.cc: local DOS and ECMA times in zones with daylight
// saving, next to the changes, at the ends of the stream's unsigned 32-bit
// range and at the limits of the DOS form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "convert_time.h"

namespace {

void UseZone(const char *zone) {
  setenv("TZ", zone, 1);
  tzset();
}

uint32_t Dos(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
  return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
}

struct LocalCase {
  const char *zone;
  uint64_t unixTime;
  uint32_t dos;       // the local wall-clock reading
  bool roundTrips;    // false inside the hour a fall change repeats
};

const LocalCase kLocal[] = {
    {"UTC", 1719835200, Dos(2024, 7, 1, 12, 0, 0), true},
    {"Europe/Berlin", 1719835200, Dos(2024, 7, 1, 14, 0, 0), true},   // summer
    {"Europe/Berlin", 1705320000, Dos(2024, 1, 15, 13, 0, 0), true},  // winter
    {"America/New_York", 1719835200, Dos(2024, 7, 1, 8, 0, 0), true},
    {"America/New_York", 1705320000, Dos(2024, 1, 15, 7, 0, 0), true},
    // Next to the spring change. Asking whether daylight saving is in force
    // of the shifted reading instead of the instant got these an hour off.
    {"Europe/Berlin", 1711845000, Dos(2024, 3, 31, 1, 30, 0), true},     // 00:30 UTC
    {"Europe/Berlin", 1711848600, Dos(2024, 3, 31, 3, 30, 0), true},     // 01:30 UTC
    {"America/New_York", 1710052200, Dos(2024, 3, 10, 1, 30, 0), true},  // 06:30 UTC
    {"America/New_York", 1710055800, Dos(2024, 3, 10, 3, 30, 0), true},  // 07:30 UTC
    {"America/New_York", 1710064800, Dos(2024, 3, 10, 6, 0, 0), true},   // 10:00 UTC
    // The fall change shows 02:30 (Berlin) and 01:30 (New York) twice.
    {"Europe/Berlin", 1729989000, Dos(2024, 10, 27, 2, 30, 0), false},
    {"Europe/Berlin", 1729992600, Dos(2024, 10, 27, 2, 30, 0), true},
    {"America/New_York", 1730611800, Dos(2024, 11, 3, 1, 30, 0), false},
    {"America/New_York", 1730615400, Dos(2024, 11, 3, 1, 30, 0), true},
    // DOS starts in 1980: local midnight counts, a second earlier does not.
    {"UTC", 315532800, Dos(1980, 1, 1, 0, 0, 0), true},
    {"UTC", 315532799, 0, false},
    {"Europe/Berlin", 315532800 - 3600, Dos(1980, 1, 1, 0, 0, 0), true},
    // The zones furthest ahead: their 1980 begins a day before UTC's.
    {"XXX-14", 315532800 - 50400, Dos(1980, 1, 1, 0, 0, 0), true},
    {"XXX-24", 315532800 - 86400, Dos(1980, 1, 1, 0, 0, 0), true},
    {"XXX-24", 315532800 - 86401, 0, false},
    {"UTC", 0, 0, false},
    // Past the signed 32-bit range; DOS keeps even seconds.
    {"UTC", INT32_MAX, Dos(2038, 1, 19, 3, 14, 6), false},
    {"UTC", INT32_MAX - 1, Dos(2038, 1, 19, 3, 14, 6), true},
    {"UTC", 2208988800, Dos(2040, 1, 1, 0, 0, 0), true},
    {"Europe/Berlin", 2208988800, Dos(2040, 1, 1, 1, 0, 0), true},
    {"UTC", UINT32_MAX - 1, Dos(2106, 2, 7, 6, 28, 14), true},
    // Outside the unsigned range: no time, not a wrapped one.
    {"UTC", uint64_t{1} << 32, 0, false},
    {"UTC", static_cast<uint64_t>(int64_t{-1}), 0, false},
};

TEST(TimeConversionTest, UnixToLocalDosAndBack) {
  for (const LocalCase &c : kLocal) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.unixTime);
    UseZone(c.zone);
    EXPECT_EQ(UnixTimeToDOSTime(c.unixTime), c.dos);
    if (c.roundTrips) {
      EXPECT_EQ(DOSTimeToUnixTime(c.dos), static_cast<uint32_t>(c.unixTime));
    }
  }
}

// ECMA keeps whole seconds and reaches back before 1970.
TEST(TimeConversionTest, EcmaRoundTripAcrossTheWholeRange) {
  const struct {
    const char *zone;
    uint32_t unixTime;
    int year, month, day, hour;
  } kCases[] = {
      {"UTC", 0, 1970, 1, 1, 0},
      {"UTC", INT32_MAX, 2038, 1, 19, 3},
      {"UTC", 2208988800u, 2040, 1, 1, 0},
      {"UTC", UINT32_MAX, 2106, 2, 7, 6},
      {"Europe/Berlin", 2224713600u, 2040, 7, 1, 2},      // CEST
      {"America/New_York", 2208988800u, 2039, 12, 31, 19},
      {"Europe/Berlin", 1711848601, 2024, 3, 31, 3},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.unixTime);
    UseZone(c.zone);
    QZKRECMATime ecma;
    std::memset(&ecma, 0xA5, sizeof ecma);
    EXPECT_EQ(UnixTimeToECMATime(c.unixTime, &ecma), 0u);
    EXPECT_EQ(ecma.year, c.year);
    EXPECT_EQ(ecma.month, c.month);
    EXPECT_EQ(ecma.day, c.day);
    EXPECT_EQ(ecma.hour, c.hour);
    EXPECT_EQ(ECMATimeToUnixTime(&ecma), c.unixTime);
  }
  // Before 1970 and after 2106 the record stays cleared and says so.
  UseZone("UTC");
  const QZKRECMATime cleared{};
  for (uint64_t outside : {static_cast<uint64_t>(int64_t{-1}), uint64_t{1} << 32}) {
    QZKRECMATime ecma;
    std::memset(&ecma, 0xA5, sizeof ecma);
    EXPECT_EQ(UnixTimeToECMATime(outside, &ecma), 1u) << outside;
    EXPECT_EQ(std::memcmp(&ecma, &cleared, sizeof ecma), 0) << outside;
  }
  // A record of 1969 or 2107 reads as no time.
  QZKRECMATime early{};
  early.typeAndZone = QZKR_ECMA_TYPE_LOCAL << 12;
  early.year = 1969;
  early.month = 12;
  early.day = 31;
  EXPECT_EQ(ECMATimeToUnixTime(&early), 0u);
  early.year = 2107;
  EXPECT_EQ(ECMATimeToUnixTime(&early), 0u);
}

TEST(TimeConversionTest, EcmaCarriesTheStandardOffset) {
  UseZone("Europe/Berlin");
  QZKRECMATime ecma{};
  UnixTimeToECMATime(1719835200, &ecma);  // summer: still the standard +60
  EXPECT_EQ(ecma.typeAndZone, (QZKR_ECMA_TYPE_LOCAL << 12) | 60u);
  UseZone("America/New_York");
  UnixTimeToECMATime(1705320000, &ecma);
  EXPECT_EQ(ecma.typeAndZone, (QZKR_ECMA_TYPE_LOCAL << 12) | (static_cast<uint32_t>(-300) & 0xFFF));

  // A record from another zone is read by its own offset: 12:00 at +02:00.
  UseZone("UTC");
  QZKRECMATime foreign{};
  foreign.typeAndZone = static_cast<uint16_t>((QZKR_ECMA_TYPE_LOCAL << 12) | 120);
  foreign.year = 2024;
  foreign.month = 7;
  foreign.day = 1;
  foreign.hour = 12;
  EXPECT_EQ(ECMATimeToUnixTime(&foreign), 1719835200u - 7200);
}

TEST(TimeConversionTest, UnconvertibleInputsGiveZero) {
  UseZone("Europe/Berlin");
  EXPECT_EQ(DOSTimeToUnixTime(0), 0u);                                 // month 0
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2024, 4, 31, 12, 0, 0)), 0u);         // 31 April
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2024, 1, 1, 24, 0, 0)), 0u);          // hour 24
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2107, 12, 31, 23, 59, 58)), 0u);      // past 2106
  EXPECT_EQ(ECMATimeToUnixTime(nullptr), 0u);
  QZKRECMATime bad{};
  bad.year = 2024;
  bad.month = 13;
  bad.day = 1;
  EXPECT_EQ(ECMATimeToUnixTime(&bad), 0u);
  EXPECT_EQ(UnixTimeToECMATime(0, nullptr), 0u);
  // DOS times after 2038 convert up to the end of the unsigned range.
  UseZone("UTC");
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2038, 1, 19, 3, 14, 6)), static_cast<uint32_t>(INT32_MAX - 1));
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2040, 1, 1, 0, 0, 0)), 2208988800u);
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2106, 2, 7, 6, 28, 14)), UINT32_MAX - 1);
  EXPECT_EQ(DOSTimeToUnixTime(Dos(2106, 2, 7, 6, 28, 16)), 0u);
}

TEST(TimeConversionTest, DaylightSavingFlag) {
  UseZone("Europe/Berlin");
  const int32_t summer = 1719835200, winter = 1705320000;
  const int32_t beforeChange = 1711846799, afterChange = 1711846800;
  EXPECT_EQ(IsDaylightSavingTime(&summer), 1u);
  EXPECT_EQ(IsDaylightSavingTime(&winter), 0u);
  EXPECT_EQ(IsDaylightSavingTime(&beforeChange), 0u);
  EXPECT_EQ(IsDaylightSavingTime(&afterChange), 1u);
  UseZone("UTC");
  EXPECT_EQ(IsDaylightSavingTime(&summer), 0u);
  EXPECT_EQ(IsDaylightSavingTime(nullptr), 0u);  // now, in a zone without it
}

}  // namespace
