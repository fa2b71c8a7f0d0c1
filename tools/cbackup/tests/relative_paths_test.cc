// relative_paths_test.cc: which texts count as relative and the absolute
// forms made of them, from a working directory three levels deep and from
// the root.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "relative_paths.h"

namespace {

// Runs the path functions against known working directories and compares the texts they make.
// Absolute wraps either maker: it frees the result, which the caller owns, and turns a null answer
// into "<null>" so that refusals fit the same tables. MakeAbsolutePath accepts only texts that
// begin with a "." or ".." component, while MakeAbsoluteName also takes plain and absolute names.
// The working directory is shared by the whole process, so the fixture saves it and each test
// moves as it needs.
std::string Absolute(char *(*make)(const char *), const char *text) {
  char *made = make(text);
  std::string result = made != nullptr ? made : "<null>";
  free(made);
  return result;
}

class RelativePathTest : public ::testing::Test {
 protected:
  // getcwd allocates the buffer itself when given null, so it is freed here. mkdtemp writes the
  // final name over the X's, which is why dir is a writable array.
  void SetUp() override {
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    saved_ = cwd;
    free(cwd);
    char dir[] = "/tmp/cbackup_paths_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    top_ = dir;
    ASSERT_EQ(system(("mkdir -p '" + top_ + "/b/c'").c_str()), 0);
  }
  // Leaving comes before deleting: the test may still stand inside the tree, and later tests would
  // inherit a directory that is gone.
  void TearDown() override {
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    EXPECT_EQ(system(("rm -rf '" + top_ + "'").c_str()), 0);
  }
  std::string saved_, top_;
};

// The first component must be exactly "." or "..". That rules out "..." and "..x", and a plain "x"
// does not count as relative here either.
TEST(IsRelativePath, DotsAndTheirPrefixes) {
  const struct {
    const char *text;
    bool relative;
  } cases[] = {
      {".", true},       {"..", true},  {"./x", true},   {"../x", true}, {"./", true},
      {"...", false},    {"..x", false}, {".x", false},  {"x", false},   {"/a/./b", false},
      {"", false},       {nullptr, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsRelativePath(c.text), c.relative) << (c.text != nullptr ? c.text : "null");
}

// Only the leading dot components are resolved. From b/c, "../../x" climbs twice and gives x
// directly under the top directory, and "./" keeps its trailing slash.
TEST_F(RelativePathTest, MadeFromTheWorkingDirectory) {
  ASSERT_EQ(chdir((top_ + "/b/c").c_str()), 0);
  const std::string c = top_ + "/b/c", b = top_ + "/b";
  const struct {
    const char *text;
    std::string path;
  } cases[] = {
      {".", c},
      {"./x/y", c + "/x/y"},
      {"./", c + "/"},
      {"..", b},
      {"../x", b + "/x"},
      {"../../x", top_ + "/x"},
      {"../x/../y", b + "/x/../y"},  // later ".." components stay
      {"x", "<null>"},               // not relative
      {"/x", "<null>"},
  };
  for (const auto &k : cases) EXPECT_EQ(Absolute(MakeAbsolutePath, k.text), k.path) << k.text;
  EXPECT_EQ(Absolute(MakeAbsoluteName, "x/y"), c + "/x/y");
  EXPECT_EQ(Absolute(MakeAbsoluteName, "/x"), "/x");
  EXPECT_EQ(Absolute(MakeAbsoluteName, "../x"), b + "/x");
}

TEST_F(RelativePathTest, TheRootStays) {
  // Climbing above the root ends at the root, never at an empty name.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(Absolute(MakeAbsolutePath, "."), "/");
  EXPECT_EQ(Absolute(MakeAbsolutePath, ".."), "/");
  EXPECT_EQ(Absolute(MakeAbsolutePath, "../../x"), "/x");
  // Joining "/" and "x" with a separator would give "//x"; the root needs its own case.
  EXPECT_EQ(Absolute(MakeAbsolutePath, "./x"), "/x");
  EXPECT_EQ(Absolute(MakeAbsoluteName, "x"), "/x");
  // One level below the root: ".." is the root itself.
  ASSERT_EQ(chdir("/tmp"), 0);
  // Cutting the last component off "/tmp" leaves nothing, which has to become "/".
  EXPECT_EQ(Absolute(MakeAbsolutePath, ".."), "/");
  EXPECT_EQ(Absolute(MakeAbsolutePath, "../x"), "/x");
}

// Deleting the directory the process stands in makes getcwd fail, and both makers must then answer
// null instead of a half-made path.
TEST_F(RelativePathTest, NothingWithoutAWorkingDirectory) {
  ASSERT_EQ(chdir((top_ + "/b/c").c_str()), 0);
  ASSERT_EQ(system(("rm -rf '" + top_ + "/b'").c_str()), 0);
  EXPECT_EQ(Absolute(MakeAbsolutePath, "./x"), "<null>");
  EXPECT_EQ(Absolute(MakeAbsoluteName, "x"), "<null>");
}

}  // namespace
