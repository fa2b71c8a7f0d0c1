// round_trip_test.cc: every kind of argument crosses the transport and
// comes back as the agent left it, over the local socket and over TLS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krv_wire_client.h"
#include "test_module.h"

namespace {

using krvtest::TestAgent;

// Makes client calls against a daemon and a test agent in the same process, and compares what
// comes back with what the agent recorded. SetUp logs in over the listener the parameter selects
// and keeps the connection in conn_, which the tests use for their calls. The agent's record is
// shared by all the tests, so a check on it speaks of the latest call that set the field. TearDown
// releases the connection and waits until the daemon has no sessions left.
class RoundTrip : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    krvtest::StartTestDaemon();
    ASSERT_EQ(krvtest::LogIn(GetParam(), &conn_), 0u);
    ASSERT_NE(conn_, 0u);
  }
  void TearDown() override {
    // A test that released the connection itself has left conn_ at 0, and a second release would
    // fail.
    if (conn_) {
      EXPECT_EQ(QZKRTSReleaseTargetService(&conn_), 0u);
    }
    EXPECT_TRUE(krvtest::WaitForNoSessions());
  }
  uint32_t conn_ = 0;
};

// Makes no call of its own: the values checked were left by the login in SetUp.
TEST_P(RoundTrip, LoginCarriesTheCredential) {
  std::lock_guard<std::mutex> lock(TestAgent().mutex);
  EXPECT_EQ(TestAgent().lastPassword, krvtest::kPassword);
  EXPECT_EQ(TestAgent().lastAuthType, 1u);
}

TEST_P(RoundTrip, WordsInOutAndNullPointers) {
  uint32_t major = 0, minor = 0;
  EXPECT_EQ(QZKRTSGetTargetServiceAPIVersion(conn_, &major, &minor), 0u);
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 1u);

  uint32_t types = 0;
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn_, &types), 0u);
  EXPECT_EQ(types, 3u);
  EXPECT_FALSE(TestAgent().lastTypesNull);
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn_, nullptr), 0u);
  EXPECT_TRUE(TestAgent().lastTypesNull);  // null stays null on the far side

  uint64_t total = 5;
  EXPECT_EQ(QZKRTSPreScanSize(conn_, nullptr, nullptr, &total), 0u);
  EXPECT_EQ(total, 1005u);  // in-out: the agent added to what we passed

  // Eleven arguments, the last one a pointer the agent writes.
  uint16_t bs = 0, r16 = 9;
  uint32_t blocks = 0, freeBlocks = 0, r1 = 1, r2 = 1, r3 = 1, r4 = 1, r5 = 0;
  EXPECT_EQ(QZKRTSGetTargetResourceInfo(conn_, "/", &bs, &blocks, &freeBlocks, &r16, &r1, &r2,
                                        &r3, &r4, &r5),
            0u);
  EXPECT_EQ(bs, 4096);
  EXPECT_EQ(blocks, 1000000u);
  EXPECT_EQ(freeBlocks, 250000u);
  EXPECT_EQ(r16, 0);
  EXPECT_EQ(r5, 0xC0FFEEu);
}

