// name_list.cc: building and reading data-set name lists (layout in
// krvut_names.h).
//
// Lists arrive from engines over the network and from log records, so every
// reader validates the whole list against its size word before it hands out
// a pointer into it; after that a walk trusts what it checked.

#include <cstdlib>
#include <cstring>

#include "krvut_internal.h"
#include "krvut_names.h"

using krvut::CharAt;
using krvut::Length;
using krvut::Separator;
using krvut::Width;

namespace {

// Offsets of the fixed part of an entry.
constexpr uint32_t kEntrySize = 0;
// Offsets count from the start of the entry, not of the list, so an entry reads the same wherever
// it lies. The fields are reached only through the Get and Put helpers below.
constexpr uint32_t kNameSpace = 4;
constexpr uint32_t kSelectionType = 8;
constexpr uint32_t kReverseOrder = 12;
constexpr uint32_t kNameLength = 14;
constexpr uint32_t kTag = 16;
constexpr uint32_t kCount = 20;
constexpr uint32_t kNameOffset = 22;
constexpr uint32_t kVolumeOffset = 24;
constexpr uint32_t kPathOffset = 26;
// Separator lengths are single bytes and, like the name length, count bytes and not characters.
constexpr uint32_t kVolumeLength = 28;
constexpr uint32_t kPathLength = 29;
// Start of 2 * count 16-bit numbers: first the start of each element, then the end of each, all
// counted in characters of the name.
constexpr uint32_t kPositionsOffset = 30;
static_assert(QZKR_NAME_ENTRY_FIXED_SIZE == 32, "fixed part of an entry");
static_assert(QZKR_NAME_LIST_HEADER_SIZE + kTag == QZKR_NAME_LIST_TAG_BASE + 10,
              "the first entry's tag lies at tagBase + 10");

// Values of QZKRNameCursor::kind. They keep a reading cursor out of QZKRPutNextName and a writing
// cursor out of QZKRGetNextName.
constexpr uint32_t kCursorRead = 0x52454144;   // "READ"
constexpr uint32_t kCursorWrite = 0x57524954;  // "WRIT"

// The copy allows any alignment, which matters because a list may begin at any address. Numbers
// are taken in the byte order of the machine.
uint16_t Get16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Get32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put16(unsigned char *p, uint32_t v) {
  uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}
void Put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Rounds v up to a multiple of a, which must not be 0: AlignUp(102, 4) is 104, AlignUp(104, 4)
// stays 104.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Checks one entry of `es` bytes at list offset `off`.
bool ValidEntry(const unsigned char *list, uint32_t off, uint32_t es) {
  const unsigned char *e = list + off;
  const int32_t ns = static_cast<int32_t>(Get32(e + kNameSpace));
  const uint32_t w = Width(ns);
  // A string passes when it starts behind the fixed part, holds whole characters and has its
  // terminator inside the entry. A wide name of 12 bytes at offset 44 thus needs an entry of at
  // least 60 bytes.
  auto string_ok = [&](uint32_t at, uint32_t bytes, bool noInnerZero) {
    if (at < QZKR_NAME_ENTRY_FIXED_SIZE || bytes % w != 0) return false;
    if (static_cast<uint64_t>(at) + bytes + w > es) return false;
    const uint32_t chars = bytes / w;
    // The terminator must stand exactly where the recorded length ends. Together with the ban on
    // inner zeros, this makes Length() on the string agree with the stored length.
    if (CharAt(e + at, chars, w) != 0) return false;
    if (noInnerZero) {
      for (uint32_t i = 0; i < chars; ++i) {
        if (CharAt(e + at, i, w) == 0) return false;
      }
    }
    return true;
  };
  const uint32_t nameBytes = Get16(e + kNameLength);
  if (!string_ok(Get16(e + kNameOffset), nameBytes, true)) return false;
  if (!string_ok(Get16(e + kVolumeOffset), e[kVolumeLength], true)) return false;
  if (!string_ok(Get16(e + kPathOffset), e[kPathLength], true)) return false;
  const uint32_t count = Get16(e + kCount);
  const uint32_t posAt = Get16(e + kPositionsOffset);
  if (posAt < QZKR_NAME_ENTRY_FIXED_SIZE || posAt % 2 != 0) return false;
  // Each element takes 4 bytes, 2 for its start and 2 for its end.
  if (static_cast<uint64_t>(posAt) + 4ull * count > es) return false;
  // Element i runs from namePosition[i] to separatorPosition[i]; elements
  // are non-empty, in order and inside the name.
  const uint32_t chars = nameBytes / w;
  // For "VOL:A/B" cut at ':' and '/', the starts are 0, 4, 6 and the ends 3, 5, 7. A start may
  // equal the previous end but not lie before it, and the last end may equal the length of the
  // name.
  uint32_t previousEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t b = Get16(e + posAt + 2 * i);
    uint32_t s = Get16(e + posAt + 2 * (count + i));
    if (b < previousEnd || b >= s || s > chars) return false;
    previousEnd = s;
  }
  return true;
}

