// qlp_xml.cc: the minimal XML element reader for the QLP server's replies.
//
// The reader finds an element by name and gathers its content, dropping the
// markers of CDATA sections that lie directly inside it; the content is
// rewritten in place from its first character. Every access is checked
// against the end of the text, so a reply that stops in the middle of a tag,
// a CDATA section or an element never makes the reader run past it.

#include "qlp_xml.h"

#include <cstring>

namespace {

constexpr char kCdataOpen[] = "<![CDATA[";
constexpr size_t kCdataOpenLength = sizeof(kCdataOpen) - 1;  // 9
constexpr char kCdataClose[] = "]]>";
constexpr size_t kCdataCloseLength = sizeof(kCdataClose) - 1;  // 3

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A character that ends a tag name in a start or end tag.
bool ends_name(char c) { return c == '>' || c == '/' || is_space(c); }

bool starts_with(const char *p, const char *end, const char *word, size_t length) {
  return static_cast<size_t>(end - p) >= length && std::memcmp(p, word, length) == 0;
}

// Length of the tag name starting at p, stopping at end; 0 when p does not
// start a name or the name runs into the end of the text.
size_t tag_name_length(const char *p, const char *end) {
  const char *q = p;
  while (q < end && !ends_name(*q) && *q != '<') ++q;
  if (q == end || q == p || *q == '<') return 0;
  return static_cast<size_t>(q - p);
}

}  // namespace

extern "C" int32_t XmlFindElement(const char *name, char *text, char *end, XmlElement *element) {
  if (name == nullptr || text == nullptr || end == nullptr || element == nullptr || end < text)
    return -1;
  const size_t length = std::strlen(name);
  if (length == 0) return -1;
  for (char *p = text; p < end; ++p) {
    if (*p != '<') continue;
    char *nameStart = p + 1;
    if (!starts_with(nameStart, end, name, length)) continue;
    char *afterName = nameStart + length;
    if (afterName >= end || !ends_name(*afterName)) continue;
    return XmlReadElement(name, static_cast<uint32_t>(length), afterName, end, element);
  }
  return -1;
}

extern "C" int32_t XmlReadElement(const char *name, uint32_t nameLength, char *afterName,
                                  char *end, XmlElement *element) {
  if (name == nullptr || afterName == nullptr || end == nullptr || element == nullptr)
    return -1;
  char *close = afterName;
  while (close < end && *close != '>') ++close;
  if (close >= end) return -1;

  element->afterName = afterName;
  if (close > afterName && close[-1] == '/') {
    element->end = close;
    element->content = nullptr;
    element->contentLast = nullptr;
    element->contentLength = 0;
    return 0;
  }

  char *const content = close + 1;
  char *read = content;
  char *write = content;
  uint32_t childDepth = 0;   // child elements open inside this one
  uint32_t sameNameOpen = 0; // of those, elements of this element's name
  bool inCdata = false;

  while (read < end) {
    if (inCdata) {
      if (starts_with(read, end, kCdataClose, kCdataCloseLength)) {
        read += kCdataCloseLength;
        inCdata = false;
      } else {
        *write++ = *read++;
      }
      continue;
    }
    if (childDepth == 0 && starts_with(read, end, kCdataOpen, kCdataOpenLength)) {
      read += kCdataOpenLength;
      inCdata = true;
      continue;
    }
    if (*read == '<' && read + 1 < end && read[1] == '/') {
      char *tagName = read + 2;
      bool ownName = starts_with(tagName, end, name, nameLength) &&
                     tagName + nameLength < end && tagName[nameLength] == '>';
      if (ownName && sameNameOpen == 0) {
        element->end = tagName + nameLength;
        element->content = content;
        element->contentLength = static_cast<uint32_t>(write - content);
        element->contentLast = write > content ? write - 1 : nullptr;
        return 0;
      }
      if (ownName) --sameNameOpen;
      if (childDepth > 0) --childDepth;
      *write++ = *read++;
      continue;
    }
    if (*read == '<') {
      size_t childLength = tag_name_length(read + 1, end);
      if (childLength > 0 && read[1 + childLength] != '/') {
        ++childDepth;
        if (childLength == nameLength && std::memcmp(read + 1, name, nameLength) == 0)
          ++sameNameOpen;
      }
    }
    *write++ = *read++;
  }
  return -1;
}

extern "C" char *XmlElementContent(char *text, uint64_t length, const char *name,
                                   uint32_t *contentLength) {
  if (contentLength != nullptr) *contentLength = 0;
  if (text == nullptr || name == nullptr) return nullptr;
  XmlElement element{};
  if (XmlFindElement(name, text, text + length, &element) != 0 || element.content == nullptr)
    return nullptr;
  if (contentLength != nullptr) *contentLength = element.contentLength;
  return element.content;
}
