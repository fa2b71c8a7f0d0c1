// drav_trustees.cc: the trustees and the inherited rights mask of DRAV
// entries, and the capability answers of the DRAV table.

#include <cstring>

#include "agent_globals.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "vorn_error.h"
#include "zinfo.h"

using drav::Owned;
using drav::StreamKey;

namespace {

// An entry is 68 bytes of id, a 4-byte SID flag at offset 68 and 4 bytes of rights at offset 72:
// 68 + 4 + 4 = 76. ScanBatched reads this layout and FS_AddTrustee writes it.
constexpr uint32_t kTrusteeEntry = 76;
constexpr uint32_t kMaxListed = 100000;  // a module that never ends its list is cut here
constexpr int kMaxGrowth = 256;          // 20004 answers before the batched read gives up

// The calls below address the entry through StreamKey(handle, 0), so they check this first.
// Streams and extended attributes are added up, so a handle that holds either kind passes.
bool HasStream0(const FileOrDirHandle *h) {
  return h != nullptr && h->streams != nullptr && h->streamCount + h->eaCount > 0;
}

// The next pointer is read before its node is released. Clearing the head and the count matters,
// because FS_ScanTrustees refuses a list whose head is still set.
void FreeList(ScanEntry *list) {
  TrusteeNode *node = list->trustees;
  while (node != nullptr) {
    TrusteeNode *next = node->next;
    MemFree(node);
    node = next;
  }
  list->trustees = nullptr;
  list->trusteeCount = 0;
}

// Links the new node at *tail and leaves it to the caller to move tail on to the node's next
// field. A SID takes all 68 bytes of the id; otherwise 16 are copied and the rest stay zero. When
// memory runs out the list is unchanged.
bool Append(ScanEntry *list, TrusteeNode **tail, const uint8_t *id, bool sid, uint32_t rights) {
  auto *node = static_cast<TrusteeNode *>(MemAlloc(sizeof(TrusteeNode)));
  if (node == nullptr) return false;
  node->next = nullptr;
  memset(node->id, 0, sizeof(node->id));
  memcpy(node->id, id, sid ? 68 : 16);
  node->rights = rights;
  node->name = nullptr;
  node->isSid = sid ? 1 : 0;
  *tail = node;
  ++list->trusteeCount;
  return true;
}

// Follows the position each answer gives for the next request. With one trustee, position 0
// answers next = 1 and is appended; position 1 answers UINT64_MAX and ends the list.
uint32_t ScanOneByOne(uint64_t key, ScanEntry *list) {
  TrusteeNode **tail = &list->trustees;
  uint64_t position = 0;
  for (uint32_t n = 0; n < kMaxListed; ++n) {
    uint8_t id[68] = {};
    uint64_t rights = 0, next = 0;
    uint32_t sid = 0;
    uint32_t status = zGetTrustee(key, static_cast<uint32_t>(position), id, &rights, &next, &sid);
    // 20004 ends the list as the last position does.
    if (status == DRAV_STATUS_NO_ROOM) return 0;
    if (status != 0) {
      VORN_DEBUG_FAILURE(0x60u, "zGetTrustee", status, nullptr);
      return status;
    }
    // Tested before Append, since the answer that carries the end mark holds no trustee.
    if (next == UINT64_MAX) return 0;
    if (!Append(list, tail, id, sid != 0, static_cast<uint32_t>(rights))) return VORN_ERR_OUT_OF_MEMORY;
    tail = &(*tail)->next;
    position = next;
  }
  // Reached only when kMaxListed entries were appended and no end came. The caller then frees
  // them.
  return VORN_ERR_GET_ENTRY_INDEX;
}

// Fetches the whole list with one zGetInfo, repeating it with a larger buffer while the module
// answers that there is no room. The sizes run 10780, 11780 and so on, up to 265780 in the last of
// the 256 rounds.
uint32_t ScanBatched(uint64_t key, ScanEntry *list) {
  uint32_t size = 1000;
  Owned<uint8_t> buffer;
  uint32_t status = DRAV_STATUS_NO_ROOM;
  for (int round = 0; status == DRAV_STATUS_NO_ROOM && round < kMaxGrowth; ++round) {
    MemFree(buffer.release());
    *buffer.out() = static_cast<uint8_t *>(MemCalloc(1, size + 9780));
    if (!buffer) return VORN_ERR_OUT_OF_MEMORY;
    status = zGetInfo(key, 0x200000, size + 9780, 5, buffer.get());
    // Grows only after a refusal, so on success size still describes the buffer in hand; the
    // bounds check below computes total from it.
    if (status == DRAV_STATUS_NO_ROOM) size += 1000;
  }
  // Also taken when the rounds ran out. The module's status goes to the log only; the caller gets
  // the one general code.
  if (status != 0) {
    VORN_DEBUG_FAILURE(0x60u, "zGetInfo", status, nullptr);
    return VORN_ERR_GET_ENTRY_INDEX;
  }
  const uint64_t total = size + 9780;
  const zInfo *z = reinterpret_cast<const zInfo *>(buffer.get());
  // The check divides rather than multiplies, so a huge count cannot wrap around. With total 10780
  // and an accepted offset of 3180, 7600 bytes remain: a count of 100 passes, 101 fails.
  const uint64_t count = z->trusteeCount, offset = z->trusteeOffset;
  // The module's count and offset must describe entries inside the buffer.
  if (offset < ZINFO_VARIABLE_AREA || offset > total || count > (total - offset) / kTrusteeEntry)
    return VORN_ERR_GET_ENTRY_INDEX;
  TrusteeNode **tail = &list->trustees;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *entry = buffer.get() + offset + kTrusteeEntry * i;
    uint32_t sid, rights;
    // Copied bytewise because the offset comes from the module and need not be aligned for a
    // 32-bit load.
    memcpy(&sid, entry + 68, 4);
    memcpy(&rights, entry + 72, 4);
    if (!Append(list, tail, entry, sid != 0, rights)) return VORN_ERR_OUT_OF_MEMORY;
    tail = &(*tail)->next;
  }
  return 0;
}

