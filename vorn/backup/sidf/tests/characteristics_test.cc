// The characteristics group and its CHARACTERISTICS section: the template
// patched with times and attribute bits, the identity names in their order
// and fallbacks, a directory's space restriction, the volume form, every
// room up to exactly enough, and the group's sections in order with their
// exclusion bits. The DRAV layer is absent: its identity, rights-mask,
// space-restriction and trustee slots are filled here; the owner name from
// a Unix user id comes from the real user-name stand-in when it is built.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "convert_time.h"
#include "fs_table.h"
#include "resource_list.h"
#include "section_fixture.h"
#include "sidf_characteristics.h"
#include "sidf_sections.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "space_restriction.h"
#include "vorn_error.h"

namespace {

using sidftest::Bytes;
using sidftest::Field;
using sidftest::TestBuffer;
using sidftest::TestDataSet;
using sidftest::Walk;

// Identities by their first byte.
constexpr uint8_t kArchiver = 1, kModifier = 2, kOwner = 3, kMeta = 4;
constexpr uint8_t kLongName = 0x80;     // a name of exactly 128 bytes
constexpr uint8_t kNoService = 0xEE;    // -6: no identity service
constexpr uint8_t kNotFound = 0xDD;     // -9001
constexpr uint8_t kPastBuffer = 0xBB;   // reports more bytes than the buffer holds
// Needs 33 bits, so a limit cut to 32 bits would come back as 0x23456789 and fail the directory
// restriction test.
constexpr int64_t kSpaceLimit = 0x123456789;

// Keyed by the first identity byte alone. The expected lists in the tests spell these strings out
// again, so a changed name here must be changed there too.
std::string GuidName(uint8_t id) {
  switch (id) {
    case kArchiver: return "archiver";
    case kModifier: return "modifier";
    case kOwner: return "owner";
    case kMeta: return "meta";
    case kLongName: return std::string(128, 'L');
    default: return "id" + std::to_string(id);
  }
}

// On entry size holds the room in the buffer and on return the length of the name. The special
// first bytes are answered before any name is looked up, and those paths leave the buffer
// untouched.
uint32_t FakeIDToName(const void *id, void *buffer, uint64_t *size) {
  const uint8_t first = *static_cast<const uint8_t *>(id);
  if (first == kNoService) return FS_ERR_NOT_SUPPORTED;
  // -9001 as an unsigned 32-bit value: 0xFFFFDCD7 is 0x2329 (9001) below 2^32.
  if (first == kNotFound) return 0xFFFFDCD7u;
  // Success with a length of 600 and no bytes copied: the caller has to compare the reported
  // length with its own buffer before using it, and the name must then be left out.
  if (first == kPastBuffer) {
    *size = 600;
    return 0;
  }
  const std::string name = GuidName(first);
  // No terminating zero is copied, so a name exactly as long as the room still fits.
  if (name.size() > *size) return 0xFFFFFFF0u;
  memcpy(buffer, name.data(), name.size());
  *size = name.size();
  return 0;
}
// The prefix shows in the output which slot was called: first byte 2 gives "S-1-2" here but
// "modifier" through FakeIDToName.
uint32_t FakeADIDToName(const void *id, void *buffer, uint64_t *size) {
  const std::string name = "S-1-" + std::to_string(*static_cast<const uint8_t *>(id));
  memcpy(buffer, name.data(), name.size());
  *size = name.size();
  return 0;
}
uint32_t FakeNameFromID(const uint32_t *uid, void *buffer, uint64_t *size) {
  const std::string name = "unix-" + std::to_string(*uid);
  memcpy(buffer, name.data(), name.size());
  *size = name.size();
  return 0;
}
uint32_t g_rightsResult = 0;
// The mask is filled in even when g_rightsResult reports a failure. A caller that used it without
// looking at the result would write FB 01 00 00 where the tests expect zeros.
uint32_t FakeRightsMask(FileOrDirHandle *, ScanEntry *, uint32_t *mask) {
  *mask = 0x1FB;
  return g_rightsResult;
}
uint32_t g_spaceResult = 0;
// Like the rights mask, the limit is stored whatever the result, so a restriction field written
// after a failure would show up in the test.
uint32_t FakeSpaceRestriction(const void *, int64_t *restriction) {
  *restriction = kSpaceLimit;
  return g_spaceResult;
}
// Puts one zeroed node on the entry, with an id that FakeIDToName resolves to "owner", so the
// group has a trustee to write.
uint32_t FakeScanTrustees(FileOrDirHandle *, ScanEntry *entry) {
  auto *node = static_cast<TrusteeNode *>(MemCalloc(1, sizeof(TrusteeNode)));
  node->id[0] = kOwner;
  node->rights = 0x1F;
  entry->trustees = node;
  entry->trusteeCount = 1;
  return 0;
}

// One restricted user for a resource root (the DRAV quota listing).
uint32_t ListRestrictions(uint32_t, void **cursor, uint32_t, UserSpaceRestriction *page,
                          uint32_t *count, char *) {
  // The cursor tells the two calls apart. The first finds it null, fills one record and sets it;
  // the second clears it and reports the end. That also ends a drain after an early stop, because
  // the drain loop runs only while the cursor is non-null.
  if (*cursor != nullptr) {
    *cursor = nullptr;
    return USER_SPACE_END_OF_LIST;
  }
  *cursor = page;  // any non-null cursor; released at the end
  // Clearing the record leaves adWord 0, which the section writes as an AD flag of 0, and supplies
  // the zero byte that follows 'u' in the two-byte name.
  memset(&page[0], 0, sizeof page[0]);
  page[0].nameSize = 2;
  page[0].name[0] = 'u';
  page[0].limit = 5;
  *count = 1;
  return 0;
}

}  // namespace

