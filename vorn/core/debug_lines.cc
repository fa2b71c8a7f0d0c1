// debug_lines.cc: the four kinds of debug line and the small text helpers.
//
// Each line is built on the caller's stack in DEBUG_LINE_SIZE bytes with
// bounded formatting, so an over-long text is cut, never written past the
// buffer; only the finished line goes to the writer (EmitLine), which takes
// the write mutex for the file.

#include <pthread.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "debug_log.h"
#include "debug_log_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Size of every line buffer below, terminator included, so a finished line holds at most kLine - 1
// characters.
constexpr int kLine = DEBUG_LINE_SIZE;
constexpr int kThreadWidth = 8;
constexpr int kLineNumberWidth = 5;

// Appends with snprintf semantics at *used; answers the length the piece
// wanted. *used never passes size - 1.
int Append(char *buffer, int size, int *used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The room counts the terminator. With size 10 and *used 6 the room is 4: a piece of 7 characters
// stores 3, *used becomes 9 and 7 is returned. Later pieces then find room 1 and write only a
// terminator, so callers can keep appending without checking.
int Append(char *buffer, int size, int *used, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int room = size - *used;
  int wanted = vsnprintf(buffer + *used, room > 0 ? room : 0, format, arguments);
  va_end(arguments);
  // A formatting error counts as an empty piece: *used stays put and the next piece is written at
  // the same place.
  if (wanted < 0) return 0;
  *used += wanted < room ? wanted : (room > 0 ? room - 1 : 0);
  return wanted;
}

// The length is what the pieces wanted, not what was stored, which is how a cut line can be
// noticed at all. The notice goes to standard output rather than into the log.
void ReportOverLength(const char *function, uint32_t line, int length) {
  if ((DebugWord2() & DBG2_INTERNAL_ERRORS) != 0 && length > kLine)
    printf("\n[%s][%d]Internal Debug Error : No of chars exceed the range %d.\n", function,
           static_cast<int>(line), length);
}

// The last number printed is width - length, so it is negative by the count of surplus characters.
void ReportWideColumn(const char *function, uint32_t line, int column, int width, int length) {
  if ((DebugWord2() & DBG2_INTERNAL_ERRORS) != 0 && length > width)
    printf("\nKRV: [%s][%d][%d]Internal Debug Error : reqLen, i : %d, %d.\n", function,
           static_cast<int>(line), column, width, width - length);
}

// Makes the text in buffer (length used) end with a line feed within the
// buffer: a full buffer gets its last character replaced.
void EndWithNewline(char *buffer, int used) {
  // Testing used first keeps an empty buffer from being read at index -1.
  if (used > 0 && buffer[used - 1] == '\n') return;
  // Both the line feed and the terminator must fit. At used = kLine - 2 they take the last two
  // bytes; at kLine - 1 there is no space left, so the last character gives way.
  if (used < kLine - 1) {
    buffer[used] = '\n';
    buffer[used + 1] = '\0';
  } else {
    buffer[kLine - 2] = '\n';
    buffer[kLine - 1] = '\0';
  }
}

// Up to 4 bytes as a little-endian number, missing bytes zero.
uint32_t ReadLittleEndian(const unsigned char *bytes, int count) {
  uint32_t word = 0;
  // Bytes 01 02 03 04 give 0x04030201. The cast comes before the shift so that a high fourth byte
  // is not shifted into the sign bit of an int.
  for (int i = 0; i < count; ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return word;
}

bool ThreadColumnOn() { return (DebugWord2() & DBG2_THREAD_COLUMN) != 0; }

}  // namespace

namespace vorn_debug {

uint32_t ThreadColumn() {
  // Keeps the low 32 bits of the thread handle, which is what fits the eight hex digits of the
  // column.
  return static_cast<uint32_t>(static_cast<uintptr_t>(pthread_self()));
}

}  // namespace vorn_debug

extern "C" {

void DebugPrint(const char *function, uint32_t line, const char *text, uint32_t lineClass) {
  uint32_t word1 = DebugWord1();
  uint32_t word2 = DebugWord2();
  // The class filters count only while the first debug word is nonzero. With both filters on, a
  // line needs both class bits: class 1 passes the first and is dropped by the second, class 3
  // passes both.
  if (word1 != 0) {
    if ((word2 & DBG2_CLASS_FILTER_1) != 0 && (lineClass & 0x1) == 0) return;
    if ((word2 & DBG2_CLASS_FILTER_2) != 0 && (lineClass & 0x2) == 0) return;
  }
  if (DebugLogIsStarted() == 0) return;
  if (function == nullptr) function = "";

  char buffer[kLine];
  int used = 0;
  int wanted = 0;
  if ((word2 & DBG2_THREAD_COLUMN) != 0) {
    // Padded with blanks on the right and in upper case, unlike the zero-padded lower-case column
    // of the trace lines.
    int piece = Append(buffer, kLine, &used, "%-8X:", vorn_debug::ThreadColumn());
    ReportWideColumn(function, line, 1, kThreadWidth + 1, piece);
    wanted += piece;
  }
  // Pads and cuts to exactly 50 characters, so the columns after it line up.
  wanted += Append(buffer, kLine, &used, "%-50.50s", function);
  if ((word2 & DBG2_LINE_NUMBERS) != 0) {
    int piece = Append(buffer, kLine, &used, "[%-5u]", line);
    ReportWideColumn(function, line, 3, kLineNumberWidth + 2, piece);
    wanted += piece;
  }
  wanted += Append(buffer, kLine, &used, ":");
  if (text != nullptr)
    wanted += Append(buffer, kLine, &used, "%.828s", text);
  else
    wanted += Append(buffer, kLine, &used, ".");
  ReportOverLength(function, line, wanted);
  EndWithNewline(buffer, used);
  vorn_debug::EmitLine(buffer);
}

void DebugPrintf(const char *function, uint32_t line, uint32_t lineClass, const char *format, ...) {
  // Checked before formatting to spare that work while the log is off; the class filters are
  // applied later, in DebugPrint.
  if (DebugLogIsStarted() == 0 || format == nullptr) return;
  char text[kLine];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  DebugPrint(function, line, text, lineClass);
}

void DebugTraceEntry(const char *function) {
  if (DebugLogIsStarted() == 0) return;
  if ((DebugWord1() & (DBG_QUIET_1 | DBG_QUIET_2)) != 0) return;
  if (function == nullptr) function = "";
  char buffer[kLine];
  int used = 0;
  int wanted = ThreadColumnOn()
                   ? Append(buffer, kLine, &used, "%-8.8x:%-50.50s: Start\n", vorn_debug::ThreadColumn(), function)
                   : Append(buffer, kLine, &used, "%-50.50s: Start\n", function);
  ReportOverLength(function, 0, wanted);
  EndWithNewline(buffer, used);
  vorn_debug::EmitLine(buffer);
}

void DebugTraceExit(const char *function, uint64_t value) {
  if (DebugLogIsStarted() == 0) return;
  uint32_t word1 = DebugWord1();
  uint32_t word2 = DebugWord2();
  // A forced exit line needs a nonzero value and overrides the quiet bits: value 5 is logged even
  // when they are set, value 0 is not.
  bool forced = (word2 & DBG2_EXIT_FORCED) != 0 && value != 0;
  if (!forced) {
    if ((word1 & (DBG_QUIET_1 | DBG_QUIET_2)) != 0) return;
    if (value == 0 && (word2 & DBG2_EXIT_NONZERO) != 0) return;
  }
  if (function == nullptr) function = "";
  char buffer[kLine];
  int used = 0;
  int wanted;
  unsigned long shown = static_cast<unsigned long>(value);
  if (ThreadColumnOn()) {
    uint32_t thread = vorn_debug::ThreadColumn();
    wanted = value != 0 ? Append(buffer, kLine, &used, "%-8.8x:%-50.50s= %lx\n", thread, function, shown)
                        : Append(buffer, kLine, &used, "%-8.8x:%-50.50s=.\n", thread, function);
  } else {
    wanted = value != 0 ? Append(buffer, kLine, &used, "%-50.50s= %lx\n", function, shown)
                        : Append(buffer, kLine, &used, "%-50.50s=.\n", function);
  }
  ReportOverLength(function, 0, wanted);
  EndWithNewline(buffer, used);
  vorn_debug::EmitLine(buffer);
}

void DebugTraceFailure(const char *function, uint32_t line, const char *callee, uint32_t code,
                       const char *argText) {
  // The quiet bits and class filters are not consulted here, so a failure is logged whenever the
  // log is started.
  if (DebugLogIsStarted() == 0) return;
  if (function == nullptr) function = "";
  if (callee == nullptr) callee = "";
  int number = static_cast<int>(line);
  bool withArgument = (DebugWord2() & DBG2_FAILURE_ARGS) != 0 && argText != nullptr;
  char buffer[kLine];
  int used = 0;
  int wanted;
  if (ThreadColumnOn()) {
    uint32_t thread = vorn_debug::ThreadColumn();
    wanted = withArgument
                 ? Append(buffer, kLine, &used,
                          "%-8.8x:%-50.50s[%5.5d]: %-50.50s failed. ret: %-8.8x.\n\t\t\targ : %-.896s\n",
                          thread, function, number, callee, code, argText)
                 : Append(buffer, kLine, &used, "%-8.8x:%-50.50s[%5.5d]: %-50.50s failed. ret: %-8.8x.\n",
                          thread, function, number, callee, code);
  } else {
    wanted = withArgument
                 ? Append(buffer, kLine, &used,
                          "%-50.50s=[%5.5d]: %-50.50s failed. ret: %-8.8x.\n\t\t\targ : %-.896s\n", function,
                          number, callee, code, argText)
                 : Append(buffer, kLine, &used, "%-50.50s=[%5.5d]: %-50.50s failed. ret: %-8.8x.\n", function,
                          number, callee, code);
  }
  ReportOverLength(function, line, wanted);
  EndWithNewline(buffer, used);
  vorn_debug::EmitLine(buffer);
}

// Writes each 4-byte group as eight hex digits and a blank: bytes 01 to 05 give "04030201 00000005
// ". The result is cut to outputSize and terminated; a null output yields a shared static empty
// string instead.
char *HexDumpToString(const void *bytes, int32_t length, int32_t newlineEvery8, int32_t outputSize,
                      char *output) {
  static char empty[1] = "";
  if (output == nullptr) return empty;
  if (bytes == nullptr || length <= 0 || outputSize < 2) {
    if (outputSize > 0) output[0] = '\0';
    return outputSize > 0 ? output : empty;
  }
  const auto *in = static_cast<const unsigned char *>(bytes);
  output[0] = '\0';
  int used = 0;
  int groups = 0;
  int32_t position = 0;
  while (position < length && outputSize - used > 1) {
    int32_t left = length - position;
    int room = outputSize - used;  // bytes left, terminator included
    uint32_t word = 0;
    // A whole group takes 9 characters plus the terminator, hence more than 9 bytes of room.
    if (left > 3 && room > 9) {
      word = ReadLittleEndian(in + position, 4);
      used += snprintf(output + used, room, "%-.08lX ", static_cast<unsigned long>(word));
      position += 4;
      ++groups;
      // The line feed replaces the terminator and needs one more byte for a new one. It follows
      // each 32 input bytes.
      if (newlineEvery8 != 0 && groups % 8 == 0 && outputSize - used > 1) {
        output[used++] = '\n';
        output[used] = '\0';
      }
      continue;
    }
    // The last 1 to 4 bytes, or a group that no longer fits whole.
    word = ReadLittleEndian(in + position, left < 4 ? left : 4);
    // With 6 bytes of room, 04030201 is stored as "04030" and used grows by 5, the characters
    // really kept.
    int keep = room < 10 ? room : 10;
    int written = snprintf(output + used, keep, "%-.08lX ", static_cast<unsigned long>(word));
    used += written < keep ? written : keep - 1;
    break;
  }
  return output;
}

void LogConsoleCmdSwitch(const char *command) {
  if (command == nullptr) return;
  char text[129];
  size_t length = strnlen(command, 127);
  std::memcpy(text, command, length);
  text[length] = '\0';
  // Upper case lets the KRVDEBUG test below ignore case. The unsigned char cast is needed because
  // toupper is undefined for negative values other than EOF.
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  if (length > 1) {
    text[length - 1] = '\n';
  } else {
    std::memcpy(text, " \n", 3);
  }
  if (std::strstr(text, "KRVDEBUG") != nullptr) return;  // never echo debug settings
  // Class 3 carries both class bits, so neither filter in DebugPrint drops this line.
  if (DebugWord1() != 0 && (DebugWord2() & DBG2_MESSAGES) != 0)
    DebugPrint("LogConsoleCmdSwitch", __LINE__, text, 3);
}

void ReadTimeStampCounter(uint32_t *high, uint32_t *low) {
#if defined(__x86_64__) || defined(__i386__)
  uint64_t counter = __rdtsc();
#else
  // No time-stamp counter: nanoseconds of the monotonic clock stand in.
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t counter = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
  if (high != nullptr) *high = static_cast<uint32_t>(counter >> 32);
  // The low half loses its lowest four bits, so the two halves do not join back into the counter:
  // 0x123456780 gives high 1 and low 0x02345678.
  if (low != nullptr) *low = static_cast<uint32_t>(counter) >> 4;
}

}  // extern "C"
