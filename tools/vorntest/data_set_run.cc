// data_set_run.cc: the data sets of one scan, each opened, read to its end
// and closed with every call timed, and the figures and files written when
// the scan's data sets are done.

#include <curses.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "krv_wire.h"
#include "krv_wire_client.h"
#include "krvut_names.h"
#include "vorntest_measure.h"
#include "vorntest_report.h"
#include "vorntest_run.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace {

// Takes the data sets of a scan one after another, times the scan step, open, reads and close of
// each, and adds the times to measurement.totals and the histograms. RunDataSets drives the loop
// with one buffer for all of them and leaves the calls on a single data set to MeasureDataSet. The
// caller has already made the first scan step, so the loop begins with the data set it was handed.
// The loop stops at the end of the scan, on a nonzero result or on an interrupt, and
// FinishResource then reports what was measured.
constexpr uint32_t kOpenModeMeasure = 128;
constexpr uint32_t kDirectoryAttribute = 0x10;
// Counted within one data set, so one with fewer than 16 reads is drawn only after its close.
constexpr uint32_t kScreenEveryReads = 16;
constexpr int kNameRow = 13;
constexpr int kNameColumn = 20;

// The read size of this pass: -g grows it with the passes done, adding or
// multiplying; never below -b and never above what one read can carry.
uint32_t ReadBufferSize() {
  const VorntestSettings &s = vorntestSettings;
  uint64_t size = s.readSize;
  uint64_t done = static_cast<uint64_t>(runState.passesDone);
  // The addend is preferred when both are set. With a read size of 1000, the third pass (done = 2)
  // reads 1000 + 2 * 50 = 1100 for an addend of 50, and 1000 * 3 * 2 = 6000 for a multiplier of 2.
  // The first pass uses the read size as given.
  if (done > 0 && s.growthAddend != 0)
    size = s.readSize + done * s.growthAddend;
  else if (done > 0 && s.growthMultiplier != 0)
    size = static_cast<uint64_t>(s.readSize) * (done + 1) * s.growthMultiplier;
  if (size < s.readSize) size = s.readSize;
  // This limit comes last and so also cuts a -b value that is itself too large.
  if (size > KRV_WIRE_MAX_DATA) size = KRV_WIRE_MAX_DATA;
  return static_cast<uint32_t>(size);
}

const char *DirectoryMark(bool directory) { return directory ? "\\" : ""; }

// screenText must hold one conversion, for the code; logText must hold three, for the name, the
// directory mark and the code, in that order.
void ReportCallFailure(const char *screenText, const char *logText, const char *name,
                       bool directory, uint32_t code) {
  Report(screenText, code);
  ErrorLog(logText, name, DirectoryMark(directory), code);
}

// With timed false the close is left out of the totals and the histogram. A timed close counts
// even when it fails.
uint32_t CloseMeasured(uint32_t connection, uint32_t handle, const char *name, bool directory,
                       bool timed) {
  uint64_t start = ReadTimer();
  uint32_t code = QZKRTSCloseDataSet(connection, handle);
  if (timed) {
    uint64_t time = ElapsedTime(ReadTimer(), start);
    measurement.totals.closeTotal += time;
    CountInHistogram(HISTOGRAM_CLOSE, time);
  }
  if (code != 0)
    ReportCallFailure("Failed to close data set: %X", "Close Data Set failed: %s%s - %X\n", name,
                      directory, code);
  else if (vorntestSettings.fullLog)
    Report("Data set closed");
  return code;
}

// The name of the data set in the run's name space; "" when it has none.
std::string DataSetName(const void *names) {
  QZKRNameInfo info{};
  // UTF-8 names are asked for under the number plus 256, so name space 4 becomes 260.
  int32_t nameSpace = runState.utf8 ? 256 + runState.nameSpace : runState.nameSpace;
  if (names == nullptr || QZKRGetDataSetName(names, nameSpace, &info) != 0 ||
      info.name == nullptr)
    return std::string();
  return std::string(info.name, info.nameLength);
}

void ShowName(const std::string &name) {
  // Keeps the width of the last name between calls, so that a shorter name does not leave the tail
  // of a longer one on the screen.
  static size_t shownLength = 0;
  if (!ScreenActive()) return;
  if (shownLength > 0) mvhline(kNameRow, kNameColumn, ' ', static_cast<int>(shownLength));
  mvaddnstr(kNameRow, kNameColumn, name.c_str(), COLS - kNameColumn);
  shownLength = name.size() < static_cast<size_t>(COLS - kNameColumn)
                    ? name.size()
                    : static_cast<size_t>(COLS - kNameColumn);
  mvaddch(kNameRow + 1, 31, '^');
  refresh();
}

}  // namespace