TEST_P(RoundTrip, FullReadAndWriteFrames) {
  // 65536 is one more than 16 bits can hold, so a length cut to 16 bits on the way would arrive as
  // 0.
  std::vector<uint8_t> buf(65536, 0);
  uint32_t got = 0;
  ASSERT_EQ(QZKRTSReadDataSet(conn_, 3, 65536, &got, buf.data()), 0u);
  ASSERT_EQ(got, 65536u);
  for (uint32_t i = 0; i < got; ++i) ASSERT_EQ(buf[i], krvtest::ReadPattern(3, i)) << i;

  // A short read delivers exactly what the agent gave.
  std::fill(buf.begin(), buf.end(), 0xEE);
  ASSERT_EQ(QZKRTSReadDataSet(conn_, krvtest::kShortReadHandle, 65535, &got, buf.data()), 0u);
  EXPECT_EQ(got, 65534u);
  EXPECT_EQ(buf[65533], krvtest::ReadPattern(krvtest::kShortReadHandle, 65533));
  EXPECT_EQ(buf[65534], 0xEE);  // nothing beyond the count was written

  // An agent that claims more than the room given: the count says what
  // really arrived.
  ASSERT_EQ(QZKRTSReadDataSet(conn_, krvtest::kOverclaimHandle, 1000, &got, buf.data()), 0u);
  EXPECT_EQ(got, 1000u);

  uint32_t sum = 0;
  // The byte is stored first and the stored value is added, so the sum counts wrapped bytes: at i
  // = 37, 259 becomes 3. The total stays below 2^24 and cannot overflow.
  for (uint32_t i = 0; i < buf.size(); ++i) sum += buf[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(QZKRTSWriteDataSet(conn_, 5, 65536, buf.data()), 0u);
  std::lock_guard<std::mutex> lock(TestAgent().mutex);
  EXPECT_EQ(TestAgent().lastWriteBytes, 65536u);
  EXPECT_EQ(TestAgent().lastWriteSum, sum);
}

TEST_P(RoundTrip, OversizedBuffersAreRefusedAndTheSessionGoesOn) {
  uint32_t got = 0;
  // Just 16 bytes stand behind the pointer, so the calls must be refused on the length alone,
  // before the buffer is read or written.
  std::vector<uint8_t> small(16);
  EXPECT_EQ(QZKRTSReadDataSet(conn_, 3, KRV_WIRE_MAX_DATA + 1, &got, small.data()),
            KRV_ERR_BAD_REQUEST);
  EXPECT_EQ(QZKRTSWriteDataSet(conn_, 3, KRV_WIRE_MAX_DATA + 1, small.data()),
            KRV_ERR_BAD_REQUEST);
  // An ordinary call succeeding on the same connection shows that the refusals did not end the
  // session.
  uint32_t types = 0;
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn_, &types), 0u);
}

TEST_P(RoundTrip, ScanRecordsAndNameListsComeBackAsClientCopies) {
  void* resources = nullptr;
  ASSERT_EQ(QZKRPutOneName(&resources, -2, 0, 0, nullptr, nullptr, "/data"), 0u);
  // Only the first byte is set, the rest are 0; the agent records that byte to show the block
  // arrived.
  uint8_t control[KRV_SCAN_CONTROL_SIZE] = {0x5A};
  uint32_t seq = 0;
  ScanInformation* info = nullptr;
  void* names = nullptr;
  ASSERT_EQ(QZKRTSScanDataSetBegin(conn_, resources,
                                   reinterpret_cast<const ScanControl*>(control), nullptr, &seq,
                                   &info, &names),
            0u);
  EXPECT_EQ(seq, 0x00030001u);
  EXPECT_FALSE(TestAgent().lastScanControlNull);
  EXPECT_EQ(TestAgent().lastScanControlFirst, 0x5A);
  EXPECT_TRUE(TestAgent().lastSelectionNull);
  ASSERT_NE(info, nullptr);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(info);
  // The agent fills the record with a running count that wraps after 255, so a shifted or cut copy
  // fails at the first wrong byte.
  for (uint32_t i = 0; i < KRV_SCAN_INFORMATION_SIZE; ++i) ASSERT_EQ(bytes[i], i & 0xFF);
  ASSERT_NE(names, nullptr);
  QZKRNameInfo first{};
  // The size word at the front of the list tells the reader how far it may go.
  ASSERT_EQ(QZKRGetOneName(names, krvtest::LoadU16Size(names), &first), 0u);
  EXPECT_STREQ(static_cast<const char*>(first.name), "/data");

  ASSERT_EQ(QZKRTSScanNextDataSet(conn_, &seq, &info, &names), 0u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(info)[0], 2);
  // After the last data set the call returns a code and clears both pointers, so a caller cannot
  // mistake the previous record for a new one.
  EXPECT_EQ(QZKRTSScanNextDataSet(conn_, &seq, &info, &names), 0xFFFDFFD1u);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(names, nullptr);

  // A null scan control arrives null.
  ASSERT_EQ(QZKRTSScanDataSetBegin(conn_, resources, nullptr, resources, &seq, nullptr, nullptr),
            0u);
  EXPECT_TRUE(TestAgent().lastScanControlNull);
  EXPECT_FALSE(TestAgent().lastSelectionNull);
  ASSERT_EQ(QZKRTSScanDataSetEnd(conn_, &seq, &info, &names), 0u);
  EXPECT_EQ(seq, 0u);
  std::free(resources);
}

