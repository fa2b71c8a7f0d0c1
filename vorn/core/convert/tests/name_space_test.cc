// name_space_test.cc: every row of the name-space maps, the separators of
// each name space in the three separator operations, and the path
// separator test in each character width.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert_name_space.h"
#include "vorn_error.h"

namespace {

using Map = NameSpaceType (*)(NameSpaceType);

// The arrays are paired by index: from[i] must map to to[i].
struct MapCase {
  const char *name;
  Map map;
  NameSpaceType from[4];
  NameSpaceType to[4];
};

// The families lie 256 apart: byte numbers start at 0, UTF-8 at 256 and Unicode at 512. LONG is
// therefore 4, 260 and 516.
const MapCase kMaps[] = {
    {"UnicodeToByte", NameSpaceUnicodeToByte, {512, 513, 514, 516}, {0, 1, 2, 4}},
    {"ByteToUnicode", NameSpaceByteToUnicode, {0, 1, 2, 4}, {512, 513, 514, 516}},
    {"UnicodeToUTF8", NameSpaceUnicodeToUTF8, {512, 513, 514, 516}, {256, 257, 258, 260}},
    {"UTF8ToUnicode", NameSpaceUTF8ToUnicode, {256, 257, 258, 260}, {512, 513, 514, 516}},
    {"UTF8ToByte", NameSpaceUTF8ToByte, {256, 257, 258, 260}, {0, 1, 2, 4}},
    {"ByteToUTF8", NameSpaceByteToUTF8, {0, 1, 2, 4}, {256, 257, 258, 260}},
};

// Numbers no map moves: FTAM of each family, the other families, the
// resource number and the ends of the range.
const NameSpaceType kUnmoved[] = {3, 259, 515, 5, 261, 517, -2, 768, INT32_MIN, INT32_MAX};

TEST(NameSpaceMapTest, EveryRowAndEveryPassThrough) {
  for (const MapCase &m : kMaps) {
    SCOPED_TRACE(m.name);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.map(m.from[i]), m.to[i]) << m.from[i];
    for (NameSpaceType n : kUnmoved) EXPECT_EQ(m.map(n), n);
    // A number of the target family is not moved again.
    for (int i = 0; i < 4; ++i) {
      if (m.to[i] != m.from[i]) {
        EXPECT_EQ(m.map(m.to[i]), m.to[i]) << m.to[i];
      }
    }
  }
}

// Refused rows hold null strings, which the test must not compare; it leaves the row once the
// return code is checked.
struct SeparatorCase {
  NameSpaceType nameSpace;
  uint32_t rc;
  const char *volume;       // GetNameSpaceSeparators
  const char *path;
  const char *volumeAsked;  // GetNameSpaceSeparatorsEx with the volume
};

// The MAC numbers 1 and 257 use ":" in paths and "::" after a volume; the other accepted rows use
// "/" and ":". The wide family, 512 and up, is refused here.
const SeparatorCase kNarrow[] = {
    {0, 0, "", "/", ":"},       {2, 0, "", "/", ":"},       {4, 0, "", "/", ":"},
    {256, 0, "", "/", ":"},     {258, 0, "", "/", ":"},     {260, 0, "", "/", ":"},
    {1, 0, "", ":", "::"},      {257, 0, "", ":", "::"},
    {3, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr, nullptr},
    {259, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr, nullptr},
    {512, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr, nullptr},
    {513, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr, nullptr},
    {-2, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr, nullptr},
};

TEST(NameSpaceSeparatorTest, NarrowSeparators) {
  for (const SeparatorCase &c : kNarrow) {
    SCOPED_TRACE(c.nameSpace);
    char volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE];
    char path[NAME_SPACE_PATH_SEPARATOR_SIZE];
    // The filler tells a buffer that was left alone from one that was set to an empty string.
    std::memset(volume, 'X', sizeof volume);
    std::memset(path, 'X', sizeof path);
    ASSERT_EQ(GetNameSpaceSeparators(c.nameSpace, volume, path), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(volume[0], 'X') << "nothing written for a refused name space";
      EXPECT_EQ(GetNameSpaceSeparatorsEx(c.nameSpace, volume, path, 1), c.rc);
      continue;
    }
    EXPECT_STREQ(volume, c.volume);
    EXPECT_STREQ(path, c.path);
    if (c.nameSpace == 1 || c.nameSpace == 257) {
      // A string compare would stop at the first zero, so the three bytes are compared by count.
      // The volume buffer must hold at least three characters.
      EXPECT_EQ(std::string(volume, 3), std::string(3, '\0')) << "MAC clears three bytes";
    }

    // The filler is put back because the call above left an empty string, and the next result must
    // be seen to be written.
    std::memset(volume, 'X', sizeof volume);
    ASSERT_EQ(GetNameSpaceSeparatorsEx(c.nameSpace, volume, path, 1), 0u);
    EXPECT_STREQ(volume, c.volumeAsked);
    EXPECT_STREQ(path, c.path);
    // The volume still holds the separator from the call before, so the empty string shows that a
    // zero flag clears it.
    ASSERT_EQ(GetNameSpaceSeparatorsEx(c.nameSpace, volume, path, 0), 0u);
    EXPECT_STREQ(volume, "");

    // Either output may be left out.
    EXPECT_EQ(GetNameSpaceSeparators(c.nameSpace, nullptr, path), 0u);
    EXPECT_EQ(GetNameSpaceSeparatorsEx(c.nameSpace, volume, nullptr, 1), 0u);
  }
}