// Returns 0 when the scan may go on, VORNTEST_STOPPED after an interrupt, or else the code of a
// failed close. A failed open returns 0 and a failed read goes on to the close, so neither ends
// the scan by itself.
uint32_t MeasureDataSet(uint32_t connection, uint32_t sequence, void *buffer,
                        uint32_t bufferSize, bool nameKnown, const char *name, bool directory) {
  const VorntestSettings &s = vorntestSettings;
  MeasurementTotals &t = measurement.totals;
  const char *shown = nameKnown && name != nullptr ? name : "";

  uint32_t handle = 0;
  uint64_t start = ReadTimer();
  uint32_t code = QZKRTSOpenDataSetForBackup(connection, sequence, kOpenModeMeasure, &handle);
  uint64_t time = ElapsedTime(ReadTimer(), start);
  // A failed open adds neither its time nor a data set, which keeps the averages per data set to
  // those that were opened.
  if (code != 0) {
    ReportCallFailure("Open Data Set failed: %X", "Open Data Set failed: %s%s - %X\n", shown,
                      directory, code);
    return 0;
  }
  t.openTotal += time;
  CountInHistogram(HISTOGRAM_OPEN, time);
  ++t.dataSets;
  if (s.fullLog) Report("Data set open");

  uint32_t reads = 0;
  for (;;) {
    uint32_t got = 0;
    start = ReadTimer();
    code = QZKRTSReadDataSet(connection, handle, bufferSize, &got, buffer);
    time = ElapsedTime(ReadTimer(), start);
    // Counted before the code is looked at, so a failed read is part of the read calls and the
    // read time.
    CountRead(time);
    ++t.readCalls;
    t.bytesRead += got;
    t.lastReadSize = got;
    if (code != 0) {
      ReportCallFailure("Read Data Set failure: %X", "Read Data Set failed: %s%s - %X\n", shown,
                        directory, code);
      break;
    }
    // The data set is closed even on an interrupt, so that its handle is not left open with the
    // agent.
    if (vorntestInterrupted) {
      CloseMeasured(connection, handle, shown, directory, false);
      return VORNTEST_STOPPED;
    }
    if (++reads % kScreenEveryReads == 0) UpdateScreen();
    // A read that does not fill the buffer is the last. With a buffer of 1000, 2500 bytes take
    // three reads, and 2000 bytes also take three, the last of them empty.
    if (got != bufferSize) break;
  }
  return CloseMeasured(connection, handle, shown, directory, true);
}

uint32_t RunDataSets(uint32_t connection, uint32_t *sequence, ScanInformation **info,
                     void **names, uint64_t startTime, const char *resource,
                     const char *path, bool *scanEnded) {
  const VorntestSettings &s = vorntestSettings;
  MeasurementTotals &t = measurement.totals;
  uint32_t bufferSize = ReadBufferSize();
  void *buffer = malloc(bufferSize);
  if (buffer == nullptr) {
    Report("Failed to allocate a read buffer");
    return VORNTEST_STOPPED;
  }
  // Names are looked up only if the screen, the error log or the average file will use them.
  bool wantName = s.showNames || s.errorLogName[0] != '\0' || s.averageOn;
  uint64_t previous = startTime;
  uint32_t result = 0;
  *scanEnded = false;
  for (bool first = true;; first = false) {
    if (!first && QZKRTSScanNextDataSet(connection, sequence, info, names) != 0) {
      *scanEnded = true;  // the step that met the end also ended the agent's job
      break;
    }
    uint64_t scanTime = ElapsedTime(ReadTimer(), previous);
    ++t.scanCalls;
    t.scanTotal += scanTime;
    CountInHistogram(HISTOGRAM_SCAN, scanTime);

    bool directory = *info != nullptr && ((*info)->attributes & kDirectoryAttribute) != 0;
    std::string name = wantName ? DataSetName(*names) : std::string();
    if (s.showNames && (!directory || runState.directoryTarget)) ShowName(name);

    uint64_t bytesBefore = t.bytesRead;
    result = MeasureDataSet(connection, *sequence, buffer, bufferSize, wantName, name.c_str(),
                            directory);
    if (result != 0) break;
    // Has to follow MeasureDataSet, because the average takes the time of this data set from the
    // growth of the totals.
    if (s.averageOn) UpdateMovingAverage(t.bytesRead - bytesBefore, name.c_str());
    UpdateScreen();
    if (vorntestInterrupted) {
      result = VORNTEST_STOPPED;
      break;
    }
    // Restarting the clock here keeps the screen and average updates out of the next scan time.
    previous = ReadTimer();
  }
  free(buffer);
  FinishResource(resource, path, static_cast<uint64_t>(time(nullptr) - t.startTime));
  return result;
}

void FinishResource(const char *resource, const char *path, uint64_t elapsedSeconds) {
  const VorntestSettings &s = vorntestSettings;
  ShowFinalFigures();
  if (s.logOn)
    WriteStatisticsLog(resource, runState.firstResource, static_cast<double>(elapsedSeconds));
  if (s.resultFileName[0] != '\0')
    WriteResultFile(path, runState.firstResource, static_cast<double>(elapsedSeconds));
}
