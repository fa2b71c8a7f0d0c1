// restore_rights_test.cc: the trustee and volume-restriction sections on
// restore, decoded from crafted bytes against a recording file-system
// table (the DRAV layer's slots are the table's): pairs of names and
// rights, the switches and mode bits that leave them out, names that must
// not reach a request, and sections that are cut, oversized or unclosed.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "fs_table.h"
#include "resource_list.h"
#include "restore_options.h"
#include "restore_test_support.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"

namespace {

// ---- the section bytes ----
class Section {
 public:
  // A section opens with a field whose two data bytes are the sync pattern A5 5A. Close writes the
  // same fid with no data, so a section is well formed only when both calls are given the same
  // fid.
  Section &Open(uint32_t fid) {
    const uint8_t sync[2] = {0xA5, 0x5A};
    return Put(fid, sync, 2);
  }
  Section &Close(uint32_t fid) { return Put(fid, nullptr, 0); }
  // Values go low byte first whatever the host's byte order, so 0x1FB is written as FB 01.
  Section &U16(uint32_t fid, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return Put(fid, bytes, 2);
  }
  Section &Bytes(uint32_t fid, const std::vector<uint8_t> &data) {
    return Put(fid, data.data(), static_cast<uint32_t>(data.size()));
  }
  // Each unit is written low byte first and no terminating 0 is added. The field's size alone ends
  // the name, so "bob" gives 6 bytes and a surrogate pair gives 4.
  Section &Name(uint32_t fid, const std::u16string &name) {
    std::vector<uint8_t> data;
    for (char16_t unit : name) {
      data.push_back(static_cast<uint8_t>(unit));
      data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return Bytes(fid, data);
  }
  // Appends bytes without KRDFPutNextField, which is how the tests write headers whose size does
  // not match the data after them.
  Section &Raw(const std::vector<uint8_t> &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<uint8_t> &bytes() { return bytes_; }

 private:
  // Encodes one field and appends it. A size below 128 goes into the size byte itself; a larger
  // one uses KRDF_SIZE_STRING with the size passed apart. The local buffer leaves 300 bytes beyond
  // the longest header, so a test that needs longer data must enlarge it.
  Section &Put(uint32_t fid, const void *data, uint32_t size) {
    uint8_t field[KRDF_MAX_FIELD_HEADER + 300];
    KRDFField entry{};
    entry.fid = fid;
    entry.data = data;
    EXPECT_EQ(KRDFPutNextField(field, sizeof(field), &entry,
                               size < 128 ? static_cast<uint8_t>(size) : KRDF_SIZE_STRING, size),
              0u);
    bytes_.insert(bytes_.end(), field, field + entry.bytesWritten);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// ---- the recording table ----
struct AddCall {
  // The three vectors run in parallel: entry i of each describes the same trustee of one
  // AddTrustee call.
  std::vector<std::string> ids;  // object ids or QLP names, in list order
  std::vector<uint32_t> rights;
  std::vector<uint16_t> sid;
};
// The table holds plain function pointers that carry no test object, so the recorders write to
// globals. SetUp must clear them or one test would see the calls of another.
std::vector<AddCall> g_adds;
std::vector<std::string> g_adLookups;
uint32_t g_addAnswer = 0;

// Keeps the low byte of each two-byte unit and stops at the first low byte that is 0 or at the
// length. A last odd byte is left out: with length 5 only the units at 0 and 2 are read.
std::string Ascii(const void *name, uint32_t length) {
  std::string out;
  const uint8_t *p = static_cast<const uint8_t *>(name);
  for (uint32_t i = 0; i + 1 < length && p[i] != 0; i += 2) out.push_back(static_cast<char>(p[i]));
  return out;
}

// Copies each node's strings and numbers during the call, since the list is gone from the data set
// once the decoder returns. The walk ends at the count or at a null link, whichever comes first. A
// node with a name is recorded by that name, otherwise by its id.
uint32_t RecordAdd(FileOrDirHandle *, ScanEntry *entry) {
  AddCall call;
  const TrusteeNode *node = entry->trustees;
  for (uint32_t i = 0; i < entry->trusteeCount && node != nullptr; ++i, node = node->next) {
    call.ids.push_back(node->name != nullptr ? std::string(node->name)
                                             : std::string(reinterpret_cast<const char *>(node->id)));
    call.rights.push_back(node->rights);
    call.sid.push_back(node->isSid);
  }
  g_adds.push_back(call);
  return g_addAnswer;
}

// Known names get an id spelling the name; others are unknown (-6).
uint32_t NameToID(const void *name, uint32_t length, void *id) {
  const std::string text = Ascii(name, length);
  if (text != "alice" && text != "bob" && text != "carol" && text != "dave" && text != "erin")
    return FS_ERR_NOT_SUPPORTED;
  // Clearing the whole id first leaves a 0 after the text, which lets RecordAdd read the id back
  // as a C string.
  memset(id, 0, RESTORE_OBJECT_ID_SIZE);
  memcpy(id, text.c_str(), text.size());
  return 0;
}

// Accepts every name, unlike NameToID, and puts "ad:" before it, so a recorded id shows which of
// the two look-ups produced it.
uint32_t NameToADID(const void *name, uint32_t length, void *record) {
  const std::string text = "ad:" + Ascii(name, length);
  g_adLookups.push_back(text);
  memset(record, 0, RESTORE_AD_RECORD_SIZE);
  memcpy(record, text.c_str(), text.size());
  return 0;
}

// The braces set every slot not assigned here to zero, so the table offers just these three calls.
FSTable MakeTable() {
  FSTable table{};
  table.version = FS_TABLE_VERSION;
  table.AddTrustee = RecordAdd;
  table.ConvertNameToID = NameToID;
  table.ConvertNameToADID = NameToADID;
  return table;
}
FSTable g_table = MakeTable();

struct QuotaCall {
  uint32_t resourceId;
  std::string user;
  uint64_t limit;
  uint32_t ad;
};
std::vector<QuotaCall> g_quotas;
// Counts the bytes before the terminating 0 unit, then passes two more so that the length covers
// it: "bob" counts 6 and passes 8.
uint32_t RecordQuota(uint32_t resourceId, const uint16_t *user, uint64_t limit, uint32_t ad) {
  uint32_t bytes = 0;
  while (user[bytes / 2] != 0) bytes += 2;
  g_quotas.push_back({resourceId, Ascii(user, bytes + 2), limit, ad});
  return 0;
}
const RestoreOptionCalls kQuotaCalls = {RecordQuota};

// Fixture for the section decoders. SetUp opens a data set, points it at the recording table and
// sends the connection's error log to a temporary file; a test then builds a Section, runs Decode
// on it and checks the recorded calls and the log.
class RestoreRights : public restore_test::RestoreConnection {
 protected:
  void SetUp() override {
    RestoreConnection::SetUp();
    g_adds.clear();
    g_adLookups.clear();
    g_quotas.clear();
    g_addAnswer = 0;
    SwitchTrusteeOptimization = 0;
    connection_.userId = 0;
    char path[] = "/tmp/restore-rights-log-XXXXXX";
    logFd_ = mkstemp(path);
    ASSERT_GE(logFd_, 0);
    // The name goes at once, but the file lives on until logFd_ is closed, so a test that stops
    // early leaves no file behind.
    unlink(path);
    connection_.errorLog.tag = TEMP_FILE_TAG;
    connection_.errorLog.fd = logFd_;
    uint32_t handle = 0;
    ASSERT_EQ(Open("/vol/d/f", &handle), 0u);
    dataSet_ = JOB_FindDataSet(job_, handle);
    // Replaces the table the data set got when it was opened, so this must come after Open.
    dataSet_->fsTable = reinterpret_cast<const FSTableView *>(&g_table);
  }
  void TearDown() override {
    // The log is detached before its descriptor is closed, so the base teardown, which runs last,
    // does not find a closed descriptor in the connection.
    connection_.errorLog.tag = 0;
    connection_.errorLog.fd = -1;
    close(logFd_);
    SwitchTrusteeOptimization = 0;
    RESTORE_InstallOptionCalls(nullptr);
    RestoreConnection::TearDown();
  }

  // The data set keeps bare pointers into the section, so the bytes are copied to a member that
  // outlives the call. sectionEnd is one past the last byte. The next Decode replaces the bytes.
  uint32_t Decode(Section &section, uint32_t (*decoder)(DataSetRecord *) = SIDF_DecodeTrustees) {
    bytes_ = section.bytes();
    dataSet_->sectionStart = bytes_.data();
    dataSet_->sectionEnd = bytes_.data() + bytes_.size();
    return decoder(dataSet_);
  }
  // Returns everything logged since SetUp, not just the last decode. Reading to the end puts the
  // shared file offset back at the end, so later messages written through this descriptor follow
  // the earlier ones.
  std::string Log() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(logFd_, 0, SEEK_SET);
    while ((n = read(logFd_, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    return text;
  }
  // Adds to the caller's section through the reference; what it returns is a copy, so callers go
  // on with their own section.
  static Section Pair(Section &s, const std::u16string &name, uint16_t rights) {
    s.Name(TRUSTEE_NAME, name).U16(TRUSTEE, rights);
    return s;
  }

  DataSetRecord *dataSet_ = nullptr;
  std::vector<uint8_t> bytes_;
  int logFd_ = -1;
};

std::string Id(const char *name) { return name; }

TEST_F(RestoreRights, EachPairAddsOneTrusteeInStreamOrder) {
  Section s;
  s.Open(TRUSTEE_HEADER).U16(AD_IDENTITY_FLAG, 0);
  Pair(s, u"alice", 0x1F);
  s.U16(0x8120, 7);  // a field the decoder does not know is skipped
  Pair(s, u"bob", 0x3);
  s.Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(s), 0u);
  ASSERT_EQ(g_adds.size(), 2u);
  EXPECT_EQ(g_adds[0].ids, std::vector<std::string>{Id("alice")});
  EXPECT_EQ(g_adds[0].rights, std::vector<uint32_t>{0x1F});
  EXPECT_EQ(g_adds[1].ids, std::vector<std::string>{Id("bob")});
  EXPECT_EQ(dataSet_->scanEntry.trustees, nullptr);  // nothing left on the data set
  EXPECT_EQ(Log(), "");
}

// With the switch on, the five pairs arrive in one AddTrustee call instead of five. Rights run
// from 1 to 5, so a list in the wrong order or a right moved to its neighbour would show.
TEST_F(RestoreRights, TrusteeOptimizationHandsOverOneListOfFive) {
  SwitchTrusteeOptimization = 1;
  Section s;
  s.Open(TRUSTEE_HEADER);
  const char16_t *names[] = {u"alice", u"bob", u"carol", u"dave", u"erin"};
  for (uint16_t i = 0; i < 5; ++i) Pair(s, names[i], static_cast<uint16_t>(i + 1));
  s.Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(s), 0u);
  ASSERT_EQ(g_adds.size(), 1u);
  EXPECT_EQ(g_adds[0].ids, (std::vector<std::string>{"alice", "bob", "carol", "dave", "erin"}));
  EXPECT_EQ(g_adds[0].rights, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(RestoreRights, NamesAndRightsThatDoNotPairAreLoggedAndSkipped) {
  Section s;
  s.Open(TRUSTEE_HEADER).Name(TRUSTEE_NAME, u"alice");
  // bob's name takes the place of alice's, which is still waiting for rights, so the 9 goes to
  // bob. That uses up the waiting name, and the 4 that follows has none to go with.
  Pair(s, u"bob", 9);          // second name before the first one's rights
  s.U16(TRUSTEE, 4);           // rights without a name
  Pair(s, u"mallory", 5);      // unknown on this file system
  s.Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(s), 0u);
  ASSERT_EQ(g_adds.size(), 1u);
  EXPECT_EQ(g_adds[0].ids, std::vector<std::string>{Id("bob")});
  const std::string log = Log();
  EXPECT_NE(log.find("Error code: 1."), std::string::npos) << log;
  EXPECT_NE(log.find("Error code: 2."), std::string::npos) << log;
  EXPECT_NE(log.find("Trustee mallory was not restored"), std::string::npos) << log;
}

TEST_F(RestoreRights, AdIdentitiesUseTheirOwnLookUp) {
  Section s;
  s.Open(TRUSTEE_HEADER).U16(AD_IDENTITY_FLAG, 1);
  // NameToID does not know "zed", so the trustee can only be added if the flag led to NameToADID.
  Pair(s, u"zed", 0x10);
  s.Close(TRUSTEE_HEADER);
  connection_.treeMigrationWord = 1;  // the mapping is never asked for AD names
  EXPECT_EQ(Decode(s), 0u);
  EXPECT_EQ(g_adLookups, std::vector<std::string>{"ad:zed"});
  ASSERT_EQ(g_adds.size(), 1u);
  EXPECT_EQ(g_adds[0].ids, std::vector<std::string>{"ad:zed"});
  EXPECT_EQ(g_adds[0].sid, std::vector<uint16_t>{1});

  // The flag a name was looked up with holds for its rights, whatever
  // comes between them.
  g_adds.clear();
  connection_.treeMigrationWord = 0;
  Section mixed;
  mixed.Open(TRUSTEE_HEADER).U16(AD_IDENTITY_FLAG, 0).Name(TRUSTEE_NAME, u"alice");
  // The flag changes to 1 between alice's name and her rights. The trustee must still carry the 0
  // in force when the name was read.
  mixed.U16(AD_IDENTITY_FLAG, 1).U16(TRUSTEE, 3).Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(mixed), 0u);
  ASSERT_EQ(g_adds.size(), 1u);
  EXPECT_EQ(g_adds[0].ids, std::vector<std::string>{Id("alice")});
  EXPECT_EQ(g_adds[0].sid, std::vector<uint16_t>{0});
}

TEST_F(RestoreRights, ModesTreeMigrationAndUsersThatRestoreNothing) {
  auto section = [] {
    Section s;
    s.Open(TRUSTEE_HEADER);
    Pair(s, u"alice", 1);
    s.Close(TRUSTEE_HEADER);
    return s;
  };
  // Being left out by a mode bit or by the migration option still returns 0; only the user who is
  // not root gets an error. The two mode bits are each tried on a file and on a directory, since
  // each applies to one kind only.
  const struct {
    const char *what;
    uint32_t mode, isDirectory, treeMigration, userId, result;
    size_t adds;
  } kCases[] = {
      {"control", 0, 0, 0, 0, 0, 1},
      {"0x800 leaves file trustees out", 0x800, 0, 0, 0, 0, 0},
      {"0x800 keeps directory trustees", 0x800, 1, 0, 0, 0, 1},
      {"0x400 leaves directory trustees out", 0x400, 1, 0, 0, 0, 0},
      {"0x400 keeps file trustees", 0x400, 0, 0, 0, 0, 1},
      {"tree-to-tree option without a mapping", 0, 0, 1, 0, 0, 0},
      {"a user other than root", 0, 0, 0, 1000, VORN_ERR_ACCESS_DENIED, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    g_adds.clear();
    // All four inputs are set again for each case, so nothing carries over from the case before.
    dataSet_->restoreMode = c.mode;
    dataSet_->isDirectory = c.isDirectory;
    connection_.treeMigrationWord = c.treeMigration;
    connection_.userId = c.userId;
    Section s = section();
    EXPECT_EQ(Decode(s), c.result);
    EXPECT_EQ(g_adds.size(), c.adds);
  }
}

TEST_F(RestoreRights, QlpNamesGoAsUtf8AndOnlyWhenPlain) {
  // With this handle set the trustees are handed over by name, so RecordAdd reports UTF-8 names
  // instead of ids.
  dataSet_->fileHandle.qlpHandle = 1;
  Section s;
  s.Open(TRUSTEE_HEADER);
  Pair(s, u"caf\u00e9.O=org", 0x1FB);
  // The length is given because a string built from the literal alone would end at the 0 unit: 5
  // units, the 0 and 4 more make 10.
  Pair(s, std::u16string(u"admin\0.O=x", 10), 1);   // a 0 unit would cut the name short
  Pair(s, u"bad\nname", 1);                         // control character
  Pair(s, std::u16string(1, char16_t(0xD800)), 1);  // lone surrogate
  // U+1F600 takes two units in the section and must come out as one four-byte UTF-8 sequence, F0
  // 9F 98 80, not as two encoded halves.
  s.Name(TRUSTEE_NAME, u"\U0001F600").U16(TRUSTEE, 2);  // a pair is plain text
  s.Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(s), 0u);
  ASSERT_EQ(g_adds.size(), 2u);
  EXPECT_EQ(g_adds[0].ids, std::vector<std::string>{"caf\xc3\xa9.O=org"});
  EXPECT_EQ(g_adds[1].ids, std::vector<std::string>{"\xf0\x9f\x98\x80"});
}

TEST_F(RestoreRights, CraftedSectionsFailCleanly) {
  auto header = [] {
    Section s;
    s.Open(TRUSTEE_HEADER);
    return s;
  };
  std::vector<std::pair<const char *, Section>> cases;
  {
    Section s;
    // Well formed in itself, but opened with another fid, so the decoder has to check which
    // section it was given.
    s.Open(TRUSTEE_NAME).Close(TRUSTEE_NAME);
    cases.emplace_back("not a trustee section", s);
  }
  {
    Section s = header();
    // Put would write the true size, so the header is given by hand. Only two bytes of name follow
    // it before the closing field.
    s.Raw({0x81, 0x18, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 'a', 0});
    s.Close(TRUSTEE_HEADER);
    cases.emplace_back("a name claiming 2 GiB", s);
  }
  {
    Section s = header();
    // The size byte says 2 but a single byte follows, and the section ends there without a closing
    // field.
    s.Raw({0x81, 0x2F, 0x02, 0x01});
    cases.emplace_back("rights cut after one byte", s);
  }
  {
    Section s = header();
    s.Raw({0x81, 0x2F, 0x85});
    s.Close(TRUSTEE_HEADER);
    cases.emplace_back("a size byte no coding uses", s);
  }
  for (auto &[what, section] : cases) {
    SCOPED_TRACE(what);
    g_adds.clear();
    const uint32_t result = Decode(section);
    EXPECT_TRUE(result == VORN_ERR_INVALID_DATA || result == UTIL_ERR_MALFORMED) << std::hex << result;
    EXPECT_TRUE(g_adds.empty());
  }
  // Every truncation of a good section is refused, never read past.
  Section good = header();
  Pair(good, u"alice", 1);
  good.Close(TRUSTEE_HEADER);
  for (size_t cut = 1; cut < good.bytes().size(); ++cut) {
    Section s;
    s.Raw(std::vector<uint8_t>(good.bytes().begin(), good.bytes().begin() + cut));
    g_adds.clear();
    EXPECT_NE(Decode(s), 0u) << cut;
    // A cut after the rights but before the end of the closing field can come when alice has
    // already been added. One call is therefore allowed, though the result must still be a
    // failure.
    EXPECT_LE(g_adds.size(), 1u);
  }
}

TEST_F(RestoreRights, OddAndOversizedFieldsAreReadAtTheirOwnSize) {
  Section s;
  // The first two bytes give 0, so the names are not AD names; a reader that took in the last byte
  // would see a flag that is set.
  s.Open(TRUSTEE_HEADER).Bytes(AD_IDENTITY_FLAG, {0, 0, 0, 0, 1});  // longer than 2: first 2
  // Five bytes cannot be whole units. With the name refused, the rights of 1 that follow have no
  // owner and add nothing.
  s.Bytes(TRUSTEE_NAME, {'b', 0, 'o', 0, 'b'});                      // odd size: refused
  s.U16(TRUSTEE, 1);
  s.Name(TRUSTEE_NAME, u"alice").Bytes(TRUSTEE, {0x7});              // one byte of rights
  s.Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(s), 0u);
  ASSERT_EQ(g_adds.size(), 1u);
  EXPECT_EQ(g_adds[0].ids, std::vector<std::string>{Id("alice")});
  EXPECT_EQ(g_adds[0].rights, std::vector<uint32_t>{7});
  EXPECT_EQ(g_adds[0].sid, std::vector<uint16_t>{0});
}

// ---- volume restrictions ----

class RestoreVolumeRestrictions : public RestoreRights {
 protected:
  void SetUp() override {
    RestoreRights::SetUp();
    RESTORE_InstallOptionCalls(&kQuotaCalls);
    // The lock exists before the first resource is added, and TearDown empties the list before
    // destroying it; keep that order.
    ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
    // The data set was opened as /vol/d/f, which lies under this mount point, so its path leads to
    // resource 7.
    const ResourceMountEntry mount = {"vol1", "/vol", "dravvol", "rw"};
    ASSERT_EQ(AddResource(7, "/vol", &mount, 0xF, 1), 0u);
    // The base SetUp chose the recording table; the decoder of volume restrictions sets quotas
    // only on the DRAV one.
    dataSet_->fsTable = reinterpret_cast<const FSTableView *>(&DRAVFSTable);
    dataSet_->scanEntry.resourceRoot = 1;
  }
  void TearDown() override {
    EmptyResourceList(1);
    TrackedMutex_Destroy(ResourceListLock);
    ResourceListLock = nullptr;
    RestoreRights::TearDown();
  }
  static Section Users() {
    Section s;
    s.Open(VOLUME_RESTRICTIONS).Name(VOLUME_NAME, u"vol1");
    s.U16(AD_IDENTITY_FLAG, 0).Name(VOLUME_RSTRCTNS_NAME, u"alice");
    // Low byte first, these four bytes are 0x1000.
    s.Bytes(VOLUME_RSTRCTNS_LIMIT, {0x00, 0x10, 0, 0});  // 4 bytes
    s.U16(AD_IDENTITY_FLAG, 1).Name(VOLUME_RSTRCTNS_NAME, u"bob");
    // The first eight bytes give 1; the 9s behind them would change the limit if more than eight
    // were read.
    s.Bytes(VOLUME_RSTRCTNS_LIMIT, {1, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9});  // 12: the first 8
    // The name holds markup and ends in a control character. It is refused, so the limit of 5
    // after it sets no quota and two of the three users remain.
    s.U16(AD_IDENTITY_FLAG, 0).Name(VOLUME_RSTRCTNS_NAME, u"x</userName><evil/>\x01");
    s.Bytes(VOLUME_RSTRCTNS_LIMIT, {5});
    s.Close(VOLUME_RESTRICTIONS);
    return s;
  }
};

TEST_F(RestoreVolumeRestrictions, EachUserGetsItsQuotaOnTheVolume) {
  Section s = Users();
  EXPECT_EQ(Decode(s, SIDF_DecodeVolumeRestrictions), 0u);
  ASSERT_EQ(g_quotas.size(), 2u);
  EXPECT_EQ(g_quotas[0].resourceId, 7u);
  EXPECT_EQ(g_quotas[0].user, "alice");
  EXPECT_EQ(g_quotas[0].limit, 0x1000u);
  EXPECT_EQ(g_quotas[0].ad, 0u);
  EXPECT_EQ(g_quotas[1].user, "bob");
  EXPECT_EQ(g_quotas[1].limit, 1u);
  EXPECT_EQ(g_quotas[1].ad, 1u);
  // The name with a control character never reached the interface.
  EXPECT_NE(Log().find("The user quota restriction for the user NULL"), std::string::npos);
}

TEST_F(RestoreVolumeRestrictions, WhatIsNotAVolumeOfDravIsLeftAlone) {
  const struct {
    const char *what;
    uint32_t mode;
    bool drav, root;
    uint32_t userId, result;
    const char *message;
  } kCases[] = {
      {"mode 0x1000", 0x1000, true, true, 0, 0, nullptr},
      {"a Linux file system", 0, false, true, 0, 0, "file system is not DRAV"},
      {"a directory, not a volume", 0, true, false, 0, 0, "target is not a volume"},
      {"a user other than root", 0, true, true, 1000, VORN_ERR_ACCESS_DENIED, nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    g_quotas.clear();
    dataSet_->restoreMode = c.mode;
    dataSet_->fsTable = reinterpret_cast<const FSTableView *>(c.drav ? &DRAVFSTable : &g_table);
    dataSet_->scanEntry.resourceRoot = c.root ? 1 : 0;
    connection_.userId = c.userId;
    Section s = Users();
    EXPECT_EQ(Decode(s, SIDF_DecodeVolumeRestrictions), c.result);
    EXPECT_TRUE(g_quotas.empty());
    if (c.message != nullptr) {
      // The log still holds the messages of earlier cases. The check works because the two
      // expected texts differ and each belongs to one case.
      EXPECT_NE(Log().find(c.message), std::string::npos);
    }
  }
}

TEST_F(RestoreVolumeRestrictions, WithoutTheQuotaInterfaceNothingIsClaimed) {
  // A table is installed but its quota slot is null. The decoder still returns 0, and the log is
  // where the unset quotas show.
  const RestoreOptionCalls noQuota = {nullptr};
  RESTORE_InstallOptionCalls(&noQuota);
  Section s = Users();
  EXPECT_EQ(Decode(s, SIDF_DecodeVolumeRestrictions), 0u);
  EXPECT_TRUE(g_quotas.empty());
  EXPECT_NE(Log().find("0xFFFDFFB9"), std::string::npos);
  Section wrong;
  wrong.Open(TRUSTEE_HEADER).Close(TRUSTEE_HEADER);
  EXPECT_EQ(Decode(wrong, SIDF_DecodeVolumeRestrictions), VORN_ERR_INVALID_DATA);
}

// A volume's root may be named by its mount point or by its volume name
// ("vol1:"); both find the volume, in byte and in wide names.
TEST_F(RestoreVolumeRestrictions, TheVolumeIsFoundByItsMountPointOrItsName) {
  const uint32_t kWideNfs = 512 + 2;
  const struct {
    const char *path;
    // "/volume" begins with "/vol" but not at the end of a path component, and "d/vol1:" has the
    // volume name in a later place, so neither may match. "VOL1:" shows that case does not matter.
    uint32_t result;
  } kCases[] = {
      {"/vol", 0},       {"/vol/", 0},         {"/vol/d/f", 0},          {"vol1:", 0},
      {"VOL1:", 0},      {"vol1:/d/f", 0},     {"vol2:", VORN_ERR_INVALID_PATH},
      {"/volume", VORN_ERR_INVALID_PATH},      {"d/vol1:", VORN_ERR_INVALID_PATH},
      {":", VORN_ERR_INVALID_PATH},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.path);
    uint32_t id = 0;
    EXPECT_EQ(RESTORE_GetResourceIdOfPath(c.path, restore_test::kNfs, &id), c.result);
    if (c.result == 0) {
      EXPECT_EQ(id, 7u);
    }
    const std::wstring wide(c.path, c.path + strlen(c.path));
    // Reset so that the 7 found by the byte look-up cannot pass for an answer of the wide one.
    id = 0;
    EXPECT_EQ(RESTORE_GetResourceIdOfPath(wide.c_str(), kWideNfs, &id), c.result);
    if (c.result == 0) {
      EXPECT_EQ(id, 7u);
    }
  }
  // The decoder of a root restored under its volume name sets the quotas.
  const char kName[] = "vol1:";
  // The data set owns its name, so the old one is freed and the new one comes from MemAlloc as
  // well. sizeof counts the terminating 0, giving 6 bytes for "vol1:".
  MemFree(dataSet_->restoreName);
  dataSet_->restoreName = MemAlloc(sizeof kName);
  memcpy(dataSet_->restoreName, kName, sizeof kName);
  Section s = Users();
  EXPECT_EQ(Decode(s, SIDF_DecodeVolumeRestrictions), 0u);
  ASSERT_EQ(g_quotas.size(), 2u);
  EXPECT_EQ(g_quotas[0].resourceId, 7u);
}

}  // namespace
