// scan_information.cc: the ScanInformation block handed to the engine with
// every scanned data set, its extension records, the rule for which names
// in which forms go to the engine, and the two copies of data-set name lists
// between the engine and the job.

#include <stdlib.h>
#include <string.h>

#include "backup_job.h"
#include "convert_time.h"
#include "debug_log.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr uint32_t kExtHeaderBytes = 12;
constexpr uint32_t kUnitBytes = 4096;

uint32_t AppendExtension(ScanInformation *scanInfo, uint32_t type, const uint32_t *data,
                         uint32_t words) {
  uint32_t bytes = kExtHeaderBytes + words * 4;
  uint32_t used = scanInfo->otherInfoLength;
  // The record must fit in what is left behind the fixed part.
  if (used + bytes > sizeof(scanInfo->otherInfo) || SCAN_INFO_SIZE - used - 51 < bytes) {
    VORN_DEBUG_PRINT(0x2000000u, 3, "%s", "Available size is less than required size.\n");
    return VORN_ERR_INTERNAL;
  }
  uint32_t header[3] = {type, 1, words * 4};
  memcpy(scanInfo->otherInfo + used, header, sizeof(header));
  memcpy(scanInfo->otherInfo + used + sizeof(header), data, words * 4);
  scanInfo->otherInfoLength = static_cast<uint16_t>(used + bytes);
  return 0;
}

const zInfo *InfoOf(const ScanEntry *entry) {
  return entry != nullptr ? static_cast<const zInfo *>(entry->info) : nullptr;
}

int32_t ToUtf8(int32_t nameSpace) {
  return nameSpace >= 0 && nameSpace <= 4 ? nameSpace + 256 : nameSpace;
}

}  // namespace

extern "C" {

uint32_t DSET_FillScanInformation(ScanInformation *scanInfo, const zInfo *info,
                                  uint32_t resourceRoot) {
  if (scanInfo == nullptr || info == nullptr) return VORN_ERR_INVALID_PARAMETER;
  memset(scanInfo, 0, sizeof(*scanInfo));
  scanInfo->size = SCAN_INFO_SIZE;
  scanInfo->rest = SCAN_INFO_SIZE - 2;
  uint32_t attributes = info->attributes;
  scanInfo->attributes = attributes;
  scanInfo->creatorNameSpace = info->nameSpace;
  uint64_t dataSize = info->dataSize;
  scanInfo->primarySize = static_cast<uint32_t>(dataSize);
  // All 64 bits of both sizes are summed before the units are counted.
  uint64_t total = dataSize + info->sizeField3;
  uint64_t units = total / kUnitBytes + (total % kUnitBytes != 0 ? 1 : 0);
  scanInfo->totalSize = units > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
  scanInfo->modifyFlag = (attributes & ZATTR_ARCHIVE) != 0 ? 1 : 0;
  scanInfo->parentFlag = (attributes & ZATTR_DIRECTORY) != 0 || resourceRoot != 0 ? 1 : 0;
  // A local time costs a time-zone look-up; the four times of an entry are
  // often the same instant (the archive time is the modify time on Linux).
  const uint32_t modify = UnixTimeToDOSTime(info->modifyTime);
  auto dos = [&](uint64_t t) { return t == info->modifyTime ? modify : UnixTimeToDOSTime(t); };
  scanInfo->accessDateTime = dos(info->accessTime);
  scanInfo->creationDateTime = dos(info->creationTime);
  scanInfo->modifyDateTime = modify;
  scanInfo->archiveDateTime = dos(info->archiveTime);
  uint32_t high = static_cast<uint32_t>(dataSize >> 32);
  memcpy(scanInfo->otherInfo, &high, sizeof(high));
  scanInfo->otherInfoLength = 4;
  return 0;
}

uint32_t PopulateVFSSIExtension(ScanInformation *scanInfo, const ScanEntry *entry) {
  const zInfo *info = InfoOf(entry);
  if (scanInfo == nullptr || info == nullptr) return VORN_ERR_INTERNAL;
  uint32_t data[5] = {info->unixMode, info->linkCount, info->unixUid, info->unixGid,
                      static_cast<uint32_t>(info->metadataModifyTime)};
  return AppendExtension(scanInfo, SCAN_INFO_EXT_VFS, data, 5);
}

uint32_t PopulateMetadataModifiedTimeExtension(ScanInformation *scanInfo, const ScanEntry *entry) {
  const zInfo *info = InfoOf(entry);
  if (scanInfo == nullptr || info == nullptr) return VORN_ERR_INTERNAL;
  uint32_t data[1] = {UnixTimeToDOSTime(info->metadataModifyTime)};
  return AppendExtension(scanInfo, SCAN_INFO_EXT_DRAV_CTIME, data, 1);
}

int32_t DSET_IsReturnNameSpace(int32_t returnType, int32_t nameSpace, int32_t primary,
                               int32_t bytePass) {
  int32_t passForm = bytePass != 0 ? nameSpace : ToUtf8(nameSpace);
  if (returnType == passForm) return 1;
  switch (returnType) {
    case -8: return 1;
    case -1: return bytePass != 0;
    case -3: return bytePass != 0 && primary != 0;
    case -6: return bytePass == 0;
    case -7: return bytePass == 0 && primary != 0;
    default: return 0;
  }
}

uint32_t CopyDataSetNameList(void **destination, const void *list) {
  if (destination == nullptr || list == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  uint16_t size = 0;
  memcpy(&size, list, sizeof(size));
  if (size == 0) return UTIL_ERR_INVALID_PARAMETER;
  uint16_t have = 0;
  if (*destination != nullptr) memcpy(&have, *destination, sizeof(have));
  if (*destination != nullptr && have < size) {
    free(*destination);
    *destination = nullptr;
  }
  uint16_t capacity = size;
  if (*destination == nullptr) {
    *destination = malloc(size);
    if (*destination == nullptr) return UTIL_ERR_OUT_OF_MEMORY;
  } else {
    capacity = have;
  }
  memcpy(*destination, list, size);
  memcpy(*destination, &capacity, sizeof(capacity));
  return 0;
}

uint32_t CopyDataSetNameListForEngineEx(void *destination, uint32_t capacity, const void *list) {
  if (destination == nullptr || list == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint16_t size = 0;
  memcpy(&size, list, sizeof(size));
  // A list larger than the engine's buffer is refused, never overrun.
  if (size < 2 || size > capacity) return VORN_ERR_OUT_OF_MEMORY;
  memset(destination, 0, capacity);
  memcpy(destination, list, size);
  uint16_t declared = static_cast<uint16_t>(capacity > 0xFFFF ? 0xFFFF : capacity);
  memcpy(destination, &declared, sizeof(declared));
  return 0;
}

uint32_t CopyDataSetNameListForEngine(void *destination, const void *list) {
  if (destination == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // The engine's buffer declares its own size in its first word.
  uint16_t capacity = 0;
  memcpy(&capacity, destination, sizeof(capacity));
  return CopyDataSetNameListForEngineEx(destination, capacity, list);
}

}  // extern "C"
