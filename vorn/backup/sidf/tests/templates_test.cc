// The pre-formatted templates: their bytes, the offsets the section writers
// patch (found by reading the templates back with the decoder's field
// reader), closing an open template as its writer will, the builders'
// refusals, and start-up/shutdown releasing what they took.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "sidf_field_name.h"
#include "sidf_fields.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "sidf_writer.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte runs in order, so the long templates below can be written one field group at a time.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The template is 149 bytes and stays open: it has no closing field, because its writer appends
// more before closing it. Its offset holds 0x100000000, which keeps the field eight bytes wide
// until the real value is patched in. The dates are 16 zero bytes each, and the 0xC0 bytes are bit
// values that are off.
const Bytes kCharacteristics = Concat({
    {0x13, 0x02, 0xA5, 0x5A, 0x01, 0x08, 0, 0, 0, 0, 1, 0, 0, 0},
    {0x54}, Zeros(16), {0x64}, Zeros(16), {0x44}, Zeros(16), {0x74}, Zeros(16),
    {0x16, 0xC0, 0x81, 0x3C, 0xC0, 0x14, 0xC0, 0x81, 0x3B, 0xC0, 0x15, 0xC0, 0x81, 0x3A, 0xC0},
    {0x81, 0x52, 0, 0, 0, 0},
    {0x81, 0x36, 0xC0, 0x17, 0xC0, 0x18, 0xC0, 0x19, 0xC0, 0x81, 0x35, 0xC0, 0x81, 0x39, 0xC0},
    {0x81, 0xEF, 0xE5, 0xC0, 0x81, 0xEF, 0xE7, 0xC0, 0x81, 0xEF, 0xE8, 0xC0},
    {0x81, 0x21, 0xC0, 0x81, 0x16, 0xC0, 0x81, 0x15, 0xC0},
    {0x81, 0xEF, 0xE6, 0xC0, 0x2D, 0xC0, 0x82, 0x80, 0x06, 0xC0},
});
// This template is complete: it ends with its closing field, so its offset is already final. The
// offset's data ends at byte 7 and the closing field starts at byte 56, which gives 49.
const Bytes kMac = Concat({{0x26, 0x02, 0xA5, 0x5A, 0x01, 0x01, 49, 0x45}, Zeros(32),
                           {0x81, 0x2D, 0x06}, Zeros(6), {0x81, 0x2C, 0x04}, Zeros(4),
                           {0x26, 0x00}});
// Left open like the characteristics template, but with a four-byte offset that holds 0x10000
// until it is patched. The 98 bytes have fixed places, so a writer can fill in values without
// moving any field.
const Bytes kNfs = Concat({
    {0x80, 0x80, 0x0A, 0x02, 0xA5, 0x5A, 0x01, 0x04, 0, 0, 1, 0},
    {0x80, 0xF2, 0x03}, Zeros(4), {0x80, 0xF2, 0x04}, Zeros(4),
    {0x80, 0xF2, 0x0E}, Zeros(4), {0x80, 0xF2, 0x0D}, Zeros(4),
    {0x80, 0xF0, 0x00, 0}, {0x81, 0xF0, 0xFC, 0}, {0x80, 0xF0, 0x02, 0},
    {0x80, 0xF2, 0x09}, Zeros(4), {0x80, 0xF2, 0x0A}, Zeros(4),
    {0x82, 0x80, 0x02, 0x04}, Zeros(4), {0x82, 0x80, 0x03, 0x04}, Zeros(4),
    {0x82, 0x80, 0x04, 0x04}, Zeros(4), {0x82, 0x80, 0x05, 0x04}, Zeros(4),
});
const Bytes kVolumeHeader = {0x81, 0xEF, 0xFC, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xFC, 0x00};
const Bytes kVolumeTrailer = {0x81, 0xEF, 0xFB, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xFB, 0x00};

