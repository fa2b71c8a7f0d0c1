// vorntest_screen.h: vorntest's full screen (80 x 24): its frame of title
// and labels, the rolling log of rows 15 to 23 and the keyboard input of
// the set-up (a user name with echo, a password without).
//
// Before the screen is started (while the switches are read) and after it
// has ended, the rolling log goes to standard output, so that no message is
// lost. Single-threaded: only the main thread draws.

#ifndef TOOLS_VORNTEST_VORNTEST_SCREEN_H_
#define TOOLS_VORNTEST_VORNTEST_SCREEN_H_

#include <stdint.h>
#include <stdio.h>

#include "vorntest_settings.h"

#define VORNTEST_TITLE "KRV - VORN Statistical Analyzer"
#define VORNTEST_LOG_FIRST_ROW 15
#define VORNTEST_LOG_LAST_ROW 23
#define VORNTEST_SCREEN_ROWS 24
#define VORNTEST_SCREEN_COLUMNS 80

// Starts the screen on the terminal of standard input and output (the
// terminal type from TERM) and clears it. false, with nothing started, when
// there is no usable terminal.
bool StartScreen(void);
// The same on the given streams (StartScreen uses standard output and
// standard input).
bool StartScreenOn(FILE *out, FILE *in);
// Echo back on, the terminal restored and the screen freed; nothing when
// the screen is not started.
void EndScreen(void);
bool ScreenActive(void);

// Draws the title and the fixed labels of the statistics table; on a
// terminal smaller than the frame, one line saying so instead.
void DrawScreenFrame(void);

// Follows a change of the terminal's size (the frame is drawn anew) and
// answers whether the frame fits; a terminal smaller than 80 x 24 shows
// one line saying so instead of the table, which comes back when the
// terminal grows again.
bool FollowTerminalSize(void);

// Places text at row and column and keeps it with the frame, replacing
// what an earlier call placed there (at most 8 places).
void ShowRunLabel(int row, int column, const char *text);
void ClearRunLabels(void);

// One message in the rolling log: written at column 0 of the current row
// (a final line feed dropped, cut at the screen's width), then the row
// advances (after the last it returns to the first) and the new row is
// blanked.
void RollingLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes a prompt at column 0 of the current log row; the cursor stays
// after it and the row does not advance (the input that follows does).
void ShowLogPrompt(const char *text);

// Writes text at column 0 of the current log row and reads one line typed
// after it, with echo, into answer (at most size - 1 characters, always
// terminated; empty when input ends); the row then advances.
void ReadAnswerLine(const char *text, char *answer, int size);

// Reads a password without echo into the record: backspace (8, or the
// delete key, 127) removes the last character or beeps when there is none;
// a line feed or carriage return, or the end of input, ends it. Characters
// past VORNTEST_PASSWORD_MAX are dropped. The input queue is flushed
// afterwards and the log row advances. Answers the number of characters
// stored.
int32_t getpw(VorntestPassword *record);

#endif  // TOOLS_VORNTEST_VORNTEST_SCREEN_H_