namespace {

// The group test repeats this path as L"/vol/quota". The two must stay equal, or the look-up finds
// no resource root and no VOLUME_RESTRICTIONS section is written.
const char kRoot[] = "/vol/quota";

// Runs the section writers on one data set whose table is DRAVFSTable with its identity, rights,
// space and trustee slots replaced by the fakes above. A test changes the entry, the switches or
// the fakes' result codes, then calls Basic for the characteristics section alone or
// SIDF_BackupCharacteristics for the whole group, and compares the bytes.
class CharacteristicsTest : public ::testing::Test {
 public:
  // The tables have to be filled before the first SetUp copies and patches one of them, and the
  // pre-formatted buffers must exist before TemplateOf or a section writer asks for a template.
  static void SetUpTestSuite() {
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);
  }
  static void TearDownTestSuite() { SIDF_FreePreFormatBuffers(); }

  // Also called by hand between the cases of the identity test, so everything a case may change
  // (identities, identityKinds, unixUid, switches, result codes) has to be set again here.
  void SetUp() override {
    // The listing function is held outside the file-system table, so the slots patched below do
    // not cover it.
    SIDF_SetUserSpaceListing(ListRestrictions);
    // Copied before the slots are replaced; TearDown writes the whole table back from this copy.
    saved_ = DRAVFSTable;
    DRAVFSTable.ConvertIDToName = FakeIDToName;
    DRAVFSTable.ConvertADIDToName = FakeADIDToName;
    DRAVFSTable.GetNameFromID = FakeNameFromID;
    DRAVFSTable.GetInheritedRightsMask = FakeRightsMask;
    DRAVFSTable.GetDirSpaceRestriction = FakeSpaceRestriction;
    DRAVFSTable.ScanTrustees = FakeScanTrustees;
    g_rightsResult = g_spaceResult = 0;
    SwitchSkipIDs = 0;
    SwitchVfsJEVACL = 0;
    // Created only when it is missing and then kept for the tests that follow. The volume
    // restrictions section takes the resource-list lock for its look-ups.
    if (ResourceListLock == nullptr) ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
    ds_.SetTable(&DRAVFSTable);
    ds_->entryInfo->identityKinds = 0;
    ds_->entryInfo->unixUid = 0;
    ds_.SetFullPath(L"VOL:dir/file");
    ds_.Select(0, L"VOL:dir/file");
    SetIdentities(kArchiver, kModifier, kOwner, kMeta);
    zInfo *info = ds_->entryInfo;
    // Four different times, 100 million seconds apart, so a stamp written in another one's place
    // changes the bytes.
    info->archiveTime = 1000000000;   // 2001
    info->creationTime = 1100000000;
    info->accessTime = 1200000000;
    info->modifyTime = 1300000000;
  }
  // Puts back the table as the latest SetUp call found it and clears both switches, which are
  // globals that outlive the fixture.
  void TearDown() override {
    DRAVFSTable = saved_;
    SwitchSkipIDs = 0;
    SwitchVfsJEVACL = 0;
  }

  // Each byte goes into both the GUID and the SID field, so identityKinds alone decides which name
  // comes out: owner 3 gives "owner" or "S-1-3".
  void SetIdentities(uint8_t archiver, uint8_t modifier, uint8_t owner, uint8_t meta) {
    zInfo *info = ds_->entryInfo;
    info->archiver[0] = info->archiverSid[0] = archiver;
    info->modifier[0] = info->modifierSid[0] = modifier;
    info->owner[0] = info->ownerSid[0] = owner;
    info->metadataModifier[0] = info->metadataModifierSid[0] = meta;
  }

  // The basic section written into a roomy buffer.
  Bytes Basic(uint32_t *code = nullptr, ScanControl control = {}) {
    TestBuffer buffer(8192);
    const uint32_t result =
        SIDF_BackupBasicCharacteristics(&connection_, buffer.get(), ds_.get(), control);
    // The result is checked here only when no code pointer is given; a caller that passes one has
    // to check it itself.
    if (code != nullptr) *code = result;
    else EXPECT_EQ(result, 0u);
    return buffer.Used();
  }

  FSTable saved_;
  Connection connection_{};
  TestDataSet ds_;
};

// ---- expected bytes, written out by hand ----