// Copies a template out of the shared buffer, so the result stays valid after the buffers are
// freed or rebuilt. A failed lookup is recorded as a test failure and gives an empty result
// instead of reading through null.
Bytes Template(uint32_t kind) {
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(SIDF_GetTemplate(kind, &bytes, &length), 0u);
  return bytes ? Bytes(bytes, bytes + length) : Bytes();
}

// Offset of each field's data (for a bit value, its size byte), read back.
std::multimap<uint32_t, uint32_t> DataOffsets(const Bytes &t) {
  // A multimap keeps repeated ids, which the MAC template needs: its opening and closing fields
  // share id 0x26. Entries with equal ids stay in the order they were read.
  std::multimap<uint32_t, uint32_t> offsets;
  uint32_t at = 0;
  while (at < t.size()) {
    KRDFFieldInfo info;
    // An unreadable field ends the walk early, leaving the position short of the template's end,
    // and the check after the loop then reports it.
    if (KRDFGetNextField(t.data() + at, static_cast<uint32_t>(t.size() - at), &info) != 0) break;
    offsets.emplace(info.fid, static_cast<uint32_t>(info.data - t.data()));
    at += static_cast<uint32_t>(info.consumed);
  }
  EXPECT_EQ(at, t.size()) << "template does not read back to its end";
  return offsets;
}

// The buffers are built and freed around each test, so no test sees a template another one has
// changed.
class SidfTemplatesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u); }
  void TearDown() override { SIDF_FreePreFormatBuffers(); }
};

TEST_F(SidfTemplatesTest, BytesAndPlacesOfEveryTemplate) {
  EXPECT_EQ(Template(PREFORMAT_SIDF_CHARACTERISTICS), kCharacteristics);
  EXPECT_EQ(Template(PREFORMAT_SIDF_MAC), kMac);
  EXPECT_EQ(Template(PREFORMAT_SIDF_NFS), kNfs);
  EXPECT_EQ(Template(PREFORMAT_SIDF_HEADER), kVolumeHeader);
  EXPECT_EQ(Template(PREFORMAT_SIDF_TRAILER), kVolumeTrailer);
  // The size constants are compared with the literals above, so adding a field to a template means
  // changing both.
  EXPECT_EQ(kCharacteristics.size(), SIDF_CHARACTERISTICS_TEMPLATE_SIZE);
  EXPECT_EQ(kMac.size(), SIDF_MAC_TEMPLATE_SIZE);
  EXPECT_EQ(kNfs.size(), SIDF_NFS_TEMPLATE_SIZE);

  const SidfTemplates &file = SidfFileTemplates;
  EXPECT_EQ(file.capacity, SIDF_TEMPLATE_BUFFER_SIZE);
  // The three file templates lie back to back in one buffer. The offsets are running sums: MAC
  // starts at 149 and NFS at 149 + 58 = 207, with 305 bytes used in all.
  EXPECT_EQ(file.used, 149u + 58u + 98u);
  EXPECT_EQ(file.slot[SIDF_SLOT_CHARACTERISTICS].offset, 0u);
  EXPECT_EQ(file.slot[SIDF_SLOT_MAC].offset, 149u);
  EXPECT_EQ(file.slot[SIDF_SLOT_NFS].offset, 207u);
  // File headers and trailers are not kept as templates, so their slots have length 0. The volume
  // set is the opposite, with a header and a trailer of ten bytes each and no characteristics.
  EXPECT_EQ(file.slot[SIDF_SLOT_HEADER].length, 0u);
  EXPECT_EQ(file.slot[SIDF_SLOT_TRAILER].length, 0u);
  const SidfTemplates &volume = SidfVolumeTemplates;
  EXPECT_EQ(volume.used, 20u);
  EXPECT_EQ(volume.slot[SIDF_SLOT_TRAILER].offset, 10u);
  EXPECT_EQ(volume.slot[SIDF_SLOT_CHARACTERISTICS].length, 0u);
}

