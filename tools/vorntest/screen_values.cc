// screen_values.cc: the values of the statistics table, redrawn once a
// second while a resource is measured and once more at its end, and in
// presentation mode the rate in large digits with a progress bar.

#include <curses.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "vorntest_measure.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace {

// Turns the running totals into the visible table. Both entry points check the screen and its size
// first, then draw from the shared measurement through ComputeFigures. The running one redraws the
// table only when the elapsed second changes, the final one on each call. The table helpers only
// place text; the entry points refresh once after all of it is placed.
constexpr int kLeftValue = 20;
constexpr int kRightValue = 60;
constexpr double kLargeRateLimit = 10000.0;
constexpr int kLargeRateRow = 21;
constexpr int kProgressRow = 22;

// Elapsed second of the last running table; -1 makes the next UpdateScreen draw.
time_t g_secondsShown = -1;
uint32_t g_calls = 0;

void Value(int row, int column, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The trailing blanks in the callers' formats wipe what a longer earlier value left on the row.
void Value(int row, int column, const char *format, ...) {
  char text[96];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  mvaddstr(row, column, text);
}

// Takes timer units. Without the microseconds switch a unit is 100 us, so two literal zeros follow
// the number: 37 shows as "3700us".
void Average(int row, int column, double value) {
  if (vorntestSettings.microseconds)
    Value(row, column, "%.0fus      ", value);
  else
    Value(row, column, "%.0f00us    ", value);
}

void Single(int row, int column, uint64_t value) {
  unsigned long long v = static_cast<unsigned long long>(value);
  if (vorntestSettings.microseconds)
    Value(row, column, "%lluus               ", v);
  else
    Value(row, column, "%llu00us       ", v);
}

// Every value of the table, the counts as the run shows them (reads and
// bytes while running, as whole figures at the end).
void DrawValues(bool final) {
  const MeasurementTotals &t = measurement.totals;
  const MeasurementFigures f = ComputeFigures(t);
  const double D = TimerUnitsPerSecond();
  // Before the first read, 0 is shown instead of the initial content of shortestRead.
  const uint64_t shortest = t.readCalls == 0 ? 0 : t.shortestRead;
  if (final)
    Value(2, kLeftValue, "%llu          ", static_cast<unsigned long long>(t.readCalls));
  else
    Value(2, kLeftValue, "%.0f        ", static_cast<double>(t.readCalls));
  Single(2, kRightValue, shortest);
  Value(3, kLeftValue, "%u          ", t.lastReadSize);
  Single(3, kRightValue, t.lastReadTime);
  Value(4, kLeftValue, final ? "%.0f          " : "%.0f    ", static_cast<double>(t.bytesRead));
  Single(4, kRightValue, t.longestRead);
  Value(5, kLeftValue, "%.2f          ", f.rawRate);
  Average(5, kRightValue, f.averageRead);
  Value(6, kLeftValue, "%u          ", t.dataSets);
  Average(6, kRightValue, f.averageScan);
  Average(7, kLeftValue, f.averageOpen);
  Value(7, kRightValue, "%llds         ",
        static_cast<long long>(static_cast<double>(t.readTotal) / D));
  Average(8, kLeftValue, f.averageClose);
  Value(8, kRightValue, "%llds         ", static_cast<long long>(time(nullptr) - t.startTime));
  Value(9, kLeftValue, "%.2f          ", f.effectiveRate);
  Value(9, kRightValue, "%llds    ",
        static_cast<long long>(static_cast<double>(f.agentTime) / D));
  Value(10, kRightValue, "%.2f%%        ", f.errorPercent);
  Average(11, kRightValue, f.averageFileRead);
}

void DrawLargeRate(double rate) {
  // Written as a negated range so that a NaN rate is refused too; a refused rate leaves the
  // previous digits standing.
  if (!(rate > 0.0 && rate < kLargeRateLimit)) return;
  for (int row = 13; row <= 18; ++row) {
    move(row, 0);
    clrtoeol();
  }
  char text[32];
  snprintf(text, sizeof(text), "  %.2f   ", rate);
  DrawLargeText(0, kLargeRateRow, text);
}

// The bar only grows: each call draws every column the progress reaches.
void DrawProgress() {
  const VorntestSettings &s = vorntestSettings;
  if (s.totalSize == 0) return;
  // Integer steps: thousandths of the total first, then half columns out of 160. Half the total
  // gives 500, then 80, and the loop fills columns 0 to 39; the full total fills 80 columns, and
  // COLS cuts off anything beyond the screen.
  uint64_t p = (measurement.totals.bytesRead * 1000u / s.totalSize) * 160u / 1000u;
  for (uint64_t c = 0; 2 * c + 1 <= p && c < static_cast<uint64_t>(COLS); ++c)
    mvaddch(kProgressRow, static_cast<int>(c), ACS_BLOCK);
}

}  // namespace

void UpdateScreen(void) {
  if (!ScreenActive() || !FollowTerminalSize()) return;
  const MeasurementTotals &t = measurement.totals;
  time_t seconds = time(nullptr) - t.startTime;
  bool redraw = seconds != g_secondsShown;
  if (redraw) {
    g_secondsShown = seconds;
    DrawValues(false);
  }
  // The counter advances only in presentation mode, so the large digits and the bar are redrawn on
  // every 16th call, independent of the second.
  if (vorntestSettings.presentation && ++g_calls % 16 == 0) {
    DrawLargeRate(ComputeFigures(t).effectiveRate);
    DrawProgress();
    redraw = true;
  }
  if (redraw) refresh();
}

void ShowFinalFigures(void) {
  if (!ScreenActive() || !FollowTerminalSize()) return;
  DrawValues(true);
  if (vorntestSettings.presentation) DrawLargeRate(ComputeFigures(measurement.totals).effectiveRate);
  refresh();
  // The next resource may start at the same elapsed second as the last one drawn; without this
  // reset its first table would be skipped.
  g_secondsShown = -1;
}
