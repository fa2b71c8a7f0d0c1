// hard_link.cc: the connection's hard-link table: 1,543 buckets of entries
// keyed by file identity, volume identity and origin.
//
// The table keeps no lock: every caller outside creation and deletion holds
// the connection's link-table lock (hard_link.h).

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "debug_log.h"
#include "hard_link.h"
#include "krvut_strings.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

// Debug category of the insertion traces.
constexpr uint32_t kDebugLinks = 0xC0u;

// The remainder is always below HARD_LINK_BUCKETS, so it can index the buckets unchecked. With
// 1,543 buckets, file 1543 falls in bucket 0 and files 1544 and 3087 share bucket 1.
uint32_t BucketOf(uint64_t fileId) { return static_cast<uint32_t>(fileId % HARD_LINK_BUCKETS); }

// All three parts must agree. The origin keeps backup and restore entries for the same file apart,
// even though they sit in the same bucket.
bool Matches(const HardLinkEntry *entry, const uint8_t *volumeId, uint64_t fileId,
             uint32_t origin) {
  return entry->fileId == fileId && entry->origin == origin &&
         memcmp(entry->volumeId, volumeId, HARD_LINK_VOLUME_ID_SIZE) == 0;
}

// The link to the matching entry of its bucket (so it can be unlinked), or
// null.
HardLinkEntry **FindLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                         uint32_t origin) {
  // A file identity of 0 means there is none; HL_AddLink refuses it, so nothing could match.
  if (table == nullptr || volumeId == nullptr || fileId == 0) return nullptr;
  // Walks the pointers that lead to the entries. For the second entry of a bucket the result is
  // the address of the first entry's next, so unlinking needs no special case for the head.
  for (HardLinkEntry **link = &table->buckets[BucketOf(fileId)]; *link != nullptr;
       link = &(*link)->next) {
    if (Matches(*link, volumeId, fileId, origin)) return link;
  }
  return nullptr;
}

// Backup paths are wide; a restore's are in the form of their name space.
bool PathIsWide(uint32_t origin, uint32_t nameWord) {
  // The answer decides how a path is measured, so it must be asked with the same origin and name
  // word when storing a path and when copying it out again.
  return origin != HL_ORIGIN_RESTORE || QZKRIsNameSpaceUnicode(static_cast<int32_t>(nameWord));
}

// The size includes the terminator: with the four-byte wchar_t of Linux, "ab" takes 12 bytes wide
// and 3 bytes narrow. The path must not be null.
void *CopyPath(const void *path, bool wide) {
  size_t bytes = wide ? (wcslen(static_cast<const wchar_t *>(path)) + 1) * sizeof(wchar_t)
                      : strlen(static_cast<const char *>(path)) + 1;
  void *copy = MemAlloc(bytes);
  if (copy != nullptr) memcpy(copy, path, bytes);
  return copy;
}

void FreeEntry(HardLinkEntry *entry) {
  MemFree(entry->path);
  MemFree(entry);
}

// The path as text for a debug line (the caller frees a non-null *owned):
// a wide path in ASCII, other characters as '?'.
const char *PathText(const void *path, bool wide, char **owned) {
  *owned = nullptr;
  if (path == nullptr) return "";
  // A narrow path is returned as it is, so the text lives only as long as the caller's path.
  if (!wide) return static_cast<const char *>(path);
  const wchar_t *text = static_cast<const wchar_t *>(path);
  size_t length = wcslen(text);
  *owned = static_cast<char *>(MemAlloc(length + 1));
  if (*owned == nullptr) return "";
  // wchar_t can be signed, so the test needs its lower bound to turn negative values into '?' too.
  for (size_t i = 0; i < length; ++i)
    (*owned)[i] = text[i] > 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  (*owned)[length] = '\0';
  return *owned;
}