TEST_F(SidfTemplatesTest, PatchOffsetsAreWhereTheFieldsAre) {
  struct Place {
    uint32_t templateKind;
    uint32_t fid;
    uint32_t offset;
  };
  // The offsets name a field's data, not its id, since that is where a writer stores the value.
  // CHARACTERISTICS has a one-byte id and a size byte, so its data is at 2; the NFS group's id
  // takes three bytes, so its data is at 4.
  const Place places[] = {
      {PREFORMAT_SIDF_CHARACTERISTICS, CHARACTERISTICS, 2},
      {PREFORMAT_SIDF_CHARACTERISTICS, OFFSET_TO_END, SIDF_CHAR_OFFSET_TO_END},
      {PREFORMAT_SIDF_CHARACTERISTICS, ARCHIVE_DATE_TIME, SIDF_CHAR_ARCHIVE_DATE_TIME},
      {PREFORMAT_SIDF_CHARACTERISTICS, CREATION_DATE_TIME, SIDF_CHAR_CREATION_DATE_TIME},
      {PREFORMAT_SIDF_CHARACTERISTICS, ACCESS_DATE_TIME, SIDF_CHAR_ACCESS_DATE_TIME},
      {PREFORMAT_SIDF_CHARACTERISTICS, MODIFY_DATE_TIME, SIDF_CHAR_MODIFY_DATE_TIME},
      {PREFORMAT_SIDF_CHARACTERISTICS, NEEDS_ARCHIVE, SIDF_CHAR_NEEDS_ARCHIVE},
      {PREFORMAT_SIDF_CHARACTERISTICS, AUDIT_READ_AND_WRITE, SIDF_CHAR_AUDIT_READ_AND_WRITE},
      {PREFORMAT_SIDF_CHARACTERISTICS, DIRECTORY, SIDF_CHAR_DIRECTORY},
      {PREFORMAT_SIDF_CHARACTERISTICS, EXECUTE_ONLY, SIDF_CHAR_EXECUTE_ONLY},
      {PREFORMAT_SIDF_CHARACTERISTICS, HIDDEN, SIDF_CHAR_HIDDEN},
      {PREFORMAT_SIDF_CHARACTERISTICS, INHIBIT_REN_DEL_COPY, SIDF_CHAR_INHIBIT_REN_DEL_COPY},
      {PREFORMAT_SIDF_CHARACTERISTICS, INHERITED_RIGHTS_MASK, SIDF_CHAR_INHERITED_RIGHTS_MASK},
      {PREFORMAT_SIDF_CHARACTERISTICS, PURGE, SIDF_CHAR_PURGE},
      {PREFORMAT_SIDF_CHARACTERISTICS, READ_ONLY, SIDF_CHAR_READ_ONLY},
      {PREFORMAT_SIDF_CHARACTERISTICS, SHAREABLE, SIDF_CHAR_SHAREABLE},
      {PREFORMAT_SIDF_CHARACTERISTICS, SYSTEM, SIDF_CHAR_SYSTEM},
      {PREFORMAT_SIDF_CHARACTERISTICS, TRANSACTIONAL, SIDF_CHAR_TRANSACTIONAL},
      {PREFORMAT_SIDF_CHARACTERISTICS, LOW_MED_HIGH_SEARCH, SIDF_CHAR_LOW_MED_HIGH_SEARCH},
      {PREFORMAT_SIDF_CHARACTERISTICS, DONT_SUB_ALLOCATE_BIT, SIDF_CHAR_DONT_SUB_ALLOCATE_BIT},
      {PREFORMAT_SIDF_CHARACTERISTICS, REMOTE_DATA_ACCESS, SIDF_CHAR_REMOTE_DATA_ACCESS},
      {PREFORMAT_SIDF_CHARACTERISTICS, REMOTE_DATA_INHIBIT, SIDF_CHAR_REMOTE_DATA_INHIBIT},
      {PREFORMAT_SIDF_CHARACTERISTICS, SUPPORT_MODULE_ROOT_BIT, SIDF_CHAR_SUPPORT_MODULE_ROOT_BIT},
      {PREFORMAT_SIDF_CHARACTERISTICS, COMPRESS_FILE_IMMEDIATE, SIDF_CHAR_COMPRESS_FILE_IMMEDIATE},
      {PREFORMAT_SIDF_CHARACTERISTICS, DO_NOT_COMPRESS_FILE, SIDF_CHAR_DO_NOT_COMPRESS_FILE},
      {PREFORMAT_SIDF_CHARACTERISTICS, CANT_COMPRESS_DATA, SIDF_CHAR_CANT_COMPRESS_DATA},
      {PREFORMAT_SIDF_CHARACTERISTICS, NEEDS_ARCHIVE_CHAR, SIDF_CHAR_NEEDS_ARCHIVE_CHAR},
      {PREFORMAT_SIDF_CHARACTERISTICS, ATTRIBUTE_FLAG_200000, SIDF_CHAR_ATTRIBUTE_FLAG_200000},
      {PREFORMAT_SIDF_MAC, OFFSET_TO_END, SIDF_MAC_OFFSET_TO_END},
      {PREFORMAT_SIDF_MAC, MAC_FINDER_INFO, SIDF_MAC_FINDER_INFO},
      {PREFORMAT_SIDF_MAC, MAC_PRO_DOS_INFO, SIDF_MAC_PRO_DOS_INFO},
      {PREFORMAT_SIDF_MAC, MAC_DIR_RIGHTS_MASK, SIDF_MAC_DIR_RIGHTS_MASK},
      {PREFORMAT_SIDF_NFS, NFS_CHARACTERISTICS, 4},
      {PREFORMAT_SIDF_NFS, OFFSET_TO_END, SIDF_NFS_OFFSET_TO_END},
      {PREFORMAT_SIDF_NFS, NFS_FILE_ACCESS_MODE, SIDF_NFS_FILE_ACCESS_MODE},
      {PREFORMAT_SIDF_NFS, NFS_GROUP_OWNER_ID, SIDF_NFS_GROUP_OWNER_ID},
      {PREFORMAT_SIDF_NFS, NFS_RDEVICE, SIDF_NFS_RDEVICE},
      {PREFORMAT_SIDF_NFS, NFS_NUMBER_OF_LINKS, SIDF_NFS_NUMBER_OF_LINKS},
      {PREFORMAT_SIDF_NFS, NFS_LINKED_FLAG, SIDF_NFS_LINKED_FLAG},
      {PREFORMAT_SIDF_NFS, NFS_FIRST_CREATOR_FLAG, SIDF_NFS_FIRST_CREATOR_FLAG},
      {PREFORMAT_SIDF_NFS, NFS_ACS_FLAGS, SIDF_NFS_ACS_FLAGS},
      {PREFORMAT_SIDF_NFS, NFS_USER_ID, SIDF_NFS_USER_ID},
      {PREFORMAT_SIDF_NFS, NFS_MY_FLAGS, SIDF_NFS_MY_FLAGS},
      {PREFORMAT_SIDF_NFS, NFS_EXT_VALUE_1, SIDF_NFS_EXT_VALUE_1},
      {PREFORMAT_SIDF_NFS, NFS_EXT_VALUE_2, SIDF_NFS_EXT_VALUE_2},
      {PREFORMAT_SIDF_NFS, NFS_EXT_VALUE_3, SIDF_NFS_EXT_VALUE_3},
      {PREFORMAT_SIDF_NFS, NFS_EXT_VALUE_4, SIDF_NFS_EXT_VALUE_4},
  };
  std::map<uint32_t, std::multimap<uint32_t, uint32_t>> read;
  // Each template is read back once and looked up many times below.
  for (uint32_t kind : {PREFORMAT_SIDF_CHARACTERISTICS, PREFORMAT_SIDF_MAC, PREFORMAT_SIDF_NFS}) {
    read[kind] = DataOffsets(Template(kind));
  }
  for (const Place &p : places) {
    // Adds the field's name to any failure in this round, as the offsets alone would not say which
    // constant is wrong.
    SCOPED_TRACE(GetSidfFieldName(p.fid));
    const auto &offsets = read[p.templateKind];
    auto range = offsets.equal_range(p.fid);
    // The range must not be empty before its first entry is read, hence ASSERT. For a repeated id
    // the first occurrence is the one compared.
    ASSERT_NE(range.first, range.second);
    EXPECT_EQ(range.first->second, p.offset);
  }
  // The MAC template's closing field, and nothing in the characteristics
  // template beyond its head and the 26 fields placed above.
  EXPECT_EQ(kMac[SIDF_MAC_CLOSING], 0x26);
  EXPECT_EQ(read[PREFORMAT_SIDF_CHARACTERISTICS].size(), 2u + 26u);
}

