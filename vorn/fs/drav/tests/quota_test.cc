// User quotas of a DRAV volume through the management file.

#include "layer_fixture.h"
#include "space_restriction.h"
#include "vorn_error.h"

namespace drav_test {
namespace {

using Quotas = DravLayer;

// Checks that user space limits can be added to a volume and listed back in pages. A listing is a
// series of calls that share a cursor and a resume key: the first call starts with a null cursor,
// and the call that returns no entries releases it, so callers must go on until the count is 0.
// Volumes are addressed by resource number, here 1. This helper narrows an entry's UTF-16 name,
// stopping at a zero unit or at nameSize / 2 units, which is enough for the ASCII names used here.
std::string NameOf(const UserSpaceRestriction &r) {
  std::string out;
  const auto *units = reinterpret_cast<const uint16_t *>(r.name);
  for (size_t i = 0; i < r.nameSize / 2 && units[i] != 0; ++i) out += static_cast<char>(units[i]);
  return out;
}

TEST_F(Quotas, FortyFiveUsersListInPagesOfThirty) {
  for (int i = 0; i < 45; ++i) {
    // Numbers from 100 to 144 all have three digits, so the order by name equals the order of
    // creation.
    std::u16string name = U(("user" + std::to_string(100 + i)).c_str());
    // The first user gets limit 0, the second 0xFFFFFFFF and the others 256, so the first page
    // shows all three kinds.
    ASSERT_EQ(AddUserSpaceRestriction(1, reinterpret_cast<const uint16_t *>(name.c_str()),
                                      i == 0 ? 0 : i == 1 ? 0xFFFFFFFFull : 256, 0), 0u) << i;
  }
  void *cursor = nullptr;
  char resume[USER_SPACE_RESUME_KEY_SIZE] = {};
  std::vector<UserSpaceRestriction> page(30);
  std::vector<uint32_t> counts;
  std::vector<std::string> names;
  // Three calls are expected; the bound of four ends the test even if the listing never reports
  // its end.
  for (int call = 0; call < 4; ++call) {
    // A value that no page can have, so the count must really have been written.
    uint32_t count = 99;
    ASSERT_EQ(ScanUserSpaceRestrictions(1, &cursor, 30, page.data(), &count, resume), 0u);
    counts.push_back(count);
    for (uint32_t i = 0; i < count; ++i) names.push_back(NameOf(page[i]));
    if (call == 0) {
      EXPECT_EQ(page[0].limit, 0u) << "fully restricted";
      EXPECT_EQ(page[1].limit, 0xFFFFFFFFull) << "no quota";
      EXPECT_EQ(page[2].limit, 256u);
      EXPECT_EQ(page[2].adWord, 0u);
    }
    if (count == 0) break;
  }
  // The page of 15 is already short, but it does not end the listing; only the empty one does.
  EXPECT_EQ(counts, (std::vector<uint32_t>{30, 15, 0}));
  EXPECT_EQ(cursor, nullptr) << "the last call released the listing";
  ASSERT_EQ(names.size(), 45u);
  EXPECT_EQ(names.front(), "user100");
  EXPECT_EQ(names.back(), "user144");
  EXPECT_EQ(Count("numEntries"), 0);  // requests go to the file, not the device
}

TEST_F(Quotas, NamesAreEscapedAndBytesAreBlocks) {
  // Characters with a meaning in markup must come back unchanged from the listing.
  std::u16string name = u"a&b<c>";
  ASSERT_EQ(AddUserSpaceRestriction(1, reinterpret_cast<const uint16_t *>(name.c_str()), 256, 1), 0u);
  std::u16string control = u"bad\nname";
  EXPECT_EQ(AddUserSpaceRestriction(1, reinterpret_cast<const uint16_t *>(control.c_str()), 1, 0),
            VORN_ERR_INVALID_PARAMETER);
  // Number 7 was never added as a resource; the fixture registers the volume as 1.
  EXPECT_EQ(AddUserSpaceRestriction(7, reinterpret_cast<const uint16_t *>(name.c_str()), 1, 0),
            VORN_ERR_RESOURCE_NOT_FOUND);
  void *cursor = nullptr;
  char resume[USER_SPACE_RESUME_KEY_SIZE] = {};
  UserSpaceRestriction page[5];
  uint32_t count = 0;
  ASSERT_EQ(ScanUserSpaceRestrictions(1, &cursor, 5, page, &count, resume), 0u);
  // One entry: neither of the two refused calls stored anything.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(NameOf(page[0]), "a&b<c>");
  EXPECT_EQ(page[0].limit, 256u);
  EXPECT_EQ(page[0].adWord, 1u);
  // This further call is needed even though every entry has been seen, because it releases the
  // cursor.
  ASSERT_EQ(ScanUserSpaceRestrictions(1, &cursor, 5, page, &count, resume), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cursor, nullptr);
}

TEST_F(Quotas, AVolumeWithoutQuotasEndsAtOnce) {
  void *cursor = nullptr;
  char resume[USER_SPACE_RESUME_KEY_SIZE] = {};
  UserSpaceRestriction page[30];
  // Set to 9 so that the 0 below is known to come from the call.
  uint32_t count = 9;
  ASSERT_EQ(ScanUserSpaceRestrictions(1, &cursor, 30, page, &count, resume), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cursor, nullptr);
  // One hundred is over the limit and also more than the 30 entries of the page, so the request
  // must be refused before anything is filled in.
  EXPECT_EQ(ScanUserSpaceRestrictions(1, &cursor, 100, page, &count, resume),
            VORN_ERR_INVALID_PARAMETER) << "at most 99 asked";
}

}  // namespace
}  // namespace drav_test
