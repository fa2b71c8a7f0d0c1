// measure_totals.cc: the timer, the totals, the histograms and the figures
// derived from them.

#include <sys/time.h>

#include <algorithm>

#include "vorntest_measure.h"
#include "vorntest_report.h"
#include "vorntest_settings.h"

// Reads the clock, adds up the times of the agent's calls and derives averages and rates from the
// sums, all in the one global measurement. Times are counted in units of 100 microseconds, or of
// one microsecond with --microsec, so that setting must not change while a measurement runs.
// AllocateHistograms gives the counters their size, and until then CountInHistogram drops what it
// is given. ResetMeasurement clears the values but keeps that size.
Measurement measurement;

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr double kUnitsPerSecond = 10000.0;
// The rate of the 100-microsecond unit divides by 104 rather than 100, as
// the figures have always been shown; with --microsec the factor is 1.
constexpr double kUnitRateFactor = 104.0;

bool Microseconds() { return vorntestSettings.microseconds != 0; }

}  // namespace

uint64_t ReadTimer(void) {
  timeval now{};
  gettimeofday(&now, nullptr);
  uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
  // 2 s and 345678 us give 2345678 with --microsec and 23456 without.
  return Microseconds() ? us : us / 100u;
}

uint64_t ElapsedTime(uint64_t end, uint64_t start) {
  // The time of day can be set back between two readings; the unsigned difference would then wrap
  // to a huge time, so 0 is returned instead.
  if (end < start) {
    Report("Detected overflow startTimeVal = %llu, endTimeVal = %llu, timeVal = %u",
           static_cast<unsigned long long>(start), static_cast<unsigned long long>(end), 0u);
    ErrorLog("Detected overflow startTimeVal = %llu, endTimeVal = %llu, timeVal = %u\n",
             static_cast<unsigned long long>(start), static_cast<unsigned long long>(end), 0u);
    return 0;
  }
  uint64_t elapsed = end - start;
  if (vorntestSettings.milliseconds) {
    // Cuts to whole milliseconds but keeps the unit: 57 becomes 50 in units of 100 microseconds,
    // and 12345 becomes 12000 in microseconds.
    uint64_t unit = Microseconds() ? 1000u : 10u;
    elapsed -= elapsed % unit;
  }
  return elapsed;
}

double TimerUnitsPerSecond(void) { return Microseconds() ? kMicrosecondsPerSecond : kUnitsPerSecond; }

double RateTimeFactor(void) { return Microseconds() ? 1.0 : kUnitRateFactor; }

void ResetMeasurement(void) {
  MeasurementTotals &t = measurement.totals;
  t = MeasurementTotals{};
  t.shortestRead = VORNTEST_SHORTEST_READ_START;
  t.startTime = time(nullptr);
  for (std::vector<uint32_t> &h : measurement.histograms.counters)
    std::fill(h.begin(), h.end(), 0u);
  if (vorntestSettings.averageOn) ResetMovingAverage();
}

void AllocateHistograms(void) {
  const VorntestSettings &s = vorntestSettings;
  // The two extra counters take the values below and above the range: with 10 ranges, index 10 is
  // below and index 11 is above. Without the log the vectors stay empty, which turns the counting
  // off.
  for (std::vector<uint32_t> &h : measurement.histograms.counters)
    h.assign(s.logOn ? s.bucketCount + 2u : 0u, 0u);
}

void ReleaseMeasurement(void) {
  // The swap gives the memory back; clear would keep the capacity.
  for (std::vector<uint32_t> &h : measurement.histograms.counters) std::vector<uint32_t>().swap(h);
  StopMovingAverage();
}

// The limits are in units of 100 microseconds in either mode, so microseconds are converted first.
// With limits 0 and 100 and 10 ranges the width is 10: 37 goes to index 3, and 100 gives 10, which
// is pulled back to 9.
uint32_t BucketIndex(uint64_t value) {
  const VorntestSettings &s = vorntestSettings;
  if (Microseconds()) value /= 100u;
  if (value < s.minBucketValue) return s.bucketCount;
  if (value > s.maxBucketValue) return s.bucketCount + 1u;
  // The set-up refuses a count of 0 and a maximum not above the minimum.
  uint64_t width = (s.maxBucketValue - s.minBucketValue) / s.bucketCount;
  // With more ranges than units between the limits the width rounds down to 0, which would divide
  // by zero below.
  if (width == 0) width = 1;
  uint64_t index = (value - s.minBucketValue) / width;
  // The maximum itself lies past the last range's end; it belongs to it.
  return index >= s.bucketCount ? s.bucketCount - 1u : static_cast<uint32_t>(index);
}

void CountInHistogram(HistogramKind kind, uint64_t value) {
  std::vector<uint32_t> &h = measurement.histograms.counters[kind];
  if (h.empty()) return;
  ++h[BucketIndex(value)];
}

void CountRead(uint64_t time) {
  MeasurementTotals &t = measurement.totals;
  t.readTotal += time;
  t.lastReadTime = time;
  if (time > t.longestRead) t.longestRead = time;
  if (time < t.shortestRead) t.shortestRead = time;
  CountInHistogram(HISTOGRAM_READ, time);
}

MeasurementFigures ComputeFigures(const MeasurementTotals &t) {
  MeasurementFigures f{};
  const double D = TimerUnitsPerSecond();
  const double U = RateTimeFactor();
  const double bytes = static_cast<double>(t.bytesRead);
  f.agentTime = t.scanTotal + t.openTotal + t.readTotal + t.closeTotal;
  const double T = static_cast<double>(f.agentTime);
  // Nothing counted yet gives averages of 0, never a division by 0.
  auto per = [](uint64_t total, uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
  };
  f.averageRead = per(t.readTotal, t.readCalls);
  f.averageScan = per(t.scanTotal, t.scanCalls);
  f.averageOpen = per(t.openTotal, t.dataSets);
  f.averageClose = per(t.closeTotal, t.dataSets);
  f.averageFileRead = per(t.readTotal, t.dataSets);
  // With --microsec, 1000000 bytes in 1000000 units give 60, that is megabytes of 1000000 bytes
  // per minute. Without any read time the rate is set to 1.
  f.rawRate = t.readTotal == 0 ? 1.0 : bytes * 60.0 / (static_cast<double>(t.readTotal) * U);
  // The 1 added to the divisor keeps it above zero when no time has been counted.
  f.effectiveRate = bytes * 60.0 / (T * U + 1.0);
  // Each timed call may be off by one timer unit.
  double E = static_cast<double>(t.readCalls) + 2.0 * t.dataSets + t.scanCalls;
  if (vorntestSettings.milliseconds) E *= D;
  // The same rate with every call counted as longer by its possible error; a data set weighs twice
  // in E, for its open and its close.
  double pessimistic = bytes * 60.0 / ((T + E) * U + 1.0);
  f.errorPercent =
      f.effectiveRate > 0.0 ? (f.effectiveRate - pessimistic) / f.effectiveRate * 100.0 : 0.0;
  return f;
}
