// backup_scan_info.cc: what the backup engine reads from a data set's scan
// information beyond its fixed fields: the high word of the primary size
// and the extension records that follow it.
//
// The other information is the size's high word, then extension records,
// which the framework's extension reader walks within the bytes the block
// declares and holds.

#include <string.h>

#include "client_backup.h"
#include "krvut_extension.h"

namespace {

constexpr uint32_t kHighWordBytes = 4;

uint32_t Word(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Bytes of the other information that are really there.
uint32_t OtherInfoLength(const ScanInformation *si) {
  uint32_t length = si->otherInfoLength;
  return length < sizeof(si->otherInfo) ? length : sizeof(si->otherInfo);
}

// The first `words` data words of the extension of `type`, through the
// framework's reader over the records after the high word.
int32_t ReadExtensionWords(const ScanInformation *si, uint32_t type, uint32_t words,
                           uint32_t *out) {
  if (si == nullptr || out == nullptr) return -1;
  uint32_t length = OtherInfoLength(si);
  if (length <= kHighWordBytes) return -1;
  QZKRExtension extension;
  QZKRExtensionHandle handle = nullptr;
  if (QZKRGetExtension(si->otherInfo + kHighWordBytes, length - kHighWordBytes, type, &extension,
                       &handle) != UTIL_OK)
    return -1;
  int32_t result = 0;
  for (uint32_t i = 0; i < words && result == 0; ++i)
    if (QZKRGetExtensionWord(&extension, i, &out[i]) != UTIL_OK) result = -1;
  QZKRCloseExtension(handle);
  return result;
}

}  // namespace

extern "C" {

int32_t GetScanInfoModeExtension(const ScanInformation *scanInformation,
                                 uint32_t out[CLIENT_SCAN_EXTENSION_MODE_WORDS]) {
  uint32_t words[CLIENT_SCAN_EXTENSION_MODE_WORDS];
  if (ReadExtensionWords(scanInformation, CLIENT_SCAN_EXTENSION_MODE,
                         CLIENT_SCAN_EXTENSION_MODE_WORDS, words) != 0 || out == nullptr)
    return -1;
  memcpy(out, words, sizeof(words));
  return 0;
}

int32_t GetScanInfoMetaModifiedTime(const ScanInformation *scanInformation, uint32_t *out) {
  return ReadExtensionWords(scanInformation, CLIENT_SCAN_EXTENSION_META_MODIFIED, 1, out);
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
