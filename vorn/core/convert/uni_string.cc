// uni_string.cc: the growable wide string.
//
// A record of capacity c is malloc'ed as 4 + c + 4 bytes: the capacity
// word, c bytes of characters, and the terminator, so asking for capacity c
// gives exactly c (Reserve(0) on capacity 100 gives 612) and a second
// Reserve of the same size keeps the record. Growth builds the new record
// before the old one is freed, so a text that points into the string itself
// is still readable while it is copied.

#include "uni_string.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr uint64_t kHeaderBytes = offsetof(UniString, text);
constexpr uint64_t kCharBytes = sizeof(wchar_t);
// Capacities stay a u32 and the record's size must not wrap.
constexpr uint64_t kMaxCapacity = 0xFFFFFFFFu - 2 * kCharBytes;

wchar_t *Chars(UniString *s) {
  return reinterpret_cast<wchar_t *>(reinterpret_cast<char *>(s) + kHeaderBytes);
}

// Characters in use, bounded by the capacity in case the terminator was
// overwritten by a caller.
uint64_t UsedChars(UniString *s) {
  return s == nullptr ? 0 : wcsnlen(Chars(s), s->capacity / kCharBytes);
}

uint64_t WantedCapacity(const UniString *s, uint64_t capacity) {
  if (capacity == 0) return (s != nullptr ? s->capacity : 0) + UNI_STRING_GROWTH;
  return capacity < UNI_STRING_MIN_CAPACITY ? UNI_STRING_MIN_CAPACITY : capacity;
}

// A new record of `capacity` bytes holding the old record's characters
// (or none); the old record is left alone. NULL when it cannot be made.
UniString *MakeRecord(UniString *old, uint64_t capacity, bool keepCharacters) {
  if (capacity > kMaxCapacity) return nullptr;
  auto *record = static_cast<UniString *>(std::malloc(kHeaderBytes + capacity + kCharBytes));
  if (record == nullptr) return nullptr;
  record->capacity = static_cast<uint32_t>(capacity);
  const uint64_t used = keepCharacters ? UsedChars(old) : 0;
  if (used != 0) std::memcpy(Chars(record), Chars(old), used * kCharBytes);
  Chars(record)[used] = L'\0';
  return record;
}

// Makes *string hold `capacity` bytes; answers the record or NULL.
UniString *Grow(UniString **string, uint64_t capacity, bool keepCharacters, UniString **old) {
  *old = nullptr;
  if (*string != nullptr && (*string)->capacity >= capacity) return *string;
  UniString *record = MakeRecord(*string, capacity, keepCharacters);
  if (record == nullptr) return nullptr;
  *old = *string;
  *string = record;
  return record;
}

}  // namespace

extern "C" {

UniString *UniString_Reserve(UniString **string, uint32_t capacity) {
  if (string == nullptr) return nullptr;
  UniString *old = nullptr;
  UniString *record = Grow(string, WantedCapacity(*string, capacity), true, &old);
  std::free(old);
  return record;
}

wchar_t *UniString_Set(UniString **string, const wchar_t *text, int32_t length) {
  if (string == nullptr || text == nullptr) return nullptr;
  const uint64_t bytes = length < 0 ? (std::wcslen(text) + 1) * kCharBytes
                                    : static_cast<uint64_t>(length);
  UniString *old = nullptr;
  if (*string == nullptr || bytes + kCharBytes >= (*string)->capacity) {
    // The +4 keeps the rule that a record is reused only while it is larger
    // than the text and a terminator.
    if (Grow(string, bytes + kCharBytes, false, &old) == nullptr) return nullptr;
  }
  wchar_t *chars = Chars(*string);
  std::memmove(chars, text, bytes);
  chars[bytes / kCharBytes] = L'\0';
  std::free(old);
  return chars;
}

wchar_t *UniString_Append(UniString **string, const wchar_t *text, int32_t length) {
  if (string == nullptr || text == nullptr) return nullptr;
  const uint64_t bytes = length < 0 ? std::wcslen(text) * kCharBytes
                                    : static_cast<uint64_t>(length);
  const uint64_t usedBytes = UsedChars(*string) * kCharBytes;
  const uint64_t needed = bytes + usedBytes + kCharBytes;
  UniString *old = nullptr;
  if (*string == nullptr || (*string)->capacity < needed) {
    if (Grow(string, needed, true, &old) == nullptr) return nullptr;
  }
  wchar_t *chars = Chars(*string);
  std::memmove(reinterpret_cast<char *>(chars) + usedBytes, text, bytes);
  chars[(usedBytes + bytes) / kCharBytes] = L'\0';
  std::free(old);
  return chars;
}

wchar_t *UniString_Join(uint32_t count, UniString **string, const wchar_t *first, ...) {
  if (count == 0) return nullptr;
  wchar_t *chars = UniString_Set(string, first, -1);
  va_list texts;
  va_start(texts, first);
  for (uint32_t i = 1; chars != nullptr && i < count; ++i) {
    const wchar_t *text = va_arg(texts, const wchar_t *);
    if (text != nullptr) chars = UniString_Append(string, text, -1);
  }
  va_end(texts);
  return chars;
}

void UniString_Free(UniString **string) {
  if (string == nullptr) return;
  std::free(*string);
  *string = nullptr;
}

}  // extern "C"
