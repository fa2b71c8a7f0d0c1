// capture_log.cc: the restore capture log, a record of every buffer an
// engine hands to a restore, for replaying a restore when a fault is looked
// into. Each record is {u32 byte count in machine order, the bytes}; the file
// only grows and is opened and closed for each record.
//
// Records are written under one mutex: a record is larger than the stdio
// buffer as often as not, and two restores writing at once would otherwise
// mix their bytes and make the file unreadable from that point on.

#include <cstdio>
#include <mutex>

#include "agent_globals.h"
#include "debug_log.h"
#include "error_log.h"

extern "C" int32_t LogWriteBuffer(const void *bytes, uint32_t length) {
  if (__atomic_load_n(&SwitchLogWriteBuffers, __ATOMIC_RELAXED) == 0) return 0;
  if (bytes == nullptr && length != 0) return -1;
  static std::mutex serialise;
  std::lock_guard<std::mutex> hold(serialise);
  FILE *file = DebugFileOpen(CAPTURE_LOG_PATH, "ab");
  if (file == nullptr) return -1;
  int32_t result = 0;
  if (DebugFileWriteBytes(file, &length, sizeof length) != 0 ||
      (length != 0 && DebugFileWriteBytes(file, bytes, length) != 0) || std::fflush(file) != 0)
    result = -1;
  DebugFileClose(file);
  return result;
}
