// name_conversion_test.cc: names converted between the server's code set
// and UTF-8 into new strings, and what a failed conversion leaves.

#include <gtest/gtest.h>

#include <string>

#include "charconv.h"
#include "client_names.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Converts names both ways with ISO-8859-1 as the server's code set, checking the return code, the
// new string and the pointer left by a failure. The code set is process-wide, so TearDown puts
// UTF-8 back for later tests. Strings returned by a conversion belong to the caller, who releases
// them with free.
class NameConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KRInitUniLibrary("ISO-8859-1"), 0);
    SetModuleName("");
    SetDebugLevel(0);
  }
  void TearDown() override { KRInitUniLibrary("UTF-8"); }
};

TEST_F(NameConversion, RoundTripsThroughTheServerCodeSet) {
  char *utf8 = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(AllocLocToUtf8("caf\xE9", &size, &utf8), 0u);
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "caf\xC3\xA9");
  // Six bytes are c, a, f, two for the accented letter and the terminator; a larger reported size
  // is accepted.
  EXPECT_GE(size, 6u);
  char *local = nullptr;
  ASSERT_EQ(AllocUtf8ToLoc(utf8, nullptr, &local), 0u);
  EXPECT_STREQ(local, "caf\xE9");
  free(utf8);
  free(local);
}

TEST_F(NameConversion, FailureLeavesNoStringAndSaysWhy) {
  // Starts from a non-null value, so the null found later must have been written by the failing
  // call.
  char *out = reinterpret_cast<char *>(0x1);
  StderrCapture capture;
  // The euro sign has no place in ISO-8859-1.
  uint32_t code = AllocUtf8ToLoc("price \xE2\x82\xAC", nullptr, &out);
  std::string text = capture.Text();
  EXPECT_NE(code, 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(text.find("ocurred during UTF-8 conversion for data set price"), std::string::npos)
      << text;

  out = reinterpret_cast<char *>(0x1);
  StderrCapture quiet;
  EXPECT_NE(AllocLocToUtf8(nullptr, nullptr, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(AllocLocToUtf8("x", nullptr, nullptr), 0u);
}

}  // namespace
