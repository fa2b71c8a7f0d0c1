// restore_target_drav_chars.cc: the fields of a characteristics section
// that only a DRAV volume keeps: attribute bits, creation and archive
// times, the identity names, the transactional mark and the directory
// quota. They are recorded for every data set (the target is not placed
// yet when the section arrives) and written only onto DRAV entries.
//
// A bit field carries its value in its size byte: a value field is true
// when that byte holds every bit of 0xC1 (0xC2, 0xC4 for the second and
// third value of a field that carries several).

#include <string.h>

#include "agent_globals.h"
#include "convert_time.h"
#include "restore_internal.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"
#include "vorn_error.h"

namespace restore {
namespace {

constexpr uint32_t kMessageMacNotRestored = 104;  // "... restoring MAC characteristics ..."
constexpr uint32_t kModeNoDirQuota = 0x2000u;     // restore mode: leave directory quotas
constexpr uint32_t kDirQuotaCleared = 0x10u;      // --DirQuotaState: clear them
constexpr uint32_t kMaxIdentityName = 1024;       // bytes of one identity name
// Quotas are kept in 4 KiB units; the layer writes them in bytes.
constexpr int64_t kMaxQuotaUnits = int64_t{1} << 51;

struct BitAttribute {
  uint32_t fid;
  uint8_t value;  // 0xC1, 0xC2 or 0xC4
  uint32_t attribute;
};
constexpr BitAttribute kBits[] = {
    {HIDDEN, 0xC1, 0x2},
    {NEEDS_ARCHIVE, 0xC1, 0x20},
    {READ_ONLY, 0xC1, 0x1},
    {SHAREABLE, 0xC1, 0x80},
    {SYSTEM, 0xC1, 0x4},
    {NEEDS_ARCHIVE_CHAR, 0xC1, 0x40000000},
    {EXECUTE_ONLY, 0xC1, 0x8},
    {PURGE, 0xC1, 0x10000},
    {LOW_MED_HIGH_SEARCH, 0xC1, 0x400},
    {LOW_MED_HIGH_SEARCH, 0xC2, 0x200},
    {LOW_MED_HIGH_SEARCH, 0xC4, 0x100},
    {INHIBIT_REN_DEL_COPY, 0xC1, 0x80000},
    {INHIBIT_REN_DEL_COPY, 0xC2, 0x40000},
    {INHIBIT_REN_DEL_COPY, 0xC4, 0x20000},
    {AUDIT_READ_AND_WRITE, 0xC1, 0x8000},
    {AUDIT_READ_AND_WRITE, 0xC2, 0x4000},
    {DONT_SUB_ALLOCATE_BIT, 0xC1, 0x800},
    {DO_NOT_COMPRESS_FILE, 0xC1, 0x8000000},
    {COMPRESS_FILE_IMMEDIATE, 0xC1, 0x2000000},
    {CANT_COMPRESS_DATA, 0xC1, 0x20000000},
    {REMOTE_DATA_INHIBIT, 0xC1, 0x800000},
    {ATTRIBUTE_FLAG_200000, 0xC1, 0x200000},
};

bool Holds(const KRDFFieldInfo &f, uint8_t value) {
  return f.dataSize != 0 && (f.data[0] & value) == value;
}

bool Time(const KRDFFieldInfo &f, int64_t *unixTime) {
  if (f.dataSize != sizeof(QZKRECMATime)) return false;
  QZKRECMATime stamp;
  memcpy(&stamp, f.data, sizeof stamp);
  *unixTime = ECMATimeToUnixTime(&stamp);
  return true;
}

uint64_t Value(const KRDFFieldInfo &f, uint32_t width) {
  uint64_t v = 0;
  memcpy(&v, f.data, f.dataSize < width ? static_cast<size_t>(f.dataSize) : width);
  return v;
}

}  // namespace

bool MayGoToDrav(const DataSetRecord *dataSet) {
  if (dataSet->restoreName == nullptr || dataSet->nameFullyQualified != 0) return true;
  const DataSetRecord *parent = dataSet->restoreParent;
  const RestoreState *parentState =
      parent != nullptr ? static_cast<const RestoreState *>(parent->restoreState) : nullptr;
  // A parent made on Linux stays there; one not made yet may still go to DRAV.
  return parentState == nullptr || !parentState->target.materialized || parentState->target.drav;
}

uint32_t DecodeDravCharacteristics(RestoreEntry *entry, const uint8_t *section, uint32_t length,
                                   uint32_t restoreMode) {
  DravEntry &d = entry->drav;
  d = DravEntry{};
  KRDFFieldInfo info{};
  if (KRDFGetNextField(section, length, &info) != 0 || info.consumed == 0 ||
      info.fid != CHARACTERISTICS)
    return VORN_ERR_INVALID_DATA;
  uint16_t adFlag = 0;
  for (uint64_t at = info.consumed; at < length; at += info.consumed) {
    if (KRDFGetNextField(section + at, static_cast<uint32_t>(length - at), &info) != 0 ||
        info.consumed == 0)
      return VORN_ERR_INVALID_DATA;
    if (info.fid == CHARACTERISTICS) return 0;
    if (info.dataSize == 0) continue;
    const KRDFFieldInfo &f = info;
    bool bit = false;
    for (const BitAttribute &b : kBits) {
      if (b.fid != f.fid) continue;
      bit = true;
      d.haveAttributes = true;
      if (Holds(f, b.value)) d.attributes |= b.attribute;
    }
    if (bit) continue;
    switch (f.fid) {
      case DIRECTORY:
        d.haveAttributes = true;
        if (Holds(f, 0xC1)) d.attributes |= 0x10u;
        break;
      case TRANSACTIONAL:
        d.transactional = Holds(f, 0xC1);
        break;
      case REMOTE_DATA_ACCESS:  // how it is set again depends on the data restored
        d.haveAttributes = true;
        d.remoteDataAccess = Holds(f, 0xC1);
        break;
      case CREATION_DATE_TIME:
        d.haveCreationTime = Time(f, &d.creationTime);
        break;
      case ARCHIVE_DATE_TIME:
        d.haveArchiveTime = Time(f, &d.archiveTime);
        break;
      case AD_IDENTITY_FLAG:
        adFlag = static_cast<uint16_t>(Value(f, 2));
        break;
      case OWNER_NAME:
      case ARCHIVER_NAME:
      case MODIFIER_NAME:
      case SIDF_META_DATA_MODIFIER_NAME:
        if (SwitchSkipIDs != 0 || f.dataSize > kMaxIdentityName || d.identities.size() >= 4) break;
        d.identities.push_back(DravIdentityName{f.fid, adFlag, {f.data, f.data + f.dataSize}});
        break;
      case DIR_SPACE_RESTRICTIONS: {
        if ((restoreMode & kModeNoDirQuota) != 0) break;
        const int64_t units =
            (SwitchDirQuotaState & kDirQuotaCleared) != 0 ? 0 : static_cast<int64_t>(Value(f, 8));
        // A quota the layer could not turn into bytes is left off.
        if (units < 0 || units >= kMaxQuotaUnits) break;
        d.haveQuota = true;
        d.quota = units;
        break;
      }
      default:
        break;
    }
  }
  return VORN_ERR_INVALID_DATA;  // framed sections end with their field
}

uint32_t DecodeDravMac(DataSetRecord *dataSet, RestoreEntry *entry, const uint8_t *section,
                       uint32_t length) {
  DravEntry &d = entry->drav;
  uint8_t finder[sizeof d.finderInfo] = {}, proDos[sizeof d.proDosInfo] = {};
  uint32_t rights = 0;
  KRDFFieldInfo info{};
  uint32_t code = VORN_ERR_INVALID_DATA;
  if (KRDFGetNextField(section, length, &info) == 0 && info.consumed != 0 &&
      info.fid == MAC_CHARACTERISTICS) {
    for (uint64_t at = info.consumed; at < length; at += info.consumed) {
      if (KRDFGetNextField(section + at, static_cast<uint32_t>(length - at), &info) != 0 ||
          info.consumed == 0)
        break;
      if (info.fid == MAC_CHARACTERISTICS) {
        code = 0;
        break;
      }
      const size_t n = static_cast<size_t>(info.dataSize);
      if (info.fid == MAC_FINDER_INFO)
        memcpy(finder, info.data, n < sizeof finder ? n : sizeof finder);
      if (info.fid == MAC_PRO_DOS_INFO)
        memcpy(proDos, info.data, n < sizeof proDos ? n : sizeof proDos);
      if (info.fid == MAC_DIR_RIGHTS_MASK) rights = static_cast<uint32_t>(Value(info, 4));
    }
  }
  if (code != 0) {
    const auto *state = static_cast<const RestoreState *>(dataSet->restoreState);
    const std::string name = EntryName(dataSet, state);
    LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageMacNotRestored, name.c_str(),
               code);
    return 0;
  }
  memcpy(d.finderInfo, finder, sizeof finder);
  memcpy(d.proDosInfo, proDos, sizeof proDos);
  d.directoryRightsMask = rights;
  d.haveMac = true;
  return 0;
}

}  // namespace restore