// Validates the list held in `size` bytes; answers UTIL_OK, or
// UTIL_ERR_MALFORMED. *entries receives the number of entries.
uint32_t ValidateList(const unsigned char *list, uint32_t size, uint32_t *entries) {
  *entries = 0;
  // The size test comes first, so the header is read only when it fits. The size word must match
  // exactly; a longer buffer has to be cut to it by the caller.
  if (size < QZKR_NAME_LIST_HEADER_SIZE || Get16(list) != size) return UTIL_ERR_MALFORMED;
  if (list[4] != QZKR_NAME_LIST_VERSION || list[5] != QZKR_NAME_LIST_TAG_BASE) {
    return UTIL_ERR_MALFORMED;
  }
  // The second header word depends on the first entry: its size plus 4, or 0 in an empty list. A
  // first entry of 56 bytes gives 60.
  const uint32_t lead = Get16(list + 2);
  uint32_t off = QZKR_NAME_LIST_HEADER_SIZE;
  uint32_t n = 0;
  // NextEntry stops on the same two conditions, too few bytes for a size word or a size of 0, so
  // the count found here is the number of entries a later walk meets.
  while (off + 2 <= size) {
    const uint32_t es = Get16(list + off);
    if (es == 0) break;  // zero padding up to the declared size
    // The lower bound also guarantees progress, and even sizes keep the entries at a constant
    // parity from the header on.
    if (es < QZKR_NAME_ENTRY_FIXED_SIZE || es % 2 != 0 || off + es > size) {
      return UTIL_ERR_MALFORMED;
    }
    if (n == 0 && lead != es + 4) return UTIL_ERR_MALFORMED;
    if (!ValidEntry(list, off, es)) return UTIL_ERR_MALFORMED;
    off += es;
    ++n;
  }
  if (n == 0 && lead != 0) return UTIL_ERR_MALFORMED;
  *entries = n;
  return UTIL_OK;
}

// Copies the numbers but only points at the strings and position arrays, so info is good only
// while the list stays in place and unchanged. The entry must have passed ValidEntry, as no offset
// is checked again.
void FillInfo(const unsigned char *list, uint32_t off, QZKRNameInfo *info) {
  const unsigned char *e = list + off;
  info->nameSpace = static_cast<int32_t>(Get32(e + kNameSpace));
  info->selectionType = static_cast<int32_t>(Get32(e + kSelectionType));
  info->reverseOrder = Get16(e + kReverseOrder);
  info->nameLength = Get16(e + kNameLength);
  info->count = Get16(e + kCount);
  info->volumeSeparatorLength = e[kVolumeLength];
  info->pathSeparatorLength = e[kPathLength];
  info->tag = Get32(e + kTag);
  info->reserved = 0;
  info->name = reinterpret_cast<const char *>(e + Get16(e + kNameOffset));
  info->volumeSeparator = reinterpret_cast<const char *>(e + Get16(e + kVolumeOffset));
  info->pathSeparator = reinterpret_cast<const char *>(e + Get16(e + kPathOffset));
  const uint32_t posAt = Get16(e + kPositionsOffset);
  info->namePositions = e + posAt;
  // The ends follow directly behind the starts, 2 bytes for each element.
  info->separatorPositions = e + posAt + 2u * info->count;
}