TEST_P(RoundTrip, AgentAllocatedBuffersFollowTheCallersBuffer) {
  // Null pointers get new buffers.
  uint16_t reverse = 7;
  QZKRString* vol = nullptr;
  QZKRString* path = nullptr;
  ASSERT_EQ(QZKRTSGetNameSpaceTypeInfo(conn_, 2, &reverse, &vol, &path), 0u);
  EXPECT_EQ(reverse, 0);
  ASSERT_TRUE(vol && path);
  EXPECT_STREQ(vol->text, "");
  EXPECT_STREQ(path->text, "/");

  // A buffer with room is written into and keeps its size word.
  QZKRString* roomy = static_cast<QZKRString*>(std::malloc(64));
  // The size word counts the whole buffer, itself included, and tells the callee how much it may
  // fill.
  roomy->size = 64;
  QZKRString* before = roomy;
  // The call fails and the buffer must survive it, because the next call writes into the same one.
  ASSERT_EQ(QZKRTSFixDataSetName(conn_, "x", 2, 0, 0, &roomy), 0xFFFEFFFBu);  // slot 34 empty here
  void* joined = roomy;
  // The joined text needs 11 characters, a terminator and the 2-byte size word, 14 bytes in all,
  // which fits in 64.
  ASSERT_EQ(QZKRTSCatDataSetName(conn_, 2, "/home/", "alice", 0, &joined), 0u);
  EXPECT_EQ(joined, before);
  EXPECT_EQ(before->size, 64);
  EXPECT_STREQ(before->text, "/home/alice");

  // A buffer too small is replaced.
  void* tiny = std::malloc(4);
  uint16_t four = 4;
  std::memcpy(tiny, &four, 2);
  ASSERT_EQ(QZKRTSCatDataSetName(conn_, 2, "/home/", "bob", 0, &tiny), 0u);
  EXPECT_STREQ(static_cast<QZKRString*>(tiny)->text, "/home/bob");
  EXPECT_EQ(static_cast<QZKRString*>(tiny)->size, 2 + 10);

  void* parent = nullptr;
  void* child = nullptr;
  ASSERT_EQ(QZKRTSSeparateDataSetName(conn_, 2, "/a/b/leaf", &parent, &child), 0u);
  // Here the size word counts the text alone: "/a/b/" is 5, with neither the terminator nor the
  // word itself included.
  EXPECT_EQ(krvtest::LoadU16Size(parent), 5u);
  EXPECT_STREQ(static_cast<char*>(parent) + 2, "/a/b/");
  EXPECT_STREQ(static_cast<char*>(child) + 2, "leaf");
  void* none = nullptr;
  // The failed call leaves the parent pointer null, so there is nothing to free. The child pointer
  // is null because this caller does not want it.
  EXPECT_EQ(QZKRTSSeparateDataSetName(conn_, 2, "nochild", &none, nullptr), 0xFFFDFFDCu);
  EXPECT_EQ(none, nullptr);

  // An array and not a pointer to a literal, since the call writes the changed name back into it.
  char name[] = "/ab/cd";
  uint16_t count = 0;
  void* namePos = nullptr;
  void* sepPos = nullptr;
  ASSERT_EQ(QZKRTSParseDataSetName(conn_, 2, name, &count, &namePos, &sepPos), 0u);
  EXPECT_STREQ(name, "/AB/CD");  // changed in place
  EXPECT_EQ(count, 2);
  uint16_t entry;
  std::memcpy(&entry, static_cast<char*>(sepPos) + 4, 2);
  EXPECT_EQ(entry, 11);
  // The caller owns the returned buffers and frees them with std::free. roomy and before point to
  // the same buffer as joined, so that one appears once.
  for (void* p : {static_cast<void*>(vol), static_cast<void*>(path), joined, tiny, parent, child,
                  namePos, sepPos})
    std::free(p);
}

