// The TRUSTEE_HEADER section. The VFS table's own scan answers for an entry
// off the QLP volumes; the DRAV layer is absent, so its trustee scan and
// identity slots are filled here from a small table of trustees and names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_table.h"
#include "backup_unit_calls.h"
#include "krvut_names.h"
#include "section_fixture.h"
#include "sidf_sections.h"
#include "sidf_vocabulary.h"
#include "vorn_error.h"

namespace {

using sidftest::Bytes;
using sidftest::Field;
using sidftest::TestBuffer;
using sidftest::TestDataSet;
using sidftest::Walk;

// The 300-trustee test draws its ids from i % 8, so they run from 0 to 7 and do not meet this
// value.
constexpr uint8_t kUnknownId = 9;  // the identity service knows no name for it

// One row of the table that FakeScanTrustees turns into a TrusteeNode. An empty qlpName leaves the
// node's name null, and the name then has to come from the id through one of the two conversion
// slots.
struct FakeTrustee {
  uint8_t id;
  uint32_t rights;
  uint16_t isSid;
  std::string qlpName;  // the QLP server's form, for entries on QLP volumes
};
std::vector<FakeTrustee> g_trustees;
// A non-zero value makes the scan fail before it allocates a node, so a failing case leaves no
// list behind.
uint32_t g_scanResult = 0;
uint32_t g_countExtra = 0;  // a count larger than the list

// The isSid test comes first, so id 5 gives "S-5" with the flag and "user5" without it. Id 128
// gives a name of 128 bytes, to exercise the long size form.
std::string IdentityName(uint8_t id, uint16_t isSid) {
  if (isSid) return "S-" + std::to_string(id);
  if (id == 128) return std::string(128, 'n');
  return "user" + std::to_string(id);
}

// Builds the linked list in table order, the order in which the tests expect the trustees in the
// section. The nodes pass to the entry, and SIDF_BackupTrustees must free them, which the
// exact-bytes test checks through a null entry->trustees.
uint32_t FakeScanTrustees(FileOrDirHandle *, ScanEntry *entry) {
  if (g_scanResult != 0) return g_scanResult;
  // The tail is the address of the link to fill next: entry->trustees for the first node, then
  // each node's next. The first node needs no special case, and the zeroed allocation ends the
  // list.
  TrusteeNode **tail = &entry->trustees;
  for (const FakeTrustee &t : g_trustees) {
    auto *node = static_cast<TrusteeNode *>(MemCalloc(1, sizeof(TrusteeNode)));
    // Only the first byte of the id is set, and Convert reads no more than that byte.
    node->id[0] = t.id;
    node->rights = t.rights;
    node->isSid = t.isSid;
    if (!t.qlpName.empty()) node->name = sidftest::ByteCopy(t.qlpName);
    *tail = node;
    tail = &node->next;
  }
  // With two rows and g_countExtra at 1 the entry claims three trustees while the list ends after
  // two.
  entry->trusteeCount = static_cast<uint32_t>(g_trustees.size()) + g_countExtra;
  return 0;
}

// On entry size holds the room in the buffer, and on success the length of the name, which gets no
// terminating zero. On either failure both the buffer and size stay as they were.
uint32_t Convert(const void *id, void *buffer, uint64_t *size, uint16_t isSid) {
  const uint8_t first = *static_cast<const uint8_t *>(id);
  if (first == kUnknownId) return 0xFFFFDCD7u;  // -9001
  const std::string name = IdentityName(first, isSid);
  // A name that fills the buffer exactly still fits, since no terminator is added.
  if (name.size() > *size) return 0xFFFFFFF0u;
  memcpy(buffer, name.data(), name.size());
  *size = name.size();
  return 0;
}
// The two slots differ only in the isSid they pass on, so an "S-" name in the output shows that
// the AD slot was the one called.
uint32_t FakeIDToName(const void *id, void *buffer, uint64_t *size) {
  return Convert(id, buffer, size, 0);
}
uint32_t FakeADIDToName(const void *id, void *buffer, uint64_t *size) {
  return Convert(id, buffer, size, 1);
}

// Puts the fakes into the global DRAVFSTable for one test at a time. The tables are filled once
// for the suite, before the first SetUp takes its copy.
class TrusteesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FS_InitFSTables();
    JOB_FillFSTableSlots();
  }
  void SetUp() override {
    // The copy must be taken before the slots are replaced, or TearDown would put the fakes back
    // instead of the original entries.
    saved_ = DRAVFSTable;
    DRAVFSTable.ScanTrustees = FakeScanTrustees;
    DRAVFSTable.ConvertIDToName = FakeIDToName;
    DRAVFSTable.ConvertADIDToName = FakeADIDToName;
    // These globals outlive a test, so a scan result or extra count left by one would otherwise
    // reach the next.
    g_trustees.clear();
    g_scanResult = 0;
    g_countExtra = 0;
    ds_.SetTable(&DRAVFSTable);
    ds_.SetFullPath(L"VOL:d");
    // The log line for left-out trustees names the data set as VOL:d. The data sets in
    // ScanFailures get no path or name, and their log line says <Unknown>.
    QZKRPutOneName(&ds_->nameList, 0, 0, 0, ":", "/", "VOL:d");
    ds_->logLock = TrackedMutex_Create("VornDSetLogErrorLock");
  }
  void TearDown() override { DRAVFSTable = saved_; }

  FSTable saved_;
  TestDataSet ds_;
};

