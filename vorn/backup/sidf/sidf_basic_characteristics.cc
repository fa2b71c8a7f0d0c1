// sidf_basic_characteristics.cc: the CHARACTERISTICS section of a file or
// directory, and the empty form a volume data set gets instead.
//
// The section's 27 fixed fields are copied from the template and patched in
// place (times, attribute bits, inherited rights mask); only the names and
// a directory's space restriction are encoded per data set, after the
// template and before the closing field.

#include <cstring>

#include "agent_globals.h"
#include "convert_time.h"
#include "debug_log.h"
#include "fs_table.h"
#include "sidf_appender.h"
#include "sidf_characteristics.h"
#include "sidf_sections.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr uint32_t kNameBufferSize = 512;
constexpr uint32_t kIdentityNotFound = 0xFFFFDCD7u;  // -9001
constexpr uint8_t kBitFalse = 0xC0;

// One attribute bit and the size byte of the bit-value field that carries it.
struct AttributeBit {
  uint32_t offset;
  uint32_t attribute;
};
constexpr AttributeBit kSingleBits[] = {
    {SIDF_CHAR_NEEDS_ARCHIVE, 0x20},
    {SIDF_CHAR_DIRECTORY, 0x10},
    {SIDF_CHAR_EXECUTE_ONLY, 0x8},
    {SIDF_CHAR_HIDDEN, 0x2},
    {SIDF_CHAR_PURGE, 0x10000},
    {SIDF_CHAR_READ_ONLY, 0x1},
    {SIDF_CHAR_SHAREABLE, 0x80},
    {SIDF_CHAR_SYSTEM, 0x4},
    {SIDF_CHAR_TRANSACTIONAL, 0x1000},
    {SIDF_CHAR_DONT_SUB_ALLOCATE_BIT, 0x800},
    {SIDF_CHAR_REMOTE_DATA_ACCESS, 0x400000},
    {SIDF_CHAR_REMOTE_DATA_INHIBIT, 0x800000},
    {SIDF_CHAR_SUPPORT_MODULE_ROOT_BIT, 0x1000000},
    {SIDF_CHAR_COMPRESS_FILE_IMMEDIATE, 0x2000000},
    {SIDF_CHAR_DO_NOT_COMPRESS_FILE, 0x8000000},
    {SIDF_CHAR_CANT_COMPRESS_DATA, 0x20000000},
    {SIDF_CHAR_NEEDS_ARCHIVE_CHAR, 0x40000000},
    {SIDF_CHAR_ATTRIBUTE_FLAG_200000, 0x200000},
};

// Fields that carry several bits: the attribute that sets each value bit.
struct ValueBit {
  uint32_t attribute;
  uint8_t value;
};
constexpr ValueBit kAuditBits[] = {{0x4000, 1}, {0x8000, 2}};
constexpr ValueBit kInhibitBits[] = {{0x80000, 1}, {0x40000, 2}, {0x20000, 4}};
constexpr ValueBit kSearchBits[] = {{0x400, 1}, {0x200, 2}, {0x100, 4}};
constexpr uint32_t kSearchMask = 0x700;

template <size_t N>
uint8_t BitValue(uint32_t attributes, const ValueBit (&bits)[N]) {
  uint8_t value = kBitFalse;
  for (const ValueBit &bit : bits)
    if ((attributes & bit.attribute) != 0) value |= bit.value;
  return value;
}

// The four identities in the order they are written.
struct Identity {
  uint32_t nameFid;
  uint32_t sidFlag;  // the entry's identity-kind flag: set for a SID
  size_t guidOffset;
  size_t sidOffset;
  bool owner;
};
constexpr Identity kIdentities[] = {
    {ARCHIVER_NAME, 0x8, offsetof(zInfo, archiver), offsetof(zInfo, archiverSid), false},
    {MODIFIER_NAME, 0x2, offsetof(zInfo, modifier), offsetof(zInfo, modifierSid), false},
    {OWNER_NAME, 0x1, offsetof(zInfo, owner), offsetof(zInfo, ownerSid), true},
    {SIDF_META_DATA_MODIFIER_NAME, 0x4, offsetof(zInfo, metadataModifier),
     offsetof(zInfo, metadataModifierSid), false},
};

// A time the stream cannot carry (before 1970, after 2106) is written as
// the cleared stamp, which reads back as no time, and logged: cut to 32
// bits it would be another date.
void PutTime(uint8_t *section, uint32_t offset, uint64_t unixTime, const DataSetRecord *dataSet) {
  QZKRECMATime stamp;
  static_assert(sizeof stamp == 16);
  if (UnixTimeToECMATime(unixTime, &stamp) != 0) {
    DebugPrintf(__func__, __LINE__, 0, "time %lld lies outside 1970-2106, not written",
                static_cast<long long>(unixTime));
    (void)SIDF_logFilePath(dataSet->fileHandle.path);
  }
  memcpy(section + offset, &stamp, sizeof stamp);
}

uint32_t OpenModeOf(const DataSetRecord *dataSet) {
  return dataSet->openMode == OPEN_MODE_UNSET ? 0 : dataSet->openMode;
}

