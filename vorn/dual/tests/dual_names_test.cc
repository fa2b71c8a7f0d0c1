// Names between the Talvex form and mount-point paths, over a resource list
// of two mounts: VOL on /media/x/VOL and DATA on /srv/data.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "dual_names.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_codes.h"

namespace {

// Checks the conversions, lookups and path parsing against a real resource list instead of a mock.
// Every test gets the two mounts from SetUp, and TearDown empties the list so that none sees
// another's entries. ListOf and NamesOf build and read name lists, and Converted wraps the
// single-name call. Throughout, direction 0 goes to volume form, 1 to paths, and 2 to paths with
// the fallback. Lists are released with free and converted names with MemFree.
class DualNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown leaves the lock in place, so it is created once and then shared by the tests that
    // follow.
    if (ResourceListLock == nullptr)
      ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
    ResourceMountEntry vol{"VOL", "/media/x/VOL", "ext4", "rw"};
    ASSERT_EQ(AddResource(1, "/media/x/VOL", &vol, 15, 0), 0u);
    ResourceMountEntry data{"DATA", "/srv/data", "xfs", "rw"};
    ASSERT_EQ(AddResource(2, "/srv/data", &data, 15, 0), 0u);
  }
  void TearDown() override { EmptyResourceList(0); }

  struct Name {
    int32_t nameSpace;
    int32_t selectionType;
    std::string text;
  };

  // A list of byte or UTF-8 names with the Talvex separators (as an
  // emulation engine sends them).
  static void *ListOf(const std::vector<Name> &names) {
    void *list = nullptr;
    QZKRNameCursor *cursor = nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
      // MAC names, with 1 in the low byte, separate components by a colon and therefore need a
      // double colon after the volume.
      const char *path = (names[i].nameSpace & 0xFF) == 1 ? ":" : "/";
      const char *volume = (names[i].nameSpace & 0xFF) == 1 ? "::" : ":";
      uint32_t code =
          i == 0 ? QZKRPutFirstName(&list, names[i].nameSpace, names[i].selectionType, 0, volume,
                                    path, names[i].text.c_str(), &cursor)
                 : QZKRPutNextName(&list, cursor, names[i].nameSpace, names[i].selectionType, 0,
                                   volume, path, names[i].text.c_str());
      // A failed put is recorded without stopping, because ASSERT_EQ cannot be used in a function
      // that returns a value.
      EXPECT_EQ(code, 0u);
    }
    QZKRCloseName(cursor);
    return list;
  }

  // Copies each name into a string, so the result stays valid after the list is freed. Any nonzero
  // code ends the walk, so a test has to check the count to notice a list cut short.
  static std::vector<Name> NamesOf(const void *list) {
    std::vector<Name> names;
    QZKRNameInfo info{};
    QZKRNameCursor *cursor = nullptr;
    for (uint32_t code = QZKRGetFirstName(list, &info, &cursor); code == 0;
         code = QZKRGetNextName(cursor, &info))
      names.push_back({info.nameSpace, info.selectionType, info.name});
    QZKRCloseName(cursor);
    return names;
  }

  static std::string Converted(int32_t nameSpace, const std::string &name, int32_t direction,
                               uint32_t *code) {
    void *out = nullptr;
    *code = DUAL_ConvertName(nameSpace, name.c_str(), &out, direction);
    // A missing answer reads as an empty string, which is why the code is handed back separately.
    std::string text = out != nullptr ? static_cast<char *>(out) : "";
    MemFree(out);
    return text;
  }
};

