// PutFieldInBuffer: byte-exact fields of each size class, sections with
// their back-patched OFFSET_TO_END, sections opened and closed by separate
// calls, positions of asked-for fields, and every room from 0 to exactly
// enough into a heap buffer of exactly that size (the sanitizers catch any
// byte outside it).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sidf_fields.h"
#include "sidf_vocabulary.h"
#include "sidf_writer.h"
#include "vorn_error.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
  uint32_t code = 0;
  uint32_t bytes = 0;
  Bytes data;  // the bytes counted as written
};

// Writes the table into a fresh heap buffer of exactly `room` bytes.
Result Write(SidfFieldEntry *table, uint32_t room, uint32_t closeFlag = 0,
             uint32_t closingFid = 0) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
  uint8_t *cursor = buffer.get();
  uint32_t left = room;
  Result result;
  result.code = PutFieldInBuffer(&cursor, &left, table, &result.bytes, closeFlag, closingFid,
                                 nullptr, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(cursor - buffer.get()), result.bytes);
  EXPECT_EQ(left, room - result.bytes);
  result.data.assign(buffer.get(), buffer.get() + result.bytes);
  return result;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const uint8_t kZero[8] = {};
const uint8_t kOne[8] = {1};
const uint8_t k1234[4] = {0x34, 0x12, 0, 0};
const uint8_t k12345[4] = {0x45, 0x23, 0x01, 0};
const uint8_t k4G[8] = {0, 0, 0, 0, 1, 0, 0, 0};
const uint8_t kRights[2] = {0xFF, 0x01};
const uint8_t kMask[4] = {1, 2, 3, 4};
const uint8_t kFlag[1] = {7};

TEST(SidfFieldWriter, OneFieldOfEachSizeClass) {
  struct Case {
    const char *what;
    SidfFieldEntry entry;
    Bytes expected;
  };
  const Case cases[] = {
      {"bit value true", SidfBit(NEEDS_ARCHIVE, 1), {0x16, 0xC1}},
      {"bit value of several bits", SidfBit(INHIBIT_REN_DEL_COPY, 5), {0x81, 0x3A, 0xC5}},
      {"u32 zero takes one byte", SidfUInt(DATA_STREAM_NUMBER, kZero, 4), {0x2B, 0x01, 0x00}},
      {"u32 in two bytes", SidfUInt(DATA_STREAM_NUMBER, k1234, 4), {0x2B, 0x02, 0x34, 0x12}},
      {"u32 in four bytes", SidfUInt(DATA_STREAM_TYPE, k12345, 4),
       {0x2C, 0x04, 0x45, 0x23, 0x01, 0x00}},
      {"u64 zero has no data", SidfUInt(DATA_STREAM_SIZE, kZero, 8), {0x20, 0x00}},
      {"u64 in eight bytes", SidfUInt(DATA_STREAM_EXPANDED_SIZE, k4G, 8),
       {0x80, 0x06, 0x08, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"fixed class, two-byte FID", SidfBytes(INHERITED_RIGHTS_MASK, kMask, 4),
       {0x81, 0x52, 1, 2, 3, 4}},
      {"fixed class, three-byte FID", SidfBytes(NFS_LINKED_FLAG, kFlag, 1),
       {0x80, 0xF0, 0x00, 0x07}},
      {"fixed width with a size byte", SidfBytes(TRUSTEE, kRights, 2),
       {0x81, 0x2F, 0x02, 0xFF, 0x01}},
      {"no data", SidfEmpty(NFS_HL_TERMINATOR), {0x80, 0x80, 0x0D, 0x00}},
      {"long form for short data", SidfLong(EA_KEY, "ab", 3),
       {0x1B, 0x80, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SidfFieldEntry table[] = {c.entry, SidfEnd()};
    Result r = Write(table, 64);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.data, c.expected);
  }
}

TEST(SidfFieldWriter, StringsSwitchToTheLongFormAt128Bytes) {
  const std::string s127(127, 'x'), s128(128, 'y');
  SidfFieldEntry shortTable[] = {SidfString(DATA_STREAM_NAME, s127.data(), 127), SidfEnd()};
  Result r = Write(shortTable, 200);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.data, Concat({{0x1F, 0x7F}, Bytes(s127.begin(), s127.end())}));

  SidfFieldEntry longTable[] = {SidfString(DATA_STREAM_NAME, s128.data(), 128), SidfEnd()};
  r = Write(longTable, 200);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.data, Concat({{0x1F, 0x80, 128, 0, 0, 0, 0, 0, 0, 0}, Bytes(s128.begin(), s128.end())}));
}

TEST(SidfFieldWriter, EmptySectionsHoldSyncOffsetAndClosingField) {
  SidfFieldEntry bare[] = {SidfBegin(), SidfSection(DATA_STREAM_TRAILER), SidfEnd()};
  Result r = Write(bare, 64, 1, DATA_STREAM_TRAILER);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.data, (Bytes{0x1E, 0x02, 0xA5, 0x5A, 0x1E, 0x00}));

  for (uint8_t width : {1, 2, 4, 8}) {
    SCOPED_TRACE(int(width));
    SidfFieldEntry table[] = {SidfBegin(), SidfSection(DATA_STREAM_HEADER), SidfOffsetToEnd(width),
                              SidfEnd()};
    r = Write(table, 64, 1, DATA_STREAM_HEADER);
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(r.data, Concat({{0x1D, 0x02, 0xA5, 0x5A, 0x01, width}, Bytes(width, 0),
                              {0x1D, 0x00}}));
  }
}