TEST(NameSpaceSeparatorTest, WideSeparators) {
  const struct {
    NameSpaceType nameSpace;
    uint32_t rc;
    const wchar_t *volume;
    const wchar_t *path;
  } kCases[] = {
      {0, 0, L":", L"/"},   {2, 0, L":", L"/"},   {4, 0, L":", L"/"},   {512, 0, L":", L"/"},
      {514, 0, L":", L"/"}, {516, 0, L":", L"/"}, {1, 0, L"::", L":"},  {513, 0, L"::", L":"},
      // The wide operation knows the wide family, not the UTF-8 one.
      {256, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr},
      {257, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr},
      {515, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr},
      {3, VORN_ERR_INVALID_NAME_SPACE, nullptr, nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.nameSpace);
    wchar_t volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE];
    wchar_t path[NAME_SPACE_PATH_SEPARATOR_SIZE];
    // Unlike GetNameSpaceSeparators, this returns the volume separator without being asked through
    // a flag. It takes byte numbers as well as wide ones.
    ASSERT_EQ(GetUniNameSpaceSeparators(c.nameSpace, volume, path), c.rc);
    // The buffers were never initialised, so they must not be read when the name space is refused.
    if (c.rc != 0) continue;
    EXPECT_STREQ(volume, c.volume);
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(GetUniNameSpaceSeparators(c.nameSpace, nullptr, nullptr), 0u);
  }
}

TEST(NameSpaceSeparatorTest, PathSeparatorCharReadsTheNameSpacesWidth) {
  const wchar_t wideSlash = L'/';
  const wchar_t wideColon = L':';
  const wchar_t wideLookalike = static_cast<wchar_t>(0x012F);  // low byte is '/'
  EXPECT_EQ(IsPathSeparatorChar(0, "/"), 1u);
  // Only the first character counts; the text after it is ignored.
  EXPECT_EQ(IsPathSeparatorChar(2, "/x"), 1u);
  EXPECT_EQ(IsPathSeparatorChar(0, "\\"), 0u);
  EXPECT_EQ(IsPathSeparatorChar(0, ":"), 0u);
  EXPECT_EQ(IsPathSeparatorChar(512, &wideSlash), 1u);
  EXPECT_EQ(IsPathSeparatorChar(514, &wideColon), 0u);
  EXPECT_EQ(IsPathSeparatorChar(512, &wideLookalike), 0u);
  // The value 0x012F is stored as 0x2F, 0x01 on a little-endian machine, so the first byte alone
  // reads as a slash. The expectation depends on that byte order.
  EXPECT_EQ(IsPathSeparatorChar(0, &wideLookalike), 1u) << "a byte name space reads one byte";
  EXPECT_EQ(IsPathSeparatorChar(0, nullptr), 0u);
}

TEST(NameSpaceListTest, ListAndMask) {
  uint32_t count = 0;
  // No expected entry is 9, so an entry that was not written fails the compare below.
  uint8_t list[4] = {9, 9, 9, 9};
  ASSERT_EQ(GetNameSpaceList(&count, list), 0u);
  EXPECT_EQ(count, 4u);
  const uint8_t expected[4] = {0, 1, 2, 4};
  EXPECT_EQ(std::memcmp(list, expected, 4), 0);
  // Each of the four name spaces adds its own bit, which gives 15 for the full list.
  EXPECT_EQ(GetNameSpaceMask(count, list), 15u);
  const uint8_t macOnly[1] = {1};
  EXPECT_EQ(GetNameSpaceMask(1, macOnly), NAME_SPACE_MASK_MAC);
  const uint8_t longAndFtam[2] = {4, 3};
  // FTAM, number 3, adds no bit and does not spoil the rest of the list, so only the LONG bit
  // remains.
  EXPECT_EQ(GetNameSpaceMask(2, longAndFtam), NAME_SPACE_MASK_LONG);
  // A null list gives an empty mask even with a count of 4, whereas the list call below reports a
  // null count as an error.
  EXPECT_EQ(GetNameSpaceMask(4, nullptr), 0u);
  EXPECT_EQ(GetNameSpaceList(nullptr, list), VORN_ERR_INVALID_PARAMETER);
}

}  // namespace