TEST_F(DualNames, SingleNamesBothWays) {
  // The high byte of the number picks the family and the low byte the member: 4 is a byte name,
  // 256 (0x100) the UTF-8 number with member 0. The lower-case inputs show that case is ignored in
  // the match and that the answer takes the resource's spelling.
  struct Case {
    int32_t nameSpace;
    const char *name;
    int32_t direction;
    const char *expected;
  } cases[] = {
      {0, "VOL:dir/file", 1, "/media/x/VOL/dir/file"},
      {0, "VOL:dir/", 1, "/media/x/VOL/dir/"},
      {0, "vol:dir", 1, "/media/x/VOL/dir"},
      {0, "VOL:", 1, "/media/x/VOL"},
      {4, "DATA:a/b c/d", 1, "/srv/data/a/b c/d"},
      {256, "VOL:d\xC3\xA9j\xC3\xA0/f", 1, "/media/x/VOL/d\xC3\xA9j\xC3\xA0/f"},
      {0, "/media/x/VOL/dir/file", 0, "VOL:dir/file"},
      {0, "/MEDIA/x/vol/dir", 0, "VOL:dir"},
      {0, "/media/x/VOL", 0, "VOL:"},
      {2, "/srv/data/x", 0, "DATA:x"},
      {256, "/srv/data/\xC3\xA9", 0, "DATA:\xC3\xA9"},
      {0, "OLD:dir/file", 2, "/OLD/dir/file"},
      {0, "VOL:dir", 2, "/media/x/VOL/dir"},
      {0, "VOL:dir\\file", 1, "/media/x/VOL/dir/file"},
      {1, "VOL::a:b", 1, "/media/x/VOL:a:b"},
      // Already in the target form: copied.
      {0, "/dir", 1, "/dir"},
      {0, "VOL:dir", 0, "VOL:dir"},
  };
  for (const Case &c : cases) {
    uint32_t code = 0;
    EXPECT_EQ(Converted(c.nameSpace, c.name, c.direction, &code), c.expected)
        << c.name << " direction " << c.direction;
    EXPECT_EQ(code, 0u) << c.name;
  }
}

