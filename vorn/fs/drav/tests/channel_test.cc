// The request channel against the module stand-in: the seam, the records as
// the module sees them, and the requests' results.

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "drav_fixture.h"
#include "zinfo.h"

namespace drav_test {
namespace {

// Tries four modes on one file. 0664 and 0646 add write permission for the group or for others and
// must be refused; 0600 shows that missing read permission does not matter. Run by another user
// than root, the file belongs to that user, so 0 is expected for each mode.
TEST(DravSeam, OnlyRootsFilesWritableByRootAloneAreTrusted) {
  std::string dir = std::string(DRAV_SCRATCH_DIR) + "/seam" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::string file = dir + "/lib.so";
  std::ofstream(file) << "x";
  struct Case { mode_t mode; int trusted; } cases[] = {{0644, 1}, {0664, 0}, {0646, 0}, {0600, 1}};
  for (const Case &c : cases) {
    // chmod sets the mode exactly, whereas the mode given at creation would pass through the
    // umask.
    chmod(file.c_str(), c.mode);
    EXPECT_EQ(DravStandinPathTrusted(file.c_str()), getuid() == 0 ? c.trusted : 0) << c.mode;
  }
  EXPECT_EQ(DravStandinPathTrusted(dir.c_str()), 0);  // not a regular file
  EXPECT_EQ(DravStandinPathTrusted(nullptr), 0);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

using Channel = DravVolume;

// SetUp takes no root key, so these requests go out with no device opened by this test. The key 5
// is arbitrary.
TEST_F(Channel, RequestsBeforeAnyRootKeyFailWithTheReadsError) {
  EXPECT_EQ(zClose(5), static_cast<uint32_t>(EBADF));
  EXPECT_EQ(zWildRewind(5), static_cast<uint32_t>(EBADF));
}

// Both threads make what may be the first request on the device. The results start at 1, so a
// thread that stored nothing would fail the test.
TEST_F(Channel, TwoThreadsOpeningTheDeviceKeepOneDescriptorAndBothSucceed) {
  uint64_t keys[2] = {};
  uint32_t results[2] = {1, 1};
  std::thread a([&] { results[0] = zRootKey(0, &keys[0]); });
  std::thread b([&] { results[1] = zRootKey(0, &keys[1]); });
  a.join();
  b.join();
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_NE(keys[0], keys[1]);
  uint64_t later = 0;
  // One more request after the race shows that the descriptor which was kept still works.
  EXPECT_EQ(zRootKey(0, &later), 0u);
}

TEST_F(Channel, TheDeviceStatsAsACharacterDevice) {
  struct stat st{};
  ASSERT_EQ(DravDevice()->stat(DRAV_DEVICE_PATH, &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(Channel, NamesGoAsUtf16UnlessTheNameSpaceSaysBytes) {
  // The terminator is counted: u"ab" is three units of two bytes, 6 in all, while "ab" as bytes is
  // 3. A null name takes no bytes.
  EXPECT_EQ(DravNameBytes(u"ab", 0), 6u);
  EXPECT_EQ(DravNameBytes("ab", 1), 3u);
  EXPECT_EQ(DravNameBytes(nullptr, 0), 0u);
  uint64_t root = Root();
  uint64_t byByte = 0;
  // DRAV_NS_BYTE_NAME combined with DRAV_NS_LONG is the ns=40000004 looked for in the trace below.
  // The name must then be a char string; OpenName sends the same name as UTF-16.
  EXPECT_EQ(zOpen(root, 50, DRAV_NS_BYTE_NAME | DRAV_NS_LONG, "VOL:", 0x80000010u, &byByte), 0u);
  uint64_t byUnits = OpenName(root, "VOL:");
  EXPECT_NE(byByte, byUnits);
  std::string trace = Trace();
  EXPECT_NE(trace.find("23 zOpen key=" ), std::string::npos);
  EXPECT_NE(trace.find("ns=40000004 r120=80000010 f96=0 status=0 name=VOL:"), std::string::npos);
  EXPECT_EQ(zClose(byByte), 0u);
  EXPECT_EQ(zClose(byUnits), 0u);
  // The root key is still held here, so root keys are not part of this count.
  EXPECT_EQ(c_.openKeys(), 0u);
}

// With a null key out the caller has nothing to close, so the new entry's key must not stay open.
// Only the volume's key may remain in the count.
TEST_F(Channel, CreateWithoutAKeyOutLeavesNoKeyOpen) {
  uint64_t volume = OpenName(Root(), "VOL:");
  std::u16string name = U("new.txt");
  EXPECT_EQ(zCreate(volume, 0, 0, DRAV_NS_LONG, name.c_str(), DRAV_OBJECT_ENTRY, 0, 1, 0x13,
                    nullptr), 0u);
  EXPECT_EQ(access((volume_ + "/new.txt").c_str(), F_OK), 0);
  EXPECT_EQ(c_.openKeys(), 1u);  // the volume
  EXPECT_EQ(zCreate(volume, 0, 0, DRAV_NS_LONG, name.c_str(), DRAV_OBJECT_ENTRY, 0, 1, 0x13,
                    nullptr), 20409u) << "create flags 1 refuse an existing entry";
  zClose(volume);
}

// Takes one file through its life. "hello world" is 11 bytes; the write makes it "HELLO world" and
// the new end at 8 cuts it to "HELLO wo", which is the dataSize expected below.
TEST_F(Channel, ReadWriteInfoAndSizeOfAFile) {
  Put("a.txt", "hello world");
  uint64_t volume = OpenName(Root(), "VOL:");
  uint64_t file = OpenName(volume, "a.txt", 0x80000013u);
  char bytes[32] = {};
  uint64_t done = 0;
  // Asks for 20 bytes from offset 6 where only 5 are left. The array starts zeroed, so the string
  // comparison finds its terminator.
  ASSERT_EQ(zRead(file, 0, 6, 20, bytes, &done), 0u);
  EXPECT_EQ(done, 5u);  // a short read at the end is no failure
  EXPECT_STREQ(bytes, "world");
  ASSERT_EQ(zWrite(file, 0, 0, 5, "HELLO", &done), 0u);
  EXPECT_EQ(done, 5u);
  ASSERT_EQ(zSetEOF(file, 0, 8, DRAV_EOF_PHYSICAL), 0u);
  std::vector<uint8_t> info(1588, 0xFF);  // a reused buffer: nothing stale may show
  ASSERT_EQ(zGetInfo(file, 0x80007u, info.size(), 5, info.data()), 0u);
  EXPECT_EQ(zInfoGetFileName(info.data(), 3), nullptr) << "no FTAM name";
  const zInfo *z = reinterpret_cast<const zInfo *>(info.data());
  EXPECT_EQ(z->version, 5u);
  EXPECT_EQ(z->dataSize, 8u);
  EXPECT_EQ(z->dirSpaceRestriction, INT64_MAX) << "no restriction reads as unlimited";
  EXPECT_NE(z->attributes & 0x20u, 0u) << "written: needs archiving";
  const uint16_t *name = static_cast<const uint16_t *>(zInfoGetFileName(info.data(), 4));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(name)), u"a.txt");
  // The same file answers into 1588 bytes above; here the buffer is too short for the names asked
  // for, which must be reported as no room. ScanBatched relies on that status to grow its buffer.
  std::vector<uint8_t> small(1076);
  EXPECT_EQ(zGetInfo(file, 0x6u, small.size(), 5, small.data()), 20004u) << "names do not fit";
  EXPECT_EQ(zClose(file), 0u);
  EXPECT_EQ(zClose(file), 20444u) << "a second release is refused and counted";
  EXPECT_EQ(c_.badCloses(), 1u);
  // Closing key 0 succeeds, unlike closing a key that was already released.
  EXPECT_EQ(zClose(0), 0u);
  zClose(volume);
}

// As the expected lists show, match bit 0x8 selects files and 0x4 directories, while 0x2 added to
// 0x8 leaves hidden files out. The files are created out of order, yet the lists are expected
// sorted by name.
TEST_F(Channel, ScansHonourKindsMatchAttributesAndPatterns) {
  Put("b.txt", "b");
  Put("a.dat", "a");
  Put("h.txt", "h");
  ASSERT_EQ(mkdir((volume_ + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(c_.set("VOL:h.txt", "attributes=0x2"), 0);  // hidden
  uint64_t volume = OpenName(Root(), "VOL:");
  auto names = [&](uint32_t match, const char16_t *pattern) {
    std::vector<std::string> out;
    std::vector<uint8_t> info(1588);
    // The scan position belongs to the volume key, not to this loop. The rewind below is needed so
    // that the next call, with another pattern, starts from the first entry again.
    while (zWildRead(volume, 2, 0, pattern, match, 0x8FFFFu, info.size(), 5, info.data()) == 0) {
      auto *n = static_cast<const char16_t *>(zInfoGetFileName(info.data(), 4));
      std::string s;
      // Narrowing each unit to a char is enough because the names used here are ASCII.
      for (; n != nullptr && *n != 0; ++n) s += static_cast<char>(*n);
      out.push_back(s);
    }
    EXPECT_EQ(zWildRewind(volume), 0u);
    return out;
  };
  EXPECT_EQ(names(0x8, nullptr), (std::vector<std::string>{"a.dat", "b.txt", "h.txt"}));
  EXPECT_EQ(names(0x8 | 0x2, nullptr), (std::vector<std::string>{"a.dat", "b.txt"}));
  EXPECT_EQ(names(0x4, nullptr), (std::vector<std::string>{"dir"}));
  EXPECT_EQ(names(0x8, u"*.txt"), (std::vector<std::string>{"b.txt", "h.txt"}));
  std::vector<uint8_t> info(1588);
  // Reads past the end on purpose: the only directory comes first, then the status that ends a
  // scan. The helper above stops on any nonzero status and would not tell the two apart.
  EXPECT_EQ(zWildRead(volume, 2, 0, nullptr, 0x4, 0x1, info.size(), 5, info.data()), 0u);
  EXPECT_EQ(zWildRead(volume, 2, 0, nullptr, 0x4, 0x1, info.size(), 5, info.data()),
            DRAV_STATUS_NO_MORE_ENTRIES);
  zClose(volume);
}

// Streams and extended attributes are created with the file's key as base, not the volume's. The
// two kinds are counted apart: two named streams, without the primary one, and one attribute.
TEST_F(Channel, StreamsAndAttributesAreKeyedBelowTheirFile) {
  Put("f", "primary");
  uint64_t volume = OpenName(Root(), "VOL:");
  uint64_t file = OpenName(volume, "f", 0x80000013u);
  for (const char16_t *n : {u"one", u"two"}) {
    uint64_t key = 0;
    ASSERT_EQ(zCreate(file, 0, 0, DRAV_NS_STREAM, n, DRAV_OBJECT_STREAM, 0, 3, 0x13, &key), 0u);
    uint64_t done = 0;
    ASSERT_EQ(zWrite(key, 0, 0, 3, "abc", &done), 0u);
    zClose(key);
  }
  uint64_t ea = 0;
  ASSERT_EQ(zCreate(file, 0, 0, DRAV_NS_EA, u"user.x", DRAV_OBJECT_EA, 0, 3, 0x13, &ea), 0u);
  zClose(ea);
  std::vector<uint8_t> info(1212);
  ASSERT_EQ(zGetInfo(file, 0x1, info.size(), 1, info.data()), 0u);
  EXPECT_EQ(reinterpret_cast<zInfo *>(info.data())->word268, 2u) << "named data streams";
  EXPECT_EQ(reinterpret_cast<zInfo *>(info.data())->eaCount, 1u);
  // The file's own key is scanned here, so the entries are its streams. The first is "one", and
  // its dataSize is the 3 bytes of "abc", not the 7 of the file's "primary".
  ASSERT_EQ(zWildRead(file, 2, 1, nullptr, 0xFFFFFFFFu, 0x84, info.size(), 1, info.data()), 0u);
  auto *name = static_cast<const char16_t *>(zInfoGetFileName(info.data(), 6));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"one");
  EXPECT_EQ(reinterpret_cast<zInfo *>(info.data())->dataSize, 3u);
  zClose(file);
  zClose(volume);
  EXPECT_EQ(c_.openKeys(), 0u);
}

// Fixes the convention ScanOneByOne depends on: position 0 gives the trustee and next = 1, and
// position 1 still succeeds but answers UINT64_MAX instead of a trustee.
TEST_F(Channel, TrusteesListEndWithTheLastPosition) {
  Put("t", "");
  uint64_t volume = OpenName(Root(), "VOL:");
  uint64_t file = OpenName(volume, "t");
  uint8_t guid[16] = {2};
  ASSERT_EQ(zAddTrustee(file, 0, guid, 0x1F, 0), 0u);
  uint8_t id[68] = {};
  uint64_t rights = 0, next = 0;
  // Starts at 9 so that a request which left the flag unwritten would be noticed.
  uint32_t sid = 9;
  ASSERT_EQ(zGetTrustee(file, 0, id, &rights, &next, &sid), 0u);
  EXPECT_EQ(rights, 0x1Fu);
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(sid, 0u);
  ASSERT_EQ(zGetTrustee(file, 1, id, &rights, &next, &sid), 0u);
  EXPECT_EQ(next, UINT64_MAX);
  EXPECT_EQ(zDeleteTrustee(file, 0, guid, 0), 0u);
  // The first deletion took the trustee away, so the same request must now fail.
  EXPECT_NE(zDeleteTrustee(file, 0, guid, 0), 0u);
  uint32_t mask = 0;
  ASSERT_EQ(zSetInheritedRightsMask(file, 0, 0x1F), 0u);
  ASSERT_EQ(zGetInheritedRightsMask(file, &mask), 0u);
  EXPECT_EQ(mask, 0x1Fu);
  zClose(file);
  zClose(volume);
}

// One byte at 0 and one at 1 MiB leave a hole between them, so the map has two extents.
TEST_F(Channel, FileMapsShowHolesAndPageFromTheNextOffset) {
  int fd = open((volume_ + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
  ASSERT_EQ(pwrite(fd, "y", 1, 1 << 20), 1);
  close(fd);
  uint64_t volume = OpenName(Root(), "VOL:");
  uint64_t file = OpenName(volume, "sparse");
  // Room for a single extent, an offset and a length, so each request returns one and next tells
  // where to continue.
  uint64_t extents[2] = {}, next = 9, count = 0;
  ASSERT_EQ(zGetFileMap(file, 0, 0, 0, sizeof(extents), extents, &next, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(extents[0], 0u);
  EXPECT_NE(next, 0u) << "a second extent follows";
  ASSERT_EQ(zGetFileMap(file, 0, next, 0, sizeof(extents), extents, &next, &count), 0u);
  EXPECT_EQ(count, 1u);
  // The offset plus the length gives the end of the file, 1048577. Comparing the sum keeps the
  // test independent of the block size, which decides where the extent begins.
  EXPECT_EQ(extents[0] + extents[1], (1u << 20) + 1);
  // A next offset of 0 means that nothing follows.
  EXPECT_EQ(next, 0u);
  zClose(file);
  zClose(volume);
}

// The fault is set to let one open pass and then fail one: the first succeeds, the second gets the
// chosen status, the third succeeds again. The failed request still appears in the trace, exactly
// once.
TEST_F(Channel, FaultSwitchesAnswerTheChosenStatusTheChosenNumberOfTimes) {
  uint64_t root = Root();
  c_.fault(DRAV_REQ_OPEN, DRAV_STATUS_NAME_SPACE, 1, 1);
  std::u16string name = U("VOL:");
  uint64_t key = 0;
  EXPECT_EQ(zOpen(root, 0, 4, name.c_str(), 0x11, &key), 0u);  // skipped
  zClose(key);
  EXPECT_EQ(zOpen(root, 0, 4, name.c_str(), 0x11, &key), DRAV_STATUS_NAME_SPACE);
  EXPECT_EQ(zOpen(root, 0, 4, name.c_str(), 0x11, &key), 0u);
  zClose(key);
  EXPECT_EQ(Count("status=20429"), 1);
}

// Both keys belong to this process, so the lock is held per key. The second key is refused after
// its time-out and succeeds once the first has unlocked the byte.
TEST_F(Channel, ByteRangesOfAnotherKeyAreWaitedForUpToTheTimeOut) {
  Put("l", "x");
  uint64_t volume = OpenName(Root(), "VOL:");
  uint64_t a = OpenName(volume, "l"), b = OpenName(volume, "l");
  ASSERT_EQ(zLockByteRange(a, 0, 3, 0, 1, 10), 0u);
  EXPECT_NE(zLockByteRange(b, 0, 3, 0, 1, 20), 0u);
  ASSERT_EQ(zUnlockByteRange(a, 0, 0, 1), 0u);
  EXPECT_EQ(zLockByteRange(b, 0, 3, 0, 1, 20), 0u);
  zClose(a);
  zClose(b);
  zClose(volume);
}

}  // namespace
}  // namespace drav_test

namespace drav_test {
namespace {

// One request written into a management file and the reply read back from
// its start, as the file-event client does it.
std::string Exchange(const std::string &path, const std::string &request) {
  // Truncating drops what an earlier exchange left. After the write the position is at the end, so
  // the seek to 0 is needed before the reply can be read. A failed open is returned as text, which
  // lets a test expect it.
  const DravDeviceCalls *calls = DravDevice();
  int fd = calls->open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return "open failed";
  std::string text = "<dravRequest><fileEventList>" + request + "</fileEventList></dravRequest>";
  calls->write(fd, text.data(), text.size());
  calls->lseek(fd, 0, SEEK_SET);
  std::string reply;
  char chunk[1024];
  ssize_t n;
  while ((n = calls->read(fd, chunk, sizeof(chunk))) > 0) reply.append(chunk, static_cast<size_t>(n));
  calls->close(fd);
  return reply;
}

// Returns the epoch number from the reply, or an empty string if the element is missing. The 17 is
// the length of the searched text up to and including its opening quote.
std::string Epoch(const std::string &reply) {
  size_t at = reply.find("<newEpoch value=\"");
  if (at == std::string::npos) return "";
  at += 17;
  return reply.substr(at, reply.find('"', at) - at);
}

// Epoch 1 sees a create, a write and a rename. Epoch 2 starts before epoch 1 is stopped, and the
// delete follows the stop, so action 2 may appear only in epoch 2.
TEST_F(Channel, TheFileEventListRecordsChangesPerEpoch) {
  const std::string events = "/_admin/Manage_DRAV/Volume/VOL/FileEvents.xml";
  EXPECT_EQ(Exchange("/_admin/Manage_DRAV/Volume/NONE/FileEvents.xml", "<listEpochs/>"), "open failed");
  std::string first = Epoch(Exchange(events, "<startEventEpoch/>"));
  ASSERT_EQ(first, "1");
  uint64_t volume = OpenName(Root(), "VOL:");
  std::u16string a = U("a"), b = U("b");
  uint64_t key = 0;
  ASSERT_EQ(zCreate(volume, 0, 0, DRAV_NS_LONG, a.c_str(), DRAV_OBJECT_ENTRY, 0, 1, 0x13, &key), 0u);
  uint64_t done = 0;
  zClose(key);
  key = OpenName(volume, "a", 0x80000013u);
  ASSERT_EQ(zWrite(key, 0, 0, 1, "x", &done), 0u);
  zClose(key);
  ASSERT_EQ(zRename(volume, 0, DRAV_NS_LONG, a.c_str(), 0xFFFFFFFFu, DRAV_NS_LONG, b.c_str(), 5), 0u);
  std::string second = Epoch(Exchange(events, "<startEventEpoch/>"));
  ASSERT_EQ(second, "2");
  EXPECT_NE(Exchange(events, "<stopEventEpoch epochNumber=\"1\"/>").find("<result value=\"0\">"),
            std::string::npos);
  ASSERT_EQ(zDelete(volume, 0, DRAV_NS_LONG, b.c_str(), 0, 0), 0u);
  std::string listed = Exchange(events, "<listFileEvents epochNumber=\"1\"/>");
  EXPECT_NE(listed.find("<action>1</action>"), std::string::npos) << listed;
  EXPECT_NE(listed.find("<action>3</action>"), std::string::npos) << listed;
  EXPECT_NE(listed.find("<action>4</action>"), std::string::npos) << listed;
  EXPECT_NE(listed.find("<newName><![CDATA[/b]]></newName>"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("<action>2</action>"), std::string::npos) << "the delete came after the stop";
  std::string later = Exchange(events, "<listFileEvents epochNumber=\"2\"/>");
  EXPECT_NE(later.find("<action>2</action><time>"), std::string::npos) << later;
  EXPECT_NE(later.find("<name><![CDATA[/b]]></name>"), std::string::npos) << later;
  // Stopping an epoch does not remove it: number 1 is still listed as active and its events can
  // still be read. Only removeEventEpoch below makes it unknown.
  std::string epochs = Exchange(events, "<listEpochs/>");
  EXPECT_NE(epochs.find("<activeEpochs>\n<epoch value=\"1\"/>\n<epoch value=\"2\"/>\n</activeEpochs>"),
            std::string::npos) << epochs;
  Exchange(events, "<removeEventEpoch epochNumber=\"1\"/>");
  EXPECT_NE(Exchange(events, "<listFileEvents epochNumber=\"1\"/>").find("<result value=\"2\">"),
            std::string::npos) << "a removed epoch is unknown";
  zClose(volume);
}

}  // namespace
}  // namespace drav_test
