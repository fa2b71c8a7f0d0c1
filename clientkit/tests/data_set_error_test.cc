// data_set_error_test.cc: the report of a failed data set (its name, cut
// when long, with the parent it was found under) and the choice of name.

#include <gtest/gtest.h>

#include <string>

#include "charconv.h"
#include "client_context.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "name_list_fixture.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

constexpr uint32_t kCode = 0xFFFDFFDCu;
constexpr char kCall[] = "QZKRTSOpenDataSetForBackup";
const std::string kTail =
    "\ncbackup: Received error: 0xfffdffdc (Invalid path (0xFFFDFFDC)) from "
    "QZKRTSOpenDataSetForBackup\n";

TEST(PreferredDataSetName, UtfEightFirstThenLongThenNfs) {
  const struct {
    std::vector<std::pair<int32_t, std::string>> names;
    int32_t wantUtf8;
    const char *expected;
    int32_t isUtf8;
  } kCases[] = {
      {{{2, "nfs"}, {4, "long"}}, 1, "long", 0},
      {{{2, "nfs"}}, 1, "nfs", 0},
      {{{2, "nfs"}, {258, "utf-nfs"}}, 1, "utf-nfs", 1},
      {{{258, "utf-nfs"}, {260, "utf-long"}, {4, "long"}}, 1, "utf-long", 1},
      {{{260, "utf-long"}}, 0, "utf-long", 0},
      {{{0, "dos"}, {1, "mac"}}, 1, nullptr, 0},
  };
  for (const auto &c : kCases) {
    NameList list(c.names);
    const char *name = "stale";
    int32_t isUtf8 = 7;
    uint32_t code = GetPreferredDataSetName(list.get(), c.wantUtf8, &name, &isUtf8);
    if (c.expected == nullptr) {
      EXPECT_NE(code, 0u);
      EXPECT_EQ(name, nullptr);
    } else {
      EXPECT_EQ(code, 0u);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.expected);
    }
    EXPECT_EQ(isUtf8, c.isUtf8) << (c.expected ? c.expected : "(none)");
  }
}

TEST(PreferredDataSetName, BadListsGiveNoName) {
  const char *name = "stale";
  EXPECT_NE(GetPreferredDataSetName(nullptr, 1, &name, nullptr), 0u);
  EXPECT_EQ(name, nullptr);
  // A list whose first entry reaches past the list's size.
  unsigned char bogus[16] = {16, 0, 40, 0, 1, 12, 40, 0};
  EXPECT_NE(GetPreferredDataSetName(bogus, 1, &name, nullptr), 0u);
  EXPECT_EQ(name, nullptr);
}

class DataSetError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
    SetDebugLevel(0);
    SetModuleName("");
    SetToolkitMessageSource(nullptr);
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    free(parent_);
    FreeClientContext(ctx_);
  }

  // What the report of one data set printed.
  std::string Report(const std::string &name, int32_t isParent, int32_t isBackup = 1,
                     int32_t nameSpace = 260) {
    NameList list({{nameSpace, name}});
    StderrCapture capture;
    ReportDataSetError(kCode, kCall, isParent, &parent_, ctx_, isBackup, list.get());
    return capture.Text();
  }

  ClientContext *ctx_ = nullptr;
  char *parent_ = nullptr;
};

TEST_F(DataSetError, ParentIsRememberedAndChildrenFollowIt) {
  EXPECT_EQ(Report("/vol/dir/", 1), "\ncbackup: Failed to backup: /vol/dir/" + kTail);
  ASSERT_NE(parent_, nullptr);
  EXPECT_STREQ(parent_, "/vol/dir/");
  EXPECT_EQ(Report("file", 0), "\ncbackup: Failed to backup: /vol/dir/file" + kTail);
  EXPECT_EQ(Report("/vol/other/", 1), "\ncbackup: Failed to backup: /vol/other/" + kTail);
  EXPECT_STREQ(parent_, "/vol/other/");
}

TEST_F(DataSetError, LongNamesAreCutAtTheirLimits) {
  const std::string exact(3072, 'p'), over(3073, 'p'), longChild(300, 'c');
  const std::string prefix = "\ncbackup: Failed to backup: ";
  EXPECT_EQ(Report(exact, 1), prefix + exact + kTail);
  EXPECT_EQ(Report(over, 1), prefix + exact + "... " + kTail);
  // The remembered parent is now longer than 3,072 bytes.
  EXPECT_EQ(Report("leaf", 0), prefix + exact + "... leaf" + kTail);
  EXPECT_EQ(Report(longChild, 0), prefix + exact + "... " + std::string(256, 'c') + kTail);
  Report("/short/", 1);
  EXPECT_EQ(Report(longChild, 0), prefix + "/short/" + std::string(256, 'c') + kTail);
}

TEST_F(DataSetError, FullPathsArePrintedWholeUpToTheLimit) {
  ctx_->scanControl.childTerminalNameOnly = 0;  // the scan returns full paths
  Report("/remembered/", 1);
  const std::string prefix = "\ncbackup: Failed to backup: ";
  EXPECT_EQ(Report("/vol/a/b", 0), prefix + "/vol/a/b" + kTail);
  const std::string exact(3072, 'f');
  EXPECT_EQ(Report(exact, 0), prefix + exact + kTail);
  // Longer: split by the target; without one the name is cut instead.
  std::string out = Report(std::string(3073, 'f'), 0);
  EXPECT_EQ(out, prefix + exact + "... " + kTail);

  // On restore the record's full-name flag decides, and the row is 145.
  ctx_->recordHeader.fullNameFlag = 1;
  EXPECT_EQ(Report("/vol/r", 0, 0), "\ncbackup: Failed to restore: /vol/r" + kTail);
}

TEST_F(DataSetError, DirectoryTargetsPutTheChildFirst) {
  strcpy(ctx_->agentName, "server.Directory Services");
  Report(".OU.O", 1);
  EXPECT_EQ(Report("CN=admin", 0), "\ncbackup: Failed to backup: CN=admin.OU.O" + kTail);
}

TEST_F(DataSetError, LocalNamesAreConvertedAndTheCodeAlwaysShown) {
  // Only the server code set's name: converted, then reported with the code.
  EXPECT_EQ(Report("/vol/plain", 1, 1, 4), "\ncbackup: Failed to backup: /vol/plain" + kTail);
  // A list without any name still reports the failing call.
  StderrCapture capture;
  ReportDataSetError(kCode, kCall, 0, &parent_, ctx_, 1, nullptr);
  EXPECT_EQ(capture.Text(), "\ncbackup: Failed to backup: /vol/plain" + kTail);
}

}  // namespace