void Append(Bytes &out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// High byte first, with leading zero bytes dropped: 0x8117 becomes 81 17, and a FID above 0xFFFF
// takes three bytes. Sizes and values go the other way round, through AppendLittle.
void AppendFid(Bytes &out, uint32_t fid) {
  if (fid > 0xFFFF) out.push_back(static_cast<uint8_t>(fid >> 16));
  if (fid > 0xFF) out.push_back(static_cast<uint8_t>(fid >> 8));
  out.push_back(static_cast<uint8_t>(fid));
}
// Lowest byte first and padded to the width: the AD flag 1 in two bytes is 01 00.
void AppendLittle(Bytes &out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Writes two fields: the AD flag, as a three-byte FID, the size byte 2 and the flag itself, then
// the name under its own FID. NamesOf relies on the two being neighbours.
void AppendName(Bytes &out, uint32_t fid, uint16_t adFlag, const std::string &name) {
  Append(out, {0x82, 0x80, 0x23, 0x02});
  AppendLittle(out, adFlag, 2);
  AppendFid(out, fid);
  if (name.size() < 128) {
    out.push_back(static_cast<uint8_t>(name.size()));
  } else {
    // From 128 bytes up, the size byte is the marker 0x80 and the real length follows in eight
    // bytes: a name of 128 gives 80, then 80 00 00 00 00 00 00 00.
    out.push_back(0x80);
    AppendLittle(out, name.size(), 8);
  }
  out.insert(out.end(), name.begin(), name.end());
}
// Returns a copy, so a test can patch its expected bytes without touching the shared template. The
// check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
Bytes TemplateOf(uint32_t kind) {
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(SIDF_GetTemplate(kind, &bytes, &length), 0u);
  return Bytes(bytes, bytes + length);
}
// Closes an expected characteristics section: the closing field and the
// OFFSET_TO_END value (bytes from the end of its data to the closing field).
void CloseCharacteristics(Bytes &section) {
  // Taken before the closing field is appended, so it counts up to that field's first byte. If the
  // eight-byte value began at 20 and the section held 300 bytes so far, the offset would be 300 -
  // 28 = 272.
  const uint64_t offset = section.size() - (SIDF_CHAR_OFFSET_TO_END + 8);
  for (int i = 0; i < 8; ++i)
    section[SIDF_CHAR_OFFSET_TO_END + i] = static_cast<uint8_t>(offset >> (8 * i));
  // The section's own FID with size 0, the form SectionsOf recognises as the end of a section.
  Append(section, {0x13, 0x00});
}
// Uses the same converter as the code under test, so it proves where a stamp is placed but not
// that its date is right; the test of late and out-of-range times checks the dates.
void PutStamp(Bytes &section, uint32_t at, uint64_t unixTime) {
  QZKRECMATime stamp;
  UnixTimeToECMATime(unixTime, &stamp);
  memcpy(section.data() + at, &stamp, 16);
}

// The names written, as (name FID, AD flag, name).
struct Name {
  uint32_t fid;
  uint16_t ad;
  std::string name;
  bool operator==(const Name &o) const { return fid == o.fid && ad == o.ad && name == o.name; }
};
// GoogleTest prints the names of a failed comparison through this operator. The FID is shown in
// hex, and std::dec is restored so the AD flag is not.
std::ostream &operator<<(std::ostream &os, const Name &n) {
  return os << std::hex << n.fid << std::dec << "/" << n.ad << "/" << n.name;
}
// Each AD flag field is paired with the field right after it. The bound i + 1 < size keeps that
// neighbour in range and, unlike size - 1, does not wrap around when there are no fields.
std::vector<Name> NamesOf(const Bytes &section) {
  std::vector<Name> out;
  std::vector<Field> fields = Walk(section);
  for (size_t i = 0; i + 1 < fields.size(); ++i)
    if (fields[i].fid == AD_IDENTITY_FLAG)
      out.push_back({fields[i + 1].fid, static_cast<uint16_t>(sidftest::LittleEndian(fields[i].data)),
                     std::string(fields[i + 1].data.begin(), fields[i + 1].data.end())});
  return out;
}

TEST_F(CharacteristicsTest, FileSectionIsTheTemplatePatchedThenTheNamesInOrder) {
  ds_->entryInfo->attributes = 0x21;             // read-only, needs archive
  ds_->entryInfo->identityKinds = 0x2;           // the modifier is a SID
  const Bytes written = Basic();

  Bytes expected = TemplateOf(PREFORMAT_SIDF_CHARACTERISTICS);
  ASSERT_EQ(expected.size(), SIDF_CHARACTERISTICS_TEMPLATE_SIZE);
  PutStamp(expected, SIDF_CHAR_ARCHIVE_DATE_TIME, 1000000000);
  PutStamp(expected, SIDF_CHAR_CREATION_DATE_TIME, 1100000000);
  PutStamp(expected, SIDF_CHAR_ACCESS_DATE_TIME, 1200000000);
  PutStamp(expected, SIDF_CHAR_MODIFY_DATE_TIME, 1300000000);
  // The template holds 0xC0 in this byte; a set attribute turns it into 0xC1 in place, so the
  // section keeps its length.
  expected[SIDF_CHAR_NEEDS_ARCHIVE] = 0xC1;
  expected[SIDF_CHAR_READ_ONLY] = 0xC1;
  const uint8_t rights[] = {0xFB, 0x01, 0x00, 0x00};
  memcpy(expected.data() + SIDF_CHAR_INHERITED_RIGHTS_MASK, rights, 4);
  AppendName(expected, ARCHIVER_NAME, 0, "archiver");
  AppendName(expected, MODIFIER_NAME, 1, "S-1-2");
  AppendName(expected, OWNER_NAME, 0, "owner");
  AppendName(expected, SIDF_META_DATA_MODIFIER_NAME, 0, "meta");
  // Has to come after the last name, because the offset covers every byte appended so far.
  CloseCharacteristics(expected);
  EXPECT_EQ(written, expected);
  sidftest::ExpectOffsetLandsOnClose(written);
}

// The stamps carry unsigned seconds: 2040 and the last second of 2106 keep
// their dates; a time before 1970 or past 2106 is left out (the cleared
// stamp), never cut to another date.
TEST_F(CharacteristicsTest, TimesAfter2038KeepTheirDateAndTimesOutOfRangeAreLeftOut) {
  // 2208988800 is midnight UTC on 1 January 2040, so in a zone west of Greenwich the local year
  // would still be 2039. tzset makes the C library pick up the new zone.
  setenv("TZ", "UTC", 1);
  tzset();
  zInfo *info = ds_->entryInfo;
  info->modifyTime = 2208988800;                           // 2040-01-01
  info->accessTime = UINT32_MAX;                           // 2106-02-07 06:28:15
  // As an unsigned 64-bit value this is all ones. Cut to 32 bits it would pass for UINT32_MAX, the
  // last valid second in 2106.
  info->creationTime = static_cast<uint64_t>(int64_t{-1});  // 1969-12-31
  // Cut to 32 bits this would be 0 and come out as a date in 1970.
  info->archiveTime = uint64_t{1} << 32;                   // 2106, a second too late
  const Bytes written = Basic();
  auto stampAt = [&](uint32_t at) {
    QZKRECMATime stamp;
    // Copied out rather than read through a cast, since a stamp may start at any byte offset in
    // the section.
    memcpy(&stamp, written.data() + at, sizeof stamp);
    return stamp;
  };
  const QZKRECMATime modify = stampAt(SIDF_CHAR_MODIFY_DATE_TIME);
  EXPECT_EQ(modify.year, 2040);
  EXPECT_EQ(ECMATimeToUnixTime(&modify), 2208988800u);
  const QZKRECMATime access = stampAt(SIDF_CHAR_ACCESS_DATE_TIME);
  EXPECT_EQ(access.year, 2106);
  EXPECT_EQ(ECMATimeToUnixTime(&access), UINT32_MAX);
  const QZKRECMATime cleared{};
  for (uint32_t at : {SIDF_CHAR_CREATION_DATE_TIME, SIDF_CHAR_ARCHIVE_DATE_TIME}) {
    const QZKRECMATime stamp = stampAt(at);
    EXPECT_EQ(memcmp(&stamp, &cleared, sizeof stamp), 0) << at;
  }
}

TEST_F(CharacteristicsTest, AttributeBitsSetTheirFields) {
  struct Case {
    uint32_t attributes;
    std::vector<std::pair<uint32_t, uint8_t>> changed;  // offset, size byte
  };
  // Each expected byte is 0xC0 plus the value of the field's bits. 0x4000 alone gives C1, and with
  // 0x8000 it gives C3, so 0x8000 counts 2. In the search field the order is turned round: 0x400
  // counts 1, while 0x100 and 0x200 together make 6.
  const Case cases[] = {
      {0, {}},  // control: every field keeps the template's 0xC0
      {0x300, {{SIDF_CHAR_LOW_MED_HIGH_SEARCH, 0xC6}}},
      {0x400, {{SIDF_CHAR_LOW_MED_HIGH_SEARCH, 0xC1}}},
      {0x4000, {{SIDF_CHAR_AUDIT_READ_AND_WRITE, 0xC1}}},
      {0xC000, {{SIDF_CHAR_AUDIT_READ_AND_WRITE, 0xC3}}},
      {0xA0000, {{SIDF_CHAR_INHIBIT_REN_DEL_COPY, 0xC5}}},
      {0x40000, {{SIDF_CHAR_INHIBIT_REN_DEL_COPY, 0xC2}}},
      {0x1E, {{SIDF_CHAR_DIRECTORY, 0xC1}, {SIDF_CHAR_EXECUTE_ONLY, 0xC1},
              {SIDF_CHAR_HIDDEN, 0xC1}, {SIDF_CHAR_SYSTEM, 0xC1}}},
      {0x11080, {{SIDF_CHAR_PURGE, 0xC1}, {SIDF_CHAR_SHAREABLE, 0xC1},
                 {SIDF_CHAR_TRANSACTIONAL, 0xC1}}},
      {0x800, {{SIDF_CHAR_DONT_SUB_ALLOCATE_BIT, 0xC1}}},
      {0xE00000, {{SIDF_CHAR_REMOTE_DATA_ACCESS, 0xC1}, {SIDF_CHAR_REMOTE_DATA_INHIBIT, 0xC1},
                  {SIDF_CHAR_ATTRIBUTE_FLAG_200000, 0xC1}}},
      {0x0B000000, {{SIDF_CHAR_SUPPORT_MODULE_ROOT_BIT, 0xC1},
                    {SIDF_CHAR_COMPRESS_FILE_IMMEDIATE, 0xC1},
                    {SIDF_CHAR_DO_NOT_COMPRESS_FILE, 0xC1}}},
      {0x60000000, {{SIDF_CHAR_CANT_COMPRESS_DATA, 0xC1}, {SIDF_CHAR_NEEDS_ARCHIVE_CHAR, 0xC1}}},
      // Bits no field carries change nothing.
      {0x14000000, {}},
  };
  const Bytes plain = TemplateOf(PREFORMAT_SIDF_CHARACTERISTICS);
  SwitchSkipIDs = 1;
  g_rightsResult = FS_ERR_NOT_SUPPORTED;  // the rights mask keeps the template's zeros
  // The comparison begins one byte before the needs-archive size byte. The time stamps, which
  // never match the template here, have to lie before this point.
  constexpr uint32_t kFirstAttribute = SIDF_CHAR_NEEDS_ARCHIVE - 1;
  for (const Case &c : cases) {
    ds_->entryInfo->attributes = c.attributes;
    const Bytes written = Basic();
    // Guards the slice taken below: a section shorter than the template would put its end iterator
    // out of range.
    ASSERT_GT(written.size(), plain.size());
    Bytes expected(plain.begin() + kFirstAttribute, plain.end());
    // The case offsets count from the start of the section, the slice from kFirstAttribute.
    for (const auto &[offset, value] : c.changed) expected[offset - kFirstAttribute] = value;
    EXPECT_EQ(Bytes(written.begin() + kFirstAttribute, written.begin() + plain.size()), expected)
        << std::hex << c.attributes;
  }
}

// An identity that cannot be named loses only its own pair of fields: Basic still expects result
// 0, the other names keep their order, and the closing offset must still fit the shorter section.
TEST_F(CharacteristicsTest, NamesFollowTheirIdentitiesAndFallBacks) {
  struct Case {
    const char *what;
    std::function<void(CharacteristicsTest &)> set;
    std::vector<Name> names;
  };
  const std::vector<Name> all = {{ARCHIVER_NAME, 0, "archiver"},
                                 {MODIFIER_NAME, 0, "modifier"},
                                 {OWNER_NAME, 0, "owner"},
                                 {SIDF_META_DATA_MODIFIER_NAME, 0, "meta"}};
  const Case cases[] = {
      {"all GUIDs", [](CharacteristicsTest &) {}, all},
      {"every identity a SID",
       [](CharacteristicsTest &t) { t.ds_->entryInfo->identityKinds = 0xF; },
       {{ARCHIVER_NAME, 1, "S-1-1"},
        {MODIFIER_NAME, 1, "S-1-2"},
        {OWNER_NAME, 1, "S-1-3"},
        {SIDF_META_DATA_MODIFIER_NAME, 1, "S-1-4"}}},
      {"--skipIDs", [](CharacteristicsTest &) { SwitchSkipIDs = 1; }, {}},
      {"owner without identity service",
       [](CharacteristicsTest &t) { t.SetIdentities(kArchiver, kModifier, kNoService, kMeta); },
       {all[0], all[1], all[3]}},
      {"owner without identity service, --vfsJEVACL",
       [](CharacteristicsTest &t) {
         // With the switch on, an owner whose identity look-up is not supported gets a name from
         // its Unix user id instead, written with AD flag 0.
         t.SetIdentities(kArchiver, kModifier, kNoService, kMeta);
         t.ds_->entryInfo->unixUid = 1001;
         SwitchVfsJEVACL = 1;
       },
       {all[0], all[1], {OWNER_NAME, 0, "unix-1001"}, all[3]}},
      {"--vfsJEVACL stands in for the owner only",
       [](CharacteristicsTest &t) {
         // The archiver and the metadata modifier fail in the same way as the owner above but are
         // left out, not given a name from unixUid. The owner still has a GUID name, so the switch
         // does not replace it.
         t.SetIdentities(kNoService, kModifier, kOwner, kNoService);
         SwitchVfsJEVACL = 1;
       },
       {all[1], all[2]}},
      {"unknown identities",
       [](CharacteristicsTest &t) { t.SetIdentities(kNotFound, kModifier, kNotFound, kMeta); },
       {all[1], all[3]}},
      {"a length past the name buffer",
       [](CharacteristicsTest &t) { t.SetIdentities(kArchiver, kPastBuffer, kOwner, kMeta); },
       {all[0], all[2], all[3]}},
  };
  for (const Case &c : cases) {
    // SetUp has to run before the case's own changes, because it writes over the identities,
    // identityKinds and the switches. Without it, one case's settings would carry over into the
    // next.
    SetUp();
    c.set(*this);
    const Bytes written = Basic();
    EXPECT_EQ(NamesOf(written), c.names) << c.what;
    sidftest::ExpectOffsetLandsOnClose(written);
    TearDown();
  }
}

TEST_F(CharacteristicsTest, NameOf128BytesTakesTheLongForm) {
  // The archiver is the first name written, so the long one starts directly after the template,
  // where its bytes can be compared.
  SetIdentities(kLongName, kModifier, kOwner, kMeta);
  const Bytes written = Basic();
  Bytes expected;
  AppendName(expected, ARCHIVER_NAME, 0, std::string(128, 'L'));
  ASSERT_GE(written.size(), SIDF_CHARACTERISTICS_TEMPLATE_SIZE + expected.size());
  EXPECT_EQ(Bytes(written.begin() + SIDF_CHARACTERISTICS_TEMPLATE_SIZE,
                  written.begin() + SIDF_CHARACTERISTICS_TEMPLATE_SIZE + expected.size()),
            expected);
  EXPECT_EQ(expected[8], 0x80);  // FID 81 17, then the long size byte
  // Finding all four names shows that the eight-byte length was also read back correctly: a wrong
  // one would lose the three names behind it.
  EXPECT_EQ(NamesOf(written).size(), 4u);
}

TEST_F(CharacteristicsTest, RightsMaskStaysZeroWhenItCannotBeRead) {
  // The fake still stores 0x1FB with this failure, so the zeros can only be the template's own.
  g_rightsResult = 0xFFFFFFFFu;
  const Bytes written = Basic();
  EXPECT_EQ(Bytes(written.begin() + SIDF_CHAR_INHERITED_RIGHTS_MASK,
                  written.begin() + SIDF_CHAR_INHERITED_RIGHTS_MASK + 4),
            Bytes(4, 0));
}

TEST_F(CharacteristicsTest, DirectorySpaceRestrictionUnlessSwitchedOff) {
  struct Case {
    uint32_t isDirectory, openMode, scanType, spaceResult;
    bool written;
  };
  // For a directory, either openMode bit 0x2000 or scanType bit 0x400 is enough to drop the field.
  // A limit that cannot be read drops it too, without failing the section.
  const Case cases[] = {
      {1, 0, 0, 0, true},
      {1, OPEN_MODE_UNSET, 0, 0, true},  // no open mode yet: nothing switched off
      {0, 0, 0, 0, false},               // a file never
      {1, 0x2000, 0, 0, false},
      {1, 0, 0x400, 0, false},
      {1, 0, 0, FS_ERR_NOT_SUPPORTED, false},
  };
  for (const Case &c : cases) {
    ds_->isDirectory = c.isDirectory;
    ds_->openMode = c.openMode;
    g_spaceResult = c.spaceResult;
    ScanControl control{};
    control.scanType = c.scanType;
    // Both settings run for every case, because the restriction must not depend on whether names
    // are written.
    for (uint16_t skipIDs : {0, 1}) {
      SwitchSkipIDs = skipIDs;
      const Bytes written = Basic(nullptr, control);
      std::vector<Field> fields = Walk(written);
      ASSERT_GE(fields.size(), 2u);
      // The restriction is the last field before the closing one, even when names come first. The
      // size check above keeps the subtraction from wrapping.
      const bool has = fields[fields.size() - 2].fid == DIR_SPACE_RESTRICTIONS;
      EXPECT_EQ(has, c.written) << c.isDirectory << " " << c.openMode << " " << c.scanType;
      if (has) {
        EXPECT_EQ(sidftest::LittleEndian(fields[fields.size() - 2].data), 0x123456789u);
      }
      // --skipIDs leaves the template, the restriction and the closing field.
      if (skipIDs) {
        // 11 bytes are the whole restriction field and 2 the closing 13 00; a file or a
        // switched-off directory has only the latter after the template.
        EXPECT_EQ(written.size(), SIDF_CHARACTERISTICS_TEMPLATE_SIZE + (has ? 11u : 0u) + 2u);
      }
    }
  }
}

TEST_F(CharacteristicsTest, EveryRoomShortOfTheSectionAsksForGrowth) {
  // A directory, so the section under test also includes the space restriction field.
  ds_->isDirectory = 1;
  const Bytes whole = Basic();
  // Runs up to and including whole.size(): the last round has exactly enough room and must
  // succeed, one byte less must not.
  for (uint32_t room = 0; room <= whole.size(); ++room) {
    TestBuffer buffer(room + 3);  // 3 bytes in use before the section
    // Starting at 3 shows two things: a refused section puts used back where it was, and a written
    // one counts its offset from its own start, since the bytes equal those written at position 0.
    buffer->used = 3;
    const uint32_t code =
        SIDF_BackupBasicCharacteristics(&connection_, buffer.get(), ds_.get(), ScanControl{});
    if (room < whole.size()) {
      ASSERT_EQ(code, VORN_ERR_UINT64_OVERFLOW) << room;
      EXPECT_EQ(buffer->used, 3u);
    } else {
      ASSERT_EQ(code, 0u);
      EXPECT_EQ(Bytes(buffer->data + 3, buffer->data + buffer->used), whole);
    }
  }
}

// ---- the group ----

// The opening FIDs of the sections of a group, in order.
std::vector<uint32_t> SectionsOf(const Bytes &group) {
  // Zero means no section is open. The first field then opens one, and everything up to an empty
  // field with the same FID belongs to it, so fields and sections nested inside are not listed.
  std::vector<uint32_t> out;
  uint32_t open = 0;
  for (const Field &f : Walk(group)) {
    if (open == 0) {
      open = f.fid;
      out.push_back(f.fid);
    } else if (f.fid == open && f.data.empty()) {
      open = 0;
    }
  }
  return out;
}

TEST_F(CharacteristicsTest, GroupWritesItsSectionsInOrderUnlessSwitchedOff) {
  ResourceMountEntry entry{"/dev/quota", kRoot, "ext4", "rw"};
  // Makes the path a resource root. For any other path the volume restrictions writer returns 0
  // without writing anything.
  ASSERT_EQ(AddResource(7, kRoot, &entry, 8, 0), 0u);
  ds_.SetFullPath(L"/vol/quota");
  ds_.Select(0, L"/vol/quota");
  // The MAC bit and Select(1) go with MAC_CHARACTERISTICS in the base list, just as the growth
  // test pairs the UNIX bit and Select(2) with NFS_CHARACTERISTICS.
  ds_->entryInfo->mask |= ZINFO_MASK_MAC;
  ds_.Select(1, L"/vol/quota");

  struct Case {
    uint32_t isDirectory, openMode, scanType;
    std::vector<uint32_t> sections;
  };
  const uint32_t base[] = {FULL_PATHS, CHARACTERISTICS, MAC_CHARACTERISTICS};
  auto with = [&](std::initializer_list<uint32_t> more) {
    std::vector<uint32_t> s(std::begin(base), std::end(base));
    s.insert(s.end(), more);
    return s;
  };
  // Files and directories have separate trustee bits: openMode 0x800 or scanType 0x40 drops the
  // trustees of a file, 0x400 or 0x80 those of a directory. Volume restrictions are dropped by
  // openMode 0x1000 or scanType 0x200. One bit from either word is enough.
  const Case cases[] = {
      {0, 0, 0, with({TRUSTEE_HEADER})},  // a file has no volume restrictions
      {1, 0, 0, with({TRUSTEE_HEADER, VOLUME_RESTRICTIONS})},
      {0, 0x800, 0, with({})},
      {0, 0, 0x40, with({})},
      {0, 0x400, 0x80, with({TRUSTEE_HEADER})},  // directory bits leave a file alone
      {1, 0x400, 0, with({VOLUME_RESTRICTIONS})},
      {1, 0, 0x80, with({VOLUME_RESTRICTIONS})},
      {1, 0x800, 0x40, with({TRUSTEE_HEADER, VOLUME_RESTRICTIONS})},
      {1, 0x1000, 0, with({TRUSTEE_HEADER})},
      {1, 0, 0x200, with({TRUSTEE_HEADER})},
  };
  for (const Case &c : cases) {
    ds_->isDirectory = c.isDirectory;
    ds_->openMode = c.openMode;
    ScanControl control{};
    control.scanType = c.scanType;
    TestBuffer buffer(65536);
    ASSERT_EQ(SIDF_BackupCharacteristics(&connection_, buffer.get(), ds_.get(), 0, control), 0u);
    EXPECT_EQ(SectionsOf(buffer.Used()), c.sections)
        << c.isDirectory << " " << std::hex << c.openMode << " " << c.scanType;
  }
  // The resource list is global and not reset by the fixture, so an entry left behind would still
  // be found by later tests.
  RemoveResource(kRoot);
}

TEST_F(CharacteristicsTest, VolumeDataSetGetsTheEmptyFormOnly) {
  ds_->volumeWord = 1;
  ds_->isDirectory = 1;
  ScanControl control{};
  control.scanType = 0x40 | 0x80 | 0x200;  // no trustees or volume restrictions
  TestBuffer buffer(65536);
  ASSERT_EQ(SIDF_BackupCharacteristics(&connection_, buffer.get(), ds_.get(), 0, control), 0u);
  const Bytes group = buffer.Used();
  std::vector<Field> fields = Walk(group);
  ASSERT_GE(fields.size(), 2u);
  // The first 13 00 opens the section and the second closes it, with no template, names or
  // restriction between them. SectionsOf still counts it, since it looks for an opening field
  // before it tests for an empty one.
  EXPECT_EQ(Bytes(group.begin() + fields[fields.size() - 2].at, group.end()),
            Bytes({0x13, 0x00, 0x13, 0x00}));
  EXPECT_EQ(SectionsOf(group), (std::vector<uint32_t>{FULL_PATHS, CHARACTERISTICS}));
}

// Unlike the basic section, which reports a lack of room, the group enlarges the buffer itself and
// returns 0. The result must not show how often that happened.
TEST_F(CharacteristicsTest, GroupGrowsATinyBufferToTheSameBytes) {
  ds_->isDirectory = 1;
  ds_.Select(2, L"VOL:dir/file");
  ds_->entryInfo->mask |= ZINFO_MASK_UNIX;
  TestBuffer roomy(65536);
  ASSERT_EQ(SIDF_BackupCharacteristics(&connection_, roomy.get(), ds_.get(), 0, ScanControl{}),
            0u);
  for (uint32_t capacity : {1u, 200u, 700u}) {
    TestBuffer tiny(capacity);
    ASSERT_EQ(SIDF_BackupCharacteristics(&connection_, tiny.get(), ds_.get(), 0, ScanControl{}),
              0u);
    EXPECT_EQ(tiny.Used(), roomy.Used()) << capacity;
  }
  // Confirms that the roomy run held every section expected, so the comparisons above were not
  // between two short outputs. There are no volume restrictions, although this is a directory,
  // because its path is not a resource root.
  EXPECT_EQ(SectionsOf(roomy.Used()),
            (std::vector<uint32_t>{FULL_PATHS, CHARACTERISTICS, NFS_CHARACTERISTICS,
                                   TRUSTEE_HEADER}));
}

TEST_F(CharacteristicsTest, GroupRefusesMissingArguments) {
  TestBuffer buffer(4096);
  EXPECT_EQ(SIDF_BackupCharacteristics(nullptr, buffer.get(), ds_.get(), 0, ScanControl{}),
            VORN_ERR_INTERNAL);
  EXPECT_EQ(SIDF_BackupCharacteristics(&connection_, nullptr, ds_.get(), 0, ScanControl{}),
            VORN_ERR_INTERNAL);
  EXPECT_EQ(SIDF_BackupCharacteristics(&connection_, buffer.get(), nullptr, 0, ScanControl{}),
            VORN_ERR_INTERNAL);
  // None of the refused calls may have written anything to the buffer that two of them were given.
  EXPECT_EQ(buffer->used, 0u);
}

#ifdef WEX_STANDIN_PATH
// The owner's name from the Unix user id through the real user-name
// stand-in, on the Linux table (whose identity service is absent).
TEST_F(CharacteristicsTest, OwnerNameFromTheUserNameLibrary) {
  // The process id keeps test runs that share a temporary directory from using the same file.
  const std::string table = std::string(::testing::TempDir()) + "identity-" +
                            std::to_string(getpid());
  std::ofstream(table) << "fdn 1001 cn=jdoe,ou=users,o=org\n";
  // Set before the library is loaded, so the path is in place whenever the library reads it.
  setenv("KRV_IDENTITY_TABLE", table.c_str(), 1);
  const WEXApis saved = WEXApi;
  ds_.SetTable(&VFSFSTable);
  ds_->entryInfo->unixUid = 1001;
  SwitchVfsJEVACL = 1;

  EXPECT_TRUE(NamesOf(Basic()).empty());  // the library is not bound

  void *library = dlopen(WEX_STANDIN_PATH, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  WEXApi.handle = library;
  WEXApi.getUserFDNfromUIDCacheOnly =
      reinterpret_cast<WexUserFDNFromUIDFn>(dlsym(library, "wexGetUserFDNfromUIDCacheOnly"));
  // Set after the look-up and only if the symbol was found, so bound never promises a null
  // function.
  WEXApi.bound = WEXApi.getUserFDNfromUIDCacheOnly != nullptr;
  ASSERT_TRUE(WEXApi.bound);

  std::string utf16;  // the layer's 2-byte form with its terminating zero unit
  // The two-character list keeps the zero byte, which a C string would drop: "cn" becomes 63 00 6E
  // 00. The 22 characters make 44 bytes, and the closing zero unit brings the name to 46. The dots
  // are expected where the table row has commas.
  for (char ch : std::string("cn=jdoe.ou=users.o=org")) utf16 += {ch, '\0'};
  utf16 += std::string(2, '\0');
  EXPECT_EQ(NamesOf(Basic()), (std::vector<Name>{{OWNER_NAME, 0, utf16}}));
  ds_->entryInfo->unixUid = 4242;  // no name for this user
  EXPECT_TRUE(NamesOf(Basic()).empty());
  SwitchVfsJEVACL = 0;
  // Back to the user that has a name, so the empty result below comes from the switch being off
  // and not from an unknown id.
  ds_->entryInfo->unixUid = 1001;
  EXPECT_TRUE(NamesOf(Basic()).empty());

  // Restored before dlclose, so WEXApi is not left pointing into an unloaded library.
  WEXApi = saved;
  dlclose(library);
  unlink(table.c_str());
}
#endif

}  // namespace
