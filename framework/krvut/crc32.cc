// crc32.cc: the running 32-bit CRC of data streams (reflected polynomial
// 0xEDB88320), computed eight bytes at a time with tables built at compile
// time; it runs over every byte a CRC job backs up or restores.

#include <cstring>

#include "krvut_time.h"

namespace {

struct CrcTables {
  uint32_t t[8][256];
};

constexpr CrcTables MakeTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int s = 1; s < 8; ++s) {
      uint32_t prev = tables.t[s - 1][i];
      tables.t[s][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables.t[0][1] == 0x77073096u, "CRC table");

}  // namespace

extern "C" uint32_t QZKRGenerateCRC(uint32_t count, uint32_t crc, const void *bytes) {
  if (!bytes) return crc;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  while (count >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;  // little-endian hosts only, which every target is
    crc = kTables.t[7][lo & 0xFF] ^ kTables.t[6][(lo >> 8) & 0xFF] ^
          kTables.t[5][(lo >> 16) & 0xFF] ^ kTables.t[4][lo >> 24] ^
          kTables.t[3][hi & 0xFF] ^ kTables.t[2][(hi >> 8) & 0xFF] ^
          kTables.t[1][(hi >> 16) & 0xFF] ^ kTables.t[0][hi >> 24];
    p += 8;
    count -= 8;
  }
  while (count--) crc = kTables.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing CRC assumes little-endian");
