// drav_io.cc: reads, writes and closes of a DRAV handle's streams, its
// information, sparse maps, compressed sizes, symbolic links, byte-range
// locks, the hard-link identity and the trailer of a restored stream.

#include <cstring>

#include "backup_job.h"
#include "convert_text.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "drav_names.h"
#include "vorn_error.h"
#include "zinfo.h"

using drav::Owned;
using drav::StreamKey;

namespace {

constexpr uint32_t kBlockInfoSize = 1212;
// Each extent is an offset and a length, so a page fills ten 64-bit words.
constexpr uint32_t kExtentsPerPage = 5;

// Data streams and extended attributes share one array, and an index may reach into either part.
bool ValidStream(const FileOrDirHandle *h, uint32_t index) {
  return h != nullptr && h->streams != nullptr && index < h->streamCount + h->eaCount;
}

// Sets the bits of the blocks an extent touches, clamped to the bitmap: a
// partial first block counts, nothing past the file's size is written.
void MarkExtent(uint8_t *map, uint64_t blocks, uint64_t blockSize, uint64_t offset,
                uint64_t length) {
  if (length == 0 || offset >= blocks * blockSize) return;
  // With 4096-byte blocks, an extent at 6000 of length 5000 gives first 1 and last 15095 / 4096 =
  // 3, which marks blocks 1 and 2.
  uint64_t first = offset / blockSize;
  uint64_t last = (offset + length + blockSize - 1) / blockSize;
  if (last > blocks) last = blocks;
  // The lowest bit of a byte stands for its first block: block 10 is bit 2 of byte 1.
  for (uint64_t b = first; b < last; ++b) map[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
}

// A clear bit is a block that no extent touched, that is, a hole. Bits past the last block are not
// looked at.
bool HasClearBit(const uint8_t *map, uint64_t blocks) {
  for (uint64_t b = 0; b < blocks; ++b)
    if ((map[b / 8] & (1u << (b % 8))) == 0) return true;
  return false;
}

}  // namespace

extern "C" {

// The key and position come from the cursor, while the stream entry supplies the size, the kind
// and thus the error code. The position moves on by what was read, so successive calls walk
// through the stream.
uint32_t FS_Read(FileOrDirHandle *handle, ReadCursor *cursor, uint32_t count, void *destination,
                 uint32_t *bytesRead, uint64_t lockWanted, uint32_t streamIndex) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (!ValidStream(handle, streamIndex) || cursor == nullptr || destination == nullptr)
    return VORN_ERR_READ_FILE;
  const StreamEntry &s = handle->streams[streamIndex];
  const uint32_t failure = (s.kind & 3u) == 0 ? VORN_ERR_READ_FILE : VORN_ERR_READ_EXTENDED_ATTRIBUTES;
  // A stored stream is clipped to what is left: size 100, position 90 and count 64 read 10 bytes,
  // and a position at or past the end reads 0.
  if (s.kind == FS_STREAM_KIND_STORED && cursor->position + count > s.size)
    count = cursor->position < s.size ? static_cast<uint32_t>(s.size - cursor->position) : 0;
  TrackedMutex *lock = lockWanted != 0 ? handle->streamAccessLock : nullptr;
  // The lock covers just the module's read and is released before the status is looked at, so no
  // return path can leave it held.
  if (lock != nullptr) TrackedMutex_Lock(lock, __func__, __LINE__);
  uint64_t done = 0;
  uint32_t status = zRead(cursor->handle.drav.key, 0, cursor->position, count, destination, &done);
  if (lock != nullptr) TrackedMutex_Unlock(lock);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zRead", status, nullptr);
    return failure;
  }
  if (done > count) done = count;  // never more than the destination holds
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(done);
  cursor->position += done;
  // A short read is an error while bytes remain before the recorded size, and a normal end
  // otherwise. The position and *bytesRead have already been updated in both cases.
  if (done < count && cursor->position < s.size) return failure;
  return 0;
}