// The trustees of a section as (AD flag, name, rights).
struct Written {
  uint16_t ad;
  std::string name;
  uint16_t rights;
  bool operator==(const Written &o) const {
    return ad == o.ad && name == o.name && rights == o.rights;
  }
};
// Finds each AD flag and takes the two fields after it as name and rights. The bound is written i
// + 2 < size because size - 2 would wrap round for a short list.
std::vector<Written> Trustees(const Bytes &section) {
  std::vector<Written> out;
  std::vector<Field> fields = Walk(section);
  for (size_t i = 0; i + 2 < fields.size(); ++i) {
    if (fields[i].fid != AD_IDENTITY_FLAG) continue;
    EXPECT_EQ(fields[i + 1].fid, uint32_t{TRUSTEE_NAME});
    EXPECT_EQ(fields[i + 2].fid, uint32_t{TRUSTEE});
    out.push_back({static_cast<uint16_t>(sidftest::LittleEndian(fields[i].data)),
                   std::string(fields[i + 1].data.begin(), fields[i + 1].data.end()),
                   static_cast<uint16_t>(sidftest::LittleEndian(fields[i + 2].data))});
  }
  return out;
}

// Uses a data set of its own with the VFS table, so the fakes in the DRAV table play no part.
TEST_F(TrusteesTest, AnEntryOffTheQlpVolumesHasNoSection) {
  TestDataSet ds;
  ds.SetTable(&VFSFSTable);
  ds.SetLinuxPath("/tmp");
  TestBuffer buffer(64);
  EXPECT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds.get(), 0), 0u);
  EXPECT_EQ(buffer->used, 0u);
  EXPECT_EQ(ds->scanEntry.trustees, nullptr);
}

// The rights 0x3FFFE keep their low 16 bits, 0xFFFE, stored as FE FF. The offset 19 counts the
// bytes after the offset field up to the closing field: 6 for the flag, 8 for the name and 5 for
// the rights.
TEST_F(TrusteesTest, OneTrusteeExactBytesWithTheLowSixteenBitsOfItsRights) {
  g_trustees = {{1, 0x3FFFE, 0, ""}};
  TestBuffer buffer(64);
  ASSERT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds_.get(), 1), 0u);
  const Bytes expected = {0x81, 0x31, 0x02, 0xA5, 0x5A, 0x01, 0x04, 19, 0, 0, 0,
                          0x82, 0x80, 0x23, 0x02, 0x00, 0x00,
                          0x81, 0x18, 0x05, 'u', 's', 'e', 'r', '1',
                          0x81, 0x2F, 0x02, 0xFE, 0xFF,
                          0x81, 0x31, 0x00};
  EXPECT_EQ(buffer.Used(), expected);
  EXPECT_EQ(ds_->scanEntry.trustees, nullptr);  // the list is freed
  EXPECT_EQ(ds_.ReadLog(), "");
}

// Id 9 has no name, so three of the four trustees remain, in their order, and the log counts one.
TEST_F(TrusteesTest, NamesThatCannotBeHadAreLeftOutAndCounted) {
  g_trustees = {{1, 0x1F, 0, ""}, {kUnknownId, 0x1, 0, ""}, {5, 0x3, 1, ""}, {128, 0x7, 0, ""}};
  TestBuffer buffer(4096);
  ASSERT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds_.get(), 0), 0u);
  const Bytes section = buffer.Used();
  const std::vector<Written> expected = {
      {0, "user1", 0x1F}, {1, "S-5", 0x3}, {0, std::string(128, 'n'), 0x7}};
  EXPECT_EQ(Trustees(section), expected);
  sidftest::ExpectOffsetLandsOnClose(section);
  // The 128-byte name is in the long form.
  const std::string marker(128, 'n');
  const size_t at = std::string(section.begin(), section.end()).find(marker);
  ASSERT_NE(at, std::string::npos);
  // The size marker stands nine bytes before the name, with eight bytes between them.
  EXPECT_EQ(section[at - 9], 0x80);
  EXPECT_NE(ds_.ReadLog().find("Unable to backup 1 trustees for VOL:d"), std::string::npos)
      << ds_.ReadLog();
}