// A data-stream header as a writer builds it, with a skipped entry.
struct StreamHeaderTable {
  SidfFieldEntry entries[9] = {
      SidfBegin(),
      SidfSection(DATA_STREAM_HEADER),
      SidfOffsetToEnd(4),
      SidfUInt(DATA_STREAM_TYPE, kZero, 4),
      SidfUInt(DATA_STREAM_NUMBER, kOne, 4),
      SidfUInt(DATA_STREAM_SIZE, kZero, 8),
      SidfSkip(),
      SidfString(DATA_STREAM_NAME, "ab", 2),
      SidfEnd(),
  };
};
const Bytes kStreamHeader = {0x1D, 0x02, 0xA5, 0x5A, 0x01, 0x04, 12, 0, 0, 0, 0x2C, 0x01, 0x00,
                             0x2B, 0x01, 0x01, 0x20, 0x00, 0x1F, 0x02, 'a', 'b', 0x1D, 0x00};

TEST(SidfFieldWriter, SectionOffsetCountsUpToTheClosingField) {
  StreamHeaderTable table;
  Result r = Write(table.entries, 64, 1, DATA_STREAM_HEADER);
  ASSERT_EQ(r.code, 0u);
  EXPECT_EQ(r.data, kStreamHeader);

  // A decoder stepping by the offset lands on the closing field.
  KRDFFieldInfo offset;
  ASSERT_EQ(KRDFGetNextField(r.data.data() + 4, r.bytes - 4, &offset), 0u);
  uint64_t value = 0;
  ASSERT_EQ(KRDFGetUIntData(&value, offset.data, offset.dataSize), 0u);
  const uint8_t *closing = offset.data + offset.dataSize + value;
  KRDFFieldInfo close;
  ASSERT_EQ(KRDFGetNextField(closing, r.data.data() + r.bytes - closing, &close), 0u);
  EXPECT_EQ(close.fid, uint32_t{DATA_STREAM_HEADER});
  EXPECT_EQ(close.dataSize, 0u);
}

TEST(SidfFieldWriter, EveryRoomShortOfTheSectionAsksForMoreAndTheSameTableRetries) {
  // One table for every attempt, as a caller retries after growing.
  StreamHeaderTable table;
  const uint32_t total = static_cast<uint32_t>(kStreamHeader.size());
  for (uint32_t room = 0; room < total; ++room) {
    SCOPED_TRACE(room);
    Result r = Write(table.entries, room, 1, DATA_STREAM_HEADER);
    EXPECT_EQ(r.code, VORN_ERR_UINT64_OVERFLOW);
    EXPECT_LE(r.bytes, room);
    // Only whole fields count; when only the closing field is missing, all
    // the fields before it are there. (The offset's data may still be the
    // placeholder: the caller drops these bytes.)
    Bytes expected(kStreamHeader.begin(), kStreamHeader.begin() + r.bytes);
    for (size_t i = 6; i < 10 && i < r.bytes; ++i) expected[i] = r.data[i];
    EXPECT_EQ(r.data, expected);
    if (room >= total - 2) {
      EXPECT_EQ(r.bytes, total - 2);
    }
  }
  Result r = Write(table.entries, total, 1, DATA_STREAM_HEADER);
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.data, kStreamHeader);
}

TEST(SidfFieldWriter, SectionOpenedAppendedToAndClosedByLaterCalls) {
  Bytes buffer(64, 0xEE);
  uint8_t *cursor = buffer.data();
  uint32_t room = 64, bytes = 0;
  uint64_t offsetAddress = 0;
  uint16_t offsetWidth = 0;

  SidfFieldEntry head[] = {SidfBegin(), SidfSection(TRUSTEE_HEADER), SidfOffsetToEnd(4), SidfEnd()};
  ASSERT_EQ(PutFieldInBuffer(&cursor, &room, head, &bytes, 0, 0, &offsetAddress, &offsetWidth), 0u);
  EXPECT_EQ(bytes, 11u);
  EXPECT_EQ(offsetAddress, reinterpret_cast<uintptr_t>(buffer.data() + 7));
  EXPECT_EQ(offsetWidth, 4u);

  // Fields appended without an offset entry leave the handed-back position.
  const uint8_t sid[2] = {0, 0};
  SidfFieldEntry trustee[] = {SidfBytes(AD_IDENTITY_FLAG, sid, 2), SidfString(TRUSTEE_NAME, "n", 1),
                              SidfBytes(TRUSTEE, kRights, 2), SidfEnd()};
  ASSERT_EQ(PutFieldInBuffer(&cursor, &room, trustee, &bytes, 0, 0, &offsetAddress, &offsetWidth),
            0u);
  EXPECT_EQ(offsetAddress, reinterpret_cast<uintptr_t>(buffer.data() + 7));

  SidfFieldEntry end[] = {SidfEnd()};
  ASSERT_EQ(PutFieldInBuffer(&cursor, &room, end, &bytes, 1, TRUSTEE_HEADER, &offsetAddress,
                             &offsetWidth),
            0u);
  const Bytes expected = {0x81, 0x31, 0x02, 0xA5, 0x5A, 0x01, 0x04, 15,   0,    0,
                          0,    0x82, 0x80, 0x23, 0x02, 0x00, 0x00, 0x81, 0x18, 0x01,
                          'n',  0x81, 0x2F, 0x02, 0xFF, 0x01, 0x81, 0x31, 0x00};
  EXPECT_EQ(bytes, expected.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + bytes), expected);
  EXPECT_EQ(buffer[bytes], 0xEE);
}