// A short write that the module reports as success is traced and still returns 0, so a caller that
// needs the full count must compare *bytesWritten. That count is stored after a failed write too.
uint32_t FS_Write(FileOrDirHandle *handle, uint64_t offset, uint32_t count, const void *data,
                  uint32_t *bytesWritten, uint32_t streamIndex) {
  if (!ValidStream(handle, streamIndex) || data == nullptr || bytesWritten == nullptr)
    return VORN_ERR_WRITE_FILE;
  uint64_t done = 0;
  uint32_t status = zWrite(StreamKey(handle, streamIndex), 0, offset, count, data, &done);
  *bytesWritten = static_cast<uint32_t>(done);
  if (status == 0) {
    if (done < count)
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3,
                       "startingOffset : %lu bytesToWrite : %lu bytesWritten : %lu\n",
                       static_cast<unsigned long>(offset), static_cast<unsigned long>(count),
                       static_cast<unsigned long>(done));
    return 0;
  }
  VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zWrite", status, nullptr);
  // Full disk and exceeded quota keep their own codes so the caller can tell them from other write
  // failures.
  if (status == DRAV_STATUS_OUT_OF_SPACE) return VORN_ERR_OUT_OF_DISK_SPACE;
  if (status == DRAV_STATUS_QUOTA || status == DRAV_STATUS_QUOTA_303) return VORN_ERR_QUOTA_EXCEEDED;
  return VORN_ERR_WRITE_FILE;
}

// Every stream taken is released, also after a failed release, so that no
// key stays open; the first failure is the result.
uint32_t FS_Close(FileOrDirHandle *handle, uint32_t closeFlags) {
  if (handle == nullptr || handle->streams == nullptr) return 0;
  // Flags 0 and 0x20 take every stream, 1 and 2 just the data-stream and EA kinds; with other
  // values nothing is released.
  const bool all = closeFlags == 0 || closeFlags == 0x20u;
  const bool extra = closeFlags == 0x1u || closeFlags == 0x2u;
  uint32_t result = 0;
  for (uint32_t i = 0; i < handle->streamCount + handle->eaCount; ++i) {
    StreamEntry &s = handle->streams[i];
    if (!all && !(extra && (s.kind == FS_STREAM_KIND_DATA_STREAM || s.kind == FS_STREAM_KIND_EA)))
      continue;
    MemFree(s.sparseMap);
    s.sparseMap = nullptr;
    // Key 0 means not open. Clearing the key and the map pointer lets a later close pass over this
    // entry without releasing it twice.
    uint32_t status = s.handle.drav.key != 0 ? zClose(s.handle.drav.key) : 0;
    s.handle.drav.key = 0;
    if (status != 0 && result == 0) {
      VORN_DEBUG_FAILURE(DBG_CLOSE, "zClose", status, nullptr);
      result = status;
    }
  }
  return result;
}

// Stream 0's key stands for the entry itself. On a module failure its status is returned
// unchanged.
uint32_t FS_GetInfo(FileOrDirHandle *handle, uint64_t mask, uint32_t size, void *buffer) {
  if (!ValidStream(handle, 0) || buffer == nullptr) return 0xFFFFFFFEu;
  uint32_t status = zGetInfo(StreamKey(handle, 0), mask, size, 5, buffer);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zGetInfo", status, nullptr);
    return status;
  }
  // Without bit 0x2 or 0x4 in the mask the record is returned as the module filled it.
  if ((mask & 0x6u) == 0) return 0;
  // The names become wide in the caller's buffer. When they need more room
  // than it has, the larger copy cannot be handed back through this slot:
  // the copy is dropped and the caller's buffer left as the module filled
  // it, with the name-table status as the result.
  void *record = buffer;
  uint32_t recordSize = size;
  uint32_t result = FS_InfoConvertToUniNames(&record, &recordSize);
  if (record != buffer) {
    MemFree(record);
    return ZINFO_STATUS_NO_ROOM;
  }
  return result;
}

