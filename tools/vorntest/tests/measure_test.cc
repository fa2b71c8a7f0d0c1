// measure_test.cc: the figures of a measurement from totals set by hand:
// histogram buckets, averages and rates without a division by zero, the
// timer's overflow and millisecond cut, the moving average's change lines,
// the statistics log and the result file, and relative paths.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "vorntest_measure.h"
#include "vorntest_run.h"
#include "vorntest_settings.h"

namespace vorntest_test {
namespace {

// A file that cannot be opened comes back as an empty string, not as an error, so it shows up as
// text the caller fails to find.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The settings and `measurement` are globals shared by the whole process. SetUp resets only the
// settings, so a test that reads `measurement` first calls Buckets or ResetMeasurement to drop
// what an earlier test counted.
class Measure : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVorntestSettings();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/vorntest_measure_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // Runs after every test, including those that never allocated histograms.
    ReleaseMeasurement();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // The ranges are set first because AllocateHistograms takes no arguments and has only the
  // settings to go by. One test calls this several times with no release in between, so allocating
  // again must work.
  void Buckets(uint32_t count, uint32_t min, uint32_t max) {
    VorntestSettings &s = vorntestSettings;
    s.logOn = true;
    s.bucketCount = count;
    s.minBucketValue = min;
    s.maxBucketValue = max;
    AllocateHistograms();
    ResetMeasurement();
  }
  std::string dir_;
};

// Four buckets over 0 to 100 are 25 wide, so 24 gives index 0 and 25 gives 1; over 20 to 100 they
// are 20 wide, so 40 gives 1. The two indexes after the ranges are for outliers: 4 (the count)
// below the minimum, 5 above the maximum.
TEST_F(Measure, BucketIndexCoversTheRangesAndBothEnds) {
  struct Case {
    uint32_t min;
    uint64_t value;
    bool microsec;
    uint32_t index;
  } cases[] = {
      {0, 0, false, 0},   {0, 24, false, 0},  {0, 25, false, 1},   {0, 99, false, 3},
      {0, 100, false, 3},  // the maximum itself counts in the last range
      {0, 101, false, 5},  // above the maximum
      {0, 30, true, 0},    // 0.3 units
      {0, 10100, true, 5},
      {20, 19, false, 4},  // below the minimum
      {20, 20, false, 0},  {20, 39, false, 0}, {20, 40, false, 1},
  };
  for (const Case &c : cases) {
    // Set in each case because Buckets leaves it alone. When it is on, the value is divided by 100
    // before it is compared: 10100 becomes 101, just above the maximum.
    vorntestSettings.microseconds = c.microsec;
    Buckets(4, c.min, 100);
    EXPECT_EQ(BucketIndex(c.value), c.index) << "min " << c.min << " value " << c.value;
  }
}

TEST_F(Measure, FiguresWithoutCallsStayFinite) {
  MeasurementTotals t{};
  // Zeroed totals lack this start value, which stands for no read so far.
  t.shortestRead = VORNTEST_SHORTEST_READ_START;
  MeasurementFigures f = ComputeFigures(t);
  EXPECT_EQ(f.averageRead, 0.0);
  EXPECT_EQ(f.averageOpen, 0.0);
  EXPECT_EQ(f.averageScan, 0.0);
  EXPECT_EQ(f.rawRate, 1.0);  // no read time
  EXPECT_EQ(f.effectiveRate, 0.0);
  EXPECT_EQ(f.errorPercent, 0.0);

  t.bytesRead = 1000000;  // bytes but no time at all: the divisor is 1
  f = ComputeFigures(t);
  EXPECT_TRUE(std::isfinite(f.effectiveRate));
  EXPECT_GT(f.effectiveRate, 0.0);
}

TEST_F(Measure, RatesUseTheUnitFactor) {
  MeasurementTotals t{};
  t.bytesRead = 104 * 1000;
  t.readTotal = 1000;  // 0.1 s in 100-microsecond units
  t.readCalls = 2;
  t.dataSets = 1;
  t.scanCalls = 1;
  MeasurementFigures f = ComputeFigures(t);
  // Bytes * 60 / (time * 104): 104000 * 60 / 104000 = 60.
  EXPECT_DOUBLE_EQ(f.rawRate, 60.0);
  EXPECT_DOUBLE_EQ(f.averageRead, 500.0);
  // The 1 added to the divisor keeps it from being zero, which puts this rate slightly below the
  // raw one.
  EXPECT_NEAR(f.effectiveRate, 104000.0 * 60 / (1000 * 104 + 1), 1e-9);
  EXPECT_GT(f.errorPercent, 0.0);

  // With microseconds on, the factor 104 becomes 1, so the same totals give 104 times the rate.
  vorntestSettings.microseconds = 1;
  f = ComputeFigures(t);
  EXPECT_DOUBLE_EQ(f.rawRate, 104.0 * 60);
}

TEST_F(Measure, ElapsedTimeOverflowAndMilliseconds) {
  // The end comes first, then the start. An unsigned 5 - 10 would wrap to a huge time, so the
  // result is held at 0.
  EXPECT_EQ(ElapsedTime(5, 10), 0u);  // the clock went backwards
  EXPECT_EQ(ElapsedTime(137, 100), 37u);
  vorntestSettings.milliseconds = 1;
  // Ten 100-microsecond units make a millisecond, so 37 is cut to 30, not rounded.
  EXPECT_EQ(ElapsedTime(137, 100), 30u);
  vorntestSettings.microseconds = 1;
  // The millisecond cut is still on; in microseconds it works in steps of 1000, so 2700 becomes
  // 2000.
  EXPECT_EQ(ElapsedTime(3700, 1000), 2000u);
}

TEST_F(Measure, ReadsSetShortestAndLongest) {
  Buckets(4, 0, 100);
  CountRead(7);
  EXPECT_EQ(measurement.totals.shortestRead, 7u);
  EXPECT_EQ(measurement.totals.longestRead, 7u);
  CountRead(0);  // a read time of 0 is the new shortest
  CountRead(30);
  EXPECT_EQ(measurement.totals.shortestRead, 0u);
  EXPECT_EQ(measurement.totals.longestRead, 30u);
  EXPECT_EQ(measurement.totals.lastReadTime, 30u);
  const std::vector<uint32_t> &h = measurement.histograms.counters[HISTOGRAM_READ];
  // 7 and 0 fall in 0-24, 30 in 25-49.
  EXPECT_EQ(h[0], 2u);
  EXPECT_EQ(h[1], 1u);
}

TEST_F(Measure, StatisticsLogHeaderLineAndAppend) {
  Buckets(4, 0, 100);
  std::string log = dir_ + "/s.csv";
  snprintf(vorntestSettings.logFileName, sizeof(vorntestSettings.logFileName), "%s", log.c_str());
  MeasurementTotals &t = measurement.totals;
  t.bytesRead = 300;
  t.readCalls = 3;
  t.dataSets = 1;
  t.scanCalls = 1;
  t.shortestRead = 0;
  CountInHistogram(HISTOGRAM_SCAN, 10);
  CountInHistogram(HISTOGRAM_CLOSE, 500);
  // The second argument asks for the header line, and the third ends up in the Elapsed Time
  // column.
  ASSERT_TRUE(WriteStatisticsLog("/data", true, 2));
  ASSERT_TRUE(WriteStatisticsLog("/more", false, 3));
  std::string text = ReadFile(log);
  std::string header =
      "Resource,Bytes Read,Reads,Data Sets,Avg Scan Time,Avg Open Time,Avg Close Time,"
      "Avg Read Time,Avg File Read Time,Min Read Time,Max Read Time,Total Read Time,VORN Time,"
      "Elapsed Time,scan (0-24),scan (25-49),scan (50-74),scan (75-99),scan (>100),";
  EXPECT_EQ(text.rfind(header, 0), 0u) << text;
  EXPECT_EQ(text.find("scan (<"), std::string::npos);  // no below-minimum column
  EXPECT_NE(text.find("close (>100),\n"), std::string::npos);
  EXPECT_EQ(text.find("Resource,", 1), std::string::npos) << "a second header";
  // The shortest read of 0 is logged as 9.9e-05; counters end the line.
  EXPECT_NE(text.find("/data,300,3,1,0,0,0,0,0,9.9e-05,0,0,0,2,1,0,0,0,0,"), std::string::npos)
      << text;
  // The close time of 500 is above the maximum, so it is counted in the last column of the line.
  EXPECT_NE(text.find(",0,0,0,0,1\n/more,"), std::string::npos) << text;
}

TEST_F(Measure, StatisticsLogBelowMinimumColumn) {
  Buckets(2, 10, 30);
  std::string log = dir_ + "/m.csv";
  snprintf(vorntestSettings.logFileName, sizeof(vorntestSettings.logFileName), "%s", log.c_str());
  // 5 is below the minimum of 10. That counter has its own column, written ahead of the ranges
  // although its index comes after them.
  CountInHistogram(HISTOGRAM_OPEN, 5);
  ASSERT_TRUE(WriteStatisticsLog("/r", true, 1));
  std::string text = ReadFile(log);
  EXPECT_NE(text.find("open (<10),open (10-19),open (20-29),open (>30),"), std::string::npos);
  EXPECT_NE(text.find(",0,0,0,0,1,0,0,0,"), std::string::npos) << text;
}

TEST_F(Measure, ResultFileLinesAndAppend) {
  std::string result = dir_ + "/res.txt";
  snprintf(vorntestSettings.resultFileName, sizeof(vorntestSettings.resultFileName), "%s",
           result.c_str());
  // Buckets is not called here, so the totals are cleared directly.
  ResetMeasurement();
  ASSERT_TRUE(WriteResultFile("/x", true, 4));
  MeasurementTotals &t = measurement.totals;
  t.dataSets = 2;
  t.readCalls = 4;
  t.bytesRead = 1234;
  t.readTotal = 40;
  t.longestRead = 15;
  t.shortestRead = 5;
  ASSERT_TRUE(WriteResultFile("/y", false, 5));
  std::string text = ReadFile(result);
  EXPECT_EQ(text.rfind("Path to be backed up is /x\nTotal Scan Count = 0\n", 0), 0u) << text;
  // Times are in 100-microsecond units and printed with "00" appended: 0 reads 000us, and 15 reads
  // 1500us further down.
  EXPECT_NE(text.find("Average Read Time = 000us\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Min Read Time = 000us\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n\n\nPath to be backed up is /y\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Total data sets = 2\nTotal Read Count = 4\nTotal Bytes Read = 1234\n"),
            std::string::npos);
  EXPECT_NE(text.find("Max Read Time = 1500us\nMin Read Time = 500us\n"), std::string::npos);
  // Read time per data set, not per read: 40 / 2 = 20 units.
  EXPECT_NE(text.find("Average File Read Time = 2000us\n"), std::string::npos);
  EXPECT_NE(text.find("Total Elapsed Time = 5s\n"), std::string::npos);
}

// A change line is written only once the window has filled and the rate
// has left the band around a rate that is not 0.
TEST_F(Measure, MovingAverageWritesChangesOnly) {
  VorntestSettings &s = vorntestSettings;
  s.averageOn = true;
  s.groupLength = 4;
  std::string file = dir_ + "/a.ave";
  snprintf(s.averageFileName, sizeof(s.averageFileName), "%s", file.c_str());
  ASSERT_TRUE(StartMovingAverage());
  ResetMeasurement();
  MeasurementTotals &t = measurement.totals;
  // UpdateMovingAverage is given no time, so the totals must be raised before the call for it to
  // see what this data set took.
  auto dataSet = [&](uint64_t bytes, uint64_t time, const char *name) {
    t.readTotal += time;
    t.bytesRead += bytes;
    UpdateMovingAverage(bytes, name);
  };
  for (int i = 0; i < 4; ++i) dataSet(1000, 10, "steady");
  // Read while the average file is still in use, so lines must reach it without waiting for
  // StopMovingAverage.
  EXPECT_EQ(ReadFile(file), "Average MB/min,Files,Average File Size\n");  // first fill
  for (int i = 0; i < 3; ++i) dataSet(1000, 10, "steady");
  EXPECT_EQ(ReadFile(file), "Average MB/min,Files,Average File Size\n");  // inside the band
  // The steady window gives 4000 * 60 / (40 * 104) = 57.6923. The first slow data set stretches
  // its time to 130 units and the rate drops to about 17.75, so the change is logged there, after
  // 4 + 3 = 7 steady ones.
  for (int i = 0; i < 4; ++i) dataSet(1000, 100, "slow");
  std::string text = ReadFile(file);
  // The previous rate, the data sets since the last change and their
  // average size, then the name of the data set where the rate changed.
  EXPECT_NE(text.find("\n57.6923,7,1000,slow\n"), std::string::npos) << text;
  StopMovingAverage();
}

TEST(RelativePath, AbsoluteForms) {
  // The working directory belongs to the whole process, so it is kept here and restored at the end
  // for later tests.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir("/usr/share"), 0);
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {".", "/usr/share"}, {"./doc", "/usr/share/doc"}, {"..", "/usr"},
      {"../lib", "/usr/lib"}, {"../../etc", "/etc"},   {"../../../../x", "/x"},
  };
  for (const Case &c : cases) {
    // The result is allocated for the caller, who frees it. Going up past the root stays at the
    // root, as "../../../../x" shows.
    char *out = ResolveRelativePath(c.in);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.out) << c.in;
    free(out);
  }
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
}

}  // namespace
}  // namespace vorntest_test