TEST(SidfFieldWriter, AskedPositionsPointAtTheDataAndAreAnsweredAgainOnRetry) {
  SidfFieldEntry table[] = {
      SidfBegin(),
      SidfSection(CHARACTERISTICS),
      SidfOffsetToEnd(8),
      SidfAskPosition(SidfBit(HIDDEN, 0)),
      SidfAskPosition(SidfUInt(DATA_STREAM_NUMBER, k1234, 4)),
      SidfAskPosition(SidfLong(EA_KEY, "abc", 4)),  // long form is not a bit value
      SidfEnd(),
  };
  // A first attempt into too small a buffer, then the same table again.
  std::unique_ptr<uint8_t[]> small(new uint8_t[16]);
  uint8_t *cursor = small.get();
  uint32_t room = 16, bytes = 0;
  ASSERT_EQ(PutFieldInBuffer(&cursor, &room, table, &bytes, 0, 0, nullptr, nullptr),
            VORN_ERR_UINT64_OVERFLOW);

  Bytes buffer(64);
  cursor = buffer.data();
  room = 64;
  bytes = 0;
  uint64_t offsetAddress = 0;
  uint16_t offsetWidth = 0;
  ASSERT_EQ(PutFieldInBuffer(&cursor, &room, table, &bytes, 0, 0, &offsetAddress, &offsetWidth), 0u);
  const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
  EXPECT_EQ(bytes, 34u);
  EXPECT_EQ(offsetAddress, base + 6);
  EXPECT_EQ(offsetWidth, 8u);
  EXPECT_EQ(table[3].valueAddress, base + 15);  // the size byte carrying the bit
  EXPECT_EQ(buffer[15], 0xC0);
  EXPECT_EQ(table[4].valueAddress, base + 18);
  EXPECT_EQ(table[5].valueAddress, base + 30);
  EXPECT_EQ(std::memcmp(buffer.data() + 30, "abc", 4), 0);
}

TEST(SidfFieldWriter, EncoderFailuresAndBadOffsetsAreRefused) {
  const uint32_t failure = VORN_ERR_READ_FILE;

  SidfFieldEntry badFid[] = {SidfBytes(0x80, kFlag, 1), SidfEnd()};
  EXPECT_EQ(Write(badFid, 16).code, failure);

  SidfFieldEntry end[] = {SidfEnd()};
  EXPECT_EQ(Write(end, 16, 1, 0x80).code, failure);  // closing FID that cannot be read

  uint8_t byte = 0;
  uint8_t *cursor = &byte, *none = nullptr;
  uint32_t room = 1, bytes = 0;
  EXPECT_EQ(PutFieldInBuffer(&none, &room, end, &bytes, 0, 0, nullptr, nullptr), failure);
  EXPECT_EQ(PutFieldInBuffer(&cursor, &room, nullptr, &bytes, 0, 0, nullptr, nullptr), failure);

  // An offset position that this buffer has not written yet (at the cursor)
  // is neither trusted nor written through; nor is a width no section has.
  Bytes buffer(16, 0xEE);
  cursor = buffer.data();
  room = 16;
  uint64_t at = reinterpret_cast<uintptr_t>(cursor);
  uint16_t width = 4;
  EXPECT_EQ(PutFieldInBuffer(&cursor, &room, end, &bytes, 1, TRUSTEE_HEADER, &at, &width), failure);
  EXPECT_EQ(buffer, Bytes(16, 0xEE));
  at = reinterpret_cast<uintptr_t>(buffer.data());
  cursor = buffer.data() + 8;
  room = 8;
  width = 3;
  EXPECT_EQ(PutFieldInBuffer(&cursor, &room, end, &bytes, 1, TRUSTEE_HEADER, &at, &width), failure);
  EXPECT_EQ(buffer, Bytes(16, 0xEE));

  // A section longer than its 1-byte offset can count fails instead of
  // carrying a truncated offset.
  const std::string name(300, 'n');
  SidfFieldEntry tooLong[] = {SidfBegin(), SidfSection(MAC_CHARACTERISTICS), SidfOffsetToEnd(1),
                              SidfString(DATA_STREAM_NAME, name.data(), 300), SidfEnd()};
  EXPECT_EQ(Write(tooLong, 400, 1, MAC_CHARACTERISTICS).code, failure);
}

}  // namespace
