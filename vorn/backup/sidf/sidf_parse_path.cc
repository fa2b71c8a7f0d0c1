// sidf_parse_path.cc: the name and separator positions that go with every
// path of the full-paths section, and the debug line the characteristics
// writers use to name a data set's path.
//
// The positions are the framework name list's own cut of the path, so the
// backup stream and the name lists the engine sees agree on what a name
// component is.

#include <cstring>

#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "sidf_sections.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

uint32_t NameSpaceMismatch(uint32_t nameSpace) {
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "NameSpace type mismatch : nameSpaceType : %x\n",
                   nameSpace);
  return VORN_ERR_INVALID_NAME_SPACE;
}

// Makes *array hold at least `count` positions (capacity in element 0).
bool EnsurePositions(uint16_t **array, uint16_t count) {
  if (*array != nullptr && (*array)[0] >= count) return true;
  MemFree(*array);
  const uint32_t elements = static_cast<uint32_t>(count) + SIDF_POSITIONS_SPARE + 1;
  *array = static_cast<uint16_t *>(MemAlloc(elements * sizeof(uint16_t)));
  if (*array == nullptr) return false;
  (*array)[0] = static_cast<uint16_t>(elements - 1);
  return true;
}

void FreePositions(uint16_t **names, uint16_t **separators) {
  MemFree(*names);
  MemFree(*separators);
  *names = *separators = nullptr;
}

}  // namespace

extern "C" {

uint32_t SIDF_ParsePath(uint32_t nameSpace, char *path, uint16_t emulation, uint16_t *count,
                        uint16_t **namePositions, uint16_t **separatorPositions) {
  const int32_t ns = static_cast<int32_t>(nameSpace);
  if (!QZKRIsNameSpaceAscii(ns) && !QZKRIsNameSpaceUtf8(ns)) return NameSpaceMismatch(nameSpace);
  if (path == nullptr || count == nullptr || namePositions == nullptr ||
      separatorPositions == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  *count = 0;

  NameSpaceType separatorsOf;
  switch (nameSpace) {
    case 0: case 2: case 4: case 256: case 258: case 260: separatorsOf = NAME_SPACE_DOS; break;
    case 1: case 257: separatorsOf = NAME_SPACE_MAC; break;
    default: return NameSpaceMismatch(nameSpace);
  }
  if (nameSpace == 0 || nameSpace == 256) {
    for (char *at = path; *at != '\0'; ++at)
      if (*at == '\\') *at = '/';
  }
  // Linux-form NFS paths have no volume part; every other form may begin
  // with "VOLUME:".
  const bool plain = (nameSpace == 2 || nameSpace == 258) && emulation == 0;
  char volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE + 1] = {};
  char separator[NAME_SPACE_PATH_SEPARATOR_SIZE + 1] = {};
  uint32_t result = plain ? GetNameSpaceSeparators(separatorsOf, volume, separator)
                          : GetNameSpaceSeparatorsEx(separatorsOf, volume, separator, 1);
  if (result != 0) return result;

  void *list = nullptr;
  result = QZKRPutOneName(&list, ns, 0, 0, volume, separator, path);
  QZKRNameInfo info;
  if (result == 0) result = QZKRGetOneName(list, QZKRGetNameListSize(list), &info);
  if (result == 0 && info.count > 0) {
    if (!EnsurePositions(namePositions, info.count) ||
        !EnsurePositions(separatorPositions, info.count)) {
      FreePositions(namePositions, separatorPositions);
      result = VORN_ERR_OUT_OF_MEMORY;
    } else {
      QZKRGetNamePositions(&info, *namePositions + 1, *separatorPositions + 1, info.count);
      *count = info.count;
    }
  }
  QZKRFreeString(list);
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t SIDF_logFilePath(const wchar_t *path) {
  char *utf8 = nullptr;
  uint32_t length = 0;
  const uint32_t code = KRV_UnicodeToUTF8(path, &utf8, &length);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "Converting unicode to byte failed. Error=%d\n",
                     static_cast<int32_t>(code));
    return VORN_ERR_INTERNAL;
  }
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "File path: %s\n", utf8);
  MemFree(utf8);
  return 0;
}

}  // extern "C"