// At the 19 bytes a trustee takes in the exact-bytes test, 300 of them need 5,700 bytes, so the
// buffer has to grow past 4,096 while the section is being written.
TEST_F(TrusteesTest, ManyTrusteesGrowAFullBufferAndTheOffsetFollowsIt) {
  for (int i = 0; i < 300; ++i) g_trustees.push_back({static_cast<uint8_t>(i % 8), 1u, 0, ""});
  TestBuffer buffer(40);
  memset(buffer->data, 0xEE, 40);
  buffer->used = 40;  // full before the section starts
  ASSERT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds_.get(), 0), 0u);
  EXPECT_GT(buffer->capacity, 4096u);
  const Bytes all = buffer.Used();
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 40), Bytes(40, 0xEE));
  // The section is cut out at byte 40 before it is checked, which works because the offset is
  // relative to its own place and not to the start of the buffer.
  const Bytes section(all.begin() + 40, all.end());
  EXPECT_EQ(Trustees(section).size(), 300u);
  sidftest::ExpectOffsetLandsOnClose(section);
}

// Memory and buffer errors end the backup with their own code and no log line. The other two codes
// are logged and the call still returns 0, so the data set goes on without its trustees.
TEST_F(TrusteesTest, ScanFailures) {
  struct Case {
    uint32_t code, result;
    bool logged;
  };
  const Case cases[] = {
      {VORN_ERR_OUT_OF_MEMORY, VORN_ERR_OUT_OF_MEMORY, false},
      {UTIL_ERR_BUFFER_UNDERFLOW, UTIL_ERR_BUFFER_UNDERFLOW, false},
      {UTIL_ERR_OUT_OF_MEMORY, UTIL_ERR_OUT_OF_MEMORY, false},
      {VORN_ERR_SCAN_TRUSTEES, 0, true},
      {FS_ERR_NOT_SUPPORTED, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh data set for each case keeps one case's log line out of the next case's search.
    TestDataSet ds;
    ds.SetTable(&DRAVFSTable);
    g_scanResult = c.code;
    TestBuffer buffer(64);
    EXPECT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds.get(), 0), c.result);
    EXPECT_EQ(buffer->used, 0u);
    EXPECT_EQ(ds.ReadLog().find("The program cannot scan for trustees for the dataset <Unknown>") !=
                  std::string::npos,
              c.logged)
        << ds.ReadLog();
  }
}

// The missing third trustee gives an internal error, yet the two already written stay readable and
// the offset still leads to the closing field.
TEST_F(TrusteesTest, AListShorterThanItsCountFailsButTheSectionIsClosed) {
  g_trustees = {{1, 1, 0, ""}, {2, 2, 0, ""}};
  g_countExtra = 1;
  TestBuffer buffer(64);
  EXPECT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds_.get(), 0), VORN_ERR_INTERNAL);
  const Bytes section = buffer.Used();
  EXPECT_EQ(Trustees(section).size(), 2u);
  sidftest::ExpectOffsetLandsOnClose(section);
}

// Both trustees have id 0, which the conversion slot would name "user0", so the expected names can
// only come from the nodes.
TEST_F(TrusteesTest, QlpNamesAreWrittenInTwoByteUnitsWithTheirZeroUnit) {
  const std::string longName(600, 'q');  // 1,202 bytes in 2-byte units
  g_trustees = {{0, 0x1FB, 0, "admin.org"}, {0, 0x1, 0, longName}};
  ds_->fileHandle.qlpHandle = 1;
  TestBuffer buffer(64);
  ASSERT_EQ(SIDF_BackupTrustees(nullptr, buffer.get(), ds_.get(), 0), 0u);
  // Each character is followed by a zero byte and the name by two more, so the 9 characters of
  // "admin.org" become 20 bytes.
  auto units = [](const std::string &s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
  };
  const std::vector<Written> expected = {{0, units("admin.org"), 0x1FB}, {0, units(longName), 1}};
  EXPECT_EQ(Trustees(buffer.Used()), expected);
}

}  // namespace
