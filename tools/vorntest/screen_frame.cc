// screen_frame.cc: the full screen of vorntest: its start and end, the
// frame of title and labels, the rolling log and the line input of the
// set-up.

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vorntest_screen.h"

namespace {

SCREEN *g_screen = nullptr;
FILE *g_out = nullptr;
bool g_fits = true;

// Texts the run places on the frame (the path, the pass, the name line),
// kept so that a resized screen shows them again.
struct RunLabel {
  int row;
  int column;
  char text[96];
};
RunLabel g_runLabels[8];
int g_logRow = VORNTEST_LOG_FIRST_ROW;

struct Label {
  int row;
  int column;
  const char *text;
};

// Values follow at columns 20 and 60 (the run draws them); the rows 1, 10
// (left), 13 and 14 depend on the run's switches and are drawn by the run.
const Label kLabels[] = {
    {2, 0, "Read Count:       "},        {2, 40, "Min. Read Time:   "},
    {3, 0, "Last Read Size:   "},        {3, 40, "Last Read Time:   "},
    {4, 0, "Total Bytes Read: "},        {4, 40, "Max. Read Time:   "},
    {5, 0, "Raw Data MB/min:  "},        {5, 40, "Avg. Read Time:   "},
    {6, 0, "Backup Sets:      "},        {6, 40, "Avg. Scan Time:   "},
    {7, 0, "Avg. Open Time:   "},        {7, 40, "Total Read Time:  "},
    {8, 0, "Avg. Close Time:  "},        {8, 40, "Elapsed Time:     "},
    {9, 0, "Effective MB/min: "},        {9, 40, "Total VORN Time:   "},
    {10, 40, "Max. Error:       "},
    {11, 40, "Avg. File Read Time: "},
};

// Writes text at column 0 of the current log row, without a final line
// feed and cut at the screen's width; the cursor stays after it.
void WriteLogRow(const char *text) {
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  int width = COLS > 0 ? COLS : 80;
  if (length > static_cast<size_t>(width)) length = static_cast<size_t>(width);
  mvaddnstr(g_logRow, 0, text, static_cast<int>(length));
}

void AdvanceLogRow() {
  g_logRow = g_logRow >= VORNTEST_LOG_LAST_ROW ? VORNTEST_LOG_FIRST_ROW : g_logRow + 1;
  move(g_logRow, 0);
  clrtoeol();
  refresh();
}

}  // namespace

bool StartScreen(void) { return StartScreenOn(stdout, stdin); }

bool StartScreenOn(FILE *out, FILE *in) {
  if (g_screen != nullptr) return true;
  if (out == nullptr || in == nullptr) return false;
  // newterm, unlike initscr, answers a missing terminal instead of exiting,
  // but keeps memory of the failed attempt; the terminal type is tried
  // first on its own.
  int error = 0;
  if (setupterm(nullptr, fileno(out), &error) != OK) return false;
  del_curterm(cur_term);
  g_screen = newterm(nullptr, out, in);
  if (g_screen == nullptr) return false;
  set_term(g_screen);
  g_out = out;
  g_fits = LINES >= VORNTEST_SCREEN_ROWS && COLS >= VORNTEST_SCREEN_COLUMNS;
  g_logRow = VORNTEST_LOG_FIRST_ROW;
  clear();
  refresh();
  return true;
}

void EndScreen(void) {
  if (g_screen == nullptr) return;
  echo();
  endwin();
  delscreen(g_screen);
  g_screen = nullptr;
  g_out = nullptr;
}

bool FollowTerminalSize(void) {
  if (g_screen == nullptr) return false;
  winsize size{};
  bool resized = g_out != nullptr && ioctl(fileno(g_out), TIOCGWINSZ, &size) == 0 &&
                 size.ws_row > 0 && size.ws_col > 0 && is_term_resized(size.ws_row, size.ws_col);
  if (resized) resize_term(size.ws_row, size.ws_col);
  bool fits = LINES >= VORNTEST_SCREEN_ROWS && COLS >= VORNTEST_SCREEN_COLUMNS;
  if (resized || fits != g_fits) {
    clear();
    DrawScreenFrame();
  }
  g_fits = fits;
  return fits;
}

void ShowRunLabel(int row, int column, const char *text) {
  if (text == nullptr) return;
  RunLabel *free_slot = nullptr;
  for (RunLabel &label : g_runLabels) {
    if (label.row == row && label.column == column && label.text[0] != '\0') {
      free_slot = &label;
      break;
    }
    if (free_slot == nullptr && label.text[0] == '\0') free_slot = &label;
  }
  if (free_slot == nullptr) return;
  free_slot->row = row;
  free_slot->column = column;
  snprintf(free_slot->text, sizeof(free_slot->text), "%s", text);
  if (g_screen == nullptr || !g_fits) return;
  mvaddstr(row, column, free_slot->text);
  refresh();
}

void ClearRunLabels(void) {
  for (RunLabel &label : g_runLabels) label = RunLabel{};
}

bool ScreenActive(void) { return g_screen != nullptr; }

void DrawScreenFrame(void) {
  if (g_screen == nullptr) return;
  g_fits = LINES >= VORNTEST_SCREEN_ROWS && COLS >= VORNTEST_SCREEN_COLUMNS;
  if (!g_fits) {
    mvaddnstr(0, 0, "vorntest needs a terminal of at least 80 x 24", COLS);
    refresh();
    return;
  }
  mvaddstr(0, 18, VORNTEST_TITLE);
  for (const Label &label : kLabels) mvaddstr(label.row, label.column, label.text);
  for (const RunLabel &label : g_runLabels)
    if (label.text[0] != '\0') mvaddstr(label.row, label.column, label.text);
  refresh();
}

void RollingLog(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written < 0) text[0] = '\0';
  if (g_screen == nullptr) {
    size_t length = strlen(text);
    fputs(text, stdout);
    if (length == 0 || text[length - 1] != '\n') fputc('\n', stdout);
    fflush(stdout);
    return;
  }
  WriteLogRow(text);
  AdvanceLogRow();
}

void ShowLogPrompt(const char *text) {
  if (g_screen == nullptr || text == nullptr) return;
  WriteLogRow(text);
  refresh();
}

void ReadAnswerLine(const char *text, char *answer, int size) {
  if (answer == nullptr || size <= 0) return;
  answer[0] = '\0';
  if (g_screen == nullptr) return;
  ShowLogPrompt(text);
  echo();
  if (getnstr(answer, size - 1) == ERR) answer[0] = '\0';
  answer[size - 1] = '\0';
  AdvanceLogRow();
}

int32_t getpw(VorntestPassword *record) {
  if (record == nullptr) return 0;
  explicit_bzero(record, sizeof(*record));
  if (g_screen == nullptr) return 0;
  noecho();
  cbreak();
  int32_t length = 0;
  for (;;) {
    int key = getch();
    if (key == ERR || key == '\n' || key == '\r' || key == KEY_ENTER) break;
    if (key == 8 || key == 127 || key == KEY_BACKSPACE) {
      if (length == 0) {
        beep();
      } else {
        record->text[--length] = '\0';
      }
      continue;
    }
    if (key < 0 || key > 255) continue;  // a function key, not a character
    if (length < VORNTEST_PASSWORD_MAX) record->text[length++] = static_cast<char>(key);
  }
  record->length = static_cast<uint16_t>(length);
  flushinp();
  nocbreak();
  AdvanceLogRow();
  return length;
}