TEST_F(DualNames, RoundTripsThroughBothForms) {
  // The last name checks that a trailing separator survives both directions.
  for (const char *name : {"VOL:a/b/c", "DATA:x", "VOL:dir/"}) {
    uint32_t code = 0;
    std::string path = Converted(0, name, 1, &code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(Converted(0, path, 0, &code), name);
    EXPECT_EQ(code, 0u);
  }
}

TEST_F(DualNames, WideNamesComeBackWide) {
  void *out = nullptr;
  // 512 is 0x200, the wide family with member 0, so both the argument and the answer are wchar_t
  // text.
  ASSERT_EQ(DUAL_ConvertName(512, L"VOL:dir/f", &out, 1), 0u);
  EXPECT_STREQ(static_cast<wchar_t *>(out), L"/media/x/VOL/dir/f");
  MemFree(out);
  ASSERT_EQ(DUAL_ConvertName(512, L"/srv/data/z", &out, 0), 0u);
  EXPECT_STREQ(static_cast<wchar_t *>(out), L"DATA:z");
  MemFree(out);
}

TEST_F(DualNames, FailuresLeaveNothing) {
  struct Case {
    int32_t nameSpace;
    const char *name;
    int32_t direction;
    uint32_t code;
  } cases[] = {
      {0, "OLD:dir", 1, VORN_ERR_INVALID_PATH},             // no resource has the volume
      {0, "/nowhere/file", 0, VORN_ERR_INVALID_PATH},       // no resource holds the path
      {256, "/nowhere/file", 0, VORN_ERR_INVALID_PATH},
      {0, "AVOLUMENAMEOF17BY:dir", 1, VORN_ERR_INVALID_PATH},  // volume part past 16 bytes
      {3, "VOL:dir", 1, VORN_ERR_INVALID_NAME_SPACE},
      {0x300, "VOL:dir", 1, VORN_ERR_INVALID_NAME_SPACE},
  };
  for (const Case &c : cases) {
    // Starting from a non-null value shows that the call itself clears the pointer when it fails.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(DUAL_ConvertName(c.nameSpace, c.name, &out, c.direction), c.code) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
  }
}

TEST_F(DualNames, ListKeepsKindsAndSkipsWhatIsNotConverted) {
  // The resource entry is converted by its form like the others, while types 8 and 9 must come
  // through untouched although their text looks convertible.
  void *list = ListOf({{QZKR_NAME_SPACE_RESOURCE, 0, "VOL:"},
                       {0, 1, "VOL:dir/file"},
                       {0, 8, "VOL:kept"},
                       {0, 9, "DATA:kept"}});
  void *converted = nullptr;
  ASSERT_EQ(DUAL_ConvertDataSetNameList(list, &converted, 1), 0u);
  std::vector<Name> names = NamesOf(converted);
  ASSERT_EQ(names.size(), 4u);
  // The name is handled under number 0 but has to be written back under its own number.
  EXPECT_EQ(names[0].nameSpace, QZKR_NAME_SPACE_RESOURCE);
  EXPECT_EQ(names[0].text, "/media/x/VOL");
  EXPECT_EQ(names[1].text, "/media/x/VOL/dir/file");
  EXPECT_EQ(names[1].selectionType, 1);
  EXPECT_EQ(names[2].text, "VOL:kept");
  EXPECT_EQ(names[3].text, "DATA:kept");
  // Back: resource names in direction 0 count as NFS names.
  void *back = nullptr;
  // The two kept names do not begin with a slash, so this direction copies them again.
  ASSERT_EQ(DUAL_ConvertDataSetNameList(converted, &back, 0), 0u);
  names = NamesOf(back);
  EXPECT_EQ(names[0].text, "VOL:");
  EXPECT_EQ(names[1].text, "VOL:dir/file");
  free(list);
  free(converted);
  free(back);
}

TEST_F(DualNames, OneNameUnderNoResourceFailsTheList) {
  void *list = ListOf({{0, 0, "VOL:a"}, {0, 0, "GONE:b"}});
  void *converted = reinterpret_cast<void *>(1);
  // The first name converts, yet nothing of it may be returned once the second one fails.
  EXPECT_EQ(DUAL_ConvertDataSetNameList(list, &converted, 1), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(converted, nullptr);
  // Direction 2 lets every later name fall back too.
  EXPECT_EQ(DUAL_ConvertDataSetNameList(list, &converted, 2), 0u);
  // The same input list serves both calls, so the failed one must have left it usable. "VOL:a"
  // still goes through its resource, while "GONE:b" gets its path from the volume name.
  std::vector<Name> names = NamesOf(converted);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].text, "/GONE/b");
  free(converted);
  free(list);
}

