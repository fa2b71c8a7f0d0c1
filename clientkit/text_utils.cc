// text_utils.cc: host names, blanks, date switches, host paths and the run
// timer.

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "client_messages.h"
#include "client_output.h"
#include "client_text_utils.h"
#include "krvut_time.h"

namespace {

// Elapsed time is measured on the monotonic clock, so that a change of the
// wall clock during a run cannot make it jump or wrap.
time_t g_startSeconds = 0;

time_t MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

bool IsDecimalByte(const char *text, size_t length) {
  if (length == 0 || length > 3) return false;
  unsigned value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value <= 255;
}

// One date field as a 16-bit number (leading digits, as atoi reads them);
// -1 for a value a 16-bit field cannot hold, which must not wrap into a
// valid one.
long ReadField(const char *text) {
  long value = strtol(text, nullptr, 10);
  return (value < 0 || value > 0xFFFF) ? -1 : value;
}

}  // namespace

extern "C" {

void GetShortHostName(char *out, size_t outBytes, const char *host) {
  if (out == nullptr || outBytes == 0) return;
  out[0] = '\0';
  if (host == nullptr) return;
  size_t length = strlen(host);
  const char *dot = strchr(host, '.');
  if (dot != nullptr && !IsDecimalByte(host, static_cast<size_t>(dot - host)))
    length = static_cast<size_t>(dot - host);
  if (length >= outBytes) length = outBytes - 1;
  memcpy(out, host, length);
  out[length] = '\0';
}

char *TrimBlanks(char *text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  while (length > 0 && strchr(" \t\r\n", text[length - 1]) != nullptr) --length;
  text[length] = '\0';
  while (*text == ' ') ++text;
  return text;
}

uint32_t ParseDateTime(const char *text) {
  if (text == nullptr) return CLIENT_INVALID_DATE;
  char *copy = strdup(text);
  if (copy == nullptr) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return CLIENT_INVALID_DATE;
  }
  // day, month, year, hour, minute, second; further fields are ignored.
  long fields[6] = {};
  int count = 0;
  char *state = nullptr;
  for (char *token = strtok_r(copy, " -:", &state); token != nullptr && count < 6;
       token = strtok_r(nullptr, " -:", &state)) {
    fields[count++] = ReadField(token);
  }
  free(copy);
  for (int i = 0; i < count; ++i)
    if (fields[i] < 0) return CLIENT_INVALID_DATE;
  if (count < 3 || count == 4) return CLIENT_INVALID_DATE;  // an hour needs its minute
  long day = fields[0], month = fields[1], year = fields[2];
  long hour = fields[3], minute = fields[4], second = fields[5];
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1980) return CLIENT_INVALID_DATE;
  if (hour > 24 || minute > 60 || second > 60) return CLIENT_INVALID_DATE;
  return QZKRPackDateTime(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                          static_cast<uint32_t>(day), static_cast<uint32_t>(hour),
                          static_cast<uint32_t>(minute), static_cast<uint32_t>(second));
}

int32_t IsHostPath(const char *text) {
  if (text == nullptr) return 0;
  const char *colon = strchr(text, ':');
  if (colon == nullptr) return 0;
  return memchr(text, ' ', static_cast<size_t>(colon - text)) == nullptr ? 1 : 0;
}

void StartTimer(void) { g_startSeconds = MonotonicSeconds(); }

uint32_t GetElapsedSeconds(void) {
  time_t now = MonotonicSeconds();
  return now > g_startSeconds ? static_cast<uint32_t>(now - g_startSeconds) : 0;
}

}  // extern "C"