// Four spellings of an unrestricted mask, which FS_SetInheritedRights treats as equal to each
// other.
bool AllRights(uint32_t mask) {
  return mask == 0xFFFFFFFFu || mask == 0xFFFFu || mask == 511u || mask == 507u;
}

}  // namespace

extern "C" {

// The list must arrive without nodes, or those it holds would be lost when the scan writes the
// head.
uint32_t FS_ScanTrustees(FileOrDirHandle *handle, ScanEntry *list) {
  if (list == nullptr || list->trustees != nullptr) return 0xFFFFFFFFu;
  if (!HasStream0(handle)) return 0xFFFFFFFFu;
  list->trusteeCount = 0;
  const uint64_t key = StreamKey(handle, 0);
  uint32_t result = SwitchTrusteeOptimization != 0 ? ScanBatched(key, list) : ScanOneByOne(key, list);
  if (result != 0) FreeList(list);  // never left half filled
  VORN_DEBUG_EXIT(result);
  return result;
}

// An empty list is success and is decided before the handle is looked at, so a null handle matters
// only when there is something to add.
uint32_t FS_AddTrustee(FileOrDirHandle *handle, ScanEntry *list) {
  if (list == nullptr || list->trustees == nullptr || list->trusteeCount == 0) return 0;
  if (!HasStream0(handle)) return VORN_ERR_INTERNAL;
  const uint64_t key = StreamKey(handle, 0);
  uint32_t result = 0;
  if (SwitchTrusteeOptimization == 0) {
    const TrusteeNode *first = list->trustees;
    result = zAddTrustee(key, 0, first->id, first->rights, first->isSid);
    if (result != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zAddTrustee", result, nullptr);
  } else {
    // Room for the fixed part plus one entry per trustee; three trustees add 228 bytes.
    const uint64_t size = static_cast<uint64_t>(list->trusteeCount) * kTrusteeEntry + ZINFO_RESTORE_SIZE;
    Owned<uint8_t> record(static_cast<uint8_t *>(MemCalloc(1, size)));
    if (!record) return VORN_ERR_OUT_OF_MEMORY;
    zInfo *z = reinterpret_cast<zInfo *>(record.get());
    z->version = 5;
    z->size = static_cast<uint32_t>(size);
    z->trusteeOffset = ZINFO_RESTORE_SIZE;
    // Counts the entries really written. Bounding the loop by list->trusteeCount as well keeps the
    // copies inside the record if the chain is longer than its count.
    z->trusteeCount = 0;
    uint8_t *at = record.get() + ZINFO_RESTORE_SIZE;
    for (const TrusteeNode *node = list->trustees; node != nullptr && z->trusteeCount < list->trusteeCount;
         node = node->next, at += kTrusteeEntry) {
      // A 16-byte id leaves the other 52 bytes of its field zero, as MemCalloc made them.
      memcpy(at, node->id, node->isSid != 0 ? 68 : 16);
      uint32_t sid = node->isSid != 0 ? 1 : 0;
      memcpy(at + 68, &sid, 4);
      memcpy(at + 72, &node->rights, 4);
      ++z->trusteeCount;
    }
    result = zModifyInfo(key, 0, 0x10000000u, size, 5, record.get());
    if (result != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zModifyInfo", result, nullptr);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// A failed deletion does not stop the loop. The last failing status is returned, so a later
// success does not hide an earlier failure. The nodes stay with the caller.
uint32_t FS_DeleteTrustees(FileOrDirHandle *handle, ScanEntry *list) {
  if (list == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Internal Error\n");
    VORN_DEBUG_PRINT(0x180u, 3, "%s", "info is NULL\n");
    return VORN_ERR_INTERNAL;
  }
  if (!HasStream0(handle)) return VORN_ERR_INTERNAL;
  uint32_t result = 0;
  for (const TrusteeNode *node = list->trustees; node != nullptr; node = node->next) {
    uint32_t status = zDeleteTrustee(StreamKey(handle, 0), 0, node->id, node->isSid);
    if (status != 0) {
      VORN_DEBUG_FAILURE(0x1A0u, "zDeleteTrustee", status, nullptr);
      result = status;
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_GetInheritedRightsMask(FileOrDirHandle *handle, ScanEntry *, uint32_t *mask) {
  if (!HasStream0(handle) || mask == nullptr) return 0xFFFFFFFEu;
  uint32_t status = zGetInheritedRightsMask(StreamKey(handle, 0), mask);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zGetInheritedRightsMask", status, nullptr);
  return status;
}

// Writes the mask only if it would change something. Going from 0xFFFF to 511 sends nothing, as
// both mean all rights; going from 0x1F to 511 does. If the current mask cannot be read, the
// wanted one is set anyway and only that result is returned.
uint32_t FS_SetInheritedRights(FileOrDirHandle *handle, void *info) {
  if (handle == nullptr) return 0xFFFFFFFEu;
  if (!HasStream0(handle) || info == nullptr) return 0xFFFFFFFEu;
  uint32_t wanted;
  memcpy(&wanted, static_cast<const uint8_t *>(info) + ZINFO_IRM_OFFSET, 4);
  uint32_t current = 0;
  uint32_t status = zGetInheritedRightsMask(StreamKey(handle, 0), &current);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zGetInheritedRightsMask", status, nullptr);
  uint32_t result = 0;
  if (status != 0 || (current != wanted && !(AllRights(current) && AllRights(wanted)))) {
    result = zSetInheritedRightsMask(StreamKey(handle, 0), 0, wanted);
    if (result != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zSetInheritedRightsMask", result, nullptr);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_GetNameFromID(const uint32_t *, void *, uint64_t *) { return FS_ERR_NOT_SUPPORTED; }
uint32_t FS_IsArchiveStatusSupported(void) { return 0; }
uint32_t FS_SetOwnerID(uint64_t, const uint16_t *, uint64_t, uint64_t, uint64_t, FileOrDirHandle *) {
  return VORN_ERR_NO_SUCH_PROPERTY;
}
uint32_t FS_IsOwnerNameSupported(void) { return VORN_ERR_NO_SUCH_PROPERTY; }

namespace {

// Allocates the buffer on first use, so the two callers below share one buffer in whichever order
// they are called. The pointer returned lies inside *buffer and must not be freed by itself.
void *RestorePart(void **buffer, int32_t *size, uint32_t offset) {
  if (buffer == nullptr) return nullptr;
  if (*buffer == nullptr && FS_AllocInfoBuffer(buffer, size) == nullptr) return nullptr;
  return static_cast<uint8_t *>(*buffer) + offset;
}

}  // namespace

void *FS_GetMACInfoPtr(void **buffer, int32_t *size) { return RestorePart(buffer, size, 304); }
void *FS_GetNFSInfoPtr(void **buffer, int32_t *size) { return RestorePart(buffer, size, 348); }

// The mapping function is an optional pointer, tested before the call.
uint32_t FS_ConvertIDToGuid(uint32_t userId, void *guid) {
  if (QLPApi.mapUIDToGUID == nullptr) return FS_ERR_NOT_SUPPORTED;
  uint32_t result = static_cast<uint32_t>(QLPApi.mapUIDToGUID(userId, guid));
  VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
