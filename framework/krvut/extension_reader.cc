// extension_reader.cc: walks the extension records of a resource's
// extended information or of a data set's scan information.
//
// The cursor keeps the buffer and the offset of the next record. Each
// record is measured and checked before it is handed out, so a cursor never
// reads outside the bytes given; a record that does not fit stops the walk
// for good (the bytes after it cannot be framed).

#include <cstdlib>
#include <cstring>

#include "krvut_extension.h"

struct QZKRExtensionCursor {
  const uint8_t *buffer;
  uint32_t size;
  uint32_t next;  // offset of the next record; size once the walk is over
};

namespace {

uint32_t Word(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The three texts of a mount record starting at data, within `room` bytes.
// Returns the bytes they span, or 0 when one runs past the room or lacks
// its terminator.
uint32_t ReadTexts(const uint8_t *data, uint32_t room, QZKRExtension *out) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < QZKR_EXTN_MAX_TEXTS; ++i) {
    if (room - at < 2) return 0;
    uint32_t length = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8;
    at += 2;
    if (length == 0 || length > room - at || data[at + length - 1] != '\0') return 0;
    out->text[i] = reinterpret_cast<const char *>(data + at);
    at += length;
  }
  out->textCount = QZKR_EXTN_MAX_TEXTS;
  return at;
}

// Reads the record at the cursor into *out and moves past it.
uint32_t ReadRecord(QZKRExtensionCursor *cursor, QZKRExtension *out) {
  uint32_t left = cursor->size - cursor->next;
  if (left < QZKR_EXTN_HEADER_BYTES) {
    cursor->next = cursor->size;
    return UTIL_ERR_END_OF_LIST;
  }
  const uint8_t *at = cursor->buffer + cursor->next;
  uint32_t room = left - QZKR_EXTN_HEADER_BYTES;
  QZKRExtension record{};
  record.tag = Word(at);
  record.count = Word(at + 4);
  record.length = Word(at + 8);
  record.data = at + QZKR_EXTN_HEADER_BYTES;
  uint32_t span = record.length;
  if (record.tag == QZKR_RESOURCE_INFO_EXTN_UNIX_TAG) {
    // Measured by its texts; a length word beyond them that still fits
    // the buffer counts as padding.
    uint32_t texts = ReadTexts(record.data, room, &record);
    if (texts == 0) span = room + 1;  // unreadable: fails below
    else if (span < texts || span > room) span = texts;
    record.length = span;
  }
  if (span > room) {
    cursor->next = cursor->size;
    return UTIL_ERR_BUFFER_UNDERFLOW;
  }
  cursor->next += QZKR_EXTN_HEADER_BYTES + span;
  *out = record;
  return UTIL_OK;
}

uint32_t OpenCursor(const void *buffer, uint32_t size, QZKRExtension *extension,
                    QZKRExtensionHandle *handle, QZKRExtensionCursor **cursor) {
  if (handle == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  *handle = nullptr;
  if (extension == nullptr || (buffer == nullptr && size != 0)) return UTIL_ERR_INVALID_PARAMETER;
  auto *c = static_cast<QZKRExtensionCursor *>(std::malloc(sizeof(QZKRExtensionCursor)));
  if (c == nullptr) return UTIL_ERR_OUT_OF_MEMORY;
  c->buffer = static_cast<const uint8_t *>(buffer);
  c->size = size;
  c->next = 0;
  *cursor = c;
  return UTIL_OK;
}

}  // namespace

extern "C" {

uint32_t QZKRGetExtension(const void *buffer, uint32_t size, uint32_t tag,
                          QZKRExtension *extension, QZKRExtensionHandle *handle) {
  QZKRExtensionCursor *cursor = nullptr;
  uint32_t code = OpenCursor(buffer, size, extension, handle, &cursor);
  if (code != UTIL_OK) return code;
  QZKRExtension record;
  while ((code = ReadRecord(cursor, &record)) == UTIL_OK) {
    if (record.tag != tag) continue;
    *extension = record;
    *handle = cursor;
    return UTIL_OK;
  }
  std::free(cursor);
  return code;
}

uint32_t QZKRGetFirstExtension(const void *buffer, uint32_t size, QZKRExtension *extension,
                               QZKRExtensionHandle *handle) {
  QZKRExtensionCursor *cursor = nullptr;
  uint32_t code = OpenCursor(buffer, size, extension, handle, &cursor);
  if (code != UTIL_OK) return code;
  code = ReadRecord(cursor, extension);
  if (code != UTIL_OK) {
    std::free(cursor);
    return code;
  }
  *handle = cursor;
  return UTIL_OK;
}

uint32_t QZKRGetNextExtension(QZKRExtensionHandle handle, QZKRExtension *extension) {
  if (handle == nullptr || extension == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return ReadRecord(handle, extension);
}

uint32_t QZKRCloseExtension(QZKRExtensionHandle handle) {
  std::free(handle);
  return UTIL_OK;
}

uint32_t QZKRGetExtensionWord(const QZKRExtension *extension, uint32_t index, uint32_t *value) {
  if (extension == nullptr || value == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  if (index >= extension->length / 4 || extension->data == nullptr) return UTIL_ERR_BUFFER_UNDERFLOW;
  *value = Word(extension->data + 4 * static_cast<size_t>(index));
  return UTIL_OK;
}

}  // extern "C"
