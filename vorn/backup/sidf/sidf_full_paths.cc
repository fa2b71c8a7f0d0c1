// sidf_full_paths.cc: the FULL_PATHS section, the first of a data set's
// characteristics group: its name in every name space the data set
// selects, as a byte path and as a UTF-8 path, and on a Linux file system
// also the path exactly as the file system stores it, each with the
// positions of its names and separators.
//
// The whole section is written at the caller's cursor in one call; when the
// room runs out the caller drops what was written, grows the buffer and
// calls again, so nothing here survives a call.

#include <cstring>

#include "convert_text.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "pending_units.h"
#include "sidf_sections.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

// The Talvex-form conversion of a name (direction 0: Linux form to volume
// form), allocating the result (MemFree). Absent until its unit is linked:
// the names are then written in the Linux form, which the restore path
// takes unchanged.

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "position arrays and values are written straight from memory");

namespace {

constexpr uint32_t kFtam = 3;
constexpr uint32_t kUtf8Offset = 256;
constexpr int32_t kToVolumeForm = 0;

struct OwnedText {
  char *text = nullptr;
  ~OwnedText() { MemFree(text); }
  void Replace(char *other) {
    MemFree(text);
    text = other;
  }
};

struct PositionArrays {
  uint16_t *names = nullptr;
  uint16_t *separators = nullptr;
  ~PositionArrays() {
    MemFree(names);
    MemFree(separators);
  }
};

struct Section {
  uint8_t **cursor;
  uint32_t *room;
  uint32_t *bytesWritten;
  uint16_t emulation;
  PositionArrays positions;

  uint32_t Put(SidfFieldEntry *table, uint32_t closeFlag = 0, uint32_t closingFid = 0,
               uint64_t *offsetAddress = nullptr, uint16_t *offsetWidth = nullptr) {
    return PutFieldInBuffer(cursor, room, table, bytesWritten, closeFlag, closingFid,
                            offsetAddress, offsetWidth);
  }

  // One form: its name-space field, the two position arrays and the path
  // with its terminating zero.
  uint32_t PutPath(uint32_t typeFid, uint32_t typeValue, uint32_t parseNameSpace,
                   uint32_t pathFid, char *path) {
    uint16_t count = 0;
    uint32_t result = SIDF_ParsePath(parseNameSpace, path, emulation, &count, &positions.names,
                                     &positions.separators);
    if (result != 0) return result;
    const size_t length = strlen(path);
    if (length >= UINT32_MAX) return VORN_ERR_INVALID_PATH;
    const uint32_t arrayBytes = 2u * count;
    const void *names = count != 0 ? static_cast<const void *>(positions.names + 1) : "";
    const void *separators = count != 0 ? static_cast<const void *>(positions.separators + 1) : "";
    const uint32_t value = typeValue;
    SidfFieldEntry table[] = {
        SidfUInt(typeFid, &value, 4),
        SidfString(NAME_POSITIONS, names, arrayBytes),
        SidfString(SEPARATOR_POSITIONS, separators, arrayBytes),
        SidfString(pathFid, path, static_cast<uint32_t>(length + 1)),
        SidfEnd(),
    };
    return Put(table);
  }
};

// The name spaces in visiting order: the creator's first, then upwards,
// wrapping after 4, FTAM never.
uint32_t VisitOrder(uint32_t creator, uint32_t order[JOB_NAME_SPACES]) {
  const uint32_t start = creator < JOB_NAME_SPACES ? creator : 0;
  uint32_t n = 0;
  for (uint32_t k = 0; k < JOB_NAME_SPACES; ++k) {
    const uint32_t ns = (start + k) % JOB_NAME_SPACES;
    if (ns != kFtam) order[n++] = ns;
  }
  return n;
}

uint32_t CreatorNameAbsent(uint32_t nameSpace, uint32_t creator) {
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1,
                   "Creator name absent : nameSpaceNumber : %d : creatorNameSpaceNumber : %d\n",
                   nameSpace, creator);
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "%s", "Internal Error\n");
  return VORN_ERR_INTERNAL;
}

// The volume form of a byte or UTF-8 name, unless it stays as it is.
uint32_t ToVolumeForm(uint32_t nameSpace, bool emulation, OwnedText &name) {
  if ((nameSpace == 2 || nameSpace == 2 + kUtf8Offset) && !emulation) return 0;
  const DualNameCalls *dual = PendingDualNames();
  if (dual == nullptr) return 0;
  void *converted = nullptr;
  const uint32_t result =
      dual->DUAL_ConvertName(static_cast<int32_t>(nameSpace), name.text, &converted, kToVolumeForm);
  if (result != 0) {
    MemFree(converted);
    return result;
  }
  if (converted != nullptr) name.Replace(static_cast<char *>(converted));
  return 0;
}