// narrowId must fit the format: it chooses whether the file identity is passed as unsigned for %u
// or as unsigned long long for %llu. The narrow form prints only the low 32 bits.
void TraceInsertion(const char *format, uint32_t linkCount, uint32_t bucket, uint64_t fileId,
                    const void *path, bool wide, bool narrowId) {
  // Tested up front so that no text is allocated and converted while the category is off.
  if (!DEBUG_MESSAGE_ON(kDebugLinks)) return;
  char *owned = nullptr;
  const char *text = PathText(path, wide, &owned);
  if (narrowId) {
    VORN_DEBUG_PRINT(kDebugLinks, 3, format, static_cast<int>(linkCount), static_cast<int>(bucket),
                     static_cast<unsigned>(fileId), text);
  } else {
    VORN_DEBUG_PRINT(kDebugLinks, 3, format, static_cast<int>(linkCount), static_cast<int>(bucket),
                     static_cast<unsigned long long>(fileId), text);
  }
  MemFree(owned);
}

}  // namespace

extern "C" {

// Can be called repeatedly: a table that is already there is kept with its entries. The zero fill
// makes every bucket an empty list.
uint32_t HL_AllocTable(HardLinkTable **holder) {
  if (holder == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (*holder != nullptr) return 0;
  *holder = static_cast<HardLinkTable *>(MemCalloc(1, sizeof(HardLinkTable)));
  return *holder != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

void HL_ClearTable(HardLinkTable *table) {
  if (table == nullptr) return;
  // bucket is a reference to the head in the table, so the head moves on as entries are freed and
  // the table ends up empty and usable again.
  for (HardLinkEntry *&bucket : table->buckets) {
    while (bucket != nullptr) {
      HardLinkEntry *next = bucket->next;
      FreeEntry(bucket);
      bucket = next;
    }
  }
}

void HL_FreeTable(HardLinkTable **holder) {
  if (holder == nullptr || *holder == nullptr) return;
  // Callers clear first; entries left behind are freed rather than lost.
  HL_ClearTable(*holder);
  MemFree(*holder);
  *holder = nullptr;
}

// A missing entry is passed over silently. With onlyIfUnseen nonzero an entry stays as soon as its
// linksSeen is above 0; HL_AddLink starts that count at 1.
void HL_RemoveLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                   uint32_t onlyIfUnseen, uint32_t origin) {
  HardLinkEntry **link = FindLink(table, volumeId, fileId, origin);
  if (link == nullptr) return;
  HardLinkEntry *entry = *link;
  if (onlyIfUnseen != 0 && entry->linksSeen != 0) return;
  *link = entry->next;
  FreeEntry(entry);
}

// Not finding an entry is no error: the call returns 0 with *found at 0 and leaves the other
// outputs alone. The path is handed out as a copy that the caller must free with MemFree, and
// *path must be null or such a copy on entry.
uint32_t HL_CheckLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                      void **path, uint32_t *nameWord, uint16_t *found, uint32_t *date,
                      uint16_t *dataFlag, uint32_t origin) {
  if (found != nullptr) *found = 0;
  HardLinkEntry **link = FindLink(table, volumeId, fileId, origin);
  if (link == nullptr) return 0;
  const HardLinkEntry *entry = *link;
  if (path != nullptr) {
    void *copy = CopyPath(entry->path, PathIsWide(entry->origin, entry->nameWord));
    // Checked before the old *path is freed, so on a lack of memory the caller keeps its old path
    // and sees *found at 0.
    if (copy == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    MemFree(*path);
    *path = copy;
  }
  if (nameWord != nullptr) *nameWord = entry->nameWord;
  if (date != nullptr) *date = entry->date;
  if (dataFlag != nullptr) *dataFlag = entry->dataFlag;
  if (found != nullptr) *found = 1;
  return 0;
}

// Counts one more link of a known file. An entry just added has linksSeen 1, so two updates bring
// it to 3, and that new count is what *linksSeen receives.
uint32_t HL_UpdateLinkInfo(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                           uint32_t date, uint32_t linkCount, uint16_t dataFlag,
                           uint32_t *linksSeen, uint32_t origin) {
  if (fileId == 0) return VORN_ERR_INVALID_PARAMETER;
  if (table == nullptr || volumeId == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t bucket = BucketOf(fileId);
  // An empty bucket is told apart only for the debug line; a filled bucket without a match gives
  // the same code.
  if (table->buckets[bucket] == nullptr) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "No entry at %u link position of hlTable.\n", bucket);
    return VORN_ERR_INTERNAL;
  }
  HardLinkEntry **link = FindLink(table, volumeId, fileId, origin);
  if (link == nullptr) return VORN_ERR_INTERNAL;
  HardLinkEntry *entry = *link;
  entry->linksSeen += 1;
  entry->date = date;
  // A zero dataFlag leaves the stored one in place, whereas date and linkCount are always
  // overwritten.
  if (dataFlag != 0) entry->dataFlag = dataFlag;
  entry->linkCount = linkCount;
  if (linksSeen != nullptr) *linksSeen = entry->linksSeen;
  return 0;
}

// Does not look for an entry with the same key. A second one goes in front of the first and is the
// one look-ups find, so callers that want a single entry must check beforehand.
uint32_t HL_AddLink(HardLinkTable *table, const uint8_t *volumeId, uint64_t fileId,
                    const void *path, uint32_t date, uint32_t nameWord, uint32_t linkCount,
                    uint16_t dataFlag, uint32_t origin) {
  if (fileId == 0) {
    VORN_DEBUG_PRINT(kDebugLinks, 3, "%s", "Link ID is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  if (table == nullptr || volumeId == nullptr || path == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const uint32_t bucket = BucketOf(fileId);
  const bool wide = PathIsWide(origin, nameWord);
  TraceInsertion("link count %d, position %d, iNode %llu, name %s\n", linkCount, bucket, fileId,
                 path, wide, false);
  auto *entry = static_cast<HardLinkEntry *>(MemCalloc(1, sizeof(HardLinkEntry)));
  // One test below covers both allocations, because copy also stays null when the entry could not
  // be allocated.
  void *copy = entry != nullptr ? CopyPath(path, wide) : nullptr;
  if (copy == nullptr) {
    MemFree(entry);
    TraceInsertion("link count %d, position %d, iNode %u, name %s\n", linkCount, bucket, fileId,
                   path, wide, true);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  entry->fileId = fileId;
  memcpy(entry->volumeId, volumeId, HARD_LINK_VOLUME_ID_SIZE);
  entry->linkCount = linkCount;
  entry->linksSeen = 1;
  entry->date = date;
  entry->dataFlag = dataFlag;
  entry->nameWord = nameWord;
  entry->path = copy;
  entry->origin = origin;
  // The entry is linked in only after all its fields are set, so no failure above leaves a partial
  // entry in the table.
  entry->next = table->buckets[bucket];
  table->buckets[bucket] = entry;
  return 0;
}

void HL_VolumeIdentityOf(const zInfo *info, uint8_t volumeId[HARD_LINK_VOLUME_ID_SIZE]) {
  memset(volumeId, 0, HARD_LINK_VOLUME_ID_SIZE);
  if (info == nullptr) return;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(info);
  memcpy(volumeId, bytes + offsetof(zInfo, reserved32), HARD_LINK_VOLUME_ID_SIZE);
  static const uint8_t kZero[HARD_LINK_VOLUME_ID_SIZE] = {};
  if (memcmp(volumeId, kZero, HARD_LINK_VOLUME_ID_SIZE) == 0) {
    // The Linux layer gives no volume identity; the device number tells
    // the file systems apart, so equal inodes of two mounts never match.
    uint64_t device = info->device;
    // Fills only the first eight bytes and leaves the rest zero, so HARD_LINK_VOLUME_ID_SIZE must
    // be at least the size of the device number.
    memcpy(volumeId, &device, sizeof(device));
  }
}

}  // extern "C"
