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
#include "sidf_stream_builder.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"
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
  s.Open(CHARACTERISTICS).U32(INHERITED_RIGHTS_MASK, 0x13).Close(CHARACTERISTICS);
  s.Open(TRUSTEE_HEADER).Utf16(TRUSTEE_NAME, u"[Public]").U16(TRUSTEE, 0x1F);
  s.Utf16(TRUSTEE_NAME, u"admin.org").U16(TRUSTEE, 0x3).Close(TRUSTEE_HEADER);
  s.Data("ruled");
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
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
    RESTORE_InstallFieldHooks();
    if (FileSystemAccessLock == nullptr)
      FileSystemAccessLock = TrackedMutex_Create("File System Access Lock");
    SaveFSAccessId();
    connection_.errorLog.fd = -1;
    connection_.skippedLog.fd = -1;
    ASSERT_EQ(CONN_CreateJobList(&connection_), 0u);
    uint32_t code = 0;
    JobRecord *first = CONN_CreateJob(&connection_, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
    ASSERT_NE(first, nullptr);
    job_ = CONN_CreateJob(&connection_, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
    ASSERT_NE(job_, nullptr);
    ASSERT_EQ(CONN_DeleteJobFromJobList(&connection_, first), 0u);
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

// Trustees and the inherited rights mask go onto the entry the restore
// made, when root restores; another user's restore leaves them off.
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

}  // namespace
