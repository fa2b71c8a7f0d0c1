// error_entry.cc: the bytes of one error-log entry.
//
// Engines show the log in a fixed 80-column window, so message lines are
// wrapped at 76 bytes behind a two-blank indent. A break is looked for from
// the 76th byte backwards, one character of the server's code set at a time,
// so that multibyte names stay whole: a blank wins, then a path separator;
// when none lies within bytes 57 to 76 the piece ends after byte 57. Every
// piece therefore takes at least 57 bytes of the message, which bounds the
// entry's size.

#include "error_entry.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "charconv.h"
#include "error_log.h"
#include "message_catalogue.h"
#include "sized_alloc.h"

namespace vornlogs {
namespace {

constexpr size_t kPieceMax = ERROR_LOG_PIECE_MAX;  // bytes of a piece at most
constexpr size_t kLastForcedIndex = 56;            // a piece is cut after this byte
constexpr size_t kTimeLineMax = 64;                // asctime line, any year

const char *const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Appends into a fixed block; remembers an overflow instead of writing past.
class Output {
 public:
  Output(char *out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(const char *bytes, size_t n) {
    if (!ok_ || n > capacity_ - length_) {
      ok_ = false;
      return;
    }
    std::memcpy(out_ + length_, bytes, n);
    length_ += n;
  }
  void Put(const char *text) { Put(text, std::strlen(text)); }
  size_t Result() const { return ok_ ? length_ : 0; }

 private:
  char *out_;
  size_t capacity_;
  size_t length_ = 0;
  bool ok_ = true;
};

// asctime's layout without its newline: "Wed Jun 30 21:49:08 1993".
void PutTimeLine(const struct tm &when, Output &out) {
  char line[kTimeLineMax];
  const char *weekday = when.tm_wday >= 0 && when.tm_wday < 7 ? kWeekdays[when.tm_wday] : "???";
  const char *month = when.tm_mon >= 0 && when.tm_mon < 12 ? kMonths[when.tm_mon] : "???";
  const long long year = 1900LL + when.tm_year;
  int n = std::snprintf(line, sizeof line, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld", weekday, month,
                        when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, year);
  if (n < 0) n = 0;
  out.Put(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// The character before pos, never before the piece's start.
const char *Previous(const char *start, const char *pos) { return QZPrevChar(start, pos); }

// Writes the message in pieces; text[length] must be the terminating NUL
// (the character stepping reads up to it).
void PutWrapped(const char *text, size_t length, Output &out) {
  const char *lineBreak = GetMessageTextAsStored(MSG_LINE_BREAK);
  const char *separators = GetMessageTextAsStored(MSG_PATH_SEPARATORS);
  const char *p = text;
  const char *const end = text + length;
  while (static_cast<size_t>(end - p) > kPieceMax) {
    const char *limit = p + kPieceMax;
    // The last character that ends within the first 76 bytes.
    const char *cur = Previous(p, limit);
    if (cur > p && QZNextChar(cur) > limit) cur = Previous(p, cur);
    for (;;) {
      if (IsBlank(*cur)) {
        const char *runStart = cur;
        while (runStart > p) {
          const char *before = Previous(p, runStart);
          if (!IsBlank(*before)) break;
          runStart = before;
        }
        out.Put(p, static_cast<size_t>(runStart - p));
        out.Put(lineBreak);
        const char *next = cur + 1;
        while (next < end && IsBlank(*next)) ++next;
        p = next;
        break;
      }
      if ((*cur != '\0' && std::strchr(separators, *cur) != nullptr) ||
          static_cast<size_t>(cur - p) <= kLastForcedIndex) {
        const char *next = QZNextChar(cur);
        if (next > end) next = end;
        out.Put(p, static_cast<size_t>(next - p));
        out.Put(lineBreak);
        p = next;
        break;
      }
      cur = Previous(p, cur);
    }
  }
  out.Put(p, static_cast<size_t>(end - p));
}

}  // namespace

Entry::~Entry() { MemFree(data_); }

size_t EntryCapacity(size_t messageLength) {
  const size_t lineBreak = std::strlen(GetMessageTextAsStored(MSG_LINE_BREAK));
  const size_t entryEnd = std::strlen(GetMessageTextAsStored(MSG_ENTRY_END));
  const size_t pieces = messageLength / (kLastForcedIndex + 1) + 1;
  return kTimeLineMax + lineBreak + messageLength + pieces * lineBreak + entryEnd;
}

size_t FormatEntry(const struct tm &when, const char *message, size_t length, char *out,
                   size_t capacity) {
  Output output(out, capacity);
  PutTimeLine(when, output);
  output.Put(GetMessageTextAsStored(MSG_LINE_BREAK));
  PutWrapped(message, length, output);
  output.Put(GetMessageTextAsStored(MSG_ENTRY_END));
  return output.Result();
}

Entry BuildEntry(uint32_t extraSize, uint32_t number, va_list arguments) {
  const size_t workSize = static_cast<size_t>(extraSize) + ERROR_LOG_WORK_SIZE;
  char *work = static_cast<char *>(MemAlloc(workSize));
  if (work == nullptr) return Entry();
  // The catalogue texts are the agent's own formats; the engine's strings
  // only ever arrive as their arguments.
  int n = std::vsnprintf(work, workSize, GetMessageTextAsStored(number), arguments);
  if (n < 0) {
    MemFree(work);
    return Entry();
  }
  const size_t length = static_cast<size_t>(n) < workSize ? static_cast<size_t>(n) : workSize - 1;

  const size_t capacity = EntryCapacity(length);
  char *entry = static_cast<char *>(MemAlloc(capacity));
  if (entry == nullptr) {
    MemFree(work);
    return Entry();
  }
  time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const size_t entryLength = FormatEntry(local, work, length, entry, capacity);
  MemFree(work);
  if (entryLength == 0 || entryLength > UINT32_MAX) {
    MemFree(entry);
    return Entry();
  }
  return Entry(entry, static_cast<uint32_t>(entryLength));
}

}  // namespace vornlogs
