// help_printer.cc: the two-pane printer behind the help screen and the
// informational texts.
//
// The left pane holds lines of at most 79 characters from column 1; the
// right pane starts at column 26 and ends before column 80. A tab counts as
// 8 blanks and a line feed as one blank. All output goes to stdout.
// Not thread-safe: one printer state per process, like the screen it
// writes to.

#include <cstdlib>
#include <cstring>

#include "cmdline_internal.h"

namespace {

constexpr int kLeftWidth = 79;
constexpr int kLeftPadTo = 78;     // a line broken after a blank is padded to this
constexpr int kRightColumn = 26;
constexpr int kLineEnd = 80;       // right-pane lines end before this column
constexpr int kPendingAfter = 24;  // longer left lines get one blank before the help
constexpr int kPageLines = 24;

struct PrinterState {
  int column = 1;
  int lines = 1;
  bool pendingBlank = false;
  bool continuous = false;  // paging state; the output never pauses
};
PrinterState g_printer;

void NewLine() {
  fputc('\n', stdout);
  g_printer.column = 1;
  increment_lines(1);
}

}  // namespace

extern "C" {

void init_screen(void) {
  g_printer.column = 1;
  g_printer.lines = 1;
  g_printer.continuous = false;
}

void increment_lines(int n) {
  g_printer.continuous = true;
  g_printer.lines = (g_printer.lines + n % kPageLines) % kPageLines;
}

void set_start_of_left_pane(void) { g_printer.column = 1; }

void print_spaces(int n) {
  for (int i = 0; i < n; ++i) fputc(' ', stdout);
  if (n > 0) g_printer.column += n;
}

void set_start_of_right_pane(void) {
  int start = g_printer.column + (g_printer.pendingBlank ? 1 : 0);
  // From column 79 on no character of help text would fit on the line:
  // continue on a fresh line at the pane's column instead.
  if (start >= kLineEnd - 1) {
    g_printer.pendingBlank = false;
    NewLine();
  }
  if (g_printer.pendingBlank) {
    print_spaces(1);
    g_printer.pendingBlank = false;
  }
  if (g_printer.column < kRightColumn) print_spaces(kRightColumn - g_printer.column);
}

char *normalize_buffer(const char *text) {
  if (text == nullptr) text = "";
  size_t tabs = 0;
  size_t n = 0;
  for (; text[n] != '\0'; ++n)
    if (text[n] == '\t') ++tabs;
  char *out = static_cast<char *>(malloc(n + tabs * 7 + 1));
  if (out == nullptr) return nullptr;
  char *o = out;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\t') {
      memset(o, ' ', 8);
      o += 8;
    } else {
      *o++ = text[i] == '\n' ? ' ' : text[i];
    }
  }
  *o = '\0';
  return out;
}

int get_one_line(const char *text, int *position, int width, int dropLeadingBlanks,
                 int *lineStart, int *endsAfterBlank) {
  if (width < 1) width = 1;  // always advance
  int p = *position;
  if (dropLeadingBlanks)
    while (text[p] == ' ') ++p;
  *lineStart = p;
  *endsAfterBlank = 0;
  int n = 0;
  int lastBlank = -1;
  while (text[p + n] != '\0' && n < width) {
    if (text[p + n] == ' ') lastBlank = n;
    ++n;
  }
  int len = n;
  if (text[p + n] != '\0' && text[p + n] != ' ' && lastBlank >= 0) {
    len = lastBlank + 1;
    *endsAfterBlank = 1;
  }
  *position = p + len;
  return len;
}

int print_left_pane(const char *text, int width, int keepLeadingBlanks) {
  (void)width;  // the pane is always 79 wide
  if (g_printer.column != 1) {
    NewLine();
    set_start_of_left_pane();
  }
  g_printer.pendingBlank = false;
  char *norm = normalize_buffer(text);
  if (norm == nullptr) return -1;
  int pos = 0;
  while (norm[pos] != '\0') {
    if (!keepLeadingBlanks) {
      int p = pos;
      while (norm[p] == ' ') ++p;
      if (norm[p] == '\0') break;  // only blanks remain
    }
    if (g_printer.column != 1) NewLine();
    int start = 0;
    int afterBlank = 0;
    int len = get_one_line(norm, &pos, kLeftWidth, !keepLeadingBlanks, &start, &afterBlank);
    fwrite(norm + start, 1, static_cast<size_t>(len), stdout);
    g_printer.column += len;
    g_printer.pendingBlank = len > kPendingAfter;
    if (afterBlank && norm[pos] != '\0' && len < kLeftPadTo) print_spaces(kLeftPadTo - len);
  }
  free(norm);
  return 0;
}

void print_right_pane(const char *text, int width) {
  (void)width;  // the pane always ends before column 80
  char *norm = normalize_buffer(text);
  if (norm == nullptr) return;
  int pos = 0;
  for (;;) {
    while (norm[pos] == ' ') ++pos;
    if (norm[pos] == '\0') break;
    set_start_of_right_pane();
    int start = 0;
    int afterBlank = 0;
    int len = get_one_line(norm, &pos, kLineEnd - g_printer.column, 1, &start, &afterBlank);
    fwrite(norm + start, 1, static_cast<size_t>(len), stdout);
    NewLine();
  }
  free(norm);
}

}  // extern "C"

namespace optlib {

int PrintInformational(const char *text) {
  init_screen();
  if (print_left_pane(text, kLeftWidth, 0) != 0) return -1;
  NewLine();
  fflush(stdout);
  return 0;
}

}  // namespace optlib