TEST_F(DualNames, LookupsAndVolumeToPath) {
  char *out = nullptr;
  // The volume is given with its colon, as the entries store it, and in lower case to show that
  // case does not matter.
  EXPECT_EQ(GetMntPointFromVolume(0, "data:", &out), 0u);
  EXPECT_STREQ(out, "/srv/data");
  MemFree(out);
  EXPECT_EQ(GetVolumeFromMntPt(0, "/media/x/VOL", &out), 0u);
  EXPECT_STREQ(out, "VOL:");
  MemFree(out);
  // Under a UTF-8 number the argument is wide text behind a char pointer, and the answer is UTF-8.
  EXPECT_EQ(GetVolumeFromMntPt(256, reinterpret_cast<const char *>(L"/srv/data"), &out), 0u);
  EXPECT_STREQ(out, "DATA:");
  MemFree(out);
  EXPECT_EQ(GetMntPointFromVolume(0, "NONE:", &out), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DUAL_ConvertVolumeToPath(0, "OLD:dir", &out), 0u);
  EXPECT_STREQ(out, "/OLD");
  MemFree(out);
  // Without a colon there is no volume part. The pointer still holds the released answer before
  // this call, so the null check proves it was cleared.
  EXPECT_EQ(DUAL_ConvertVolumeToPath(0, "nocolon", &out), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DualNames, ConvertNameAnswersErrorsNotSilence) {
  QZKRSubstitution one{"VOL:", "/media/x/VOL", nullptr};
  uint32_t size = 0;
  ASSERT_EQ(QZKRConvertName(0, "VOL:dir", &one, &size, nullptr), 0u);
  // sizeof counts the terminator, as the reported size does: 17 bytes here.
  EXPECT_EQ(size, sizeof("/media/x/VOL/dir"));
  // Exactly the size needed is written; one byte less is refused.
  std::vector<char> buffer(size, 'x');
  EXPECT_EQ(QZKRConvertName(0, "VOL:dir", &one, &size, buffer.data()), 0u);
  EXPECT_STREQ(buffer.data(), "/media/x/VOL/dir");
  // With 16 bytes offered, the call must raise the size to 17 and leave the buffer as it was,
  // which the fill with 'x' makes visible.
  uint32_t small = size - 1;
  std::fill(buffer.begin(), buffer.end(), 'x');
  EXPECT_EQ(QZKRConvertName(0, "VOL:dir", &one, &small, buffer.data()), VORN_ERR_BUFFER_UNDERFLOW);
  EXPECT_EQ(small, size);
  EXPECT_EQ(buffer[0], 'x');
  // Nothing matches.
  size = 0;
  EXPECT_EQ(QZKRConvertName(0, "OTHER:dir", &one, &size, nullptr), VORN_ERR_INVALID_PATH);
  // The longest leading part that matches wins.
  QZKRSubstitution inner{"/media/x/VOL/dir", "INNER:", nullptr};
  // The shorter part comes first in the chain, so taking the first match in list order would give
  // "VOL:dir/f" instead of "INNER:f".
  QZKRSubstitution outer{"/media/x/VOL", "VOL:", &inner};
  size = 0;
  ASSERT_EQ(QZKRConvertName(0, "/media/x/VOL/dir/f", &outer, &size, nullptr), 0u);
  buffer.assign(size, 0);
  ASSERT_EQ(QZKRConvertName(0, "/media/x/VOL/dir/f", &outer, &size, buffer.data()), 0u);
  EXPECT_STREQ(buffer.data(), "INNER:f");
  // Bad arguments.
  EXPECT_EQ(QZKRConvertName(0, nullptr, &one, &size, nullptr), VORN_ERR_INVALID_PARAMETER);
  // A size without a buffer is neither a query nor a real conversion.
  size = 4;
  EXPECT_EQ(QZKRConvertName(0, "VOL:", &one, &size, nullptr), VORN_ERR_INVALID_PARAMETER);
  size = 0;
  EXPECT_EQ(QZKRConvertName(512, "VOL:", &one, &size, nullptr), VORN_ERR_INVALID_NAME_SPACE);
}

TEST_F(DualNames, ParsePathSizesAndReusesArrays) {
  // This has to be a writable array, because the backslashes are replaced in place.
  char path[] = "VOL:a\\b\\c";
  uint16_t count = 0;
  uint16_t *components = nullptr;
  uint16_t *separators = nullptr;
  ASSERT_EQ(DUAL_ParsePath(0, path, &count, &components, &separators, 1), 0u);
  EXPECT_STREQ(path, "VOL:a/b/c");
  ASSERT_EQ(count, 4u);
  // Four components, "VOL", "a", "b" and "c", give a capacity of 8.
  EXPECT_EQ(components[0], count + 4);
  EXPECT_EQ(components[2], 4u);  // "a"
  EXPECT_EQ(separators[1], 3u);  // "VOL" ends at the volume separator
  uint16_t *kept = components;
  char shorter[] = "/x/y";
  ASSERT_EQ(DUAL_ParsePath(0, shorter, &count, &components, &separators, 0), 0u);
  // Two positions fit into the capacity of 8, so the same array is expected back.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(components, kept);
  // The number is refused before the arrays are touched, so they can still be released below.
  EXPECT_EQ(DUAL_ParsePath(3, shorter, &count, &components, &separators, 0),
            VORN_ERR_INVALID_NAME_SPACE);
  MemFree(components);
  MemFree(separators);
}

}  // namespace
