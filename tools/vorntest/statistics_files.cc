// statistics_files.cc: the files a measurement writes after each resource:
// the statistics log (one CSV line per resource, --log) with its histogram
// columns, and the result file (-f).

#include <stdio.h>

#include "vorntest_measure.h"
#include "vorntest_report.h"
#include "vorntest_settings.h"

namespace {

// Writes the shared measurement totals to two separate files, each opened, written and closed
// within one call, so no handle stays open between resources. The first resource of a run starts a
// file afresh and later ones add to its end. In the statistics log the header and the rows are
// produced by separate code that must keep the same column order, and the bucket settings must
// stay unchanged during a run for the histogram columns to line up. The log gives times in
// seconds, the result file mostly in microseconds.
const char *const kHistogramNames[4] = {"scan", "open", "read", "close"};

// The width of a histogram range; the set-up makes it at least 1.
uint32_t BucketWidth() {
  const VorntestSettings &s = vorntestSettings;
  // bucketCount is the divisor and must not be 0. The division truncates: 0 to 1000 in 10 buckets
  // gives 100, while 0 to 5 in 10 gives 0, which the next line raises to 1.
  uint32_t width = (s.maxBucketValue - s.minBucketValue) / s.bucketCount;
  return width == 0 ? 1 : width;
}

// A zero count gives 0, so a resource without scans, data sets or reads does not put "nan" or
// "inf" into the log.
double Per(double total, double count) { return count == 0 ? 0.0 : total / count; }

// The vector holds n range counters, then the count below the minimum at h[n] and the count above
// the maximum at h[n + 1]. They are written in the header's order instead: below, ranges, above.
// The below column exists only for a nonzero minimum, as in WriteHistogramHeader. `last` drops the
// comma that would follow the row's final value.
void WriteHistogramCounters(FILE *file, const std::vector<uint32_t> &h, bool last) {
  const VorntestSettings &s = vorntestSettings;
  uint32_t n = s.bucketCount;
  if (h.size() != n + 2u) return;
  if (s.minBucketValue != 0) fprintf(file, "%u,", h[n]);
  for (uint32_t i = 0; i < n; ++i) fprintf(file, "%u,", h[i]);
  fprintf(file, last ? "%u" : "%u,", h[n + 1]);
}

// The result file shows times with a fixed "00us" suffix: in 100-microsecond
// units, also when the timer counts microseconds.
double InHundredsOfMicroseconds(double value) {
  // The fraction is kept and rounded by the caller's "%.0f": 199 us becomes 1.99 and prints as
  // "200us".
  return vorntestSettings.microseconds ? value / 100.0 : value;
}

// Whole-number counterpart, which truncates: 199 us becomes 1 and prints as "100us".
unsigned long long InHundreds(uint64_t value) {
  return static_cast<unsigned long long>(vorntestSettings.microseconds ? value / 100u : value);
}

}  // namespace

void WriteHistogramHeader(FILE *file, const char *name) {
  const VorntestSettings &s = vorntestSettings;
  uint32_t width = BucketWidth();
  if (s.minBucketValue != 0) fprintf(file, "%s (<%u),", name, s.minBucketValue);
  for (uint32_t i = 0; i < s.bucketCount; ++i) {
    // With a minimum of 100 and a width of 50, the third range (i = 2) is labelled 200-249.
    uint32_t first = s.minBucketValue + width * i;
    fprintf(file, "%s (%u-%u),", name, first, first + width - 1);
  }
  fprintf(file, "%s (>%u),", name, s.maxBucketValue);
}

