// vorntest_report.h: where the run's messages go: the rolling log of the
// screen (left out in presentation mode) and the error log of --err.
// Single-threaded: only the main thread reports.

#ifndef TOOLS_VORNTEST_VORNTEST_REPORT_H_
#define TOOLS_VORNTEST_VORNTEST_REPORT_H_

// A message in the rolling log, unless --pres.
void Report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A line in the error log, when --err opened one.
void ErrorLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Creates the error log of --err ("wt"); false when it cannot be created,
// with the message on the screen. true without --err.
bool OpenErrorLog(void);
void CloseErrorLog(void);

#endif  // TOOLS_VORNTEST_VORNTEST_REPORT_H_
