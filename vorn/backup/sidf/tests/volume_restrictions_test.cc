// The VOLUME_RESTRICTIONS section of a resource root, against the real
// resource list. The DRAV layer that lists user space restrictions is
// absent, so this test serves the listing (30 users a page) itself, with a
// cursor it checks is released.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource_list.h"
#include "section_fixture.h"
#include "sidf_sections.h"
#include "sidf_vocabulary.h"
#include "space_restriction.h"
#include "vorn_error.h"

namespace {

using sidftest::Bytes;
using sidftest::Field;
using sidftest::TestBuffer;
using sidftest::TestDataSet;
using sidftest::Walk;

// One row of the listing. ListRestrictions copies it into a page record, with the name's length
// kept apart from its bytes.
struct User {
  std::string name;  // written as given (the layer's 2-byte form)
  uint64_t limit;
  uint32_t ad;
};
std::vector<User> g_users;
uint32_t g_failAtPage = 0;  // 1-based page that answers a failure; 0 none
// Counts calls, including the one that answers a failure or the end of the list.
uint32_t g_pages = 0;
uint32_t g_resourceAsked = 0;
// SetUp does not reset this count, so a cursor left over from one test also shows in the tests
// after it.
int g_cursors = 0;  // cursors allocated and not released

// Serves g_users page by page. The first call comes with a null cursor, which is allocated here
// and handed back on each later call. A page of users answers 0, while the end and a failure both
// release the cursor and set it to null, so the caller has nothing to free after them.
uint32_t ListRestrictions(uint32_t resourceId, void **cursor, uint32_t maximum,
                          UserSpaceRestriction *page, uint32_t *count, char *resumeKey) {
  g_resourceAsked = resourceId;
  if (*cursor == nullptr) {
    EXPECT_STREQ(resumeKey, USER_SPACE_RESUME_KEY_START);
    *cursor = new size_t(0);
    ++g_cursors;
  }
  // A reference into the cursor's own memory, so the increments below carry the position over to
  // the next call.
  size_t &next = *static_cast<size_t *>(*cursor);
  ++g_pages;
  auto release = [&](uint32_t answer) {
    delete static_cast<size_t *>(*cursor);
    *cursor = nullptr;
    --g_cursors;
    return answer;
  };
  // Tested after the cursor is set up, so even a failure on page 1 goes through release and the
  // count stays balanced.
  if (g_pages == g_failAtPage) return release(5);
  // The end is an answer of its own after the last page: 31 users take three calls, and an empty
  // list takes one.
  if (next >= g_users.size()) return release(USER_SPACE_END_OF_LIST);
  *count = 0;
  while (*count < maximum && next < g_users.size()) {
    const User &u = g_users[next++];
    UserSpaceRestriction &r = page[(*count)++];
    memset(&r, 0, sizeof r);
    // The size is recorded in full while the copy below stops at the end of the record's name. A
    // 600-byte name thus arrives with a size larger than its field, which the code under test has
    // to notice.
    r.nameSize = static_cast<uint16_t>(u.name.size());
    memcpy(r.name, u.name.data(), std::min<size_t>(u.name.size(), sizeof r.name));
    r.limit = u.limit;
    r.adWord = u.ad;
  }
  snprintf(resumeKey, USER_SPACE_RESUME_KEY_SIZE, "user-%zu", next);
  return 0;
}

}  // namespace

namespace {

const char kRoot[] = "/vol/quota";

// Registers /vol/quota as a resource for each test and gives the data set the same path, so that
// by default it is a resource root.
class VolumeRestrictionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SIDF_SetUserSpaceListing(ListRestrictions);
    // Created only when there is none yet, so one lock serves all the tests in the process.
    if (ResourceListLock == nullptr) ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
    ResourceMountEntry entry{"/dev/quota", kRoot, "ext4", "rw"};
    // The id 7 comes back in g_resourceAsked, which shows that the listing was asked for this
    // resource.
    ASSERT_EQ(AddResource(7, kRoot, &entry, 8, 0), 0u);
    g_users.clear();
    g_failAtPage = g_pages = g_resourceAsked = 0;
    ds_.SetFullPath(L"/vol/quota");
  }
  void TearDown() override {
    RemoveResource(kRoot);
    // Runs after every test, so an early end of the listing is also checked for a cursor that was
    // not released.
    EXPECT_EQ(g_cursors, 0);
  }
  TestDataSet ds_;
};

// The limit is kept as raw bytes and not as a number, so a comparison also fails when the value is
// right but its width is not.
struct Written {
  uint16_t ad;
  std::string name;
  Bytes limit;
  bool operator==(const Written &o) const {
    return ad == o.ad && name == o.name && limit == o.limit;
  }
};
std::vector<Written> Users(const std::vector<Field> &fields) {
  std::vector<Written> out;
  for (size_t i = 0; i + 2 < fields.size(); ++i) {
    if (fields[i].fid != AD_IDENTITY_FLAG) continue;
    EXPECT_EQ(fields[i + 1].fid, uint32_t{VOLUME_RSTRCTNS_NAME});
    EXPECT_EQ(fields[i + 2].fid, uint32_t{VOLUME_RSTRCTNS_LIMIT});
    out.push_back({static_cast<uint16_t>(sidftest::LittleEndian(fields[i].data)),
                   std::string(fields[i + 1].data.begin(), fields[i + 1].data.end()),
                   fields[i + 2].data});
  }
  return out;
}