// The entry after the one at `off`, or 0 at the end (validated lists only).
uint32_t NextEntry(const unsigned char *list, uint32_t size, uint32_t off) {
  // 0 can serve as the end mark because the header lies there, never an entry.
  off += Get16(list + off);
  if (off + 2 > size || Get16(list + off) == 0) return 0;
  return off;
}

}  // namespace

// One type serves both directions, told apart by kind. The cursor borrows the list and never frees
// it, so list and cursor have separate lifetimes.
struct QZKRNameCursor {
  uint32_t kind;
  uint32_t offset;     // reading: the entry last handed out
  uint32_t capacity;   // writing: bytes allocated for the list
  // Writing: bytes in use, and the offset of the next entry. Reading: the size word, as validated.
  uint32_t size;
  const unsigned char *list;
};

namespace {

// Lays out one entry at list offset `at` (separators already loaded into
// v and p); answers its size in bytes.
uint32_t EntryBytes(int32_t ns, const void *name, uint32_t at, uint32_t *nameOff, uint32_t *volOff,
                    uint32_t *pathOff, uint32_t *posOff, uint32_t *count,
                    const Separator *v, const Separator *p) {
  // Only computes; nothing is written, so AppendEntry can test the size before it touches the
  // list. Order after the fixed part: volume separator, path separator, name, positions. For a
  // narrow "VOL:A/B" with ':' and '/' at an even `at`, these start at 32, 34, 36 and 44, and the
  // entry takes 56 bytes.
  const uint32_t w = Width(ns);
  const size_t chars = Length(name, w);
  *count = krvut::SplitElements(name, chars, w, *v, *p, [](size_t, size_t) {});
  // Strings start at multiples of their width from the list's start.
  uint32_t cur = AlignUp(at + QZKR_NAME_ENTRY_FIXED_SIZE, w) - at;
  *volOff = cur;
  // Alignment is worked out on the list offset and turned back into an entry offset. A wide entry
  // at 70 has its first string at entry offset 34, which is list offset 104.
  cur = AlignUp(at + cur + (v->length + 1) * w, w) - at;
  *pathOff = cur;
  cur = AlignUp(at + cur + (p->length + 1) * w, w) - at;
  *nameOff = cur;
  cur += static_cast<uint32_t>((chars + 1) * w);
  cur = AlignUp(at + cur, 2) - at;
  *posOff = cur;
  cur += 4 * *count;
  // ValidateList refuses an entry of odd size.
  cur = AlignUp(cur, 2);
  return cur;
}

// Adds one entry at the end of the list. The checks and the growth come before the first write, so
// an error leaves the earlier entries and *size as they were. The strings passed in must not lie
// in the list itself, because realloc may release that memory before they are copied.
uint32_t AppendEntry(unsigned char **listp, uint32_t *capacity, uint32_t *size,
                     int32_t ns, int32_t selectionType, uint16_t reverseOrder,
                     const void *vol, const void *path, const void *name) {
  if (!name) return UTIL_ERR_INVALID_PARAMETER;
  const uint32_t w = Width(ns);
  const uint32_t at = *size;
  uint32_t nameOff, volOff, pathOff, posOff, count;
  Separator v, p;
  if (!krvut::LoadSeparator(vol, w, &v) || !krvut::LoadSeparator(path, w, &p)) {
    return UTIL_ERR_INVALID_PARAMETER;
  }
  // This early limit keeps the 32-bit sums and the cast in EntryBytes from overflowing on a huge
  // name.
  if (Length(name, w) * w > QZKR_NAME_LIST_MAX_SIZE) return UTIL_ERR_FIELD_BUFFER_FULL;
  const uint32_t es = EntryBytes(ns, name, at, &nameOff, &volOff, &pathOff,
                                 &posOff, &count, &v, &p);
  // Must precede the growth below: it guarantees that a capacity cut down to the maximum still
  // holds the entry.
  if (static_cast<uint64_t>(at) + es > QZKR_NAME_LIST_MAX_SIZE) return UTIL_ERR_FIELD_BUFFER_FULL;
  if (at + es > *capacity) {
    // Doubling keeps the number of reallocations low. With 256 bytes allocated, 200 used and an
    // entry of 100, the buffer grows to 512.
    uint32_t grown = *capacity ? *capacity * 2 : 256;
    while (grown < at + es) grown *= 2;
    if (grown > QZKR_NAME_LIST_MAX_SIZE) grown = QZKR_NAME_LIST_MAX_SIZE;
    auto *bigger = static_cast<unsigned char *>(std::realloc(*listp, grown));
    // A failed realloc leaves the old block valid, and *listp still points to it.
    if (!bigger) return UTIL_ERR_OUT_OF_MEMORY;
    *listp = bigger;
    *capacity = grown;
  }
  unsigned char *e = *listp + at;
  // The terminators, the padding and the tag are not written below; they get their zeros here.
  std::memset(e, 0, es);
  Put16(e + kEntrySize, es);
  Put32(e + kNameSpace, static_cast<uint32_t>(ns));
  Put32(e + kSelectionType, static_cast<uint32_t>(selectionType));
  Put16(e + kReverseOrder, reverseOrder);
  const size_t chars = Length(name, w);
  Put16(e + kNameLength, static_cast<uint32_t>(chars * w));
  Put16(e + kCount, count);
  Put16(e + kNameOffset, nameOff);
  Put16(e + kVolumeOffset, volOff);
  Put16(e + kPathOffset, pathOff);
  // Fits a byte, since LoadSeparator allows 7 characters, which is 28 bytes in a wide name space.
  e[kVolumeLength] = static_cast<unsigned char>(v.length * w);
  e[kPathLength] = static_cast<unsigned char>(p.length * w);
  Put16(e + kPositionsOffset, posOff);
  if (v.length) std::memcpy(e + volOff, vol, v.length * w);
  if (p.length) std::memcpy(e + pathOff, path, p.length * w);
  std::memcpy(e + nameOff, name, chars * w);
  uint32_t i = 0;
  // Repeats the split that EntryBytes counted, with the same arguments, so i ends at count and
  // both halves of the array are filled.
  krvut::SplitElements(name, chars, w, v, p, [&](size_t b, size_t end) {
    Put16(e + posOff + 2 * i, static_cast<uint32_t>(b));
    Put16(e + posOff + 2 * (count + i), static_cast<uint32_t>(end));
    ++i;
  });
  *size = at + es;
  // Brings the size word up to date after each entry, so the list can be read or sent between two
  // calls.
  Put16(*listp, *size);
  if (at == QZKR_NAME_LIST_HEADER_SIZE) Put16(*listp + 2, es + 4);
  return UTIL_OK;
}

// Yields a valid empty list: size word equal to the header size and second word 0. Bytes past the
// header stay uninitialised until AppendEntry clears its entry.
uint32_t StartList(unsigned char **listp, uint32_t *capacity, uint32_t *size) {
  *capacity = 256;
  *listp = static_cast<unsigned char *>(std::malloc(*capacity));
  if (!*listp) return UTIL_ERR_OUT_OF_MEMORY;
  std::memset(*listp, 0, QZKR_NAME_LIST_HEADER_SIZE);
  Put16(*listp, QZKR_NAME_LIST_HEADER_SIZE);
  (*listp)[4] = QZKR_NAME_LIST_VERSION;
  (*listp)[5] = QZKR_NAME_LIST_TAG_BASE;
  *size = QZKR_NAME_LIST_HEADER_SIZE;
  return UTIL_OK;
}

}  // namespace

