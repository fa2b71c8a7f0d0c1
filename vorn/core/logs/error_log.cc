// error_log.cc: error-log entries into a connection's log or into a
// data set's message buffer, and the display name of a data set.
//
// An entry is built whole in memory before it goes anywhere, so a log gets it
// with one write under the log lock (entries of two threads never mix) and a
// message buffer grows once per entry, keeping the entry whole or not at all.

#include "error_log.h"

#include <cstring>

#include "error_entry.h"
#include "message_catalogue.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Holds a tracked mutex for a scope; a null mutex means the caller
// serialises. Locked() is false when the lock could not be taken.
class LogLockHold {
 public:
  LogLockHold(TrackedMutex *mutex, const char *function, uint32_t line)
      : mutex_(mutex), locked_(mutex == nullptr || TrackedMutex_Lock(mutex, function, line) == 0) {}
  ~LogLockHold() {
    if (mutex_ != nullptr && locked_) TrackedMutex_Unlock(mutex_);
  }
  LogLockHold(const LogLockHold &) = delete;
  LogLockHold &operator=(const LogLockHold &) = delete;
  bool Locked() const { return locked_; }

 private:
  TrackedMutex *mutex_;
  bool locked_;
};

}  // namespace

extern "C" {

MessageBuffer *MessageBuffer_Append(MessageBuffer *buffer, const void *bytes, uint32_t length) {
  if (buffer == nullptr || (bytes == nullptr && length != 0)) return nullptr;
  if (length == 0) return buffer;
  if (length > UINT32_MAX - buffer->length) return nullptr;
  if (buffer->capacity == 0 || buffer->data == nullptr) {
    char *data = static_cast<char *>(MemAlloc(length));
    if (data == nullptr) return nullptr;
    MemFree(buffer->data);
    buffer->data = data;
    buffer->length = 0;
    buffer->capacity = length;
  } else if (buffer->capacity - buffer->length < length) {
    const uint32_t needed = buffer->length + length;
    char *data = static_cast<char *>(MemAlloc(needed));
    if (data == nullptr) return nullptr;
    std::memcpy(data, buffer->data, buffer->length);
    MemFree(buffer->data);
    buffer->data = data;
    buffer->capacity = needed;
  }
  std::memcpy(buffer->data + buffer->length, bytes, length);
  buffer->length += length;
  return buffer;
}

void MessageBuffer_Free(MessageBuffer *buffer) {
  if (buffer == nullptr) return;
  MemFree(buffer->data);
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
}

void LogErrorV(TempFile *errorLog, TrackedMutex *logLock, uint32_t extraSize,
               uint32_t messageNumber, va_list arguments) {
  if (errorLog == nullptr) return;
  vornlogs::Entry entry = vornlogs::BuildEntry(extraSize, messageNumber, arguments);
  if (entry.empty()) return;
  LogLockHold hold(logLock, "LogError", __LINE__);
  // The write's result is not the caller's business: a full disk loses log
  // entries, not the operation that logs.
  if (hold.Locked()) (void)WriteTempFile(errorLog, entry.data(), entry.length(), nullptr);
}

void LogError(TempFile *errorLog, TrackedMutex *logLock, uint32_t extraSize,
              uint32_t messageNumber, ...) {
  va_list arguments;
  va_start(arguments, messageNumber);
  LogErrorV(errorLog, logLock, extraSize, messageNumber, arguments);
  va_end(arguments);
}

void LogErrorToBufferV(MessageBuffer *buffer, uint32_t extraSize, uint32_t messageNumber,
                       va_list arguments) {
  if (buffer == nullptr) return;
  vornlogs::Entry entry = vornlogs::BuildEntry(extraSize, messageNumber, arguments);
  if (!entry.empty()) (void)MessageBuffer_Append(buffer, entry.data(), entry.length());
}

void LogErrorToBuffer(MessageBuffer *buffer, uint32_t extraSize, uint32_t messageNumber, ...) {
  va_list arguments;
  va_start(arguments, messageNumber);
  LogErrorToBufferV(buffer, extraSize, messageNumber, arguments);
  va_end(arguments);
}

uint32_t LogWriteMessageBuffer(TempFile *errorLog, TrackedMutex *logLock, MessageBuffer *buffer) {
  if (buffer == nullptr) return 0;
  uint32_t result = 0;
  if (buffer->length != 0) {
    LogLockHold hold(logLock, "LogWriteMessageBuffer", __LINE__);
    result = hold.Locked() ? WriteTempFile(errorLog, buffer->data, buffer->length, nullptr)
                           : VORN_ERR_INTERNAL;
  }
  MessageBuffer_Free(buffer);
  return result;
}

const char *DSET_GetDisplayName(uint64_t serverSpecific, const char *name) {
  if (serverSpecific != 0) return GetMessageText(MSG_SERVER_SPECIFIC);
  return name != nullptr ? name : GetMessageText(MSG_UNKNOWN);
}

}  // extern "C"
