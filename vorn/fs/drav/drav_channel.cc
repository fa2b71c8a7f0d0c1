// drav_channel.cc: the request record and one function per request code.
// Each request fills a record on the caller's stack and issues one pread64
// on the process-wide descriptor with the code as the offset.

#include "drav_channel.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "drav_device.h"

namespace {

// Holds the one descriptor that Issue sends requests through, shared by the whole process. It
// stays -1 until zRootKey opens the device, so a request issued before a successful zRootKey goes
// out on descriptor -1. Once a descriptor is published here, nothing in these functions closes or
// replaces it.
std::atomic<int> g_channel{-1};

// memcpy puts no alignment demand on the offset, so a 64-bit value may sit at an offset that is
// not a multiple of 8. The offset is not checked: offset plus the size of the value must stay
// within sizeof(DravRequest), or the write lands elsewhere on the caller's stack.
void Put32(DravRequest &r, unsigned offset, uint32_t value) {
  memcpy(reinterpret_cast<uint8_t *>(&r) + offset, &value, sizeof(value));
}
void Put64(DravRequest &r, unsigned offset, uint64_t value) {
  memcpy(reinterpret_cast<uint8_t *>(&r) + offset, &value, sizeof(value));
}
uint32_t Get32(const DravRequest &r, unsigned offset) {
  uint32_t value;
  memcpy(&value, reinterpret_cast<const uint8_t *>(&r) + offset, sizeof(value));
  return value;
}
uint64_t Get64(const DravRequest &r, unsigned offset) {
  uint64_t value;
  memcpy(&value, reinterpret_cast<const uint8_t *>(&r) + offset, sizeof(value));
  return value;
}

// A fresh record for `key`.
DravRequest Record(uint64_t key) {
  // The record starts as zero bytes, so a parameter that a request does not set reaches the device
  // as 0 and not as leftover stack contents. bufferCount starts at 0 too, which is what a request
  // without buffers sends.
  DravRequest r;
  memset(&r, 0, sizeof(r));
  r.key = key;
  return r;
}

// A null address leaves the slot and bufferCount as they were, so a missing buffer is sent as no
// buffer even when the caller passed a non-zero length.
void Buffer1(DravRequest &r, const void *address, uint64_t length) {
  if (address == nullptr) return;
  r.buffer1 = reinterpret_cast<uintptr_t>(address);
  r.length1 = length;
  r.bufferCount = 1;
}
// Sets the count to 2 even when slot 1 was skipped for a null address; slot 1 then goes out as
// zeros. This must run after Buffer1, which would put the count back to 1.
void Buffer2(DravRequest &r, const void *address, uint64_t length) {
  if (address == nullptr) return;
  r.buffer2 = reinterpret_cast<uintptr_t>(address);
  r.length2 = length;
  r.bufferCount = 2;
}

// The caller gives no length: it is measured from the terminator of the name, and the
// DRAV_NS_BYTE_NAME bit decides whether that is counted in bytes or 16-bit units. A null name
// measures 0 and fills no slot.
void NameBuffer(DravRequest &r, const void *name, uint32_t nameSpace, int second) {
  uint64_t bytes = DravNameBytes(name, (nameSpace & DRAV_NS_BYTE_NAME) != 0);
  if (second != 0)
    Buffer2(r, name, bytes);
  else
    Buffer1(r, name, bytes);
}

// Folds three kinds of answer into one status: 0 is success, -1 becomes errno, and another value
// is itself the status. An answer of 5 returns 5, while -1 with errno EBADF returns the value of
// EBADF. The record is passed as the read buffer, so callers pick their results out of the same
// record afterwards, and should do so only when the status is 0.
uint32_t Issue(DravRequest &r, uint32_t code) {
  ssize_t answer = DravDevice()->pread64(g_channel.load(std::memory_order_acquire), &r,
                                         sizeof(r), static_cast<off_t>(code));
  if (answer == 0) return 0;
  if (answer == -1) return static_cast<uint32_t>(errno);
  return static_cast<uint32_t>(answer);
}

// An entry without a directory restriction must read as unlimited.
void PrepareInfoBuffer(void *buffer, uint64_t size, uint64_t mask, uint64_t version) {
  // The two values fill bytes 700 to 707 and 708 to 715, hence the least size of 716; with 715
  // nothing is written. They are also left out for versions outside 2 to 5 and when the mask lacks
  // bit 0x80000. This has to run before the request, because it sets defaults that the answer may
  // overwrite.
  if (buffer == nullptr || version < 2 || version > 5 || (mask & 0x80000u) == 0) return;
  if (size < 716) return;
  const int64_t none = INT64_MAX, zero = 0;
  memcpy(static_cast<uint8_t *>(buffer) + 700, &none, sizeof(none));
  memcpy(static_cast<uint8_t *>(buffer) + 708, &zero, sizeof(zero));
}

}  // namespace