TEST_F(SidfTemplatesTest, OpenTemplatesCloseWithTheOffsetTheirWritersPatch) {
  struct Case {
    uint32_t kind;
    uint32_t fid;
    uint32_t offsetAt;
    uint16_t width;
    uint64_t value;
    Bytes closing;
  };
  // The value runs from the end of the offset's data to the closing field, which goes right after
  // the template. For the characteristics that is 149 - 14 = 135, and for NFS 98 - 12 = 86.
  const Case cases[] = {
      {PREFORMAT_SIDF_CHARACTERISTICS, CHARACTERISTICS, SIDF_CHAR_OFFSET_TO_END, 8, 135, {0x13, 0}},
      {PREFORMAT_SIDF_NFS, NFS_CHARACTERISTICS, SIDF_NFS_OFFSET_TO_END, 4, 86, {0x80, 0x80, 0x0A, 0}},
  };
  for (const Case &c : cases) {
    Bytes buffer = Template(c.kind);
    const size_t length = buffer.size();
    // Growing the vector may move its bytes, so the cursor and the offset's address must be taken
    // after this line. The added room is exactly the closing field's size.
    buffer.resize(length + c.closing.size());
    uint8_t *cursor = buffer.data() + length;
    uint32_t room = static_cast<uint32_t>(c.closing.size()), bytes = 0;
    // The address of the offset's data is passed as an integer. Together with the width, it tells
    // the call where to store the distance once the closing field's position is known.
    uint64_t at = reinterpret_cast<uintptr_t>(buffer.data() + c.offsetAt);
    uint16_t width = c.width;
    // The list holds just the end marker, so the call writes no fields of its own: it adds the
    // closing field and patches the offset.
    SidfFieldEntry end[] = {SidfEnd()};
    ASSERT_EQ(PutFieldInBuffer(&cursor, &room, end, &bytes, 1, c.fid, &at, &width), 0u);
    uint64_t value = 0;
    ASSERT_EQ(KRDFGetUIntData(&value, buffer.data() + c.offsetAt, c.width), 0u);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(Bytes(buffer.begin() + length, buffer.end()), c.closing);
  }
}

