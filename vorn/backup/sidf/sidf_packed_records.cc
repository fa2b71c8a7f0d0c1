// sidf_packed_records.cc: the MAC and NFS records the characteristics
// sections are patched from, packed out of an entry information record.
// Both layers describe entries in the same record layout, so one packing
// serves the DRAV and the Linux table alike.

#include <cstddef>
#include <cstring>

#include "sidf_characteristics.h"
#include "sidf_templates.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

// Stores the least significant byte first whatever the host's byte order: 0x01020304 becomes 04 03
// 02 01. GetU32 in the NFS writer reassembles in this order, so the two must change together.
void PutU32(uint8_t *record, uint32_t at, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A null record and one whose mask shares no bit with the group both give null, which the
// converters turn into an error; the section writers then log it and omit the section.
const zInfo *InfoWith(const void *info, uint64_t group) {
  const auto *record = static_cast<const zInfo *>(info);
  if (record == nullptr) return nullptr;
  const uint64_t mask = record->mask;
  return (mask & group) != 0 ? record : nullptr;
}

}  // namespace

extern "C" uint32_t FS_SIDF_ConvertMACInfo(const void *info,
                                           uint8_t record[SIDF_MAC_RECORD_SIZE]) {
  const zInfo *entry = InfoWith(info, ZINFO_MASK_MAC);
  if (entry == nullptr || record == nullptr) return VORN_ERR_INTERNAL;
  memcpy(record + SIDF_MAC_RECORD_FINDER_INFO, entry->finderInfo, sizeof entry->finderInfo);
  memcpy(record + SIDF_MAC_RECORD_PRO_DOS_INFO, entry->proDOSInfo, sizeof entry->proDOSInfo);
  PutU32(record, SIDF_MAC_RECORD_DIR_RIGHTS_MASK, entry->directoryRightsMask);
  return 0;
}

// Callers pass an uninitialised array, so each byte PatchTemplate copies must be set here. Twelve
// 32-bit values and three single bytes fill the 51.
extern "C" uint32_t FS_SIDF_ConvertNFSInfo(const void *info, uint8_t record[51]) {
  // An array parameter is really a pointer, so its bound of 51 is not enforced; this ties it to
  // the constant.
  static_assert(SIDF_NFS_RECORD_SIZE == 51);
  const zInfo *entry = InfoWith(info, ZINFO_MASK_UNIX);
  if (entry == nullptr || record == nullptr) return VORN_ERR_INTERNAL;
  PutU32(record, SIDF_NFS_RECORD_MODE, entry->unixMode);
  PutU32(record, SIDF_NFS_RECORD_GROUP_ID, entry->unixGid);
  PutU32(record, SIDF_NFS_RECORD_LINK_COUNT, entry->linkCount);
  PutU32(record, SIDF_NFS_RECORD_DEVICE, entry->unixRdev);
  record[SIDF_NFS_RECORD_LINKED_FLAG] = 0;
  record[SIDF_NFS_RECORD_FIRST_CREATOR] = entry->firstCreator;
  PutU32(record, SIDF_NFS_RECORD_USER_ID, entry->unixUid);
  record[SIDF_NFS_RECORD_ACCESS_FLAGS] = entry->aclFlags;
  PutU32(record, SIDF_NFS_RECORD_FLAGS, entry->nfsFlags);
  PutU32(record, SIDF_NFS_RECORD_UID2, entry->unixUid2);
  PutU32(record, SIDF_NFS_RECORD_GID2, entry->unixGid2);
  const uint32_t extension[4] = {SIDF_NFS_RECORD_EXT_VALUE_1, SIDF_NFS_RECORD_EXT_VALUE_2,
                                 SIDF_NFS_RECORD_EXT_VALUE_3, SIDF_NFS_RECORD_EXT_VALUE_4};
  // Takes four consecutive words starting at unixCarried: i = 2 reads bytes 8 to 11 into
  // EXT_VALUE_3. Copying through memcpy avoids alignment and aliasing assumptions.
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t value;
    memcpy(&value, reinterpret_cast<const uint8_t *>(entry) + offsetof(zInfo, unixCarried) + 4 * i,
           4);
    PutU32(record, extension[i], value);
  }
  return 0;
}
