// crc_error_test.cc: the running CRC against known vectors, in one call and
// in pieces of every split, and the texts of result codes.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krvut_time.h"

namespace {

TEST(Crc, KnownVectorsFromTheStreamStart) {
  struct Case {
    const char *bytes;
    uint32_t crc;  // from 0xFFFFFFFF, not inverted
  };
  const Case kCases[] = {
      {"", 0xFFFFFFFFu},
      {"a", ~0xE8B7BE43u},
      {"123456789", ~0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(QZKRGenerateCRC(static_cast<uint32_t>(std::strlen(c.bytes)), 0xFFFFFFFFu, c.bytes), c.crc)
        << c.bytes;
  }
  EXPECT_EQ(QZKRGenerateCRC(9, 0xFFFFFFFFu, "123456789"), 0x340BC6D9u);
}

// Read buffers cut a stream anywhere: the running CRC must not depend on
// where, nor on the alignment of the pieces.
TEST(Crc, AnySplitGivesTheSameCrc) {
  std::vector<unsigned char> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  const uint32_t whole = QZKRGenerateCRC(static_cast<uint32_t>(data.size()), 0xFFFFFFFFu, data.data());
  for (size_t cut = 0; cut <= 37; ++cut) {
    uint32_t crc = QZKRGenerateCRC(static_cast<uint32_t>(cut), 0xFFFFFFFFu, data.data());
    crc = QZKRGenerateCRC(static_cast<uint32_t>(data.size() - cut), crc, data.data() + cut);
    EXPECT_EQ(crc, whole) << cut;
  }
  EXPECT_EQ(QZKRGenerateCRC(5, 0x1234u, nullptr), 0x1234u);
}

// Long runs go through the folded path where the processor has it: every
// length around its 16- and 64-byte steps, at every alignment and from any
// running value, must give what the polynomial's definition gives bit by bit.
TEST(Crc, LongRunsAgreeWithTheDefinition) {
  auto bitwise = [](const unsigned char *p, size_t n, uint32_t crc) {
    while (n--) {
      crc ^= *p++;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  std::vector<unsigned char> data((1 << 16) + 64);
  uint32_t seed = 17;
  for (unsigned char &b : data) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 23);
  std::vector<size_t> lengths = {1 << 16, (1 << 16) + 47, 4096 + 13};
  for (size_t n = 48; n <= 300; ++n) lengths.push_back(n);
  for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
    for (size_t offset : {0, 1, 7, 15}) {
      for (size_t n : lengths) {
        const unsigned char *p = data.data() + offset;
        ASSERT_EQ(QZKRGenerateCRC(static_cast<uint32_t>(n), start, p), bitwise(p, n, start))
            << "length " << n << " offset " << offset << " from " << start;
      }
    }
  }
}

TEST(ErrorText, KnownAndUnknownCodes) {
  char text[300];
  ASSERT_EQ(QZKRConvertError(1, UTIL_ERR_END_OF_LIST, text, sizeof text), 0u);
  EXPECT_NE(std::string(text).find("No more names"), std::string::npos);
  ASSERT_EQ(QZKRConvertError(1, 0xFFFD1234u, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Target service error 0xFFFD1234");
  char tiny[8];
  ASSERT_EQ(QZKRConvertError(1, 0xFFFEFFFCu, tiny, sizeof tiny), 0u);
  EXPECT_EQ(std::strlen(tiny), 7u);  // cut, still terminated
  EXPECT_EQ(QZKRConvertError(1, 0, nullptr, 10), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(QZKRConvertError(1, 0, text, 0), UTIL_ERR_INVALID_PARAMETER);
}

}  // namespace

extern "C" int krvut_c_round_trip(void);

TEST(CHeaders, LibraryIsUsableFromC) { EXPECT_EQ(krvut_c_round_trip(), 1); }