// The offset 33 is made up of 15 bytes for the volume name, and 6 each for the flag, the user name
// and the limit. The volume name's size is 11 because its terminating zero is stored too.
TEST_F(VolumeRestrictionsTest, OneUserExactBytes) {
  g_users = {{"ab", 0x100, 1}};
  TestBuffer buffer(64);
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds_.get(), 0), 0u);
  const Bytes expected = {0x81, 0xEF, 0xF7, 0x02, 0xA5, 0x5A, 0x01, 0x04, 33, 0, 0, 0,
                          0x81, 0xEF, 0xF6, 11, '/', 'v', 'o', 'l', '/', 'q', 'u', 'o', 't', 'a', 0,
                          0x82, 0x80, 0x23, 0x02, 0x01, 0x00,
                          0x81, 0xEF, 0xE9, 0x02, 'a', 'b',
                          0x81, 0xEF, 0xF4, 0x02, 0x00, 0x01,
                          0x81, 0xEF, 0xF7, 0x00};
  EXPECT_EQ(buffer.Used(), expected);
  EXPECT_EQ(g_resourceAsked, 7u);
}

// The two cases differ in the number of calls: a root without users costs one listing call, while
// a path below the root costs none even though a user is there to be found.
TEST_F(VolumeRestrictionsTest, NoSectionOffARootOrWithoutUsers) {
  TestBuffer buffer(64);
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds_.get(), 0), 0u);
  EXPECT_EQ(buffer->used, 0u);
  EXPECT_EQ(g_pages, 1u);

  g_users = {{"ab", 1, 0}};
  g_pages = 0;
  ds_.SetFullPath(L"/vol/quota/sub");
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds_.get(), 0), 0u);
  EXPECT_EQ(buffer->used, 0u);
  EXPECT_EQ(g_pages, 0u);  // not a resource root: no listing at all
}

// The limits step through widths of 0, 1, 2, 4 and 8 bytes. A limit of 0 is written with no data,
// and 0x100000000, which needs five bytes, takes eight.
TEST_F(VolumeRestrictionsTest, ThirtyOneUsersInTwoPagesWithLimitsAtTheirSmallestWidth) {
  const uint64_t limits[] = {0, 5, 0x100, 0xFFFFFFFF, 0x100000000ull};
  const Bytes widths[] = {{}, {5}, {0, 1}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0, 1, 0, 0, 0}};
  std::vector<Written> expected;
  for (int i = 0; i < 31; ++i) {
    const std::string name = "u" + std::to_string(i);
    g_users.push_back({name, limits[i % 5], static_cast<uint32_t>(i % 2)});
    expected.push_back({static_cast<uint16_t>(i % 2), name, widths[i % 5]});
  }
  TestBuffer buffer(16);
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds_.get(), 0), 0u);
  const Bytes section = buffer.Used();
  std::vector<Field> fields = Walk(section);
  EXPECT_EQ(Users(fields), expected);
  int volumeNames = 0;
  // Adds 1 for each match. The volume name must appear once for the section, not once for each
  // page.
  for (const Field &f : fields) volumeNames += f.fid == VOLUME_NAME;
  EXPECT_EQ(volumeNames, 1);
  EXPECT_EQ(g_pages, 3u);  // 30, 1, then the end
  sidftest::ExpectOffsetLandsOnClose(section);
}

// The second call fails, so the 30 users of the first page are kept out of 45. The backup returns
// 0 and the section is closed as usual.
TEST_F(VolumeRestrictionsTest, AListingThatFailsPartWayKeepsTheUsersSoFar) {
  for (int i = 0; i < 45; ++i) g_users.push_back({"u" + std::to_string(i), 1, 0});
  g_failAtPage = 2;
  TestBuffer buffer(4096);
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds_.get(), 0), 0u);
  const Bytes section = buffer.Used();
  EXPECT_EQ(Users(Walk(section)).size(), 30u);
  sidftest::ExpectOffsetLandsOnClose(section);
}

// The oversized user stands between two good ones, which shows that only that user is skipped and
// the rest of the page is still written.
TEST_F(VolumeRestrictionsTest, ANameSizePastTheRecordLeavesThatUserOut) {
  g_users = {{"ok", 1, 0}, {std::string(600, 'x'), 1, 0}, {"ok2", 1, 0}};
  TestBuffer buffer(64);
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds_.get(), 0), 0u);
  std::vector<Written> users = Users(Walk(buffer.Used()));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "ok");
  EXPECT_EQ(users[1].name, "ok2");
}

// The section carries the data set's own spelling, /VOL/Quota, and not the one in the resource
// list.
TEST_F(VolumeRestrictionsTest, TheResourceRootIsFoundWithoutRegardToCase) {
  TestDataSet ds;
  ds.SetFullPath(L"/VOL/Quota");
  g_users = {{"a", 1, 0}};
  TestBuffer buffer(64);
  ASSERT_EQ(SIDF_BackupVolumeRestrictions(nullptr, buffer.get(), ds.get(), 0), 0u);
  std::vector<Field> fields = Walk(buffer.Used());
  ASSERT_GE(fields.size(), 3u);
  EXPECT_EQ(fields[2].fid, uint32_t{VOLUME_NAME});
  // The length 11 takes in the literal's terminating zero, which is part of the stored name.
  EXPECT_EQ(std::string(fields[2].data.begin(), fields[2].data.end()), std::string("/VOL/Quota", 11));
}

}  // namespace
