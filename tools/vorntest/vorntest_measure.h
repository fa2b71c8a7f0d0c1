// vorntest_measure.h: the figures a measurement accumulates and what is
// derived from them: the timer, the totals of one resource (or of the whole
// run with --agg), the four histograms of call durations, the moving
// average of the transfer rate, and the averages and rates the screen and
// the files show.
//
// Time is counted in timer units: microseconds with --microsec, else units
// of 100 microseconds. Values are 64-bit so that a long run never wraps.
// Single-threaded: only the main thread measures.

#ifndef TOOLS_VORNTEST_VORNTEST_MEASURE_H_
#define TOOLS_VORNTEST_VORNTEST_MEASURE_H_

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#define VORNTEST_SHORTEST_READ_START 1048575u

// The totals of one measurement, reset per resource unless --agg.
struct MeasurementTotals {
  uint32_t dataSets;       // opened
  uint64_t readCalls;
  uint32_t scanCalls;
  uint64_t bytesRead;
  uint32_t lastReadSize;   // bytes the last read returned
  uint64_t lastReadTime;
  uint64_t shortestRead;   // starts at VORNTEST_SHORTEST_READ_START
  uint64_t longestRead;
  uint64_t openTotal;
  uint64_t readTotal;
  uint64_t closeTotal;
  uint64_t scanTotal;
  time_t startTime;        // seconds
};

// The four histograms, each of bucketCount + 2 counters: the ranges, then
// the count of values below the minimum, then of those above the maximum.
// Empty unless the statistics log is on.
enum HistogramKind { HISTOGRAM_SCAN = 0, HISTOGRAM_OPEN, HISTOGRAM_READ, HISTOGRAM_CLOSE };
struct Histograms {
  std::vector<uint32_t> counters[4];
};

// The window of the moving average (--ave).
struct AverageEntry {
  uint64_t bytes;
  uint64_t time;
};
struct MovingAverage {
  std::vector<AverageEntry> window;  // group-length entries
  uint32_t index;
  uint64_t byteSum;
  uint64_t timeSum;
  bool full;
  double previousRate;
  uint32_t fileCount;
  uint64_t byteCount;
  uint64_t previousAgentTime;  // T when the previous data set ended
};

// Everything one run measures.
struct Measurement {
  MeasurementTotals totals;
  Histograms histograms;
  MovingAverage average;
};

extern Measurement measurement;

// ---- Timer -------------------------------------------------------------

// Wall-clock time in timer units.
uint64_t ReadTimer(void);
// end - start; 0 with the overflow message when the clock went backwards.
// With --ms cut down to whole milliseconds.
uint64_t ElapsedTime(uint64_t end, uint64_t start);

// Timer units per second (D) and the MB/min time factor (U).
double TimerUnitsPerSecond(void);
double RateTimeFactor(void);

// ---- Totals and histograms --------------------------------------------

// Zeroes the totals (the shortest read back to its start value), the
// histograms' counters and the moving average; takes the start time.
void ResetMeasurement(void);
// Allocates the four histograms (statistics log on) or leaves them empty.
void AllocateHistograms(void);
void ReleaseMeasurement(void);

// The counter index of a duration: bucketCount for values below the
// minimum, bucketCount + 1 for those above the maximum; a value equal to
// the maximum counts in the last range.
uint32_t BucketIndex(uint64_t value);
// Counts a timed call in its histogram (nothing without histograms).
void CountInHistogram(HistogramKind kind, uint64_t value);

// The timing of one read call of `bytes` bytes that took `time`.
void CountRead(uint64_t time);

// ---- Figures ------------------------------------------------------------

struct MeasurementFigures {
  double rawRate;          // MB/min over the read time; 1 without reads
  double effectiveRate;    // MB/min over the agent's whole time
  double errorPercent;     // bound of the timer's error; 0 without a rate
  double averageRead;      // per read call; 0 without reads
  double averageScan;      // per scan call
  double averageOpen;      // per data set
  double averageClose;
  double averageFileRead;  // read time per data set
  uint64_t agentTime;      // T: scan + open + read + close totals
};
MeasurementFigures ComputeFigures(const MeasurementTotals &t);

// ---- Moving average (--ave) -------------------------------------------

// Allocates the window and creates the moving-average file with its
// header. false, with the message on the screen, when either fails.
bool StartMovingAverage(void);
// Counts one data set of `bytes` bytes named `name`; writes a change line
// when the rate leaves the band around the previous rate.
void UpdateMovingAverage(uint64_t bytes, const char *name);
// Clears the window, keeping its size.
void ResetMovingAverage(void);
void StopMovingAverage(void);

// ---- Files ----------------------------------------------------------

// "%s (<%d)," when the minimum is not 0, each range, then "%s (>%d),".
void WriteHistogramHeader(FILE *file, const char *name);
// The statistics log line of a resource (the file created with its header
// for the first resource of the run). false when the file cannot be
// opened.
bool WriteStatisticsLog(const char *resource, bool firstOfRun, double elapsedSeconds);
// The result file of a resource (created for the first, appended after).
// false when it cannot be opened.
bool WriteResultFile(const char *path, bool firstOfRun, double elapsedSeconds);

// ---- Screen ---------------------------------------------------------

// Redraws the values once a second (every call in between does nothing);
// in presentation mode also the large rate and the progress bar.
void UpdateScreen(void);
// The values of the screen as they stand at the end of a resource.
void ShowFinalFigures(void);
// Draws text in 8 x 8 characters, 8 columns apart, with its bottom row at
// bottomRow; past column 72 it goes on eight rows lower at column 0.
void DrawLargeText(int column, int bottomRow, const char *text);
void DrawLargeChar(int column, int bottomRow, char c);
void ClearLargeCell(int column, int bottomRow);

#endif  // TOOLS_VORNTEST_VORNTEST_MEASURE_H_