TEST_F(SidfTemplatesTest, BuilderRoomsKindsAndRefusals) {
  struct Case {
    uint8_t dataSetKind;
    uint32_t templateKind;
    uint32_t room;
    uint32_t code;
    Bytes expected;
  };
  // Two kinds of short room are told apart: 63 bytes are refused as a bad argument, while 148 and
  // 97 are accepted but overflow, each one byte short of its template. Exact fits of 149 and 98
  // succeed. Template kind 3 and data-set kind 4 are refused despite having room enough.
  const Case cases[] = {
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_CHARACTERISTICS, 63, VORN_ERR_INVALID_PARAMETER, {}},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_CHARACTERISTICS, 148, VORN_ERR_UINT64_OVERFLOW, {}},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_CHARACTERISTICS, 149, 0, kCharacteristics},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_NFS, 97, VORN_ERR_UINT64_OVERFLOW, {}},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_NFS, 98, 0, kNfs},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_MAC, 64, 0, kMac},
      {SIDF_TYPE_FILE, 3, 100, VORN_ERR_INVALID_PARAMETER, {}},
      {4, PREFORMAT_SIDF_HEADER, 100, VORN_ERR_INVALID_PARAMETER, {}},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_HEADER, 64, 0, {0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00}},
      {SIDF_TYPE_FILE, PREFORMAT_SIDF_TRAILER, 64, 0, {0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00}},
      {SIDF_TYPE_DIRECTORY, PREFORMAT_SIDF_HEADER, 64, 0, {0x0C, 0x02, 0xA5, 0x5A, 0x0C, 0x00}},
      {SIDF_TYPE_DIRECTORY, PREFORMAT_SIDF_TRAILER, 64, 0, {0x0D, 0x02, 0xA5, 0x5A, 0x0D, 0x00}},
      {SIDF_TYPE_SERVER_SPECIFIC, PREFORMAT_SIDF_HEADER, 64, 0,
       {0x81, 0xEF, 0xCF, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xCF, 0x00}},
      {SIDF_TYPE_SERVER_SPECIFIC, PREFORMAT_SIDF_TRAILER, 64, 0,
       {0x81, 0xEF, 0xCE, 0x02, 0xA5, 0x5A, 0x81, 0xEF, 0xCE, 0x00}},
      {SIDF_TYPE_VOLUME, PREFORMAT_SIDF_TRAILER, 64, 0, kVolumeTrailer},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dataSetKind) << "/" << c.templateKind << " room "
                                    << c.room);
    // The block is exactly as large as the room claimed, so a sanitizer catches a builder that
    // writes past it.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[c.room]);
    uint8_t *cursor = buffer.get();
    uint32_t room = c.room, length = 0;
    EXPECT_EQ(SIDF_PreFormatBuffer(c.dataSetKind, &cursor, &room, c.templateKind, &length), c.code);
    // After a refusal only the code is checked; the cursor, room and length are not part of what
    // these cases promise.
    if (c.code != 0) continue;
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), c.expected);
    // On success the cursor and room move by the reported length, which lets a caller build
    // several templates one after another in the same buffer.
    EXPECT_EQ(cursor, buffer.get() + length);
    EXPECT_EQ(room, c.room - length);
  }

  // A cursor that points to null is refused even though the room says 100 bytes are available.
  uint8_t *none = nullptr;
  uint32_t room = 100, length = 0;
  EXPECT_EQ(SIDF_PreFormatBuffer(1, &none, &room, PREFORMAT_SIDF_MAC, &length),
            VORN_ERR_INVALID_PARAMETER);
}

