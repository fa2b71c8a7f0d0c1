// restore_drav_test.cc: restore data sets written through WriteDataSet onto
// a DRAV volume served by the stand-in: entries are made and written
// through the DRAV table (the stand-in's trace and store show it), names
// that would leave the volume are refused, and every key is released.

#include <sys/stat.h>
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "connection.h"
#include "convert_time.h"
#include "fs_access_id.h"
#include "krvut_names.h"
#include "layer_fixture.h"
#include "restore_job.h"
#include "restore_options.h"
#include "restore_test_support.h"
#include "sidf_stream_builder.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"
#include "resource_list.h"
#include "temp_file.h"
#include "vorn_error.h"

namespace {

using Bytes = std::vector<uint8_t>;

using restore_test::Stream;

constexpr int32_t kModified = 1600000000;

Bytes DirectoryStream() {
  Stream s;
  s.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER);
  s.Open(CHARACTERISTICS).Field(DIRECTORY, nullptr, 0).U32(INHERITED_RIGHTS_MASK, 0x1B)
      .Close(CHARACTERISTICS);
  s.Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  return s.bytes;
}

// A file with data, a named data stream, an attribute and its time.
Bytes FileStream(const std::string &data) {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(CHARACTERISTICS).Time(MODIFY_DATE_TIME, kModified).Close(CHARACTERISTICS);
  s.Data(data).Data("second", 1, "notes").Attribute("user.tag", "kept");
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

// A file whose stream carries two trustees and an inherited rights mask.
Bytes FileWithRights() {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(CHARACTERISTICS).U32(INHERITED_RIGHTS_MASK, 0x13);
  // The owner by its directory name; an AD archiver the volume cannot take.
  s.U16(AD_IDENTITY_FLAG, 0).Utf16(OWNER_NAME, u"admin.org");
  s.U16(AD_IDENTITY_FLAG, 1).Utf16(ARCHIVER_NAME, u"admin.org").Close(CHARACTERISTICS);
  s.Open(TRUSTEE_HEADER).Utf16(TRUSTEE_NAME, u"[Public]").U16(TRUSTEE, 0x1F);
  s.Utf16(TRUSTEE_NAME, u"admin.org").U16(TRUSTEE, 0x3).Close(TRUSTEE_HEADER);
  s.Data("ruled");
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

// A bit field with its value in the size byte, as the encoder writes it.
Stream &Bit(Stream &s, uint32_t fid, uint8_t value) {
  uint8_t buffer[KRDF_MAX_FIELD_HEADER + 8];
  KRDFField f{};
  f.fid = fid;
  EXPECT_EQ(KRDFPutNextField(buffer, sizeof buffer, &f, KRDF_SIZE_BIT | value, 0), 0u);
  s.bytes.insert(s.bytes.end(), buffer, buffer + f.bytesWritten);
  return s;
}

// A file stream: optional NFS section, data and trailer.
Bytes SimpleFile(const std::string &data, const Stream *nfs = nullptr) {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(CHARACTERISTICS).Time(MODIFY_DATE_TIME, kModified).Close(CHARACTERISTICS);
  if (nfs != nullptr) s.Raw(std::string(nfs->bytes.begin(), nfs->bytes.end()));
  s.Data(data).Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

Stream LinkSection(uint32_t mode, uint64_t linkId, uint32_t kind, const std::string &path) {
  Stream nfs;
  nfs.Nfs(mode, 0, 0).U64(NFS_LINK_ID, linkId).U32(NFS_LINK_KIND, kind);
  nfs.Field(NFS_HARD_LINK_PATHS, "\x01", 1);
  if (!path.empty()) nfs.Text(NFS_HL_PATHNAME, path);
  nfs.Field(NFS_HARD_LINK_PATHS, "\x00", 1).Close(NFS_CHARACTERISTICS);
  return nfs;
}

// A sparse primary stream: blocks of 4 KiB, the marked ones given.
Bytes SparseFile(const std::vector<bool> &marked, uint64_t expanded) {
  std::vector<uint8_t> map((marked.size() + 7) / 8);
  std::string data;
  for (size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) {
      map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      data += std::string(4096, static_cast<char>('a' + i % 26));
    }
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, 1).U32(DATA_STREAM_NUMBER, 0)
      .U64(DATA_STREAM_SIZE, data.size()).U64(DATA_STREAM_EXPANDED_SIZE, expanded)
      .U32(SPARSE_DATA_BLOCK_SIZE, 4096)
      .Field(SPARSE_DATA_STREAM_MAP, map.data(), static_cast<uint32_t>(map.size()))
      .Close(DATA_STREAM_HEADER);
  s.Raw(data).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

// Users given a space restriction through the quota interface.
std::vector<std::string> g_restricted;
uint32_t RecordRestriction(uint32_t, const uint16_t *user, uint64_t, uint32_t) {
  std::string name;
  for (; *user != 0; ++user) name += static_cast<char>(*user);
  g_restricted.push_back(name);
  return 0;
}

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Hex(const std::string &text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

class RestoreOnDrav : public drav_test::DravLayer {
 protected:
  void SetUp() override {
    DravLayer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    restore_test::BeginRestoreConnection(&connection_, &job_);
    if (HasFatalFailure()) return;
    uint64_t jobRoot = 0;
    memcpy(&jobRoot, job_->fsTask, sizeof jobRoot);
    ASSERT_NE(jobRoot, 0u) << "the restore job holds a DRAV root key";
    outside_ = root_dir() + "/outside";
    mkdir(outside_.c_str(), 0755);
  }
  void TearDown() override {
    if (job_ != nullptr) {
      for (auto it = open_.rbegin(); it != open_.rend(); ++it) Close(*it);
      CONN_DestroyJobList(&connection_);
    }
    DravLayer::TearDown();
  }
  std::string root_dir() const { return DravVolume::root_; }

  void Close(uint32_t handle) {
    DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
    ASSERT_NE(dataSet, nullptr);
    DSET_Destroy(JOB_DequeueRestoreDataSet(job_, dataSet));
  }

  // Opens (under `parent` when given), writes the stream in pieces of
  // `piece` bytes and closes it unless it is a directory left open for its
  // children (*handle). The first failure.
  uint32_t Restore(const std::string &name, const Bytes &stream, uint32_t mode = 1,
                   uint32_t parent = 0, uint32_t *handle = nullptr, size_t piece = 0) {
    void *list = nullptr;
    EXPECT_EQ(QZKRPutOneName(&list, 2, 0, 0, nullptr, "/", name.c_str()), 0u);
    uint32_t h = 0;
    uint32_t code = RESTORE_OpenDataSet(&connection_, parent, list, mode, &h);
    free(list);
    if (code != 0) return code;
    const size_t step = piece == 0 ? stream.size() : piece;
    for (size_t at = 0; at < stream.size() && code == 0; at += step) {
      const size_t n = std::min(step, stream.size() - at);
      code = RESTORE_WriteDataSet(&connection_, h, static_cast<uint32_t>(n), stream.data() + at);
    }
    if (handle != nullptr) {
      *handle = h;
      open_.push_back(h);
    } else {
      Close(h);
    }
    return code;
  }

  Connection connection_{};
  JobRecord *job_ = nullptr;
  std::vector<uint32_t> open_;
  std::string outside_;
};

TEST_F(RestoreOnDrav, ATreeIsMadeAndWrittenThroughTheDravTable) {
  uint32_t dir = 0;
  ASSERT_EQ(Restore("VOL:/dst", DirectoryStream(), 1, 0, &dir), 0u);
  EXPECT_NE(Describe("VOL:dst").find("irm=0x1b\n"), std::string::npos) << Describe("VOL:dst");
  c_.clearTrace();
  // Cut into pieces of 7 bytes: sections and data cross every boundary.
  ASSERT_EQ(Restore("a.txt", FileStream("hello"), 1, dir, nullptr, 7), 0u);
  EXPECT_GE(Count("8 zCreate"), 3) << "the file, its data stream and its attribute";
  EXPECT_EQ(Contents(volume_ + "/dst/a.txt"), "hello");
  const std::string meta = Describe("VOL:dst/a.txt");
  EXPECT_NE(meta.find("stream=notes:" + Hex("second")), std::string::npos) << meta;
  EXPECT_NE(meta.find("ea=user.tag:" + Hex("kept")), std::string::npos) << meta;
  struct stat st{};
  ASSERT_EQ(stat((volume_ + "/dst/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kModified);
  // A child named below the directory takes the volume's own fields too.
  Stream child;
  child.Open(FILE_HEADER).Close(FILE_HEADER);
  child.Open(CHARACTERISTICS).Time(CREATION_DATE_TIME, 1500000000);
  Bit(child, READ_ONLY, 1).Close(CHARACTERISTICS);
  child.Data("c").Open(FILE_TRAILER).Close(FILE_TRAILER);
  ASSERT_EQ(Restore("c.txt", child.bytes, 1, dir), 0u);
  const std::string childMeta = Describe("VOL:dst/c.txt");
  EXPECT_NE(childMeta.find("creation=1500000000\n"), std::string::npos) << childMeta;
  EXPECT_NE(childMeta.find("attributes=0x40000021\n"), std::string::npos) << childMeta;

  // A full Linux path below the volume's mount point is a DRAV entry too.
  c_.clearTrace();
  ASSERT_EQ(Restore(volume_ + "/other/b.txt", FileStream("bee")), 0u);
  EXPECT_GE(Count("8 zCreate"), 1);
  EXPECT_EQ(Contents(volume_ + "/other/b.txt"), "bee");
}

TEST_F(RestoreOnDrav, AnExistingEntryIsKeptOrReplacedByTheOpenMode) {
  Put("kept.txt", "old");
  EXPECT_EQ(Restore("VOL:/kept.txt", FileStream("new"), 0), VORN_ERR_DATA_SET_NAME_IN_USE);
  EXPECT_EQ(Contents(volume_ + "/kept.txt"), "old");
  EXPECT_EQ(Restore("VOL:/kept.txt", FileStream("new"), 1), 0u);
  EXPECT_EQ(Contents(volume_ + "/kept.txt"), "new");
  // An existing directory takes its children.
  mkdir((volume_ + "/d").c_str(), 0755);
  uint32_t dir = 0;
  ASSERT_EQ(Restore("VOL:/d", DirectoryStream(), 0, 0, &dir), 0u);
  ASSERT_EQ(Restore("c.txt", FileStream("c"), 0, dir), 0u);
  EXPECT_EQ(Contents(volume_ + "/d/c.txt"), "c");
  // Mode 3 keeps an existing directory as it is: only a parent.
  uint32_t kept = 0;
  EXPECT_EQ(Restore("VOL:/d", DirectoryStream(), 3, 0, &kept), VORN_ERR_VALID_PARENT_HANDLE);
  ASSERT_EQ(Restore("e.txt", FileStream("e"), 3, kept), 0u);
  EXPECT_EQ(Contents(volume_ + "/d/e.txt"), "e");
  EXPECT_EQ(Describe("VOL:d").find("irm=0x1b\n"), std::string::npos) << "its information kept";
}

TEST_F(RestoreOnDrav, NamesThatWouldLeaveTheVolumeAreRefused) {
  uint32_t dir = 0;
  ASSERT_EQ(Restore("VOL:/base", DirectoryStream(), 1, 0, &dir), 0u);
  const struct {
    const char *name;
    bool child;
  } kCases[] = {
      {"VOL:/../outside/x", false},   {"VOL:/base/../../outside/x", false},
      {"VOL:/base\\..\\x", false},    {"NOVOL:/x", false},
      {"../outside/x", true},         {"a/../../../outside/x", true},
      {"x:y", true},                  {"./x", true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(Restore(c.name, FileStream("evil"), 1, c.child ? dir : 0), 0u);
  }
  EXPECT_NE(access((outside_ + "/x").c_str(), F_OK), 0);
  EXPECT_NE(access((root_dir() + "/x").c_str(), F_OK), 0);
  EXPECT_NE(access((volume_ + "/base/x").c_str(), F_OK), 0);
}

// Trustees, the inherited rights mask and the owner go onto the entry the
// restore made, when root restores; another user's restore leaves them off.
// An AD identity stays off a volume without AD identities.
TEST_F(RestoreOnDrav, TrusteesAndInheritedRightsAreRootsToGive) {
  const std::string identities = root_dir() + "/identities";
  std::ofstream(identities) << "tree TREE\nguid 0102030405060708090a0b0c0d0e0f10 admin.org\n";
  setenv("KRV_IDENTITY_TABLE", identities.c_str(), 1);
  KUVLibraryHandle = dlopen(KUV_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(KUVLibraryHandle, nullptr) << dlerror();
  const std::u16string tree = u"TREE";
  ServerTreeName = static_cast<uint16_t *>(MemAlloc(2 * (tree.size() + 1)));
  memcpy(ServerTreeName, tree.c_str(), 2 * (tree.size() + 1));
  ServerTreeNameLength = static_cast<uint32_t>(2 * (tree.size() + 1));

  const struct {
    uint32_t userId;
    const char *name, *entry;
    bool given;
  } kCases[] = {{0, "VOL:/root.txt", "VOL:root.txt", true},
                {1000, "VOL:/user.txt", "VOL:user.txt", false}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    connection_.userId = c.userId;
    Restore(c.name, FileWithRights());
    const std::string meta = Describe(c.entry);
    EXPECT_NE(meta.find("size=5\n"), std::string::npos) << meta;
    const bool publicRights = meta.find("trustee=02000000000000000000000000000000,0,0x1f\n") != std::string::npos;
    const bool adminRights = meta.find("trustee=0102030405060708090a0b0c0d0e0f10,0,0x3\n") != std::string::npos;
    const bool mask = meta.find("irm=0x13\n") != std::string::npos;
    const bool owner = meta.find("owner=0102030405060708090a0b0c0d0e0f10\n") != std::string::npos;
    EXPECT_EQ(owner, c.given) << meta;
    EXPECT_NE(meta.find("archiver=00000000000000000000000000000000\n"), std::string::npos) << meta;
    EXPECT_EQ(publicRights, c.given) << meta;
    EXPECT_EQ(adminRights, c.given) << meta;
    EXPECT_EQ(mask, c.given) << meta;
  }
  connection_.userId = 0;
  MemFree(ServerTreeName);
  ServerTreeName = nullptr;
  dlclose(KUVLibraryHandle);
  KUVLibraryHandle = nullptr;
}

// Hard links go to the file this restore made for the link id; symbolic
// links are made from the stream's target or from their data; a FIFO keeps
// its type in the Unix record; nothing is made through a link on the volume.
TEST_F(RestoreOnDrav, LinksAndSpecialFilesAreMadeOnTheVolume) {
  uint32_t dir = 0;
  ASSERT_EQ(Restore("VOL:/t", DirectoryStream(), 1, 0, &dir), 0u);
  const Stream first = LinkSection(S_IFREG | 0644, 77, 1, "");
  ASSERT_EQ(Restore("one", SimpleFile("linked", &first), 1, dir), 0u);
  const Stream second = LinkSection(S_IFREG | 0644, 77, 1, "/src/one");
  ASSERT_EQ(Restore("two", SimpleFile("linked", &second), 1, dir), 0u);
  struct stat a{}, b{};
  ASSERT_EQ(stat((volume_ + "/t/one").c_str(), &a), 0);
  ASSERT_EQ(stat((volume_ + "/t/two").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "one file, two names";

  const Stream symbolic = LinkSection(S_IFLNK | 0777, 0, 4, "one");
  ASSERT_EQ(Restore("sym", SimpleFile("", &symbolic), 1, dir), 0u);
  Stream asData;  // a link whose target arrives as its data
  asData.Open(FILE_HEADER).Close(FILE_HEADER).Open(CHARACTERISTICS);
  Bit(asData, ATTRIBUTE_FLAG_200000, 1).Close(CHARACTERISTICS);
  asData.Data("/elsewhere/target").Open(FILE_TRAILER).Close(FILE_TRAILER);
  ASSERT_EQ(Restore("sym2", asData.bytes, 1, dir), 0u);
  char target[64] = {};
  ASSERT_GT(readlink((volume_ + "/t/sym").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "one");
  memset(target, 0, sizeof target);
  ASSERT_GT(readlink((volume_ + "/t/sym2").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/elsewhere/target");

  Stream fifo;
  fifo.Nfs(S_IFIFO | 0640, 0, 0).Close(NFS_CHARACTERISTICS);
  ASSERT_EQ(Restore("pipe", SimpleFile("", &fifo), 1, dir), 0u);
  EXPECT_NE(Describe("VOL:t/pipe").find("unix=a0110000"), std::string::npos) << Describe("VOL:t/pipe");

  // A link planted on the volume leads nowhere: nothing is made below it.
  ASSERT_EQ(symlink(outside_.c_str(), (volume_ + "/t/out").c_str()), 0);
  EXPECT_NE(Restore("VOL:/t/out/x", FileStream("evil")), 0u);
  EXPECT_NE(access((outside_ + "/x").c_str(), F_OK), 0);
  // A file restored over a link replaces the link, never writes through it.
  Put("victim", "safe");
  ASSERT_EQ(symlink((volume_ + "/victim").c_str(), (volume_ + "/t/over").c_str()), 0);
  ASSERT_EQ(Restore("over", SimpleFile("new"), 1, dir), 0u);
  EXPECT_EQ(Contents(volume_ + "/victim"), "safe");
  EXPECT_EQ(Contents(volume_ + "/t/over"), "new");
}

// A sparse stream keeps its holes; a named data stream of 200 KiB arrives
// in pieces and is written whole.
TEST_F(RestoreOnDrav, SparseAndLargeStreamsAreWrittenAsTheyArrive) {
  const uint64_t expanded = 4ull << 20;
  ASSERT_EQ(Restore("VOL:/sparse", SparseFile({true, false, false, true}, expanded), 1, 0, nullptr,
                    5000),
            0u);
  struct stat st{};
  ASSERT_EQ(stat((volume_ + "/sparse").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), expanded);
  EXPECT_LT(st.st_blocks * 512, 256 << 10) << "the holes stay holes";
  const std::string contents = Contents(volume_ + "/sparse");
  EXPECT_EQ(contents.substr(0, 4096), std::string(4096, 'a'));
  EXPECT_EQ(contents.substr(4096, 8192), std::string(8192, '\0'));
  EXPECT_EQ(contents.substr(3 * 4096, 4096), std::string(4096, 'd'));

  std::string big(200 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i % 251);
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER).Data("main").Data(big, 1, "fork");
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  ASSERT_EQ(Restore("VOL:/forked", s.bytes, 1, 0, nullptr, 65536), 0u);
  EXPECT_NE(Describe("VOL:forked").find("stream=fork:" + Hex(big) + ":"), std::string::npos);
}

// A compressed primary stream: the volume's stored form (a 32-byte header
// whose u32 at 8 is the stored length, then the bytes) as a backup reads it.
Bytes CompressedFile(const std::string &data, uint32_t number = 0, uint32_t type = 2,
                     bool compressType = true, uint32_t codeType = 1) {
  std::string stored(32, '\0');
  const uint32_t length = static_cast<uint32_t>(data.size());
  memcpy(&stored[8], &length, 4);
  stored += data;
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, type).U32(DATA_STREAM_NUMBER, number)
      .U64(DATA_STREAM_SIZE, stored.size());
  if (compressType) s.U32(DATA_STREAM_COMPRESS_TYPE, codeType);
  s.U64(DATA_STREAM_EXPANDED_SIZE, data.size()).Close(DATA_STREAM_HEADER);
  s.Raw(stored).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

TEST_F(RestoreOnDrav, CompressedDataGoesOnlyOntoAVolumeThatCompresses) {
  char logName[] = "/tmp/krv-drav-log-XXXXXX";
  const int log = mkstemp(logName);
  ASSERT_GE(log, 0);
  unlink(logName);
  connection_.errorLog.tag = TEMP_FILE_TAG;
  connection_.errorLog.fd = log;
  auto takeLog = [&] {
    std::string text(4096, '\0');
    const ssize_t n = pread(log, &text[0], text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(ftruncate(log, 0), 0);
    return text;
  };
  auto compression = [&](bool on) {
    ASSERT_EQ(c_.set("VOL:", on ? "volumeAttributes=0x400008" : "volumeAttributes=0x400000"), 0);
    ASSERT_EQ(LockResourceList(), 0u);
    ResourceEntry *entry = GetResourceByName(volume_.c_str());
    ASSERT_NE(entry, nullptr);
    entry->compressionEnabled = on ? 1 : 0;
    UnlockResourceList();
  };
  const char *refused = "An attempt was made to put compressed data on non-compressed volume.";
  std::string data(70000, 'c');
  for (size_t i = 0; i < data.size(); i += 13) data[i] = static_cast<char>(i % 241);

  compression(false);
  EXPECT_EQ(Restore("VOL:/flat", CompressedFile(data)),
            VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME);
  EXPECT_NE(takeLog().find(refused), std::string::npos);
  struct stat st{};
  EXPECT_NE(stat((volume_ + "/flat").c_str(), &st), 0) << "nothing is made";

  compression(true);
  ASSERT_EQ(Restore("VOL:/packed", CompressedFile(data), 1, 0, nullptr, 7), 0u);
  EXPECT_EQ(Contents(volume_ + "/packed"), data) << "the stored bytes, as they came";
  ASSERT_EQ(stat((volume_ + "/packed").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), data.size());
  const std::string meta = Describe("VOL:packed");
  const size_t at = meta.find("attributes=");
  ASSERT_NE(at, std::string::npos) << meta;
  EXPECT_NE(strtoull(meta.c_str() + at + 11, nullptr, 0) & 0x4000000u, 0u) << meta;
  EXPECT_EQ(takeLog(), "");

  // The stream header's own faults, on any volume.
  const struct {
    const char *what;
    Bytes stream;
    uint32_t code;
  } cases[] = {
      {"an unknown compress type", CompressedFile(data, 0, 2, true, 7),
       VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME},
      {"a compressed further stream", CompressedFile(data, 3), VORN_ERR_INTERNAL},
      {"a compress type on plain data", CompressedFile(data, 0, 0), VORN_ERR_INTERNAL},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Restore("VOL:/bad" + std::to_string(n++), c.stream), c.code);
  }
  connection_.errorLog.tag = 0;
  connection_.errorLog.fd = -1;
  close(log);
}

// A migrated file as a backup writes it: its header lists every stream as
// held on secondary storage with the primary stream's logical size, and
// says when only the stub was backed up; the primary data comes only when
// the backup recalled it.
struct Migrated {
  bool stubOnly = false;
  bool key = false;
  std::string data;  // the primary stream (a backup that holds the data)
  uint64_t logical = 0;
  std::vector<std::pair<std::string, std::string>> streams;  // name, bytes
};

Bytes MigratedFile(const Migrated &m) {
  Stream s;
  s.Open(FILE_HEADER);
  if (m.stubOnly) Bit(s, BACKUP_OPTIONS, 4);
  s.U32(DATA_STREAM_NUMBER, 0).U32(DATA_STREAM_TYPE, 3).U64(DATA_STREAM_EXPANDED_SIZE, m.logical);
  for (uint32_t i = 0; i < m.streams.size(); ++i)
    s.U32(DATA_STREAM_NUMBER, i + 1).U32(DATA_STREAM_TYPE, 3)
        .U64(DATA_STREAM_EXPANDED_SIZE, m.streams[i].second.size());
  if (m.key) s.Field(DATA_STREAM_MIGRATION_KEY, "KEY", 3);
  s.Close(FILE_HEADER);
  s.Open(CHARACTERISTICS);
  Bit(s, REMOTE_DATA_ACCESS, 1).Close(CHARACTERISTICS);
  if (!m.stubOnly) s.Data(m.data);
  for (uint32_t i = 0; i < m.streams.size(); ++i)
    s.Data(m.streams[i].second, i + 1, m.streams[i].first);
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

bool Has(const std::string &meta, const std::string &line) {
  return meta.find(line + "\n") != std::string::npos;
}

uint32_t AttributesOf(const std::string &meta) {
  const size_t at = meta.find("attributes=");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(strtoul(meta.c_str() + at + 11, nullptr, 0));
}

// A migrated file is restored as a stub (its logical size, the remote bit,
// no data) onto a volume that takes migrated files, with its data when the
// engine asks for it (0x4000) or the target existed, and refused where
// neither holds. A stub keeps only the migration service's own streams.
TEST_F(RestoreOnDrav, MigratedFilesAreRestoredAsStubsOrWithTheirData) {
  // Migration on the volume, in the stand-in and in the agent's resource list.
  auto migration = [&](bool on) {
    ASSERT_EQ(c_.set("VOL:", on ? "volumeAttributes=0x10400000" : "volumeAttributes=0x400000"), 0);
    ASSERT_EQ(LockResourceList(), 0u);
    ResourceEntry *entry = GetResourceByName(volume_.c_str());
    ASSERT_NE(entry, nullptr);
    entry->migrationEnabled = on ? 1 : 0;
    UnlockResourceList();
  };
  const std::string data(5000, 'm');
  Migrated stub;
  stub.stubOnly = true;
  stub.logical = 70000;
  stub.streams = {{"CaminosoftRTDM", "stub-info"}};
  Migrated full;
  full.data = data;
  full.logical = data.size();
  full.streams = {{"notes", "kept remote"}, {"", "service"}};
  Migrated keyed = stub;
  keyed.key = true;

  const struct {
    const char *what;
    Migrated file;
    bool migration, existing;
    uint32_t mode, code;
    bool madeStub, madeData;
  } kCases[] = {
      {"a stub onto a volume with migration", stub, true, false, 1, 0, true, false},
      {"a stub onto a volume without", stub, false, false, 1, VORN_ERR_CREATE_FILE, false, false},
      {"a stub with a migration key", keyed, true, false, 1, VORN_ERR_CREATE_FILE, false, false},
      {"a stub over an existing file", stub, true, true, 1, VORN_ERR_DATA_SET_EXCLUDED, false, false},
      {"the data, asked for", full, false, false, 1 | 0x4000, 0, false, true},
      {"the data over an existing file", full, false, true, 1, 0, false, true},
      {"the data not asked for", full, true, false, 1, 0, true, false},
      {"the data not asked for, no migration", full, false, false, 1, VORN_ERR_CREATE_FILE, false,
       false},
  };
  int n = 0;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    migration(c.migration);
    const std::string name = "m" + std::to_string(n++);
    if (c.existing) Put(name, "old");
    EXPECT_EQ(Restore("VOL:/" + name, MigratedFile(c.file), c.mode), c.code);
    struct stat st{};
    const bool exists = stat((volume_ + "/" + name).c_str(), &st) == 0;
    if (!c.madeStub && !c.madeData) {
      EXPECT_EQ(exists, c.existing);
      if (c.existing) {
        EXPECT_EQ(Contents(volume_ + "/" + name), "old");
      }
      continue;
    }
    ASSERT_TRUE(exists);
    const std::string meta = Describe(("VOL:" + name).c_str());
    if (c.madeStub) {
      EXPECT_EQ(st.st_size, 0) << "no byte of a stub's data";
      EXPECT_TRUE(Has(meta, "logicalSize=" + std::to_string(c.file.logical))) << meta;
      EXPECT_NE(AttributesOf(meta) & 0x400000u, 0u) << meta;
    } else {
      EXPECT_EQ(Contents(volume_ + "/" + name), data);
      EXPECT_EQ(meta.find("logicalSize="), std::string::npos) << meta;
      EXPECT_EQ(AttributesOf(meta) & 0x400000u, 0u) << meta;
    }
    if (c.file.stubOnly) {
      EXPECT_TRUE(Has(meta, "stream=CaminosoftRTDM:" + Hex("stub-info") + ":0")) << meta;
    } else if (c.madeStub) {
      // Its other streams lie with the service: made, their bytes not written.
      EXPECT_TRUE(Has(meta, "stream=notes::0")) << meta;
      EXPECT_TRUE(Has(meta, "stream=CaminosoftRTDM:" + Hex("service") + ":0")) << meta;
    } else {
      EXPECT_TRUE(Has(meta, "stream=notes:" + Hex("kept remote") + ":0")) << meta;
      EXPECT_TRUE(Has(meta, "stream=MAC_RF:" + Hex("service") + ":0")) << meta;
    }
  }

  // A stub whose stream information cannot be made is no stub.
  migration(true);
  c_.fault(DRAV_REQ_CREATE, 20450, 1, 1);
  EXPECT_EQ(Restore("VOL:/nostream", MigratedFile(stub)), VORN_ERR_CREATE_FILE);
  c_.clearFaults();
  // The logical size that cannot be set.
  c_.fault(DRAV_REQ_SET_EOF, 20450, 1, 0);
  EXPECT_EQ(Restore("VOL:/nosize", MigratedFile(stub)), VORN_ERR_CREATE_FILE);
  c_.clearFaults();
}

// A file whose trustees come before its data is made at its trustees: in
// the stored form when the data-set header announced compressed data, and
// refused (message 28) when only the stream header says so, never with
// stored bytes taken as data or data taken as stored bytes.
TEST_F(RestoreOnDrav, ACompressedFileWhoseRightsComeFirstTakesItsStoredForm) {
  char logName[] = "/tmp/krv-drav-log-XXXXXX";
  const int log = mkstemp(logName);
  ASSERT_GE(log, 0);
  unlink(logName);
  connection_.errorLog.tag = TEMP_FILE_TAG;
  connection_.errorLog.fd = log;
  ASSERT_EQ(c_.set("VOL:", "volumeAttributes=0x400008"), 0);
  ASSERT_EQ(LockResourceList(), 0u);
  GetResourceByName(volume_.c_str())->compressionEnabled = 1;
  UnlockResourceList();
  const std::string data = "stored bytes of a compressed file";
  auto withRights = [&](bool announced, bool compressedStream) {
    Bytes plain = CompressedFile(data);
    Stream s;
    s.Open(FILE_HEADER);
    if (announced) s.U32(DATA_STREAM_NUMBER, 0).U32(DATA_STREAM_TYPE, 2).U32(DATA_STREAM_COMPRESS_TYPE, 1);
    s.Close(FILE_HEADER);
    s.Open(TRUSTEE_HEADER).Utf16(TRUSTEE_NAME, u"[Public]").U16(TRUSTEE, 0x1F).Close(TRUSTEE_HEADER);
    if (compressedStream) {
      // The stream and trailer of CompressedFile, after its file header.
      Stream header;
      header.Open(FILE_HEADER).Close(FILE_HEADER);
      s.bytes.insert(s.bytes.end(), plain.begin() + header.bytes.size(), plain.end());
    } else {
      s.Data(data).Open(FILE_TRAILER).Close(FILE_TRAILER);
    }
    return s.bytes;
  };
  ASSERT_EQ(Restore("VOL:/first", withRights(true, true), 1, 0, nullptr, 5), 0u);
  EXPECT_EQ(Contents(volume_ + "/first"), data);
  const std::string meta = Describe("VOL:first");
  EXPECT_NE(AttributesOf(meta) & 0x4000000u, 0u) << meta;

  const struct {
    const char *what;
    bool announced, compressedStream;
  } kRefused[] = {{"compressed, not announced", false, true}, {"announced, plain", true, false}};
  for (const auto &c : kRefused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ftruncate(log, 0), 0);
    EXPECT_EQ(Restore("VOL:/refused", withRights(c.announced, c.compressedStream)),
              VORN_ERR_CREATE_FILE);
    std::string text(4096, '\0');
    const ssize_t n = pread(log, &text[0], text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_NE(text.find("cannot write file"), std::string::npos) << text;
    struct stat st{};
    if (stat((volume_ + "/refused").c_str(), &st) == 0) {
      EXPECT_EQ(st.st_size, 0) << "no byte written";
    }
  }
  connection_.errorLog.tag = 0;
  connection_.errorLog.fd = -1;
  close(log);
}

// A directory's information is written when the restore leaves it: its
// children do not change its times afterwards.
TEST_F(RestoreOnDrav, DirectoryTimesAreSetWhenTheRestoreLeavesIt) {
  Stream d;
  d.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER);
  d.Open(CHARACTERISTICS).Time(MODIFY_DATE_TIME, kModified);
  Bit(d, HIDDEN, 1).Close(CHARACTERISTICS);
  d.Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  uint32_t dir = 0;
  ASSERT_EQ(Restore("VOL:/held", d.bytes, 1, 0, &dir), 0u);
  ASSERT_EQ(Restore("child.txt", FileStream("c"), 1, dir), 0u);
  EXPECT_EQ(Describe("VOL:held").find("attributes=0x2\n"), std::string::npos) << "held until left";
  ASSERT_EQ(Restore("VOL:/sibling.txt", FileStream("s")), 0u);  // outside: the directory is left
  EXPECT_NE(Describe("VOL:held").find("attributes=0x2\n"), std::string::npos) << Describe("VOL:held");
  struct stat st{};
  ASSERT_EQ(stat((volume_ + "/held").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kModified);
}

// Attributes (with the archive bits the engine asks for), creation and
// archive times, the primary name space, a MAC name and MAC information,
// the directory quota; quotas and old-trustee removal only when root restores.
TEST_F(RestoreOnDrav, VolumeCharacteristicsAreWrittenBack) {
  const int32_t created = 1500000000, archived = 1550000000;
  auto file = [&](uint32_t mode) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER);
    s.Open(FULL_PATHS).U32(UTF8_NAME_SPACE_TYPE, 260).Text(UTF8_PATH_NAME, "VOL:src/attr.txt")
        .U32(UTF8_NAME_SPACE_TYPE, 257).Text(UTF8_PATH_NAME, "VOL:src/MacName")
        .Close(FULL_PATHS);
    s.Open(CHARACTERISTICS).Time(CREATION_DATE_TIME, created).Time(ARCHIVE_DATE_TIME, archived);
    Bit(s, READ_ONLY, 1);
    Bit(s, HIDDEN, 1);
    Bit(s, INHIBIT_REN_DEL_COPY, 2).Close(CHARACTERISTICS);
    const std::string finder(32, 'F'), proDos = "PRODOS";
    s.Open(MAC_CHARACTERISTICS).Field(MAC_FINDER_INFO, finder.data(), 32)
        .Field(MAC_PRO_DOS_INFO, proDos.data(), 6).Close(MAC_CHARACTERISTICS);
    s.Data("attr").Open(FILE_TRAILER).Close(FILE_TRAILER);
    (void)mode;
    return s.bytes;
  };
  ASSERT_EQ(Restore("VOL:/attr.txt", file(0), 1), 0u);
  std::string meta = Describe("VOL:attr.txt");
  char want[64];
  snprintf(want, sizeof want, "attributes=0x%x\n", 0x1u | 0x2u | 0x40000u | 0x20u | 0x40000000u);
  EXPECT_NE(meta.find(want), std::string::npos) << meta;
  EXPECT_NE(meta.find("creation=" + std::to_string(created) + "\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("archive=" + std::to_string(archived) + "\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("alias1=MacName\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("primaryNameSpace=4\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("mac=" + Hex(std::string(32, 'F') + "PRODOS") + "000000000000\n"),
            std::string::npos)
      << meta;
  // Mode bit 0x40 clears both archive bits.
  ASSERT_EQ(Restore("VOL:/attr.txt", file(0), 1 | 0x40), 0u);
  snprintf(want, sizeof want, "attributes=0x%x\n", 0x1u | 0x2u | 0x40000u);
  EXPECT_NE(Describe("VOL:attr.txt").find(want), std::string::npos) << Describe("VOL:attr.txt");

  Stream q;
  q.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER);
  q.Open(CHARACTERISTICS).U64(DIR_SPACE_RESTRICTIONS, 5).Close(CHARACTERISTICS);
  q.Open(TRUSTEE_HEADER).Utf16(TRUSTEE_NAME, u"[Public]").U16(TRUSTEE, 0x1).Close(TRUSTEE_HEADER);
  q.Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  const struct {
    uint32_t userId;
    const char *name, *entry;
    bool given;
  } kCases[] = {{0, "VOL:/quota", "VOL:quota", true}, {1000, "VOL:/uquota", "VOL:uquota", false}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    connection_.userId = c.userId;
    mkdir((volume_ + "/" + (c.entry + 4)).c_str(), 0755);
    ASSERT_EQ(c_.set(c.entry, "trustee=0102030405060708090a0b0c0d0e0f10,0,0x3"), 0);
    ASSERT_EQ(Restore(c.name, q.bytes, 1 | 0x8000), 0u);
    ASSERT_EQ(Restore("VOL:/elsewhere.txt", FileStream("e")), 0u);  // leaves the directory
    meta = Describe(c.entry);
    EXPECT_EQ(meta.find("restriction=20480\n") != std::string::npos, c.given) << meta;
    EXPECT_EQ(meta.find("trustee=0102030405060708090a0b0c0d0e0f10") == std::string::npos, c.given)
        << meta;
  }
  connection_.userId = 0;
}

// Volume restrictions are restored onto the volume's root (its mount point)
// and never onto a directory below it.
TEST_F(RestoreOnDrav, VolumeRestrictionsGoToTheVolumeRootOnly) {
  const RestoreOptionCalls calls = {RecordRestriction};
  RESTORE_InstallOptionCalls(&calls);
  auto directory = [](uint32_t header, uint32_t trailer) {
    Stream s;
    s.Open(header).Close(header);
    s.Open(CHARACTERISTICS).Field(DIRECTORY, nullptr, 0).Close(CHARACTERISTICS);
    s.Open(VOLUME_RESTRICTIONS).Utf16(VOLUME_NAME, u"VOL").U16(AD_IDENTITY_FLAG, 0);
    s.Utf16(VOLUME_RSTRCTNS_NAME, u"alice").U64(VOLUME_RSTRCTNS_LIMIT, 256);
    s.Close(VOLUME_RESTRICTIONS);
    s.Open(trailer).Close(trailer);
    return s.bytes;
  };
  mkdir((volume_ + "/below").c_str(), 0755);
  const struct {
    std::string name;
    uint32_t header, trailer;
    bool root;
  } kCases[] = {{volume_, VOLUME_HEADER, VOLUME_TRAILER, true},
                {"VOL:/below", DIRECTORY_HEADER, DIRECTORY_TRAILER, false},
                {volume_ + "/below", DIRECTORY_HEADER, DIRECTORY_TRAILER, false}};
  connection_.userId = 0;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    g_restricted.clear();
    EXPECT_EQ(Restore(c.name, directory(c.header, c.trailer)), 0u);
    EXPECT_EQ(g_restricted, c.root ? std::vector<std::string>{"alice"} : std::vector<std::string>{});
  }
  const RestoreOptionCalls none = {nullptr};
  RESTORE_InstallOptionCalls(&none);
}

}  // namespace
