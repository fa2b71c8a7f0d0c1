// restore_selection_build.cc: the engine's selection list turned into the
// eight restore selection lists: which entries are accepted, how each is
// normalised and which list it joins.

#include <cstring>
#include <vector>

#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "restore_selection_internal.h"
#include "selection_list.h"
#include "vorn_error.h"

namespace restore_selection {

namespace {

// Walks the engine's list with a cursor and sorts each name into one of the caller's lists by its
// selection type. BuildSelectionLists drives the walk and AddEntry works on a terminated copy from
// NameCopy, so normalising does not touch the engine's bytes. The first entry that fails stops the
// walk, and its code is returned after the cursor and the shared holder are released.
constexpr uint32_t kDebugSelection = 0x400u;

uint32_t Append(QZKRList &list, const void *name, int32_t nameSpace) {
  return QZKRAppendToList(&list, name, nameSpace) == 0 ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

// A normalised name is a resource name when it has a colon and nothing
// follows its first one ("VOL:").
bool IsResourceName(int32_t nameSpace, const void *name) {
  const uint32_t width = KRsizeOfChar(nameSpace);
  const uint8_t *p = static_cast<const uint8_t *>(name);
  // Steps by the character width of the name space, so wide names are read whole. The first colon
  // decides: "VOL:" is true, "VOL:dir" and "A:B:" are false, and a name without a colon is false.
  for (uint32_t c; (c = GenericChar(nameSpace, p)) != 0; p += width)
    if (c == ':') return GenericChar(nameSpace, p + width) == 0;
  return false;
}

uint32_t AddEntry(QZKRList *lists, const QZKRNameInfo &info, void **holder) {
  const int32_t ns = info.nameSpace;
  const int32_t type = info.selectionType;
  // The lowest bit of the selection type tells include from exclude, so this relies on the include
  // constants being odd.
  const bool include = (type & 1) != 0;
  std::vector<uint8_t> copy = NameCopy(info);
  switch (type) {
    case SELECTION_EXCLUDE_RESOURCE:
    case SELECTION_INCLUDE_RESOURCE:
      return Append(lists[include ? SEL_LIST_RESOURCE_INCLUDE : SEL_LIST_RESOURCE_EXCLUDE],
                    copy.data(), ns);
    case SELECTION_EXCLUDE_DIRECTORY:
    case SELECTION_INCLUDE_DIRECTORY: {
      void *fixed = FixDirectoryPath(copy.data(), ns, holder);
      if (fixed == nullptr) return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      int list = include ? SEL_LIST_DIRECTORY_INCLUDE : SEL_LIST_DIRECTORY_EXCLUDE;
      // A directory entry that names a whole volume moves to the resource list, where it is
      // compared as a prefix and judged before the directory rules.
      if (IsResourceName(ns, fixed))
        list = include ? SEL_LIST_RESOURCE_INCLUDE : SEL_LIST_RESOURCE_EXCLUDE;
      return Append(lists[list], fixed, ns);
    }
    case SELECTION_EXCLUDE_FILE:
    case SELECTION_INCLUDE_FILE:
      if (ns == 0 || ns == 4) KRstrupr(ns, copy.data());  // a copy: the engine's bytes stay
      // File patterns are compared with a file's own name only, so one with a full path is refused
      // rather than kept as a rule that belongs to the path/file lists.
      if (QZKRPathIsNotFullyQualified(ns, copy.data()) == 0)
        return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      return Append(lists[include ? SEL_LIST_FILE_INCLUDE : SEL_LIST_FILE_EXCLUDE],
                    copy.data(), ns);
    case SELECTION_EXCLUDE_PATH_FILE:
    case SELECTION_INCLUDE_PATH_FILE: {
      void *fixed = FixDirectoryPath(copy.data(), ns, nullptr);
      if (fixed == nullptr) return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      return Append(lists[include ? SEL_LIST_PATH_FILE_INCLUDE : SEL_LIST_PATH_FILE_EXCLUDE],
                    fixed, ns);
    }
    default:
      return 0;  // other types do not restrict a restore
  }
}

}  // namespace

uint32_t BuildSelectionLists(QZKRList *lists, const void *selectionList) {
  QZKRNameInfo info{};
  QZKRNameCursor *cursor = nullptr;
  void *holder = nullptr;
  uint32_t status = QZKRGetFirstName(selectionList, &info, &cursor);
  // One status carries both the cursor's and AddEntry's result; the end of the list arrives as
  // UTIL_ERR_END_OF_LIST and becomes 0 below.
  while (status == 0) {
    VORN_DEBUG_PRINT(kDebugSelection, 0, "SetRestoreOptions : namespace %d : selectiontype %d\n",
                     info.nameSpace, info.selectionType);
    status = AddEntry(lists, info, &holder);
    if (status == 0) status = QZKRGetNextName(cursor, &info);
  }
  QZKRCloseName(cursor);
  QZKRFreeString(holder);
  return status == UTIL_ERR_END_OF_LIST ? 0 : status;
}

std::vector<uint8_t> NameCopy(const QZKRNameInfo &info) {
  const uint32_t width = KRsizeOfChar(info.nameSpace);
  // The length counts bytes, and one zero character of the name space's width is added: 6 bytes at
  // width 2 give 8. A null name yields only zeros, an empty name.
  std::vector<uint8_t> copy(static_cast<size_t>(info.nameLength) + width, 0);
  if (info.name != nullptr) memcpy(copy.data(), info.name, info.nameLength);
  return copy;
}

}  // namespace restore_selection