extern "C" {

// The result is in bytes and includes the terminator. The name "ab" gives 3 as a byte name and 2 *
// (2 + 1) = 6 as 16-bit units; an empty name gives 1 or 2, and null gives 0. A name without a
// terminator would be read past its end.
uint64_t DravNameBytes(const void *name, int byteName) {
  if (name == nullptr) return 0;
  if (byteName != 0) return strlen(static_cast<const char *>(name)) + 1;
  const uint16_t *unit = static_cast<const uint16_t *>(name);
  uint64_t units = 0;
  while (unit[units] != 0) ++units;
  return 2 * (units + 1);
}

uint32_t zRootKey(uint32_t identity, uint64_t *rootKey) {
  // The device is opened on the first call and the descriptor is kept for later ones. Two threads
  // may both see -1 and both open it; the exchange lets one of them publish. A failed open returns
  // errno and leaves -1 in place, so a later call tries again.
  if (g_channel.load(std::memory_order_acquire) == -1) {
    int fd = DravDevice()->open(DRAV_DEVICE_PATH, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return static_cast<uint32_t>(errno);
    int expected = -1;
    // A thread that lost the race closes its own descriptor.
    if (!g_channel.compare_exchange_strong(expected, fd, std::memory_order_acq_rel))
      DravDevice()->close(fd);
  }
  // Issue loads g_channel again, so a thread that lost the race sends its request on the winner's
  // descriptor, not on the one it has just closed. The key is 0 because no key exists yet; the
  // answer puts the root key in r.key.
  DravRequest r = Record(0);
  Put32(r, DRAV_P_IDENTITY, identity);
  uint32_t status = Issue(r, DRAV_REQ_ROOT_KEY);
  if (status == 0 && rootKey != nullptr) *rootKey = r.key;
  return status;
}

uint32_t zBeginTask(uint64_t rootKey, uint32_t flags, uint32_t *task) {
  DravRequest r = Record(rootKey);
  // The same field carries the flags in and the new task out, so it must be read back after Issue.
  Put32(r, DRAV_P_TASK, flags);
  uint32_t status = Issue(r, DRAV_REQ_BEGIN_TASK);
  if (status == 0 && task != nullptr) *task = Get32(r, DRAV_P_TASK);
  return status;
}

uint32_t zEndTask(uint64_t rootKey, uint32_t task) {
  DravRequest r = Record(rootKey);
  Put32(r, DRAV_P_TASK, task);
  return Issue(r, DRAV_REQ_END_TASK);
}

uint32_t zClose(uint64_t key) {
  DravRequest r = Record(key);
  return Issue(r, DRAV_REQ_CLOSE);
}

uint32_t zOpen(uint64_t key, uint32_t task, uint32_t nameSpace, const void *name,
               uint32_t rights, uint64_t *newKey) {
  DravRequest r = Record(key);
  NameBuffer(r, name, nameSpace, 0);
  Put32(r, DRAV_P_TASK, task);
  Put32(r, DRAV_P_NAME_SPACE, nameSpace);
  Put32(r, DRAV_P_RIGHTS, rights);
  // The answer replaces r.key, the key the request was made on, with the key of the opened entry.
  // On failure *newKey keeps the value the caller gave it.
  uint32_t status = Issue(r, DRAV_REQ_OPEN);
  if (status == 0 && newKey != nullptr) *newKey = r.key;
  return status;
}

uint32_t zCreate(uint64_t parentKey, uint32_t task, uint64_t zero, uint32_t nameSpace,
                 const void *name, uint32_t objectKind, uint32_t attributes,
                 uint64_t createFlags, uint32_t rights, uint64_t *newKey) {
  DravRequest r = Record(parentKey);
  NameBuffer(r, name, nameSpace, 0);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put32(r, DRAV_P_TASK, task);
  // Tells the device whether a key is wanted. If one comes back although newKey is null, it is
  // closed below, since the caller would have no way to release it.
  Put32(r, DRAV_P_WANT_KEY, newKey != nullptr ? 1 : 0);
  Put64(r, DRAV_P_FLAGS, createFlags);
  Put32(r, DRAV_P_NAME_SPACE, nameSpace);
  Put32(r, DRAV_P_RIGHTS, rights);
  Put32(r, DRAV_P_OBJECT_KIND, objectKind);
  Put32(r, DRAV_P_ATTRIBUTES, attributes);
  uint32_t status = Issue(r, DRAV_REQ_CREATE);
  if (status != 0) return status;
  if (newKey != nullptr)
    *newKey = r.key;
  else if (r.key != 0)
    zClose(r.key);  // the caller did not want the key
  return 0;
}

uint32_t zDelete(uint64_t key, uint64_t transaction, uint32_t nameSpace, const void *name,
                 uint32_t zero, uint64_t flags) {
  DravRequest r = Record(key);
  NameBuffer(r, name, nameSpace, 0);
  Put64(r, DRAV_P_TRANSACTION, transaction);
  Put64(r, DRAV_P_FLAGS, flags);
  Put32(r, DRAV_P_NAME_SPACE, nameSpace);
  Put32(r, DRAV_P_RIGHTS, zero);
  return Issue(r, DRAV_REQ_DELETE);
}

uint32_t zRename(uint64_t key, uint64_t zero, uint32_t nameSpace, const void *oldName,
                 uint32_t allOnes, uint32_t newNameSpace, const void *newName, uint64_t flags) {
  DravRequest r = Record(key);
  NameBuffer(r, oldName, nameSpace, 0);
  // The old name goes in slot 1 and the new name in slot 2, in that order so that the count ends
  // at 2. Each is measured by its own name space, so one may be a byte name and the other not.
  NameBuffer(r, newName, newNameSpace, 1);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put64(r, DRAV_P_FLAGS, flags);
  Put32(r, DRAV_P_NAME_SPACE, nameSpace);
  Put32(r, DRAV_P_RIGHTS, allOnes);
  Put32(r, DRAV_P_NEW_NS, newNameSpace);
  return Issue(r, DRAV_REQ_RENAME);
}

uint32_t zLink(uint64_t key, uint64_t transaction, uint32_t nameSpace, const void *existingName,
               uint32_t zero, uint32_t newNameSpace, const void *newName, uint64_t flags) {
  DravRequest r = Record(key);
  NameBuffer(r, existingName, nameSpace, 0);
  NameBuffer(r, newName, newNameSpace, 1);
  Put64(r, DRAV_P_TRANSACTION, transaction);
  // Bit 0 is set whatever the caller passes: flags 0 and 1 both go out as 1.
  Put64(r, DRAV_P_FLAGS, flags | 1u);
  Put32(r, DRAV_P_NAME_SPACE, nameSpace);
  Put32(r, DRAV_P_RIGHTS, zero);
  Put32(r, DRAV_P_NEW_NS, newNameSpace);
  return Issue(r, DRAV_REQ_LINK);
}

uint32_t zGetInfo(uint64_t key, uint64_t mask, uint64_t size, uint32_t version, void *buffer) {
  DravRequest r = Record(key);
  // The defaults must be in the buffer before Issue, or they would overwrite what the device
  // returned.
  PrepareInfoBuffer(buffer, size, mask, version);
  Buffer1(r, buffer, size);
  Put64(r, DRAV_P_FLAGS, mask);
  Put32(r, DRAV_P_NAME_SPACE, version);
  return Issue(r, DRAV_REQ_GET_INFO);
}

uint32_t zModifyInfo(uint64_t key, uint64_t zero, uint64_t mask, uint64_t size,
                     uint32_t version, const void *record) {
  DravRequest r = Record(key);
  Buffer1(r, record, size);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put64(r, DRAV_P_FLAGS, mask);
  Put32(r, DRAV_P_NAME_SPACE, version);
  return Issue(r, DRAV_REQ_MODIFY_INFO);
}

uint32_t zWildRead(uint64_t directoryKey, uint32_t nameSpace, uint32_t kind,
                   const void *pattern, uint32_t matchAttributes, uint64_t mask, uint64_t size,
                   uint64_t version, void *buffer) {
  DravRequest r = Record(directoryKey);
  PrepareInfoBuffer(buffer, size, mask, version);
  Buffer1(r, buffer, size);
  if (pattern != nullptr) {
    if (r.bufferCount == 0) r.bufferCount = 1;  // a pattern needs the second slot
    Buffer2(r, pattern, DravNameBytes(pattern, nameSpace == DRAV_NS_STREAM));
  }
  // The name space field holds the version here, so the name space of the pattern travels in
  // DRAV_P_WILD_NS and the match attributes in DRAV_P_NEW_NS. The caller passes no scan position;
  // zWildRewind takes the same directory key.
  Put64(r, DRAV_P_FLAGS, mask);
  Put32(r, DRAV_P_NAME_SPACE, static_cast<uint32_t>(version));
  Put32(r, DRAV_P_WILD_NS, nameSpace);
  Put32(r, DRAV_P_WILD_KIND, kind);
  Put32(r, DRAV_P_NEW_NS, matchAttributes);
  return Issue(r, DRAV_REQ_WILD_READ);
}

uint32_t zWildRewind(uint64_t directoryKey) {
  DravRequest r = Record(directoryKey);
  return Issue(r, DRAV_REQ_WILD_REWIND);
}

uint32_t zRead(uint64_t key, uint64_t, uint64_t offset, uint32_t count, void *buffer,
               uint64_t *bytesRead) {
  // The unnamed second parameter is not sent, whereas zWrite puts its counterpart in
  // DRAV_P_TRANSACTION.
  DravRequest r = Record(key);
  Buffer1(r, buffer, count);
  Put64(r, DRAV_P_OFFSET, offset);
  Put32(r, DRAV_P_COUNT, count);
  uint32_t status = Issue(r, DRAV_REQ_READ);
  // The count is written on failure as well, as 0, so a caller that adds it up without testing the
  // status adds nothing. It comes from a 32-bit field and is widened.
  if (bytesRead != nullptr) *bytesRead = status == 0 ? Get32(r, DRAV_P_DONE) : 0;
  return status;
}

uint32_t zWrite(uint64_t key, uint64_t zero, uint64_t offset, uint32_t count,
                const void *buffer, uint64_t *bytesWritten) {
  DravRequest r = Record(key);
  Buffer1(r, buffer, count);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put64(r, DRAV_P_OFFSET, offset);
  Put32(r, DRAV_P_COUNT, count);
  uint32_t status = Issue(r, DRAV_REQ_WRITE);
  if (bytesWritten != nullptr) *bytesWritten = status == 0 ? Get32(r, DRAV_P_DONE) : 0;
  return status;
}

uint32_t zSetEOF(uint64_t key, uint64_t zero, uint64_t size, uint64_t what) {
  DravRequest r = Record(key);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put64(r, DRAV_P_FLAGS, what);
  Put64(r, DRAV_P_OFFSET, size);
  return Issue(r, DRAV_REQ_SET_EOF);
}

uint32_t zGetFileMap(uint64_t key, uint64_t, uint64_t offset, uint32_t zero,
                     uint64_t bufferSize, void *buffer, uint64_t *nextOffset,
                     uint64_t *extentCount) {
  DravRequest r = Record(key);
  Buffer1(r, buffer, bufferSize);
  Put64(r, DRAV_P_OFFSET, offset);
  Put32(r, DRAV_P_ATTRIBUTES, zero);
  uint32_t status = Issue(r, DRAV_REQ_GET_FILE_MAP);
  // The answer reuses request fields: the offset to continue from is in DRAV_P_LENGTH and the
  // number of extents in DRAV_P_COUNT. On failure neither output is touched.
  if (status == 0) {
    if (nextOffset != nullptr) *nextOffset = Get64(r, DRAV_P_LENGTH);
    if (extentCount != nullptr) *extentCount = Get32(r, DRAV_P_COUNT);
  }
  return status;
}

uint32_t zLockByteRange(uint64_t key, uint64_t zero, uint64_t mode, uint64_t offset,
                        uint64_t length, uint32_t timeout) {
  DravRequest r = Record(key);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put64(r, DRAV_P_FLAGS, mode);
  Put64(r, DRAV_P_OFFSET, offset);
  Put64(r, DRAV_P_LENGTH, length);
  // The timeout has no field of its own and goes in DRAV_P_ATTRIBUTES.
  Put32(r, DRAV_P_ATTRIBUTES, timeout);
  return Issue(r, DRAV_REQ_LOCK_RANGE);
}

uint32_t zUnlockByteRange(uint64_t key, uint64_t zero, uint64_t offset, uint64_t length) {
  DravRequest r = Record(key);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put64(r, DRAV_P_OFFSET, offset);
  Put64(r, DRAV_P_LENGTH, length);
  return Issue(r, DRAV_REQ_UNLOCK_RANGE);
}

uint32_t zAddTrustee(uint64_t key, uint64_t zero, const void *identity, uint32_t rights,
                     uint32_t isSid) {
  DravRequest r = Record(key);
  Put64(r, DRAV_P_TRANSACTION, zero);
  // A non-zero isSid is sent as 1 and also sets how much is read from identity: 68 bytes for a
  // SID, 16 for a GUID. The caller's buffer must hold that many. A null identity is sent as zeros.
  Put32(r, DRAV_P_SID_FLAG, isSid != 0 ? 1 : 0);
  if (identity != nullptr)
    memcpy(reinterpret_cast<uint8_t *>(&r) + DRAV_P_IDENTITY_ID, identity, isSid != 0 ? 68 : 16);
  Put32(r, DRAV_P_TRUSTEE_RIGHTS, rights);
  return Issue(r, DRAV_REQ_ADD_TRUSTEE);
}

uint32_t zDeleteTrustee(uint64_t key, uint64_t zero, const void *identity, uint32_t isSid) {
  DravRequest r = Record(key);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put32(r, DRAV_P_SID_FLAG, isSid != 0 ? 1 : 0);
  if (identity != nullptr)
    memcpy(reinterpret_cast<uint8_t *>(&r) + DRAV_P_IDENTITY_ID, identity, isSid != 0 ? 68 : 16);
  return Issue(r, DRAV_REQ_DELETE_TRUSTEE);
}

uint32_t zGetTrustee(uint64_t key, uint32_t position, void *identity, uint64_t *rights,
                     uint64_t *nextPosition, uint32_t *isSid) {
  DravRequest r = Record(key);
  Put32(r, DRAV_P_POSITION, position);
  // Lists one trustee per call: the caller passes the returned position back in until it gets
  // UINT64_MAX. The end also returns 0 and leaves identity, rights and isSid unwritten, so a
  // caller must test nextPosition before using them. The identity buffer needs room for 68 bytes,
  // as the kind is known only from the answer.
  uint32_t status = Issue(r, DRAV_REQ_GET_TRUSTEE);
  if (status != 0) return status;
  uint32_t sid = Get32(r, DRAV_P_SID_FLAG);
  uint32_t next = Get32(r, DRAV_P_POSITION);
  if (nextPosition != nullptr)
    *nextPosition = next == DRAV_TRUSTEE_LAST ? UINT64_MAX : next;
  if (next == DRAV_TRUSTEE_LAST) return 0;  // that answer carries no trustee
  if (isSid != nullptr) *isSid = sid;
  if (identity != nullptr)
    memcpy(identity, reinterpret_cast<const uint8_t *>(&r) + DRAV_P_IDENTITY_ID,
           sid != 0 ? 68 : 16);
  if (rights != nullptr) *rights = Get32(r, DRAV_P_TRUSTEE_RIGHTS);
  return 0;
}

uint32_t zGetInheritedRightsMask(uint64_t key, uint32_t *mask) {
  DravRequest r = Record(key);
  uint32_t status = Issue(r, DRAV_REQ_GET_IRM);
  if (status == 0 && mask != nullptr) *mask = Get32(r, DRAV_P_IRM);
  return status;
}

uint32_t zSetInheritedRightsMask(uint64_t key, uint64_t zero, uint32_t mask) {
  DravRequest r = Record(key);
  Put64(r, DRAV_P_TRANSACTION, zero);
  Put32(r, DRAV_P_IRM, mask);
  return Issue(r, DRAV_REQ_SET_IRM);
}

}  // extern "C"