// Builds a bitmap of allocated blocks for each open, non-empty data stream and marks the stream
// sparse when the bitmap shows a hole. Directories and extended attributes are left alone.
uint32_t FS_SetSparseStatus(FileOrDirHandle *handle) {
  if (handle == nullptr || handle->streams == nullptr || handle->isDirectory != 0) return 0;
  Owned<uint8_t> info(static_cast<uint8_t *>(MemAlloc(kBlockInfoSize)));
  uint64_t extents[2 * kExtentsPerPage];
  if (!info) return VORN_ERR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < handle->streamCount; ++i) {
    StreamEntry &s = handle->streams[i];
    if (s.size == 0 || s.handle.drav.key == 0) continue;
    uint32_t status = zGetInfo(s.handle.drav.key, 0x100, kBlockInfoSize, 1, info.get());
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_SPARSE, "zGetInfo", status, nullptr);
      return status;
    }
    const uint64_t blockSize = reinterpret_cast<const zInfo *>(info.get())->blockSize;
    if (blockSize == 0) continue;  // no blocks to map: not sparse
    const uint64_t blocks = (s.size + blockSize - 1) / blockSize;
    // One bit per block, rounded up to whole bytes and then to a multiple of 4: 33 blocks need 5
    // bytes and get 8.
    const uint64_t bytes = (((blocks + 7) / 8) + 3) & ~3ull;
    Owned<uint8_t> map(static_cast<uint8_t *>(MemCalloc(1, bytes)));
    if (!map) break;
    uint64_t offset = 0, mapped = 0;
    bool any = false, failed = false;
    for (int page = 0;; ++page) {
      uint64_t next = 0, count = 0;
      status = zGetFileMap(s.handle.drav.key, 0, offset, 0, sizeof(extents), extents, &next, &count);
      if (status != 0) {
        VORN_DEBUG_FAILURE(DBG_SPARSE, "zGetFileMap", status, nullptr);
        // A failed map query gives up on this stream alone; it keeps its kind and the loop goes on
        // with the next one.
        failed = true;
        break;
      }
      // No extent on the first page leaves any false, so such a stream is not marked sparse.
      if (page == 0 && count == 0) break;
      // The extents array holds one page, so a larger count from the module must not drive the
      // loop below.
      if (count > kExtentsPerPage) count = kExtentsPerPage;
      for (uint64_t e = 0; e < count; ++e) {
        MarkExtent(map.get(), blocks, blockSize, extents[2 * e], extents[2 * e + 1]);
        // Adds the extent's full length, not the part clamped to the file, so the total can exceed
        // the stream's size.
        mapped += extents[2 * e + 1];
        any = true;
      }
      if (next == 0 || next <= offset) break;  // a map that does not advance ends
      offset = next;
    }
    if (failed || !any || !HasClearBit(map.get(), blocks)) continue;
    // The stream now owns the bitmap and FS_Close frees it. In the cases skipped above, Owned
    // frees it at the end of the pass.
    s.sparseMap = map.release();
    s.mapLength = bytes;
    s.blockSize = blockSize;
    s.mappedBytes = mapped;
    s.kind = FS_STREAM_KIND_SPARSE;
  }
  return 0;
}

// Takes the size from the stream's own header: the 32-bit value at byte 8 replaces the size
// recorded for stream 0.
uint32_t FS_GetCompressedFileSize(FileOrDirHandle *handle) {
  if (!ValidStream(handle, 0)) return VORN_ERR_READ_FILE;
  uint8_t header[32] = {};
  uint64_t done = 0;
  uint32_t status = zRead(StreamKey(handle, 0), 0, 0, sizeof(header), header, &done);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zRead", status, nullptr);
    return status;
  }
  uint32_t stored;
  memcpy(&stored, header + 8, 4);
  handle->streams[0].size = stored;
  return 0;
}

