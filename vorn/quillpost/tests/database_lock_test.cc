// database_lock_test.cc: the lock a backup holds on a database while it
// reads it, seen from another open file description (OFD locks conflict
// with the process's own record locks).

#include <fcntl.h>
#include <unistd.h>

#include "fs_table.h"
#include "backup_unit_calls.h"
#include "quillpost_test_support.h"
#include "vfs.h"
#include "vorn_error.h"

namespace {

class QuillpostLock : public ::testing::Test {
 protected:
  void SetUp() override {
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    char templ[] = "/tmp/qp_lock_XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    path_ = templ;
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    dataSet_ = qp_test::MakeDataSet(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB");
    ASSERT_NE(dataSet_, nullptr);
    dataSet_->fsTable = reinterpret_cast<const FSTableView *>(&VFSFSTable);
    auto *streams = static_cast<StreamEntry *>(MemAlloc(sizeof(StreamEntry)));
    FS_VFS_InitStreamEntry(streams);
    streams[0].handle.vfs.fd = open(path_.c_str(), O_RDWR);
    ASSERT_GE(streams[0].handle.vfs.fd, 0);
    dataSet_->fileHandle.streams = streams;
    dataSet_->fileHandle.streamCount = 1;
    // Kept open through the test: closing any descriptor of the file would
    // drop the process's lock.
    probe_ = open(path_.c_str(), O_RDWR);
    ASSERT_GE(probe_, 0);
  }
  void TearDown() override {
    if (dataSet_ && dataSet_->fileHandle.streams) close(dataSet_->fileHandle.streams[0].handle.vfs.fd);
    dataSet_.reset();
    if (probe_ >= 0) close(probe_);
    unlink(path_.c_str());
  }
  // The type of a lock another file description would meet on byte 0.
  short LockOnFirstByte() {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    EXPECT_EQ(fcntl(probe_, F_OFD_GETLK, &lock), 0);
    return lock.l_type;
  }

  std::string path_;
  qp_test::DataSetPtr dataSet_;
  int probe_ = -1;
};

TEST_F(QuillpostLock, LockAndUnlockTheFirstByte) {
  ASSERT_EQ(LockOnFirstByte(), F_UNLCK);
  EXPECT_EQ(LockQuillpostDatabase(dataSet_.get()), 0u);
  EXPECT_EQ(dataSet_->fileHandle.flags, QP_FLAG_SUPPORTED | QP_FLAG_LOCKED);
  EXPECT_EQ(LockOnFirstByte(), F_WRLCK);
  UnlockQuillpostDatabase(dataSet_.get());
  EXPECT_EQ(dataSet_->fileHandle.flags, QP_FLAG_SUPPORTED);
  EXPECT_EQ(LockOnFirstByte(), F_UNLCK);
}

// Only a lock this support took is released: a lock held for another
// reason (no QP_FLAG_LOCKED) stays.
TEST_F(QuillpostLock, UnlockWithoutTheFlagLeavesTheLock) {
  ASSERT_EQ(FS_VFS_Lock(&dataSet_->fileHandle, 0, 0, 1, 0), 0u);
  UnlockQuillpostDatabase(dataSet_.get());
  EXPECT_EQ(LockOnFirstByte(), F_WRLCK);
  EXPECT_EQ(FS_VFS_Unlock(&dataSet_->fileHandle, 0, 0, 1), 0u);
}

TEST_F(QuillpostLock, FailedLockSetsNoFlag) {
  int fd = dataSet_->fileHandle.streams[0].handle.vfs.fd;
  dataSet_->fileHandle.streams[0].handle.vfs.fd = -1;  // the lock call fails at once
  EXPECT_EQ(LockQuillpostDatabase(dataSet_.get()), VORN_ERR_DATA_SET_IN_USE);
  EXPECT_EQ(dataSet_->fileHandle.flags, QP_FLAG_SUPPORTED);
  dataSet_->fileHandle.streams[0].handle.vfs.fd = fd;

  const FSTableView *table = dataSet_->fsTable;
  dataSet_->fsTable = nullptr;
  EXPECT_EQ(LockQuillpostDatabase(dataSet_.get()), FS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dataSet_->fileHandle.flags, QP_FLAG_SUPPORTED);
  dataSet_->fsTable = table;
  EXPECT_EQ(LockQuillpostDatabase(nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LockOnFirstByte(), F_UNLCK);
}

}  // namespace