extern "C" {

// On success the caller owns the list and, if it asked for one, the cursor, which QZKRCloseName
// releases. On failure after the argument check both outputs are null. Passing no cursor gives a
// list that QZKRPutNextName cannot extend.
uint32_t QZKRPutFirstName(void **list, int32_t ns, int32_t selectionType,
                          uint16_t reverseOrder, const void *vol, const void *path,
                          const void *name, QZKRNameCursor **cursor) {
  if (!list || !name) return UTIL_ERR_INVALID_PARAMETER;
  *list = nullptr;
  if (cursor) *cursor = nullptr;
  unsigned char *buf = nullptr;
  uint32_t capacity = 0, size = 0;
  uint32_t rc = StartList(&buf, &capacity, &size);
  if (rc == UTIL_OK) rc = AppendEntry(&buf, &capacity, &size, ns, selectionType,
                                      reverseOrder, vol, path, name);
  QZKRNameCursor *c = nullptr;
  // The cursor comes last, and if it cannot be allocated the finished list is freed too, so the
  // caller gets both or neither.
  if (rc == UTIL_OK && cursor) {
    c = static_cast<QZKRNameCursor *>(std::calloc(1, sizeof(QZKRNameCursor)));
    if (!c) rc = UTIL_ERR_OUT_OF_MEMORY;
  }
  if (rc != UTIL_OK) {
    std::free(buf);
    return rc;
  }
  if (c) {
    c->kind = kCursorWrite;
    c->capacity = capacity;
    c->size = size;
    c->list = buf;
    *cursor = c;
  }
  *list = buf;
  return UTIL_OK;
}

uint32_t QZKRPutNextName(void **list, QZKRNameCursor *cursor, int32_t ns,
                         int32_t selectionType, uint16_t reverseOrder,
                         const void *vol, const void *path, const void *name) {
  // The cursor's size and capacity describe one particular buffer, so a different *list is
  // refused.
  if (!list || !cursor || !name || cursor->kind != kCursorWrite ||
      *list != cursor->list) {
    return UTIL_ERR_INVALID_PARAMETER;
  }
  unsigned char *buf = static_cast<unsigned char *>(*list);
  uint32_t rc = AppendEntry(&buf, &cursor->capacity, &cursor->size, ns, selectionType,
                            reverseOrder, vol, path, name);
  // Done whatever the result, so the list pointer and the cursor stay equal and the test above
  // passes on the next call. After an error the caller still owns the list with its earlier
  // entries.
  cursor->list = buf;
  *list = buf;  // realloc may have moved it even when the entry failed later
  return rc;
}

uint32_t QZKRPutOneName(void **list, int32_t ns, int32_t selectionType,
                        uint16_t reverseOrder, const void *vol, const void *path,
                        const void *name) {
  return QZKRPutFirstName(list, ns, selectionType, reverseOrder, vol, path, name, nullptr);
}

// Takes the size from the list itself, so the caller must really hold as many bytes as the size
// word says; QZKRGetOneName is the variant with a limit. On an error or an empty list no cursor is
// made, and there is nothing to close.
uint32_t QZKRGetFirstName(const void *list, QZKRNameInfo *info, QZKRNameCursor **cursor) {
  if (cursor) *cursor = nullptr;
  if (!list || !info) return UTIL_ERR_INVALID_PARAMETER;
  const auto *p = static_cast<const unsigned char *>(list);
  uint32_t entries = 0;
  const uint32_t size = Get16(p);
  uint32_t rc = ValidateList(p, size, &entries);
  if (rc != UTIL_OK) return rc;
  if (entries == 0) return UTIL_ERR_END_OF_LIST;
  if (cursor) {
    auto *c = static_cast<QZKRNameCursor *>(std::calloc(1, sizeof(QZKRNameCursor)));
    if (!c) return UTIL_ERR_OUT_OF_MEMORY;
    c->kind = kCursorRead;
    // The first entry counts as handed out already, because FillInfo reports it below.
    c->offset = QZKR_NAME_LIST_HEADER_SIZE;
    c->size = size;
    c->list = p;
    *cursor = c;
  }
  FillInfo(p, QZKR_NAME_LIST_HEADER_SIZE, info);
  return UTIL_OK;
}

uint32_t QZKRGetNextName(QZKRNameCursor *cursor, QZKRNameInfo *info) {
  if (!cursor || !info || cursor->kind != kCursorRead) return UTIL_ERR_INVALID_PARAMETER;
  if (cursor->offset == 0) return UTIL_ERR_END_OF_LIST;
  // Relies on the validation done by QZKRGetFirstName, so the list must stay alive and unchanged
  // while the cursor is open.
  const uint32_t next = NextEntry(cursor->list, cursor->size, cursor->offset);
  // Storing the 0 makes the end final: later calls stop at the test above.
  cursor->offset = next;
  if (next == 0) return UTIL_ERR_END_OF_LIST;
  FillInfo(cursor->list, next, info);
  return UTIL_OK;
}

void QZKRCloseName(QZKRNameCursor *cursor) {
  if (!cursor) return;
  cursor->kind = 0;
  std::free(cursor);
}

// A list only partly present is reported as the end of the list, not as malformed: a size word of
// 300 with 120 bytes available gives UTIL_ERR_END_OF_LIST.
uint32_t QZKRGetOneName(const void *list, uint32_t available, QZKRNameInfo *info) {
  if (!info) return UTIL_ERR_INVALID_PARAMETER;
  // Tested before the pointer, so a null list with no bytes is an end and not an invalid
  // parameter.
  if (available < 2) return UTIL_ERR_END_OF_LIST;
  if (!list) return UTIL_ERR_INVALID_PARAMETER;
  const auto *p = static_cast<const unsigned char *>(list);
  const uint32_t size = Get16(p);
  if (size < QZKR_NAME_LIST_HEADER_SIZE) return UTIL_ERR_MALFORMED;
  if (size > available) return UTIL_ERR_END_OF_LIST;
  uint32_t entries = 0;
  uint32_t rc = ValidateList(p, size, &entries);
  if (rc != UTIL_OK) return rc;
  if (entries == 0) return UTIL_ERR_END_OF_LIST;
  FillInfo(p, QZKR_NAME_LIST_HEADER_SIZE, info);
  return UTIL_OK;
}

// Finding no entry for ns is not an error: the result is UTIL_OK with info all zero, so callers
// must look at info->name. If several entries share the name space, the first wins.
uint32_t QZKRGetDataSetName(const void *list, int32_t ns, QZKRNameInfo *info) {
  if (!list || !info) return UTIL_ERR_INVALID_PARAMETER;
  std::memset(info, 0, sizeof(*info));
  const auto *p = static_cast<const unsigned char *>(list);
  const uint32_t size = Get16(p);
  uint32_t entries = 0;
  uint32_t rc = ValidateList(p, size, &entries);
  if (rc != UTIL_OK) return rc;
  // An empty list starts at 0, the end mark, and skips the loop.
  for (uint32_t off = entries ? QZKR_NAME_LIST_HEADER_SIZE : 0; off != 0;
       off = NextEntry(p, size, off)) {
    if (static_cast<int32_t>(Get32(p + off + kNameSpace)) == ns) {
      FillInfo(p, off, info);
      return UTIL_OK;
    }
  }
  return UTIL_OK;
}

// Answers the size word without validating anything.
uint32_t QZKRGetNameListSize(const void *list) {
  return list ? Get16(static_cast<const unsigned char *>(list)) : 0;
}

// Answers the full number of elements even when fewer were copied, so a call with capacity 0 asks
// for the room needed. With 3 elements and capacity 2, two are copied and 3 is returned.
uint32_t QZKRGetNamePositions(const QZKRNameInfo *info, uint16_t *namePositions,
                              uint16_t *separatorPositions, uint32_t capacity) {
  if (!info) return 0;
  const uint32_t n = info->count < capacity ? info->count : capacity;
  if (namePositions && n) std::memcpy(namePositions, info->namePositions, 2u * n);
  if (separatorPositions && n) std::memcpy(separatorPositions, info->separatorPositions, 2u * n);
  return info->count;
}

}  // extern "C"