char *CopyText(const char *text) {
  const size_t length = strlen(text);
  auto *copy = static_cast<char *>(MemAlloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

extern "C" {

int32_t SIDF_IsNameSpaceSelected(const DataSetRecord *dataSet, uint32_t nameSpace) {
  if (dataSet == nullptr || nameSpace >= JOB_NAME_SPACES) return 0;
  return dataSet->nameSpaceSelection[nameSpace] != 0 || dataSet->usedNameSpaces[nameSpace] != 0;
}

uint32_t SIDF_InsertFullPaths(uint8_t **cursor, uint32_t *room, uint32_t *bytesWritten,
                              DataSetRecord *dataSet, ScanControl scanControl,
                              uint32_t singleFile) {
  if (cursor == nullptr || *cursor == nullptr || room == nullptr || bytesWritten == nullptr ||
      dataSet == nullptr)
    return VORN_ERR_INTERNAL;
  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  const void *info = dataSet->entryInfo;
  const bool emulation = dataSet->emulation != 0;
  const uint32_t creator =
      dataSet->entryInfo != nullptr ? dataSet->entryInfo->nameSpace : dataSet->primaryNameSpace;
  uint8_t qualified = 1;
  if (dataSet->isDirectory == 0 && scanControl.childTerminalNameOnly != 0) qualified = 0;
  if (singleFile != 0) qualified = 1;

  Section section{cursor, room, bytesWritten, dataSet->emulation, {}};
  uint64_t offsetAddress = 0;
  uint16_t offsetWidth = 0;
  SidfFieldEntry head[] = {SidfBegin(), SidfSection(FULL_PATHS), SidfOffsetToEnd(8),
                           SidfBytes(PATH_IS_FULLY_QUALIFIED, &qualified, 1), SidfEnd()};
  uint32_t result = section.Put(head, 0, 0, &offsetAddress, &offsetWidth);
  if (result != 0) return result;

  uint32_t order[JOB_NAME_SPACES];
  const uint32_t visits = VisitOrder(creator, order);
  bool found = false;

  // The byte paths, in the server's code set.
  for (uint32_t i = 0; i < visits; ++i) {
    const uint32_t ns = order[i];
    if (!SIDF_IsNameSpaceSelected(dataSet, ns)) continue;
    const wchar_t *wide = nullptr;
    if (qualified) wide = dataSet->widePaths[ns];
    else if (table != nullptr && table->InfoGetReturnName != nullptr && info != nullptr)
      wide = table->InfoGetReturnName(info, ns);
    if (wide == nullptr) {
      if (ns == creator) return CreatorNameAbsent(ns, creator);
      continue;
    }
    OwnedText name;
    uint32_t length = 0;
    const uint32_t code = KRV_UnicodeToLocal(wide, &length, &name.text);
    if (code != 0 || name.text == nullptr) {
      VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "Converting unicode to byte failed. Error=%u\n", code);
      return VORN_ERR_INTERNAL;
    }
    result = ToVolumeForm(ns, emulation, name);
    if (result == 0) result = section.PutPath(NAME_SPACE_TYPE, ns, ns, PATH_NAME, name.text);
    if (result != 0) return result;
    found = true;
  }

  // The UTF-8 paths.
  for (uint32_t i = 0; i < visits; ++i) {
    const uint32_t ns = order[i];
    if (!SIDF_IsNameSpaceSelected(dataSet, ns)) continue;
    const wchar_t *wide = nullptr;
    if (qualified) wide = dataSet->widePaths[ns];
    else if (table != nullptr && table->InfoGetFileName != nullptr && info != nullptr)
      wide = table->InfoGetFileName(info, ns);
    if (wide == nullptr) {
      if (ns == creator) return CreatorNameAbsent(ns, creator);
      continue;
    }
    OwnedText name;
    uint32_t length = 0;
    result = KRV_UnicodeToUTF8(wide, &name.text, &length);
    if (result != 0) return result;
    if (name.text == nullptr || name.text[0] == '\0') return VORN_ERR_INVALID_PATH;
    const uint32_t utf8 = ns + kUtf8Offset;
    result = ToVolumeForm(utf8, emulation, name);
    if (result == 0)
      result = section.PutPath(UTF8_NAME_SPACE_TYPE, utf8, utf8, UTF8_PATH_NAME, name.text);
    if (result != 0) return result;
    found = true;
  }

  if (!found) {
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "No names found : atleastOneNameFound : %d\n", 0);
    return VORN_ERR_INVALID_PARAMETER;
  }

  // The path as the Linux file system stores it, without any conversion.
  if (table == &VFSFSTable) {
    const char *stored = dataSet->bytePaths[2] != nullptr ? dataSet->bytePaths[2]
                                                          : dataSet->fileHandle.linuxPath;
    if (stored != nullptr && !qualified) {
      const char *child = static_cast<const char *>(QZKRGetPathChild(2, stored));
      if (child != nullptr) stored = child;
    }
    if (stored != nullptr && stored[0] != '\0') {
      OwnedText path;
      path.text = CopyText(stored);
      if (path.text == nullptr) return VORN_ERR_OUT_OF_MEMORY;
      result = section.PutPath(VFS_NAME_SPACE_TYPE, SIDF_VFS_NAME_SPACE, 2, VFS_PATH_NAME,
                               path.text);
      if (result != 0) return result;
    }
  }

  SidfFieldEntry closing[] = {SidfEnd()};
  result = section.Put(closing, 1, FULL_PATHS, &offsetAddress, &offsetWidth);
  VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
