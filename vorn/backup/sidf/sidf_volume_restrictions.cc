// sidf_volume_restrictions.cc: the VOLUME_RESTRICTIONS section of a
// resource's root directory: the volume's name once, then the name and
// space limit of every user who has a space restriction on the volume.
//
// The users come from the file-system layer 30 at a time into one page
// that is reused for every page. A listing that fails or ends part-way
// keeps the users written so far and is not an error. The resource-list
// lock is held only for each look-up, never across the listing or the
// encoder.

#include <cstring>

#include "convert_text.h"
#include "debug_log.h"
#include "resource_list.h"
#include "sidf_sections.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "space_restriction.h"
#include "vorn_error.h"

// Served by the DRAV layer; absent until it is linked, and then no volume
// has user restrictions to list.

namespace {

UserSpaceListingFn g_listing = ScanUserSpaceRestrictions;  // set before the first job

struct Listing {
  uint32_t resourceId;
  void *cursor = nullptr;
  char resumeKey[USER_SPACE_RESUME_KEY_SIZE] = USER_SPACE_RESUME_KEY_START;
  UserSpaceRestriction *page = nullptr;

  explicit Listing(uint32_t id) : resourceId(id) {}
  ~Listing() { MemFree(page); }

  // 0 with the records of the next page; non-zero at the end or on a
  // failure, when the layer has let go of the cursor.
  uint32_t Next(uint32_t *count) {
    *count = 0;
    const uint32_t answer = __atomic_load_n(&g_listing, __ATOMIC_ACQUIRE)(
        resourceId, &cursor, USER_SPACE_PAGE_RECORDS, page, count, resumeKey);
    if (answer == 0 && *count > USER_SPACE_PAGE_RECORDS) *count = USER_SPACE_PAGE_RECORDS;
    return answer;
  }

  // A listing left before the layer's final answer still holds its cursor:
  // read it to the end so the layer releases it.
  void Drain() {
    uint32_t count = 0;
    while (cursor != nullptr && Next(&count) == 0 && count != 0) {
    }
  }
};

struct OwnedText {
  char *text = nullptr;
  ~OwnedText() { MemFree(text); }
};

}  // namespace

extern "C" void SIDF_SetUserSpaceListing(UserSpaceListingFn listing) {
  __atomic_store_n(&g_listing, listing != nullptr ? listing : ScanUserSpaceRestrictions,
                   __ATOMIC_RELEASE);
}

extern "C" uint32_t SIDF_BackupVolumeRestrictions(struct Connection *, ReadBuffer *buffer,
                                                  DataSetRecord *dataSet, uint8_t) {
  if (buffer == nullptr || dataSet == nullptr) return VORN_ERR_INTERNAL;
  const wchar_t *fullPath = dataSet->fileHandle.path;
  if (fullPath == nullptr) return 0;

  uint32_t result = LockResourceList();
  if (result != 0) return result;
  const bool resourceRoot = GetResourceByUniName(fullPath) != nullptr;
  UnlockResourceList();
  if (!resourceRoot) return 0;

  OwnedText path;
  uint32_t length = 0;
  result = KRV_UnicodeToLocal(fullPath, &length, &path.text);
  if (result != 0) return result;

  result = LockResourceList();
  if (result != 0) return result;
  const ResourceEntry *resource = GetResourceByName(path.text);
  const uint32_t resourceId = resource != nullptr ? resource->id : 0;
  UnlockResourceList();
  if (resource == nullptr) {
    VORN_DEBUG_PRINT(DBG_QUOTAS, 1, "Resource not found in list : Name : %s\n", path.text);
    return VORN_ERR_RESOURCE_NOT_FOUND;
  }

  Listing listing(resourceId);
  listing.page = static_cast<UserSpaceRestriction *>(
      MemAlloc(USER_SPACE_PAGE_RECORDS * sizeof(UserSpaceRestriction)));
  if (listing.page == nullptr) return VORN_ERR_OUT_OF_MEMORY;

  const size_t pathLength = strlen(path.text);
  if (pathLength >= UINT32_MAX) return VORN_ERR_INVALID_PATH;
  bool headWritten = false;
  bool ended = false;
  uint64_t offsetAddress = 0;
  uint16_t offsetWidth = 0;
  int32_t iteration = 0;
  while (result == 0) {
    uint32_t count = 0;
    if (listing.Next(&count) != 0) {
      ended = true;  // the end (19) or a failure: neither is passed on
      break;
    }
    if (count == 0) break;
    for (uint32_t j = 0; j < count && result == 0; ++j, ++iteration) {
      const UserSpaceRestriction &record = listing.page[j];
      const uint32_t nameSize = record.nameSize;
      if (buffer->capacity - buffer->used < nameSize) {
        VORN_DEBUG_PRINT(DBG_QUOTAS, 3,
                         "Volume res. user names do not fit in buffer, ReAllocVORNReadBuffer "
                         "should be called : AvblBytes : %u : vdxNameSize : %u : iteration : "
                         "%d\n",
                         buffer->capacity - buffer->used, nameSize, iteration);
      }
      // A size past the record's name field would send the bytes after it.
      if (nameSize > USER_SPACE_NAME_SIZE) {
        VORN_DEBUG_PRINT(DBG_QUOTAS, 1, "User name size %u out of range, user left out\n",
                         nameSize);
        continue;
      }
      if (!headWritten) {
        SidfFieldEntry head[] = {
            SidfBegin(), SidfSection(VOLUME_RESTRICTIONS), SidfOffsetToEnd(4),
            SidfString(VOLUME_NAME, path.text, static_cast<uint32_t>(pathLength + 1)),
            SidfEnd()};
        result = SIDF_PutTableGrowing(buffer, head, 0, 0, &offsetAddress, &offsetWidth);
        if (result != 0) break;
        headWritten = true;
      }
      const uint16_t adFlag = record.adWord != 0 ? 1 : 0;
      const uint64_t limit = record.limit;
      SidfFieldEntry user[] = {SidfBytes(AD_IDENTITY_FLAG, &adFlag, 2),
                               SidfString(VOLUME_RSTRCTNS_NAME, record.name, nameSize),
                               SidfUInt(VOLUME_RSTRCTNS_LIMIT, &limit, 8), SidfEnd()};
      result = SIDF_PutTableGrowing(buffer, user, 0, 0, &offsetAddress, &offsetWidth);
    }
  }
  if (!ended) listing.Drain();

  if (headWritten) {
    SidfFieldEntry closing[] = {SidfEnd()};
    const uint32_t code = SIDF_PutTableGrowing(buffer, closing, 1, VOLUME_RESTRICTIONS,
                                               &offsetAddress, &offsetWidth);
    if (result == 0) result = code;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
