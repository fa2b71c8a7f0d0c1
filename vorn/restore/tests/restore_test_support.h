// restore_test_support.h: a connection as the connect leaves it for the
// restore path (job list with the restore job in entry 1, job number 2),
// built in-process, and the name lists and parent states the tests use.

#ifndef VORN_RESTORE_TESTS_RESTORE_TEST_SUPPORT_H_
#define VORN_RESTORE_TESTS_RESTORE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection.h"
#include "fs_access_id.h"
#include "resource_list.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "restore_job.h"
#include "shared_counter.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace restore_test {

constexpr int32_t kNfs = 2;
constexpr uint32_t kRestoreJob = 2;

inline uint32_t Handle(uint32_t number) { return number | (kRestoreJob << 16); }

// A one-name list; the caller frees it.
inline void *NameList(const std::string &name, int32_t nameSpace = kNfs) {
  void *list = nullptr;
  if (QZKRIsNameSpaceUnicode(nameSpace)) {  // strings of the wide width
    std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(QZKRPutOneName(&list, nameSpace, 0, 0, nullptr, L"/", wide.c_str()), 0u);
  } else {
    EXPECT_EQ(QZKRPutOneName(&list, nameSpace, 0, 0, nullptr, "/", name.c_str()), 0u);
  }
  return list;
}

// The restore path's hooks and identity, and the connection's job list with
// its restore job in entry 1 (job number 2), as the connect leaves them.
inline void BeginRestoreConnection(Connection *connection, JobRecord **job) {
  RESTORE_InstallFieldHooks();
  // The restore step switches to the job's file-system identity.
  if (FileSystemAccessLock == nullptr)
    FileSystemAccessLock = TrackedMutex_Create("File System Access Lock");
  SaveFSAccessId();
  connection->errorLog.fd = -1;
  connection->skippedLog.fd = -1;
  ASSERT_EQ(CONN_CreateJobList(connection), 0u);
  uint32_t code = 0;
  JobRecord *first = CONN_CreateJob(connection, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  ASSERT_NE(first, nullptr);
  *job = CONN_CreateJob(connection, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  ASSERT_NE(*job, nullptr);
  ASSERT_EQ(CONN_DeleteJobFromJobList(connection, first), 0u);
  ASSERT_EQ((*job)->jobNumber, kRestoreJob);
}

class RestoreConnection : public ::testing::Test {
 protected:
  void SetUp() override { BeginRestoreConnection(&connection_, &job_); }

  void TearDown() override { CONN_DestroyJobList(&connection_); }

  uint32_t Open(const std::string &name, uint32_t *handle, uint32_t parent = 0,
                int32_t nameSpace = kNfs) {
    void *list = NameList(name, nameSpace);
    *handle = 0;
    uint32_t code = RESTORE_OpenDataSet(&connection_, parent, list, 0, handle);
    free(list);
    return code;
  }

  // The close's part of the queue: dequeue and destroy.
  void Close(uint32_t handle) {
    DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
    ASSERT_NE(dataSet, nullptr);
    DSET_Destroy(JOB_DequeueRestoreDataSet(job_, dataSet));
  }

  // What the restore step leaves on a directory whose header and paths it
  // decoded: target created, paths decoded, finished when `done`.
  void MakeParent(uint32_t handle, bool done, uint32_t error = 0) {
    DataSetRecord *parent = JOB_FindDataSet(job_, handle);
    ASSERT_NE(parent, nullptr);
    PlainMutex_Lock(&parent->lock, __func__, __LINE__);
    parent->stateFlags |= DSET_F_TARGET_CREATED;
    if (done) parent->stateFlags |= DSET_F_RESTORE_DONE;
    parent->restoreError = error;
    memcpy(&parent->pathsDecodedTag, DSET_TAG_RESTORE, 4);
    PlainMutex_Unlock(&parent->lock);
  }

  Connection connection_{};
  JobRecord *job_ = nullptr;
};

}  // namespace restore_test

#endif  // VORN_RESTORE_TESTS_RESTORE_TEST_SUPPORT_H_
