// backup_scan_info.cc: what the backup engine reads from a data set's scan
// information beyond its fixed fields: the high word of the primary size
// and the extension records that follow it.
//
// The other information is the size's high word, then extension records,
// each {u32 type, u32 count, u32 data length} and its data. Every record is
// checked against the bytes the block declares and holds before it is read.

#include <string.h>

#include "client_backup.h"

namespace {

constexpr uint32_t kHighWordBytes = 4;
constexpr uint32_t kExtensionHeaderBytes = 12;

uint32_t Word(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Bytes of the other information that are really there.
uint32_t OtherInfoLength(const ScanInformation *si) {
  uint32_t length = si->otherInfoLength;
  return length < sizeof(si->otherInfo) ? length : sizeof(si->otherInfo);
}

// The data of the first extension of `type` with at least `words` words,
// or null.
const uint8_t *FindExtension(const ScanInformation *si, uint32_t type, uint32_t words) {
  if (si == nullptr) return nullptr;
  uint32_t length = OtherInfoLength(si);
  if (length <= kHighWordBytes) return nullptr;
  const uint8_t *at = si->otherInfo + kHighWordBytes;
  uint32_t left = length - kHighWordBytes;
  while (left >= kExtensionHeaderBytes) {
    uint32_t recordType = Word(at);
    uint32_t dataLength = Word(at + 8);
    if (dataLength > left - kExtensionHeaderBytes) return nullptr;
    if (recordType == type) return dataLength >= words * 4 ? at + kExtensionHeaderBytes : nullptr;
    at += kExtensionHeaderBytes + dataLength;
    left -= kExtensionHeaderBytes + dataLength;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int32_t GetScanInfoModeExtension(const ScanInformation *scanInformation,
                                 uint32_t out[CLIENT_SCAN_EXTENSION_MODE_WORDS]) {
  const uint8_t *data = FindExtension(scanInformation, CLIENT_SCAN_EXTENSION_MODE,
                                      CLIENT_SCAN_EXTENSION_MODE_WORDS);
  if (data == nullptr || out == nullptr) return -1;
  for (uint32_t i = 0; i < CLIENT_SCAN_EXTENSION_MODE_WORDS; ++i) out[i] = Word(data + 4 * i);
  return 0;
}

int32_t GetScanInfoMetaModifiedTime(const ScanInformation *scanInformation, uint32_t *out) {
  const uint8_t *data = FindExtension(scanInformation, CLIENT_SCAN_EXTENSION_META_MODIFIED, 1);
  if (data == nullptr || out == nullptr) return -1;
  *out = Word(data);
  return 0;
}

uint64_t GetScanInfoPrimarySize(const ScanInformation *scanInformation) {
  if (scanInformation == nullptr) return 0;
  uint64_t size = scanInformation->primarySize;
  // The agent stores the whole high word; sizes of a terabyte and more
  // need more than its first byte.
  if (OtherInfoLength(scanInformation) >= kHighWordBytes)
    size |= static_cast<uint64_t>(Word(scanInformation->otherInfo)) << 32;
  return size;
}

}  // extern "C"
