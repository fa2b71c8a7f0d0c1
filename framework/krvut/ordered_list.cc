// ordered_list.cc: ordered lists of a name and a 32-bit name space. The
// header belongs to the caller; each entry is one allocation holding the
// entry and a copy of its name.

#include <cstdlib>
#include <cstring>

#include "krvut_internal.h"
#include "krvut_names.h"

namespace {
constexpr uint32_t kListMagic = 0x4B524C53;  // "KRLS"
}  // namespace

extern "C" {

uint32_t QZKRInitList(QZKRList *list) {
  if (!list) return UTIL_ERR_INVALID_PARAMETER;
  std::memset(list, 0, sizeof(*list));
  list->magic = kListMagic;
  return UTIL_OK;
}

uint32_t QZKRAppendToList(QZKRList *list, const void *name, int32_t nameSpace) {
  if (!list || !name || list->magic != kListMagic) return UTIL_ERR_INVALID_PARAMETER;
  const uint32_t w = krvut::Width(nameSpace);
  const size_t chars = krvut::Length(name, w);
  if (chars * w > UINT32_MAX - 8) return UTIL_ERR_FIELD_BUFFER_FULL;
  const size_t nameBytes = chars * w;
  // The name follows the entry, which keeps it 8-byte (so 4-byte) aligned.
  auto *e = static_cast<QZKRListEntry *>(std::malloc(sizeof(QZKRListEntry) + nameBytes + w));
  if (!e) return UTIL_ERR_OUT_OF_MEMORY;
  char *copy = reinterpret_cast<char *>(e + 1);
  std::memcpy(copy, name, nameBytes);
  std::memset(copy + nameBytes, 0, w);
  e->next = nullptr;
  e->name = copy;
  e->nameSpace = nameSpace;
  e->nameBytes = static_cast<uint32_t>(nameBytes);
  if (list->tail) {
    list->tail->next = e;
  } else {
    list->head = e;
  }
  list->tail = e;
  ++list->count;
  return UTIL_OK;
}

QZKRListEntry *QZKRGetListHead(const QZKRList *list) {
  if (!list || list->magic != kListMagic) return nullptr;
  return list->head;
}

uint32_t QZKRDestroyList(QZKRList *list) {
  if (!list) return UTIL_ERR_INVALID_PARAMETER;
  if (list->magic == kListMagic) {
    for (QZKRListEntry *e = list->head; e;) {
      QZKRListEntry *next = e->next;
      std::free(e);
      e = next;
    }
  }
  return QZKRInitList(list);
}

}  // extern "C"
