// error_entry.h: building one error-log entry (time line, wrapped message,
// end mark) in memory, shared by the file log and the in-memory buffers so
// both write exactly the same bytes. Internal to the logs unit and its tests.
//
// Thread-safe: nothing here keeps state.

#ifndef VORN_CORE_LOGS_ERROR_ENTRY_H_
#define VORN_CORE_LOGS_ERROR_ENTRY_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vornlogs {

// A block of the sized allocator holding one entry; empty when the entry
// could not be had. Frees the block when it goes.
class Entry {
 public:
  Entry() = default;
  Entry(char *data, uint32_t length) : data_(data), length_(length) {}
  Entry(Entry &&other) noexcept : data_(other.data_), length_(other.length_) {
    other.data_ = nullptr;
    other.length_ = 0;
  }
  Entry &operator=(Entry &&) = delete;
  Entry(const Entry &) = delete;
  ~Entry();

  const char *data() const { return data_; }
  uint32_t length() const { return length_; }
  bool empty() const { return data_ == nullptr; }

 private:
  char *data_ = nullptr;
  uint32_t length_ = 0;
};

// Bytes an entry of a message of the given length can need at most.
size_t EntryCapacity(size_t messageLength);

// Writes the entry for a formatted message into out. Answers its length, or
// 0 when it does not fit in capacity (EntryCapacity always suffices).
size_t FormatEntry(const struct tm &when, const char *message, size_t length, char *out,
                   size_t capacity);

// Formats catalogue message `number` with the arguments (cut to extraSize +
// 2,047 bytes) and builds its entry with the current local time.
Entry BuildEntry(uint32_t extraSize, uint32_t number, va_list arguments);

}  // namespace vornlogs

#endif  // VORN_CORE_LOGS_ERROR_ENTRY_H_
