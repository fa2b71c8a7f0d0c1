// init_test.cc: initialisation with a named code set.  Discovery has its
// own test binary (discovery_test.cc).

#include <gtest/gtest.h>

#include <string>

#include "charconv.h"
#include "test_support.h"

namespace {

using charconv_test::UseCodeset;

TEST(Init, UnknownCodesetFailsAndLeavesLibraryUninitialised) {
  ASSERT_EQ(KRInitICONV, 0u);
  EXPECT_EQ(KRInitUniLibrary("NO-SUCH-CODESET"), -1);
  EXPECT_EQ(KRInitICONV, 0u);
  EXPECT_STREQ(kr_current_codeset, "");
}

// Before, the name was copied before it was tested, so a failed switch
// left the bad name in use.
TEST(Init, FailedSwitchKeepsTheCodesetInUse) {
  UseCodeset("en_US", "ISO-8859-1", 0);
  EXPECT_EQ(KRInitUniLibrary("NO-SUCH-CODESET"), -1);
  EXPECT_STREQ(kr_current_codeset, "ISO-8859-1");
  EXPECT_EQ(KRInitICONV, 1u);
  char loc[8];
  uint64_t len = sizeof loc;
  ASSERT_EQ(KRuni2loc(loc, &len, L"\u00e9", nullptr, nullptr), 0u);
  EXPECT_STREQ(loc, "\xE9");
}

TEST(Init, OverlongNameIsRefusedBeforeCopying) {
  UseCodeset("en_US", "ISO-8859-1", 0);
  const std::string names[] = {std::string(128, 'A'), std::string(5000, 'B'),
                               std::string(127, 'C')};
  for (const std::string &name : names) {
    EXPECT_EQ(KRInitUniLibrary(name.c_str()), -1) << name.size();
    EXPECT_STREQ(kr_current_codeset, "ISO-8859-1");
  }
}

TEST(Init, NoNameWhenInitialisedChangesNothing) {
  UseCodeset("en_US", "ISO-8859-1", 0);
  EXPECT_EQ(KRInitUniLibrary(nullptr), 0);
  EXPECT_EQ(KRInitUniLibrary(""), 0);
  EXPECT_STREQ(kr_current_codeset, "ISO-8859-1");
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  EXPECT_STREQ(kr_current_codeset, "UTF-8");
}

TEST(Init, ShutdownMarksUninitialised) {
  UseCodeset("en_US", "ISO-8859-1", 1);
  EXPECT_EQ(KRShutDownUniLibrary(nullptr), 0);
  EXPECT_EQ(KRInitICONV, 0u);
  EXPECT_EQ(KRInitUniLibrary("UTF-8"), 0);
  EXPECT_EQ(KRInitICONV, 1u);
}

}  // namespace