TEST(SidfTemplatesLifecycle, ShutdownReleasesEverythingAndRepeatsHarmlessly) {
  // This test does not use the fixture, so the count is taken with no templates built and can
  // serve as the level that shutdown must return to.
  const uint64_t before = MemBytesInUse();
  ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);
  const uint64_t built = MemBytesInUse();
  EXPECT_GT(built, before);
  ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);  // rebuilt, the first pair freed
  // Equal totals show that the second build released the first one's buffers; a leak would raise
  // the count.
  EXPECT_EQ(MemBytesInUse(), built);
  EXPECT_EQ(Template(PREFORMAT_SIDF_MAC), kMac);

  SIDF_FreePreFormatBuffers();
  EXPECT_EQ(MemBytesInUse(), before);
  // The pointers must be cleared as well as freed, since the second shutdown below would otherwise
  // free the same memory twice.
  EXPECT_EQ(SidfFileTemplates.buffer, nullptr);
  EXPECT_EQ(SidfVolumeTemplates.buffer, nullptr);
  SIDF_FreePreFormatBuffers();

  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  // After shutdown a lookup must fail with an error and not hand out a pointer into freed memory.
  // One kind from each of the two buffers is tried.
  EXPECT_EQ(SIDF_GetTemplate(PREFORMAT_SIDF_MAC, &bytes, &length), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(SIDF_GetTemplate(PREFORMAT_SIDF_HEADER, &bytes, &length), VORN_ERR_INVALID_PARAMETER);
}

}  // namespace