// The name of one identity, or false when none is written for it.
bool IdentityName(const FSTable *table, const DataSetRecord *dataSet, const zInfo *info,
                  const Identity &identity, uint8_t *name, uint64_t *size, uint16_t *adFlag) {
  const bool sid = (info->identityKinds & identity.sidFlag) != 0;
  const auto *base = reinterpret_cast<const uint8_t *>(info);
  FSIDToNameFn convert = sid ? table->ConvertADIDToName : table->ConvertIDToName;
  *size = kNameBufferSize;
  uint32_t code = convert != nullptr
                      ? convert(base + (sid ? identity.sidOffset : identity.guidOffset), name, size)
                      : FS_ERR_NOT_SUPPORTED;
  *adFlag = sid ? 1 : 0;
  if (code == FS_ERR_NOT_SUPPORTED && identity.owner && SwitchVfsJEVACL != 0 &&
      table->GetNameFromID != nullptr) {
    // No identity service: the owner's Unix user name stands in.
    const uint32_t uid = info->unixUid;
    *size = kNameBufferSize;
    code = table->GetNameFromID(&uid, name, size);
    *adFlag = 0;
    if (code == 0 && *size <= kNameBufferSize) return true;
    return false;
  }
  if (code != 0) {
    if (!sid && code == kIdentityNotFound) (void)SIDF_logFilePath(dataSet->fileHandle.path);
    return false;
  }
  // A length past the buffer would send bytes that are not the name.
  return *size <= kNameBufferSize;
}

uint32_t AppendNames(SidfAppender &out, const FSTable *table, const DataSetRecord *dataSet,
                     const zInfo *info) {
  for (const Identity &identity : kIdentities) {
    uint8_t name[kNameBufferSize];
    uint64_t size = 0;
    uint16_t adFlag = 0;
    if (!IdentityName(table, dataSet, info, identity, name, &size, &adFlag)) continue;
    SidfFieldEntry fields[] = {SidfBytes(AD_IDENTITY_FLAG, &adFlag, 2),
                               SidfString(identity.nameFid, name, static_cast<uint32_t>(size)),
                               SidfEnd()};
    const uint32_t code = out.Put(fields);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

extern "C" uint32_t SIDF_BackupBasicCharacteristics(struct Connection *, ReadBuffer *buffer,
                                                    DataSetRecord *dataSet,
                                                    ScanControl scanControl) {
  if (buffer == nullptr || buffer->data == nullptr || dataSet == nullptr ||
      dataSet->entryInfo == nullptr || buffer->used > buffer->capacity)
    return VORN_ERR_INTERNAL;
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  uint32_t result = SIDF_GetTemplate(PREFORMAT_SIDF_CHARACTERISTICS, &bytes, &length);
  if (result != 0) return VORN_ERR_INTERNAL;
  if (buffer->capacity - buffer->used < length) return VORN_ERR_UINT64_OVERFLOW;

  uint8_t *section = buffer->data + buffer->used;
  memcpy(section, bytes, length);
  const zInfo *info = dataSet->entryInfo;
  PutTime(section, SIDF_CHAR_ARCHIVE_DATE_TIME, info->archiveTime, dataSet);
  PutTime(section, SIDF_CHAR_CREATION_DATE_TIME, info->creationTime, dataSet);
  PutTime(section, SIDF_CHAR_ACCESS_DATE_TIME, info->accessTime, dataSet);
  PutTime(section, SIDF_CHAR_MODIFY_DATE_TIME, info->modifyTime, dataSet);

  const uint32_t attributes = info->attributes;
  for (const AttributeBit &bit : kSingleBits)
    if ((attributes & bit.attribute) != 0) section[bit.offset] = kBitFalse | 1;
  section[SIDF_CHAR_AUDIT_READ_AND_WRITE] = BitValue(attributes, kAuditBits);
  section[SIDF_CHAR_INHIBIT_REN_DEL_COPY] = BitValue(attributes, kInhibitBits);
  if ((attributes & kSearchMask) != 0)
    section[SIDF_CHAR_LOW_MED_HIGH_SEARCH] = BitValue(attributes, kSearchBits);

  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  uint32_t rightsMask = 0;
  if (table != nullptr && table->GetInheritedRightsMask != nullptr &&
      table->GetInheritedRightsMask(&dataSet->fileHandle, &dataSet->scanEntry, &rightsMask) == 0)
    memcpy(section + SIDF_CHAR_INHERITED_RIGHTS_MASK, &rightsMask, 4);

  SidfAppender out{section + length, buffer->capacity - buffer->used - length};
  if (SwitchSkipIDs == 0 && table != nullptr) result = AppendNames(out, table, dataSet, info);

  const bool spaceExcluded =
      (OpenModeOf(dataSet) & SIDF_OPEN_EXCLUDE_DIR_SPACE_RESTRICTIONS) != 0 ||
      (scanControl.scanType & SIDF_SCAN_EXCLUDE_DIR_SPACE_RESTRICTIONS) != 0;
  int64_t restriction = 0;
  if (result == 0 && dataSet->isDirectory != 0 && !spaceExcluded && table != nullptr &&
      table->GetDirSpaceRestriction != nullptr &&
      table->GetDirSpaceRestriction(info, &restriction) == 0) {
    result = out.Put(SidfBytes(DIR_SPACE_RESTRICTIONS, &restriction, 8));
  }

  if (result == 0) result = out.Close(CHARACTERISTICS, section + SIDF_CHAR_OFFSET_TO_END, 8);
  if (result == 0) buffer->used += length + out.written;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t SIDF_BackupVolumeCharacteristics(ReadBuffer *buffer, DataSetRecord *dataSet) {
  if (buffer == nullptr || buffer->data == nullptr || dataSet == nullptr ||
      buffer->used > buffer->capacity)
    return VORN_ERR_INTERNAL;
  uint8_t *cursor = buffer->data + buffer->used;
  uint32_t room = buffer->capacity - buffer->used;
  uint32_t written = 0;
  SidfFieldEntry fields[] = {SidfEmpty(CHARACTERISTICS), SidfEmpty(CHARACTERISTICS), SidfEnd()};
  const uint32_t result = PutFieldInBuffer(&cursor, &room, fields, &written, 0, 0, nullptr, nullptr);
  if (result == 0) buffer->used += written;
  VORN_DEBUG_EXIT(result);
  return result;
}
