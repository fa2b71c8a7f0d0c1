// restore_volume_restrictions.cc: the volume-restrictions section of a DRAV
// volume's root: each user's space restriction (quota) set again through
// the DRAV quota interface, and the look-up of the volume a path lies on.
//
// Only a volume root on the DRAV table carries quotas; anything else is
// logged and left alone. A quota that cannot be set is logged and the
// section goes on; the quota interface's out-of-memory ends it. User names
// with control characters or a 0 unit inside are refused before they reach
// the interface, which writes them into its management request.

#include <strings.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "connection.h"
#include "debug_log.h"
#include "fs_table.h"
#include "krvut_codes.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

using namespace restore_rights;

constexpr uint32_t kDebugQuotas = 0x200u;
constexpr uint32_t kMessageQuotaNotSet = 35;
constexpr uint32_t kMessageNoRestrictions = 39;
constexpr uint32_t kMessageUnderflow = 258;
constexpr uint32_t kMessageOutOfMemory = 310;
constexpr uint32_t kMessageNotVolume = 337;
constexpr uint32_t kMessageNotDrav = 338;

uint32_t SetQuota(uint32_t resourceId, const std::u16string &user, uint64_t limit,
                  uint16_t adFlag) {
  const RestoreOptionCalls *calls = RestoreOptionCallsInUse();
  if (calls->addUserSpaceRestriction == nullptr) {
    SayAbsentOnce(kAbsentQuota, "No quota call is installed: no quota is set\n");
    return VORN_ERR_NOT_SUPPORTED;
  }
  std::u16string copy = user;
  copy.push_back(0);
  return calls->addUserSpaceRestriction(resourceId, reinterpret_cast<const uint16_t *>(copy.data()),
                                        limit, adFlag);
}

class RestrictionDecoder {
 public:
  explicit RestrictionDecoder(DataSetRecord *dataSet)
      : dataSet_(dataSet), name_(DisplayName(dataSet)) {}
  uint32_t Run();

 private:
  uint32_t Apply(uint32_t resourceId, const KRDFFieldInfo &limitField);

  DataSetRecord *dataSet_;
  std::string name_;
  std::u16string user_;
  bool userValid_ = false;
  uint16_t adFlag_ = 0;
};

