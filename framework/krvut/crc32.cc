// crc32.cc: the running 32-bit CRC of data streams (reflected polynomial
// 0xEDB88320); it runs over every byte a CRC job backs up or restores.
//
// Runs of 64 bytes or more are folded 64 bytes at a time with carry-less
// multiplication where the processor has it (about ten times the speed of
// tables); the rest, and processors without it, use tables built at compile
// time, eight bytes at a time.

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

uint32_t TableCrc(uint32_t count, uint32_t crc, const unsigned char *p) {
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

#if defined(__x86_64__)
// Folding constants of the reflected polynomial: x^(4*128+32), x^(4*128-32)
// mod P (four lanes of 128 bits), x^(128+32), x^(128-32) (one lane), x^64
// (64 to 32 bits), and for the final Barrett reduction P itself and
// floor(x^64 / P), each bit-reflected.
constexpr long long kFold4Low = 0x154442bd4, kFold4High = 0x1c6e41596;
constexpr long long kFold1Low = 0x1751997d0, kFold1High = 0x0ccaa009e;
constexpr long long kFold64 = 0x163cd6124;
constexpr long long kPoly = 0x1DB710641, kQuotient = 0x1F7011641;

#define KRV_CLMUL __attribute__((target("pclmul,sse4.1")))

KRV_CLMUL inline __m128i Load(const unsigned char *at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// One lane moved forward by the distance k stands for, plus the next bytes.
KRV_CLMUL inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
      next);
}

// `count` is a multiple of 16 and at least 64.
KRV_CLMUL uint32_t FoldedCrc(uint32_t count, uint32_t crc, const unsigned char *p) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  count -= 64;
  const __m128i k4 = _mm_set_epi64x(kFold4High, kFold4Low);
  while (count >= 64) {
    x1 = Fold(x1, k4, Load(p));
    x2 = Fold(x2, k4, Load(p + 16));
    x3 = Fold(x3, k4, Load(p + 32));
    x4 = Fold(x4, k4, Load(p + 48));
    p += 64;
    count -= 64;
  }
  const __m128i k1 = _mm_set_epi64x(kFold1High, kFold1Low);
  x1 = Fold(x1, k1, x2);
  x1 = Fold(x1, k1, x3);
  x1 = Fold(x1, k1, x4);
  while (count >= 16) {
    x1 = Fold(x1, k1, Load(p));
    p += 16;
    count -= 16;
  }
  // 128 bits to 64 (appending 32 zero bits), then to 32 by Barrett.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(k1, x1, 0x01), _mm_srli_si128(x1, 8));
  const __m128i k64 = _mm_set_epi64x(0, kFold64);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k64, 0x00),
                     _mm_srli_si128(x1, 4));
  const __m128i barrett = _mm_set_epi64x(kQuotient, kPoly);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}

const bool kFolding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

}  // namespace

extern "C" uint32_t QZKRGenerateCRC(uint32_t count, uint32_t crc, const void *bytes) {
  if (!bytes) return crc;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
#if defined(__x86_64__)
  if (count >= 64 && kFolding) {
    const uint32_t folded = count & ~15u;
    crc = FoldedCrc(folded, crc, p);
    p += folded;
    count -= folded;
  }
#endif
  return TableCrc(count, crc, p);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing CRC assumes little-endian");
