// selection_paths_test.cc: volume splitting, node counts and the engine-path
// component check (no resource list needed).

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "resource_choice.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Mode 0 accepts a single ":", while mode 1 needs the doubled "::" and consumes both colons, so
// "VOL:dir" is refused there. In either mode the returned volume keeps one ":".
TEST(SplitVolume, BytePaths) {
  struct Case {
    const char *path;
    int32_t mode;
    const char *volume;  // nullptr: refused, path unchanged
    const char *rest;
  } cases[] = {
      {"VOL:dir/f", 0, "VOL:", "dir/f"},
      {"VOL::dir", 1, "VOL:", "dir"},
      {"VOL:dir", 1, nullptr, nullptr},
      {"no/volume", 0, nullptr, nullptr},
      {"SIXTEENCHARSVOL:x", 0, "SIXTEENCHARSVOL:", "x"},    // 16 with the ":"
      {"SEVENTEENCHARVOLS:x", 0, nullptr, nullptr},          // 17: refused
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const char *cursor = c.path;
    // Room for the longest accepted volume, 16 characters with its ":", plus the terminator.
    char volume[17];
    char *out = SplitVolumeFromPath(&cursor, c.mode, volume);
    if (c.volume == nullptr) {
      EXPECT_EQ(out, nullptr);
      // This compares addresses, not text: a refused split must leave the cursor exactly where it
      // was.
      EXPECT_EQ(cursor, c.path);
    } else {
      ASSERT_EQ(out, volume);
      EXPECT_STREQ(volume, c.volume);
      EXPECT_STREQ(cursor, c.rest);
    }
  }
}

TEST(SplitVolume, WidePathsHaveNoLimit) {
  std::wstring path = std::wstring(40, L'V') + L"::rest";
  const wchar_t *cursor = path.c_str();
  wchar_t *volume = nullptr;
  ASSERT_NE(SplitVolumeFromUniPath(&cursor, 1, &volume), nullptr);
  EXPECT_EQ(std::wstring(volume), std::wstring(40, L'V') + L":");
  EXPECT_STREQ(cursor, L"rest");
  // The wide form hands back an allocated volume, here 41 characters with its ":", and the caller
  // releases it with MemFree.
  MemFree(volume);
  cursor = L"none";
  volume = nullptr;
  EXPECT_EQ(SplitVolumeFromUniPath(&cursor, 0, &volume), nullptr);
  EXPECT_EQ(volume, nullptr);
}

// The volume counts as a node of its own, so "VOL:a/b" gives VOL, a and b, which is 3, and a
// trailing "/" adds nothing. An empty name between separators is an error only when the path
// carries a volume.
TEST(NodeCount, Table) {
  struct Case {
    const char *path;
    const char *volume, *separator;
    uint32_t count;
  } cases[] = {
      {"VOL:a/b/", ":", "/", 3},
      {"VOL:a/b", ":", "/", 3},
      {"VOL:", ":", "/", 1},
      {"VOL:/a", ":", "/", 2},                   // a leading separator is skipped
      {":a/b", ":", "/", NODE_COUNT_INVALID},    // starts with the volume separator
      {"a/VOL:b", ":", "/", NODE_COUNT_INVALID}, // a path separator before it
      {"VOL:a//b", ":", "/", NODE_COUNT_INVALID},
      {"/a//b/", ":", "/", 2},                   // no volume: empty names skipped
      {"/home/user1/notes", nullptr, "/", 3},
      {"VOL:x", ":", nullptr, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t n = static_cast<uint32_t>(strlen(c.path));
    EXPECT_EQ(GetNumberOfNodeNamesInThePath(c.path, n, c.volume, c.separator), c.count);
    std::wstring wide(c.path, c.path + n);
    std::wstring volume = c.volume ? std::wstring(c.volume, c.volume + strlen(c.volume)) : L"";
    std::wstring separator =
        c.separator ? std::wstring(c.separator, c.separator + strlen(c.separator)) : L"";
    // An absent separator has to arrive as a null pointer. The wide copies hold L"" in that case,
    // which would be a different input.
    EXPECT_EQ(GetNumberOfNodeNamesInTheUniPath(wide.c_str(), n, c.volume ? volume.c_str() : nullptr,
                                               c.separator ? separator.c_str() : nullptr),
              c.count);
  }
}

// A component is refused only when it is exactly "." or "..", so "..hidden" passes. The volume's
// ":" also starts a component, which is why "VOL:../x" fails.
TEST(EnginePath, DotComponentsNeverLeaveTheResource) {
  struct Case {
    const wchar_t *path;
    uint32_t result;
  } cases[] = {
      {L"/home/user1/", 0},         {L"/home/../etc/", VORN_ERR_INVALID_PATH},
      {L"/home/..", VORN_ERR_INVALID_PATH}, {L"VOL:../x", VORN_ERR_INVALID_PATH},
      {L"/home/./a", VORN_ERR_INVALID_PATH}, {L"/home/..hidden/", 0},
      {L"VOL:dir/f", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CheckEnginePathComponents(c.path), c.result);
}

}  // namespace
