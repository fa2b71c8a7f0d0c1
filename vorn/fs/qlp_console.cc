// qlp_console.cc: the XML console requests of the QLP client: view and set
// the inherited rights filter of an entry, and list the server's volumes.
//
// Volume names and paths come from file systems and restore streams, so
// they are escaped before they go into a request: a name holding '<', '&'
// or "</path>" must stay a name and never rewrite the request. Replies are
// read with the bounded element reader; a volume whose name or mount point
// does not fit its item is left out rather than cut, since a cut mount point
// would name another directory.

#include "qlp_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "qlp_xml.h"
#include "sized_alloc.h"

namespace {

constexpr char kListVolumesRequest[] =
    "<qlpConsoleRequest><listVolumes></listVolumes></qlpConsoleRequest>";
constexpr char kResultValue[] = "result value=";
constexpr uint32_t kVolumeHidden = 0x40000000u;
constexpr size_t kStatusDigits = 63;  // content of a "status" element considered

const char *tag(int number) { return QLPTagNames[number]; }

void append_escaped(std::string &out, const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
}

void append_format(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string &out, const char *format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(piece, sizeof(piece), format, args);
  va_end(args);
  if (n > 0) out.append(piece, static_cast<size_t>(n) < sizeof(piece) ? n : sizeof(piece) - 1);
}

// "<qlpConsoleRequest><inheritedRightsFilter><OPERATION><volumeName>v
// </volumeName><path>p</path>" -- the part both filter requests share.
void append_filter_head(std::string &out, int operation, const char *volume, const char *path) {
  append_format(out, "<%s><%s>", tag(QLP_TAG_QLP_CONSOLE_REQUEST),
                tag(QLP_TAG_INHERITED_RIGHTS_FILTER));
  append_format(out, "<%s>", tag(operation));
  append_format(out, "<%s>", tag(QLP_TAG_VOLUME_NAME));
  append_escaped(out, volume);
  append_format(out, "</%s>", tag(QLP_TAG_VOLUME_NAME));
  append_format(out, "<%s>", tag(QLP_TAG_PATH));
  append_escaped(out, path);
  append_format(out, "</%s>", tag(QLP_TAG_PATH));
}

void append_filter_tail(std::string &out, int operation) {
  append_format(out, "</%s>", tag(operation));
  append_format(out, "</%s></%s>", tag(QLP_TAG_INHERITED_RIGHTS_FILTER),
                tag(QLP_TAG_QLP_CONSOLE_REQUEST));
}

char *to_block(const std::string &text, uint64_t *textLength) {
  char *block = static_cast<char *>(MemAlloc(text.size() + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.c_str(), text.size() + 1);
  if (textLength != nullptr) *textLength = text.size();
  return block;
}

// Reads a number from at most limit characters of content (base 0: "0x"
// hexadecimal, leading "0" octal, else decimal).
bool read_number(const char *content, uint32_t length, size_t limit, int base,
                 unsigned long long *value) {
  if (content == nullptr || length == 0) return false;
  char digits[kStatusDigits + 1];
  size_t n = length < limit ? length : limit;
  if (n > kStatusDigits) n = kStatusDigits;
  std::memcpy(digits, content, n);
  digits[n] = '\0';
  char *stop = nullptr;
  *value = std::strtoull(digits, &stop, base);
  return stop != digits;
}

// Copies the content of a child element of a volume into a field; false
// when the child is absent, empty-tagged or too long. Each child is read
// from a fresh copy of the volume's content: reading an element turns its
// CDATA into plain text, which must never be taken for a sibling's tags.
bool copy_child(const char *volume, uint32_t volumeLength, const char *name, char *field,
                size_t capacity, bool cut = false) {
  std::string scratch(volume, volumeLength);
  XmlElement element{};
  if (XmlFindElement(name, scratch.data(), scratch.data() + scratch.size(), &element) != 0)
    return false;
  size_t length = element.content != nullptr ? element.contentLength : 0;
  if (length >= capacity) {
    if (!cut) return false;
    length = capacity - 1;
  }
  if (length > 0) std::memcpy(field, element.content, length);
  field[length] = '\0';
  return true;
}

bool result_value_is_zero(const char *reply, uint64_t length) {
  const void *found = memmem(reply, length, kResultValue, sizeof(kResultValue) - 1);
  if (found == nullptr) return false;
  const char *number = static_cast<const char *>(found) + sizeof(kResultValue) - 1 + 1;
  const char *end = reply + length;
  if (number >= end) return false;
  size_t available = static_cast<size_t>(end - number);
  if (available > kStatusDigits) available = kStatusDigits;
  char digits[kStatusDigits + 1];
  std::memcpy(digits, number, available);
  digits[available] = '\0';
  char *stop = nullptr;
  long long value = std::strtoll(digits, &stop, 10);
  return stop != digits && value == 0;
}

void free_items(QLPVolumeItem **items, uint32_t filled) {
  for (uint32_t i = 0; i < filled; ++i) {
    MemFree(items[i]);
    items[i] = nullptr;
  }
}

}  // namespace

extern "C" char *BuildViewIRMRequest(const char *volumeName, const char *path,
                                     uint64_t *textLength) {
  if (volumeName == nullptr || path == nullptr) return nullptr;
  std::string out;
  out.reserve(std::strlen(volumeName) + std::strlen(path) + 256);
  append_filter_head(out, QLP_TAG_GET_ALL_EFFECTIVE_RIGHTS, volumeName, path);
  append_filter_tail(out, QLP_TAG_GET_ALL_EFFECTIVE_RIGHTS);
  return to_block(out, textLength);
}

extern "C" char *BuildModifyIRMRequest(const char *volumeName, const char *path,
                                       uint64_t rights, uint64_t *textLength) {
  if (volumeName == nullptr || path == nullptr) return nullptr;
  std::string out;
  out.reserve(std::strlen(volumeName) + std::strlen(path) + 256);
  append_filter_head(out, QLP_TAG_SET, volumeName, path);
  append_format(out, "<%s>0x%08lx</%s>", tag(QLP_TAG_RIGHTS), static_cast<unsigned long>(rights),
                tag(QLP_TAG_RIGHTS));
  append_filter_tail(out, QLP_TAG_SET);
  return to_block(out, textLength);
}

extern "C" int32_t ReadInheritedRightsReply(char *reply, uint64_t length, uint64_t *offset,
                                            uint64_t *rights) {
  if (reply == nullptr || length == 0 || offset == nullptr || rights == nullptr) return -1;
  if (*offset >= length) return -1;
  XmlElement filter{};
  if (XmlFindElement(tag(QLP_TAG_INHERITED_RIGHTS_FILTER), reply + *offset, reply + length,
                     &filter) != 0 ||
      filter.content == nullptr)
    return -1;
  uint32_t contentLength = 0;
  char *content =
      XmlElementContent(filter.content, filter.contentLength, tag(QLP_TAG_RIGHTS), &contentLength);
  unsigned long long value = 0;
  if (content == nullptr || !read_number(content, contentLength, kStatusDigits, 0, &value))
    return -1;
  *rights = value;
  *offset = static_cast<uint64_t>(filter.end - reply) + 1;
  return 0;
}

extern "C" int32_t IPCViewIRM(const char *volumeName, const char *path, uint64_t *rights,
                              void *unused) {
  (void)unused;
  int32_t result = -1;
  if (volumeName == nullptr || path == nullptr || rights == nullptr ||
      std::strlen(volumeName) > QLP_MAX_VOLUME_NAME) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Inalid volume name\n");
    VORN_DEBUG_EXIT(result);
    return result;
  }
  uint64_t textLength = 0;
  char *text = BuildViewIRMRequest(volumeName, path, &textLength);
  if (text == nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "failed to allocate request buffer\n");
    VORN_DEBUG_EXIT(result);
    return result;
  }
  uint64_t replyLength = 0;
  char *reply = nullptr;
  result = IPCServRequest(QLP_TYPE_XML, textLength, text, &replyLength, &reply);
  if (result != 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, " IPCServRequest failed. rc=%d\n", result);
  } else {
    uint64_t offset = 0;
    result = ReadInheritedRightsReply(reply, replyLength, &offset, rights);
  }
  MemFree(reply);
  MemFree(text);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" int32_t IPCModifyIRM(const char *volumeName, const char *path, uint64_t rights,
                                void *unused) {
  (void)unused;
  int32_t result = -1;
  if (volumeName == nullptr || path == nullptr || std::strlen(volumeName) > QLP_MAX_VOLUME_NAME) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Inalid volume name\n");
    VORN_DEBUG_EXIT(result);
    return result;
  }
  uint64_t textLength = 0;
  char *text = BuildModifyIRMRequest(volumeName, path, rights, &textLength);
  if (text == nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "failed to allocate request buffer\n");
    VORN_DEBUG_EXIT(result);
    return result;
  }
  uint64_t replyLength = 0;
  char *reply = nullptr;
  result = IPCServRequest(QLP_TYPE_XML, textLength, text, &replyLength, &reply);
  if (result != 0) VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "IPCServRequest failed. rc=%d", result);
  MemFree(reply);
  MemFree(text);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" int32_t IPCListVolumes(QLPVolumeItem **items, uint32_t *count) {
  if (items == nullptr || count == nullptr || *count == 0) return -1;
  const uint32_t capacity = *count;
  uint64_t replyLength = 0;
  char *reply = nullptr;
  if (IPCServRequest(QLP_TYPE_XML, sizeof(kListVolumesRequest) - 1, kListVolumesRequest,
                     &replyLength, &reply) != 0 ||
      reply == nullptr) {
    MemFree(reply);
    return -1;
  }
  if (!result_value_is_zero(reply, replyLength)) {
    MemFree(reply);
    return -1;
  }
  XmlElement list{};
  char *const replyEnd = reply + replyLength;
  if (XmlFindElement("listVolumes", reply, replyEnd, &list) != 0) {
    MemFree(reply);
    return -1;
  }

  uint32_t filled = 0;
  int32_t result = 0;
  char *cursor = list.content;
  char *const listEnd = list.content != nullptr ? list.content + list.contentLength : nullptr;
  while (cursor != nullptr && cursor < listEnd && filled < capacity) {
    XmlElement volume{};
    if (XmlFindElement("volume", cursor, listEnd, &volume) != 0) break;
    // Continue after the end tag: the bytes between the rewritten content
    // and the end tag are left over, and an empty element has no content.
    cursor = volume.end + 1;
    if (volume.content == nullptr) continue;

    char statusText[kStatusDigits + 1];
    unsigned long long statusValue = 0;
    if (!copy_child(volume.content, volume.contentLength, "status", statusText,
                    sizeof(statusText), true) ||
        !read_number(statusText, static_cast<uint32_t>(std::strlen(statusText)), kStatusDigits,
                     10, &statusValue))
      continue;
    if (statusValue & kVolumeHidden) continue;

    QLPVolumeItem *item = static_cast<QLPVolumeItem *>(MemCalloc(1, sizeof(QLPVolumeItem)));
    if (item == nullptr) {
      free_items(items, filled);
      result = -1;
      break;
    }
    if (!copy_child(volume.content, volume.contentLength, "name", item->name,
                    sizeof(item->name)) ||
        !copy_child(volume.content, volume.contentLength, "mountPoint", item->mountPoint,
                    sizeof(item->mountPoint))) {
      MemFree(item);
      continue;
    }
    items[filled++] = item;
  }
  if (result == 0) *count = filled;
  MemFree(reply);
  return result;
}
