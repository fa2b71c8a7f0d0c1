// moving_average.cc: the moving average of the transfer rate over the last
// group-length data sets (--ave), and the file of its changes: one line
// each time the rate leaves the band of tolerance around the rate of the
// previous change.

#include <stdio.h>

#include <algorithm>

#include "vorntest_measure.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace {

// Keeps the bytes and times of the latest data sets in a ring with running sums, and computes a
// rate from the sums once the ring is full. StartMovingAverage sizes the ring and opens the file,
// UpdateMovingAverage runs after each measured data set, and StopMovingAverage releases both. A
// line is written when a rate ends, not when it begins, so it describes the stretch before the
// change.
FILE *g_averageFile = nullptr;

}  // namespace

// False means only that the file could not be opened; with the average off there is nothing to do
// and the result is true.
bool StartMovingAverage(void) {
  const VorntestSettings &s = vorntestSettings;
  if (!s.averageOn) return true;
  MovingAverage &a = measurement.average;
  a.window.assign(s.groupLength, AverageEntry{});
  ResetMovingAverage();
  g_averageFile = fopen(s.averageFileName, "wt");
  if (g_averageFile == nullptr) {
    RollingLog("Failed to open file for moving average output");
    return false;
  }
  fputs("Average MB/min,Files,Average File Size\n", g_averageFile);
  fflush(g_averageFile);
  return true;
}

void ResetMovingAverage(void) {
  MovingAverage &a = measurement.average;
  std::fill(a.window.begin(), a.window.end(), AverageEntry{});
  a.index = 0;
  a.byteSum = 0;
  a.timeSum = 0;
  a.full = false;
  a.previousRate = 0.0;
  a.fileCount = 0;
  a.byteCount = 0;
  a.previousAgentTime = 0;
}

void UpdateMovingAverage(uint64_t bytes, const char *name) {
  const VorntestSettings &s = vorntestSettings;
  MovingAverage &a = measurement.average;
  if (a.window.empty()) return;
  const uint64_t agentTime = ComputeFigures(measurement.totals).agentTime;
  // The time of one data set is the growth of the whole agent time, scan, open, reads and close
  // together, since the last call.
  const uint64_t time = agentTime >= a.previousAgentTime ? agentTime - a.previousAgentTime : 0;
  a.previousAgentTime = agentTime;

  AverageEntry &entry = a.window[a.index];
  if (entry.bytes != 0) {
    a.byteSum -= entry.bytes;
    a.timeSum -= entry.time;
    a.full = true;
  }
  entry = AverageEntry{bytes, time};
  a.byteSum += bytes;
  a.timeSum += time;
  // With a group length of 3 the index wraps after the third data set, and the first rate is
  // computed then.
  if (++a.index >= a.window.size()) {
    a.index = 0;
    a.full = true;
  }
  if (a.full) {
    double timeSum = a.timeSum == 0 ? 1.0 : static_cast<double>(a.timeSum);
    double rate = static_cast<double>(a.byteSum) * 60.0 / (timeSum * RateTimeFactor());
    // With factors of 0.9 and 1.1 and a previous rate of 100, rates of 85 and 115 are changes and
    // 105 is not. The first positive rate is a change from 0, but it writes no line because no
    // earlier rate exists to describe.
    bool change = rate < a.previousRate * s.lowerFactor || rate > a.previousRate * s.upperFactor;
    if (change) {
      if (g_averageFile != nullptr && a.previousRate != 0.0) {
        uint64_t perFile = a.fileCount == 0 ? 0 : a.byteCount / a.fileCount;
        fprintf(g_averageFile, "%g,%u,%llu", a.previousRate, a.fileCount,
                static_cast<unsigned long long>(perFile));
        fprintf(g_averageFile, ",%s\n", name != nullptr ? name : "");
        fflush(g_averageFile);
      }
      a.previousRate = rate;
      // The increment at the end adds the current data set, so the count comes to the group length
      // and matches the window's bytes stored below.
      a.fileCount = s.groupLength - 1;
      a.byteCount = a.byteSum;
    } else {
      // Every data set since the change counts once in the file size.
      a.byteCount += bytes;
    }
  }
  ++a.fileCount;
}

void StopMovingAverage(void) {
  if (g_averageFile != nullptr) fclose(g_averageFile);
  g_averageFile = nullptr;
  std::vector<AverageEntry>().swap(measurement.average.window);
}
