// large_digits.cc: characters eight columns wide and eight rows high for
// the presentation mode: digits, the point, the slash and the letters of
// the rate's units.

#include <curses.h>

#include "vorntest_measure.h"
#include "vorntest_report.h"

namespace {

constexpr int kCell = 8;
constexpr int kLastStartColumn = 72;

struct Glyph {
  char c;
  unsigned char rows[kCell];  // top to bottom; bit 7 is the leftmost column
};

const Glyph kFont[] = {
    {'0', {0x18, 0x24, 0x24, 0x24, 0x18, 0, 0, 0}}, {'1', {0x08, 0x18, 0x08, 0x08, 0x1c, 0, 0, 0}},
    {'2', {0x1c, 0x22, 0x0c, 0x10, 0x3e, 0, 0, 0}}, {'3', {0x1c, 0x02, 0x0c, 0x02, 0x1c, 0, 0, 0}},
    {'4', {0x08, 0x10, 0x24, 0x3e, 0x04, 0, 0, 0}}, {'5', {0x3e, 0x20, 0x3c, 0x02, 0x3c, 0, 0, 0}},
    {'6', {0x1c, 0x20, 0x3c, 0x22, 0x1c, 0, 0, 0}}, {'7', {0x1e, 0x02, 0x04, 0x08, 0x08, 0, 0, 0}},
    {'8', {0x1c, 0x22, 0x1c, 0x22, 0x1c, 0, 0, 0}}, {'9', {0x1c, 0x22, 0x1e, 0x02, 0x1c, 0, 0, 0}},
    {'B', {0x3c, 0x22, 0x3c, 0x22, 0x3c, 0, 0, 0}}, {'G', {0x1c, 0x20, 0x16, 0x22, 0x1e, 0, 0, 0}},
    {'M', {0x22, 0x36, 0x2a, 0x22, 0x22, 0, 0, 0}}, {'k', {0x08, 0x08, 0x0e, 0x0c, 0x0a, 0, 0, 0}},
    {'m', {0x00, 0x00, 0x34, 0x2a, 0x2a, 0, 0, 0}}, {'i', {0x08, 0x00, 0x18, 0x08, 0x1c, 0, 0, 0}},
    {'n', {0x00, 0x00, 0x1c, 0x12, 0x12, 0, 0, 0}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x06, 0, 0, 0}},
    {'/', {0x03, 0x06, 0x0c, 0x18, 0x30, 0x60, 0xc0, 0}},
};

const Glyph *FindGlyph(char c) {
  for (const Glyph &g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// A cell that does not fit on the screen is left out (curses could not
// draw it anyway); the first one is noted in the error log.
bool CellFits(int column, int bottomRow) {
  static bool noted = false;
  if (column >= 0 && column + kCell <= COLS && bottomRow - (kCell - 1) >= 0 && bottomRow < LINES)
    return true;
  if (!noted) ErrorLog("Invalid co-ordinates: %d, %d\n", column, bottomRow);
  noted = true;
  return false;
}

}  // namespace

void ClearLargeCell(int column, int bottomRow) {
  if (!CellFits(column, bottomRow)) return;
  for (int r = 0; r < kCell; ++r) mvhline(bottomRow - (kCell - 1) + r, column, ' ', kCell);
}

void DrawLargeChar(int column, int bottomRow, char c) {
  const Glyph *g = FindGlyph(c);
  if (g == nullptr) {
    ClearLargeCell(column, bottomRow);
    return;
  }
  if (!CellFits(column, bottomRow)) return;
  for (int r = 0; r < kCell; ++r)
    for (int bit = 0; bit < kCell; ++bit)
      mvaddch(bottomRow - (kCell - 1) + r, column + bit, (g->rows[r] & (0x80 >> bit)) ? '#' : ' ');
}

void DrawLargeText(int column, int bottomRow, const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    if (column > kLastStartColumn) {
      column = 0;
      bottomRow += kCell;
    }
    DrawLargeChar(column, bottomRow, *p);
    column += kCell;
  }
}