TEST_P(RoundTrip, TextsAndSizedBuffers) {
  QZKRList* resources = nullptr;
  ASSERT_EQ(QZKRTSListTSResources(conn_, &resources), 0u);
  std::vector<std::string> seen;
  for (QZKRListEntry* e = QZKRGetListHead(resources); e; e = e->next) seen.push_back(e->name);
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "/home"}));
  QZKRFreeNameList(resources);

  char text[300];
  ASSERT_EQ(QZKRTSConvertVORNError(conn_, 0xFFFDFFDDu, text), 0u);
  EXPECT_STREQ(text, "(test 1.0) code FFFDFFDD");
  // A marker text, to show that a code the agent cannot convert leaves the caller's buffer alone.
  std::strcpy(text, "unchanged");
  EXPECT_EQ(QZKRTSConvertVORNError(conn_, 0x12345678u, text), 0xFFFDFFB0u);
  EXPECT_STREQ(text, "unchanged");

  char type[64], version[64];
  ASSERT_EQ(QZKRTSGetTargetServiceType(conn_, "host", type, version), 0u);
  EXPECT_STREQ(type, "Linux");
  EXPECT_STREQ(version, "7.00");

  uint32_t len = 0;
  // A null buffer asks for the length needed, so a caller can size its buffer before the real
  // call.
  ASSERT_EQ(QZKRTSGetTargetResourceInfoEx(conn_, "/", &len, nullptr), 0u);
  ASSERT_EQ(len, 48u);
  std::vector<uint8_t> buf(64, 0x11);
  // One byte short of 48: the call must fail and write nothing, not deliver a part.
  len = 47;
  EXPECT_EQ(QZKRTSGetTargetResourceInfoEx(conn_, "/", &len, buf.data()), 0xFFFDFFFDu);
  EXPECT_EQ(buf[0], 0x11);
  // With more room than needed, len comes back as the 48 bytes used. Index 47 is the last one
  // written, and index 48 keeps its fill.
  len = 64;
  ASSERT_EQ(QZKRTSGetTargetResourceInfoEx(conn_, "/", &len, buf.data()), 0u);
  EXPECT_EQ(len, 48u);
  EXPECT_EQ(buf[47], 0xA0 + 47);
  EXPECT_EQ(buf[48], 0x11);
}

// The same pointer argument is carried as a 64-bit word or as a text, depending on the option
// code. For the text option a null pointer is an error.
TEST_P(RoundTrip, ConfigureTakesAWordOrAText) {
  // Despite its name this holds 0x55, a value that a word lost on the way could not match by being
  // 0.
  uint64_t zero = 0x55;
  ASSERT_EQ(QZKRTSConfigureTargetService(conn_, 0x10003u, &zero), 0u);
  EXPECT_EQ(TestAgent().lastConfigureValue, 0x55u);
  ASSERT_EQ(QZKRTSConfigureTargetService(conn_, 0x20001u, "/tmp/skipped.log"), 0u);
  EXPECT_EQ(TestAgent().lastConfigureText, "/tmp/skipped.log");
  EXPECT_EQ(QZKRTSConfigureTargetService(conn_, 0x20001u, nullptr), 0xFFFDFFDDu);
}

TEST_P(RoundTrip, HandlesEmptySlotsAndRelease) {
  EXPECT_EQ(QZKRTSCloseDataSet(conn_, 0x80030002u), 0u);
  EXPECT_EQ(TestAgent().lastClosed, 0x80030002u);
  EXPECT_EQ(QZKRTSSetRestoreOptions(conn_, 0, 0, nullptr), KRV_ERR_EMPTY_SLOT);
  // A handle that no login gave out is refused with a different code from that of an empty slot.
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(0xDEAD0000u, nullptr), KRV_ERR_UNKNOWN_CONNECTION);

  uint32_t before = TestAgent().releases;
  // The release sets conn_ to 0, so the old value is kept to show that it no longer works
  // afterwards.
  uint32_t old = conn_;
  EXPECT_EQ(QZKRTSReleaseTargetService(&conn_), 0u);
  EXPECT_EQ(conn_, 0u);
  EXPECT_EQ(TestAgent().releases, before + 1);
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(old, nullptr), KRV_ERR_UNKNOWN_CONNECTION);
}

// Runs every test once per listener. The lambda supplies the suffix, as in
// Listeners/RoundTrip.TextsAndSizedBuffers/Tls, so a failure names the link it happened on.
INSTANTIATE_TEST_SUITE_P(Listeners, RoundTrip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LocalSocket" : "Tls"; });

}  // namespace