uint32_t FS_ReadSoftLink(FileOrDirHandle *handle, wchar_t **target) {
  if (!ValidStream(handle, 0) || target == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *target = nullptr;
  const uint64_t size = handle->streams[0].size;
  // The cap bounds the allocation and keeps the size within the 32-bit count passed to zRead.
  if (size > 65536) return VORN_ERR_READ_FILE;
  Owned<char> text(static_cast<char *>(MemCalloc(1, size + 1)));
  if (!text) return VORN_ERR_OUT_OF_MEMORY;
  uint64_t done = 0;
  uint32_t status = zRead(StreamKey(handle, 0), 0, 0, static_cast<uint32_t>(size), text.get(), &done);
  if (status != 0) return status;
  // Ends the text at the bytes really read, or at size if the module reports more; the extra byte
  // allocated above leaves room for this.
  text.get()[done < size ? done : size] = 0;
  return KRV_UTF8ToUnicode(text.get(), target, nullptr);
}

uint32_t FS_Lock(FileOrDirHandle *handle, int32_t index, uint64_t offset, uint64_t length,
                 uint32_t timeout) {
  // The sign is tested first, because the cast would turn a negative index into a large one.
  if (index < 0 || !ValidStream(handle, static_cast<uint32_t>(index))) return VORN_ERR_INVALID_PARAMETER;
  return zLockByteRange(StreamKey(handle, static_cast<uint32_t>(index)), 0, 3, offset, length, timeout);
}

uint32_t FS_Unlock(FileOrDirHandle *handle, int32_t index, uint64_t offset, uint64_t length) {
  if (index < 0 || !ValidStream(handle, static_cast<uint32_t>(index))) return VORN_ERR_INVALID_PARAMETER;
  return zUnlockByteRange(StreamKey(handle, static_cast<uint32_t>(index)), 0, offset, length);
}

// Mode 0 asks the module for lock type 1 and mode 1 for type 3, the type FS_Lock uses. Any refusal
// by the module is returned as a data set in use, with the real status kept in the trace.
uint32_t FS_LockStream(FileOrDirHandle *handle, uint32_t index, uint32_t mode, uint64_t offset,
                       uint64_t length, uint32_t timeout) {
  if (mode > 1) return VORN_ERR_OPEN_MODE_OUT_OF_RANGE;
  if (!ValidStream(handle, index)) return VORN_ERR_INVALID_PARAMETER;
  uint32_t status = zLockByteRange(StreamKey(handle, index), 0, mode == 0 ? 1 : 3, offset, length,
                                   timeout);
  if (status == 0) return 0;
  VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zLockByteRange", status, nullptr);
  return VORN_ERR_DATA_SET_IN_USE;
}

// Unlike the lock call, this hands back the module's own status.
uint32_t FS_UnLockStream(FileOrDirHandle *handle, uint32_t index, uint64_t offset,
                         uint64_t length) {
  if (!ValidStream(handle, index)) return VORN_ERR_INVALID_PARAMETER;
  uint32_t status = zUnlockByteRange(StreamKey(handle, index), 0, offset, length);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zUnlockByteRange", status, nullptr);
  return status;
}

uint32_t FS_GetHardLinkFileID(FileOrDirHandle *handle, ScanEntry *entry, uint64_t *fileId) {
  if (fileId == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const void *table = handle != nullptr && handle->owningDataSet != nullptr
                          ? handle->owningDataSet->fsTable
                          : nullptr;
  // The table's address tells whether the handle belongs to this file system. If so, the open
  // entry is asked for its hard-link identity, and a failure there is returned without falling
  // back to the scan entry. Other handles use the object identity the scan recorded.
  if (table == &DRAVFSTable && ValidStream(handle, 0)) {
    uint8_t info[1248] = {};
    uint32_t status = zGetInfo(StreamKey(handle, 0), 0x1, sizeof(info), 4, info);
    if (status != 0) return status;
    *fileId = reinterpret_cast<const zInfo *>(info)->hardLinkId;
    return 0;
  }
  if (entry == nullptr || entry->info == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *fileId = static_cast<const zInfo *>(entry->info)->objectId;
  return 0;
}

uint32_t FS_SecStreamTrailerDataRecovery(const void *data, uint64_t length, uint64_t *size,
                                         void **leftover, uint32_t *leftoverLength) {
  if (data == nullptr || size == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (length >= 32) {
    uint64_t first, second;
    memcpy(&first, data, 8);
    memcpy(&second, static_cast<const uint8_t *>(data) + 8, 8);
    // The recorded size is the upper half of the first word, and the actual size is the lower half
    // of the second.
    uint32_t recorded = static_cast<uint32_t>(first >> 32);
    uint32_t actual = static_cast<uint32_t>(second);
    // The size is only ever lowered, and just when it equals the recorded one: with recorded 5000
    // and actual 4200, a size of 5000 becomes 4200 while 5120 stays.
    if (*size == recorded && actual != recorded && actual < recorded) *size = actual;
    return 0;
  }
  if (leftover == nullptr || leftoverLength == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // Fewer than 32 bytes are kept for the caller, who owns the copy; asking for at least 1 byte
  // gives a block even for length 0.
  void *copy = MemAlloc(length > 0 ? length : 1);
  if (copy == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  memcpy(copy, data, length);
  // The old block is freed after the copy, so data may point into it. *leftover must be null or a
  // block from the same allocator.
  MemFree(*leftover);
  *leftover = copy;
  *leftoverLength = static_cast<uint32_t>(length);
  // Tells the caller that the trailer was incomplete and its bytes are now in *leftover.
  return 0xFFFBFFF0u;
}

}  // extern "C"