bool WriteStatisticsLog(const char *resource, bool firstOfRun, double elapsedSeconds) {
  const VorntestSettings &s = vorntestSettings;
  FILE *file = fopen(s.logFileName, firstOfRun ? "wt" : "r+t");
  // "r+t" keeps the earlier lines but fails when the file does not exist, so a missing file is
  // created here.
  if (file == nullptr && !firstOfRun) file = fopen(s.logFileName, "wt");
  if (file == nullptr) {
    Report("Failed to open log file");
    return false;
  }
  if (firstOfRun) {
    fputs("Resource,Bytes Read,Reads,Data Sets,Avg Scan Time,Avg Open Time,Avg Close Time,",
          file);
    fputs("Avg Read Time,Avg File Read Time,Min Read Time,Max Read Time,Total Read Time,"
          "VORN Time,Elapsed Time,",
          file);
    for (const char *name : kHistogramNames) WriteHistogramHeader(file, name);
    fputc('\n', file);
  } else {
    // "r+t" starts at the beginning of the file; without the seek the new line would overwrite the
    // first ones.
    fseek(file, 0, SEEK_END);
  }
  const MeasurementTotals &t = measurement.totals;
  const MeasurementFigures f = ComputeFigures(t);
  const double D = TimerUnitsPerSecond();
  if (s.aggregate) fputs("Aggregate To End Of ", file);
  fprintf(file, "%s,", resource);
  fprintf(file, "%.0f", static_cast<double>(t.bytesRead));
  fprintf(file, ",%.0f", static_cast<double>(t.readCalls));
  fprintf(file, ",%u,", t.dataSets);
  // A shortest read of zero timer units is written as 0.000099 seconds, not as 0.
  double shortest = t.shortestRead == 0 ? 9.9e-05 : static_cast<double>(t.shortestRead) / D;
  // Seconds, in the order of the header's ten time columns. Multiplying the count by D averages
  // and converts in one division: 50000 units over 200 reads at 10000 units a second gives 0.025.
  const double values[] = {
      Per(static_cast<double>(t.scanTotal), t.scanCalls * D),
      Per(static_cast<double>(t.openTotal), t.dataSets * D),
      Per(static_cast<double>(t.closeTotal), t.dataSets * D),
      Per(static_cast<double>(t.readTotal), static_cast<double>(t.readCalls) * D),
      Per(static_cast<double>(t.readTotal), t.dataSets * D),
      shortest,
      static_cast<double>(t.longestRead) / D,
      static_cast<double>(t.readTotal) / D,
      static_cast<double>(f.agentTime) / D,
      elapsedSeconds,
  };
  for (double v : values) fprintf(file, "%g,", v);
  // The index pairs each counter set with the same entry of kHistogramNames, so both must keep the
  // order scan, open, read, close.
  for (int k = 0; k < 4; ++k)
    WriteHistogramCounters(file, measurement.histograms.counters[k], k == 3);
  fputc('\n', file);
  fclose(file);
  return true;
}

bool WriteResultFile(const char *path, bool firstOfRun, double elapsedSeconds) {
  const char *name = vorntestSettings.resultFileName;
  // "a+" writes at the end of the file and creates it if needed, so no seek or second open is
  // required here.
  FILE *file = fopen(name, firstOfRun ? "w" : "a+");
  if (file == nullptr) {
    printf("Failed to open file %s\n", name);
    fflush(stdout);
    return false;
  }
  if (!firstOfRun) fputs("\n\n\n", file);
  const MeasurementTotals &t = measurement.totals;
  const MeasurementFigures f = ComputeFigures(t);
  const double D = TimerUnitsPerSecond();
  fprintf(file, "Path to be backed up is %s\n", path);
  fprintf(file, "Total Scan Count = %u\n", t.scanCalls);
  fprintf(file, "Total Scan Time = %lluus\n", static_cast<unsigned long long>(t.scanTotal));
  fprintf(file, "Average Scan Time = %.0f00us\n", InHundredsOfMicroseconds(f.averageScan));
  fprintf(file, "Average Open Time = %.0f00us\n", InHundredsOfMicroseconds(f.averageOpen));
  fprintf(file, "Average Close Time = %.0f00us\n", InHundredsOfMicroseconds(f.averageClose));
  fprintf(file, "Total data sets = %u\n", t.dataSets);
  fprintf(file, "Total Read Count = %llu\n", static_cast<unsigned long long>(t.readCalls));
  fprintf(file, "Total Bytes Read = %llu\n", static_cast<unsigned long long>(t.bytesRead));
  fprintf(file, "Last Read Size = %u\n", t.lastReadSize);
  fprintf(file, "Max Read Time = %llu00us\n", InHundreds(t.longestRead));
  // Without any read the minimum is reported as 0, as in the screen table.
  uint64_t shortest = t.readCalls == 0 ? 0 : t.shortestRead;
  fprintf(file, "Min Read Time = %llu00us\n", InHundreds(shortest));
  fprintf(file, "Average Read Time = %.0f00us\n", InHundredsOfMicroseconds(f.averageRead));
  fprintf(file, "Total Read Time = %llu00us\n", InHundreds(t.readTotal));
  fprintf(file, "Average File Read Time = %.0f00us\n",
          InHundredsOfMicroseconds(f.averageFileRead));
  fprintf(file, "Raw data MB/min = %.2f\n", f.rawRate);
  fprintf(file, "Effective MB/min = %.2f\n", f.effectiveRate);
  // The cast drops the fraction: 12.9 seconds prints as "12s".
  fprintf(file, "Total Elapsed Time = %us\n", static_cast<unsigned>(elapsedSeconds));
  fprintf(file, "Total VORN Time = %llus\n",
          static_cast<unsigned long long>(static_cast<double>(f.agentTime) / D));
  fprintf(file, "Max Error = %.2f%%\n", f.errorPercent);
  fclose(file);
  return true;
}