uint32_t RestrictionDecoder::Run() {
  SectionWalk walk(dataSet_);
  KRDFFieldInfo field{};
  uint32_t code = walk.Next(&field);
  if (code != 0) {
    LogFieldFailure(dataSet_, code);
    return code;
  }
  if (field.fid != VOLUME_RESTRICTIONS) {
    LogToConnection(dataSet_, static_cast<uint32_t>(name_.size()), kMessageNoRestrictions,
                    name_.c_str());
    return VORN_ERR_INVALID_DATA;
  }
  if (dataSet_->restoreName == nullptr) {
    VORN_DEBUG_PRINT(kDebugQuotas, 1, "%s", "Dataset name is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  uint32_t resourceId = 0;
  code = RESTORE_GetResourceIdOfPath(dataSet_->restoreName,
                                     static_cast<int32_t>(dataSet_->restoreNameSpace),
                                     &resourceId);
  if (code != 0) return code;
  for (;;) {
    code = walk.Next(&field);
    if (code != 0) {
      VORN_DEBUG_PRINT(kDebugQuotas, 1, "%s", "GetFieldToProcessSection returned an error\n");
      LogFieldFailure(dataSet_, code);
      return code;
    }
    if (field.fid == VOLUME_RESTRICTIONS) return 0;
    switch (field.fid) {
      case VOLUME_RSTRCTNS_NAME:
        userValid_ = ReadStreamName(field.data, field.dataSize, &user_);
        break;
      case AD_IDENTITY_FLAG:
        adFlag_ = static_cast<uint16_t>(FieldValue(field, 2));
        break;
      case VOLUME_RSTRCTNS_LIMIT:
        code = Apply(resourceId, field);
        if (code != 0) return code;
        break;
      default:
        break;
    }
  }
}

uint32_t RestrictionDecoder::Apply(uint32_t resourceId, const KRDFFieldInfo &limitField) {
  const uint64_t limit = FieldValue(limitField, 8);
  uint32_t code = userValid_ ? SetQuota(resourceId, user_, limit, adFlag_) : VORN_ERR_INVALID_DATA;
  if (code == 0) return 0;
  if (code == VORN_ERR_OUT_OF_MEMORY) {
    LogToConnection(dataSet_, 0, kMessageOutOfMemory);
    return code;
  }
  if (code == UTIL_ERR_BUFFER_UNDERFLOW) {
    // The section is whole: nothing more will come for it.
    LogToConnection(dataSet_, 0, kMessageUnderflow);
    return VORN_ERR_INVALID_DATA;
  }
  const std::string user = userValid_ ? LocalName(user_) : std::string("NULL");
  // The decoder holds only the user's name; the ID place shows 0.
  LogToConnection(dataSet_, static_cast<uint32_t>(name_.size() + user.size()),
                  kMessageQuotaNotSet, name_.c_str(), user.c_str(), 0u, code);
  return 0;
}

// The volume part of a name in the volume form ("VOL:" or "VOL:/dir"), its
// colon included; empty for any other name.
template <typename Char>
std::basic_string<Char> VolumePart(const Char *path) {
  std::basic_string<Char> name(path);
  const size_t colon = name.find(Char(':'));
  const size_t slash = name.find(Char('/'));
  if (colon == 0 || colon == name.npos || (slash != name.npos && slash < colon)) return {};
  return name.substr(0, colon + 1);
}

// The DRAV volume whose device reads as `volume`; the caller holds the
// resource-list lock.
const ResourceEntry *DravVolumeByDevice(const std::string &volume, const std::wstring &wide) {
  for (int32_t i = 0; i < ResourceList.count; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (entry == nullptr || entry->kind != RESOURCE_KIND_DRAV) continue;
    if (!volume.empty() ? strcasecmp(entry->device, volume.c_str()) == 0
                        : entry->uniDevice != nullptr && wcscasecmp(entry->uniDevice, wide.c_str()) == 0)
      return entry;
  }
  return nullptr;
}

}  // namespace

// The resource a restore path lies on: the mount point that holds it, or,
// for a name in the volume form, the DRAV volume of that name (a volume's
// resource carries its mount point as its name, so that form matches none).
extern "C" uint32_t RESTORE_GetResourceIdOfPath(const void *path, int32_t nameType,
                                                uint32_t *resourceId) {
  if (path == nullptr || resourceId == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const bool bytes = QZKRIsNameSpaceAscii(nameType) != 0;
  if (!bytes && QZKRIsNameSpaceUnicode(nameType) == 0) return VORN_ERR_INVALID_NAME_SPACE;
  char *byteName = nullptr;
  wchar_t *wideName = nullptr;
  std::string volume;
  std::wstring wideVolume;
  try {
    if (bytes) {
      const uint32_t code = GetPrimaryResource(static_cast<const char *>(path), nameType, &byteName);
      if (code != 0 && code != VORN_ERR_INVALID_PATH) return code;
      if (byteName == nullptr) volume = VolumePart(static_cast<const char *>(path));
    } else {
      const wchar_t *widePath = static_cast<const wchar_t *>(path);
      GetPrimaryResourceUni(&widePath, nameType, &wideName);
      if (wideName == nullptr) wideVolume = VolumePart(static_cast<const wchar_t *>(path));
    }
  } catch (...) {
    MemFree(byteName);
    MemFree(wideName);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  if (byteName == nullptr && wideName == nullptr && volume.empty() && wideVolume.empty())
    return VORN_ERR_INVALID_PATH;
  uint32_t result = VORN_ERR_RESOURCE_NOT_FOUND;
  if (LockResourceList() == 0) {
    const ResourceEntry *entry = byteName != nullptr   ? GetResourceByName(byteName)
                                 : wideName != nullptr ? GetResourceByUniName(wideName)
                                                       : DravVolumeByDevice(volume, wideVolume);
    if (entry != nullptr) {
      *resourceId = entry->id;
      result = 0;
    } else if (byteName == nullptr && wideName == nullptr) {
      result = VORN_ERR_INVALID_PATH;  // no volume of that name either
    }
    UnlockResourceList();
  } else {
    result = VORN_ERR_INTERNAL;
  }
  MemFree(byteName);
  MemFree(wideName);
  return result;
}

extern "C" uint32_t SIDF_DecodeVolumeRestrictions(DataSetRecord *dataSet) {
  if (dataSet == nullptr || dataSet->job == nullptr || dataSet->job->connection == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  if ((dataSet->restoreMode & RESTORE_MODE_NO_VOLUME_RESTRICTIONS) != 0) return 0;
  if (dataSet->fsTable != reinterpret_cast<const FSTableView *>(&DRAVFSTable)) {
    LogToConnection(dataSet, 0, kMessageNotDrav);
    return 0;
  }
  if (dataSet->scanEntry.resourceRoot == 0) {
    LogToConnection(dataSet, 0, kMessageNotVolume);
    return 0;
  }
  if (!MayChangeVolumeRights(dataSet)) {
    VORN_DEBUG_PRINT(kDebugQuotas, 1, "%s", "Volume restrictions are restored only by root\n");
    return VORN_ERR_ACCESS_DENIED;
  }
  uint32_t result;
  try {
    RestrictionDecoder decoder(dataSet);
    result = decoder.Run();
  } catch (...) {
    result = VORN_ERR_OUT_OF_MEMORY;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
