// DRAV names: UTF-16 and wide forms, engine paths as names relative to a
// volume, and the name table of a module record.

#include "drav_names.h"
#include "layer_fixture.h"
#include "vorn_error.h"

namespace drav_test {
namespace {

using Names = DravLayer;

// Checks how names move between engine paths, UTF-16 and wide strings. A path is cut at its volume
// and turned into UTF-16, a UTF-16 name is widened on its own, and the names inside a module
// record are widened in place or in a larger buffer. Converted names and returned keys belong to
// the caller, so the tests free and close them before the fixture counts open keys. A null name
// prints as "(none)", which lets refused paths share a table with good ones.
std::u16string Units(const uint16_t *units) {
  return units != nullptr ? std::u16string(reinterpret_cast<const char16_t *>(units)) : u"(none)";
}

TEST_F(Names, EnginePathsBecomeNamesBelowTheirVolume) {
  struct Case { std::wstring path; uint32_t result; std::u16string name; } cases[] = {
      {wideVolume_, 0, u"VOL:"},
      {wideVolume_ + L"/", 0, u"VOL:"},
      {wideVolume_ + L"/dir/f", 0, u"dir/f"},
      {wideVolume_ + L"/dir/", 0, u"dir/"},           // the trailing separator is kept
      {wideVolume_ + L"X/f", VORN_ERR_INVALID_PATH, u"(none)"},  // not a whole component
      {L"/var", VORN_ERR_INVALID_PATH, u"(none)"},     // shorter than the resource
      {L"plain", 0, u"plain"},                          // a plain name
      {wideVolume_ + L"/\U0001F600", 0, u"\U0001F600"},  // beyond 16 bits: a surrogate pair
  };
  for (const Case &c : cases) {
    // Reset for each case, so a refused path must leave it null and cannot pass with the name of
    // the case before.
    uint16_t *out = nullptr;
    EXPECT_EQ(FS_GetPathToDRAV(c.path.c_str(), wideVolume_.c_str(), 4, &out), c.result)
        << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(Units(out), c.name);
    MemFree(out);
  }
  uint16_t *out = nullptr;
  EXPECT_EQ(FS_GetPathToDRAV(nullptr, wideVolume_.c_str(), 4, &out), VORN_ERR_INVALID_PARAMETER);
  uint64_t key = 0;
  // FS_GetPathToDRAV answers "VOL:" for this same path, but here a name below the volume is
  // required.
  EXPECT_EQ(FS_GetVolKeyAndRelName(root_, task_, 4, wideVolume_.c_str(), &key, &out),
            VORN_ERR_INVALID_PATH) << "the volume itself has no name below it";
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(FS_GetVolKeyAndRelName(root_, task_, 4, (wideVolume_ + L"/a").c_str(), &key, &out), 0u);
  EXPECT_EQ(Units(out), u"a");
  EXPECT_NE(key, 0u);
  // The key is the caller's. Left open, it would fail the fixture's count of open keys at
  // teardown.
  zClose(key);
  MemFree(out);
}

TEST_F(Names, VolumeNamesOfBytePaths) {
  // The separator after the volume's colon is dropped: "/" in name space 0, a second ":" in name
  // space 1. A path without a volume and name space 3 both give null.
  struct Case { const char *path; uint32_t nameSpace; const char *rest; } cases[] = {
      {"VOL:", 0, ""}, {"VOL:/dir/f", 0, "dir/f"}, {"VOL:dir", 4, "dir"},
      {"VOL::dir:f", 1, "dir:f"}, {"no volume", 0, nullptr}, {"VOL:x", 3, nullptr}};
  for (const Case &c : cases) {
    const char *rest = removeVolName(c.path, strlen(c.path), c.nameSpace);
    if (c.rest == nullptr)
      EXPECT_EQ(rest, nullptr) << c.path;
    else
      EXPECT_STREQ(rest, c.rest) << c.path;
  }
}

TEST_F(Names, Utf16NamesBecomeWideWholeOrNotAtAll) {
  wchar_t *wide = nullptr;
  // Three UTF-16 units become two wide characters, because 0xD83D 0xDE00 together encode U+1F600.
  const uint16_t pair[] = {'a', 0xD83D, 0xDE00, 0};
  ASSERT_EQ(FS_Fix2to4ByteUnicodeName(pair, &wide), 0u);
  EXPECT_EQ(std::wstring(wide), L"a\U0001F600");
  MemFree(wide);
  const uint16_t lone[] = {'a', 0xD83D, 'b', 0};
  EXPECT_EQ(FS_Fix2to4ByteUnicodeName(lone, &wide), VORN_ERR_INVALID_PATH);
  // The pointer still held the freed name from above, so null here shows that a failed call clears
  // its output.
  EXPECT_EQ(wide, nullptr);
}

TEST_F(Names, RecordNamesTurnWideAndTheRecordGrowsWhenItMust) {
  Put("a-rather-long-file-name-for-the-table.txt", "");
  uint64_t volume = OpenName(Root(), "VOL:");
  uint64_t file = OpenName(volume, "a-rather-long-file-name-for-the-table.txt");
  // The name has 41 characters: with its terminator it takes 84 bytes in UTF-16 and 168 as wide
  // characters.
  uint32_t size = 1240;  // the UTF-16 names fit, their wide forms do not
  void *record = MemCalloc(1, size);
  ASSERT_EQ(zGetInfo(file, 0x6, size, 5, record), 0u);
  // Kept only to compare addresses; once the record has moved it must not be read through.
  const void *before = record;
  ASSERT_EQ(FS_InfoConvertToUniNames(&record, &size), 0u);
  EXPECT_NE(record, before) << "moved to a larger buffer";
  EXPECT_GT(size, 1240u);
  EXPECT_EQ(static_cast<zInfo *>(record)->size, size);
  for (uint32_t index : {0u, 1u, 2u, 4u})
    EXPECT_EQ(std::wstring(static_cast<const wchar_t *>(zInfoGetFileName(record, index))),
              L"a-rather-long-file-name-for-the-table.txt") << index;
  // Name space 3 has no name in the table, and the conversion must keep that gap.
  EXPECT_EQ(zInfoGetFileName(record, 3), nullptr);
  static_cast<zInfo *>(record)->version = 6;
  // The copy is taken after the version is changed, so the comparison covers the exact bytes that
  // the refused call received.
  std::vector<uint8_t> copy(static_cast<uint8_t *>(record), static_cast<uint8_t *>(record) + size);
  EXPECT_EQ(FS_InfoConvertToUniNames(&record, &size), VORN_ERR_INVALID_DATA);
  EXPECT_EQ(memcmp(copy.data(), record, size), 0) << "a refused record is left alone";
  MemFree(record);
  zClose(file);
  zClose(volume);
}

TEST(RestoreBuffers, TheMacAndUnixPartsOfOneBuffer) {
  void *buffer = nullptr;
  int32_t size = 0;
  auto *mac = static_cast<uint8_t *>(FS_GetMACInfoPtr(&buffer, &size));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 1592);
  EXPECT_EQ(mac, static_cast<uint8_t *>(buffer) + 304);
  void *same = buffer;
  // The second call gets the buffer that the first one allocated and returns another offset in it:
  // 304 for the Mac part, 348 for the Unix part.
  EXPECT_EQ(FS_GetNFSInfoPtr(&buffer, &size), static_cast<uint8_t *>(same) + 348);
  EXPECT_EQ(buffer, same) << "allocated once";
  MemFree(buffer);
  EXPECT_EQ(FS_GetMACInfoPtr(nullptr, &size), nullptr);
}

}  // namespace
}  // namespace drav_test
