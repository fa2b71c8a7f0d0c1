// restore_write_test.cc: what WriteDataSet hands to the restore step: each
// buffer queued in order and taken by exactly one step on the writer's
// thread; a recorded error answered by that write and by every later one
// without queueing; the delete of a failed target only when this data set
// created it; refused handles and states. The restore step here is a
// stand-in the test installs: it records the bytes of the buffer it takes
// and records an error when a buffer starts with 'E'.

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "restore_test_support.h"
#include "sized_alloc.h"
#include "thread_pool.h"

namespace {

std::vector<std::string> g_taken;
int g_steps = 0;
uint32_t g_deletes = 0;

uint32_t CountDelete(void *, uint32_t) {
  ++g_deletes;
  return 0;
}

}  // namespace

// The restore step's place: one buffer per step, as the step's own unit.
void *RecordingStep(void *work) {
  auto *record = static_cast<WorkStartRecord *>(work);
  auto *item = reinterpret_cast<RestoreWorkItem *>(record->job);
  free(record);
  // The step claims the job as the real one does: a second writer's step
  // waits until the first has given the claim back.
  while (Counter_Exchange(&item->job->restoreStepRunning, 1) == 1) sched_yield();
  ++g_steps;
  DataSetRecord *dataSet = JOB_FindDataSet(item->job, item->handle);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  ReadBuffer *buffer = DSET_DequeueWriteBuffer(dataSet);
  PlainMutex_Unlock(&dataSet->lock);
  if (buffer != nullptr) {
    std::string bytes(reinterpret_cast<char *>(buffer->data), buffer->used);
    g_taken.push_back(bytes);
    if (bytes[0] == 'E') {
      PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
      dataSet->restoreError = VORN_ERR_CREATE_FILE;
      dataSet->stateFlags |= DSET_F_RESTORE_DONE;
      PlainMutex_Unlock(&dataSet->lock);
    }
  }
  FreeVORNWriteBuffer(buffer);
  Counter_Exchange(&item->job->restoreStepRunning, 0);
  MemFree(item);
  return nullptr;
}

namespace {

using namespace restore_test;

class RestoreWrite : public RestoreConnection {
 protected:
  void SetUp() override {
    RestoreConnection::SetUp();
    RESTORE_InstallStep(RecordingStep);
    g_taken.clear();
    g_steps = 0;
    g_deletes = 0;
  }
  void TearDown() override {
    RestoreConnection::TearDown();
    RESTORE_InstallStep(nullptr);
  }
  uint32_t Write(uint32_t handle, const std::string &bytes) {
    return RESTORE_WriteDataSet(&connection_, handle, static_cast<uint32_t>(bytes.size()),
                                bytes.data());
  }
};

TEST_F(RestoreWrite, BuffersReachTheStepInOrderAndAFailureSticks) {
  uint32_t handle = 0;
  ASSERT_EQ(Open("/var/tmp/restore/f", &handle), 0u);
  DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
  EXPECT_EQ(Write(handle, "a"), 0u);
  EXPECT_EQ(Write(handle, "bb"), 0u);
  EXPECT_EQ(Write(handle, "ccc"), 0u);
  EXPECT_EQ(g_taken, (std::vector<std::string>{"a", "bb", "ccc"}));
  EXPECT_EQ(dataSet->stateFlags & DSET_F_RESTORE_FAILED, 0u);

  EXPECT_EQ(Write(handle, "Error"), VORN_ERR_CREATE_FILE);
  EXPECT_NE(dataSet->stateFlags & DSET_F_RESTORE_FAILED, 0u);
  EXPECT_EQ(Write(handle, "dddd"), VORN_ERR_CREATE_FILE);  // not queued, no step
  EXPECT_EQ(g_steps, 4);
  EXPECT_EQ(dataSet->writeQueueHead, nullptr);
  EXPECT_EQ(Counter_Get(&dataSet->activeSteps), 0u);
}

TEST_F(RestoreWrite, TwoWritersOfOneJobRunTheirStepsOneAfterTheOther) {
  uint32_t first = 0, second = 0;
  ASSERT_EQ(Open("/var/tmp/restore/f1", &first), 0u);
  ASSERT_EQ(Open("/var/tmp/restore/f2", &second), 0u);
  // Each step runs alone under the job's claim; both writers get through.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Write(second, "y"), 0u);
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Write(first, "x"), 0u);
  other.join();
  EXPECT_EQ(g_taken.size(), 40u);
}

// A table with only the delete slot: enough for the failed-target removal.
struct DeleteTable {
  FSTableView view{};
  DeleteTable() {
    view.version = 3;
    view.slots[FS_SLOT_DELETE_FILE] = reinterpret_cast<void (*)(void)>(CountDelete);
  }
};

TEST_F(RestoreWrite, AFailedTargetIsDeletedOnceAndOnlyWhenThisDataSetCreatedIt) {
  static DeleteTable table;
  struct Case {
    const char *what;
    uint32_t mode;
    bool created;
    bool existed;
    uint32_t deletes;
  } cases[] = {
      {"created, delete asked", RESTORE_MODE_DELETE_ON_FAILURE, true, false, 1},
      {"delete not asked", 0, true, false, 0},
      {"target existed before", RESTORE_MODE_DELETE_ON_FAILURE, true, true, 0},
      {"target never created", RESTORE_MODE_DELETE_ON_FAILURE, false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_deletes = 0;
    void *list = NameList("/var/tmp/restore/failing");
    uint32_t handle = 0;
    ASSERT_EQ(RESTORE_OpenDataSet(&connection_, 0, list, c.mode, &handle), 0u);
    free(list);
    DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
    dataSet->fsTable = &table.view;
    if (c.created) dataSet->stateFlags |= DSET_F_TARGET_CREATED;
    if (c.existed) dataSet->nameFlags |= RESTORE_NAME_TARGET_EXISTS;
    EXPECT_EQ(Write(handle, "Error"), VORN_ERR_CREATE_FILE);
    EXPECT_EQ(Write(handle, "again"), VORN_ERR_CREATE_FILE);
    EXPECT_EQ(g_deletes, c.deletes);
    dataSet->stateFlags &= ~DSET_F_TARGET_CREATED;  // no Close in this table
    Close(handle);
  }
}

TEST_F(RestoreWrite, RefusedHandlesAndStates) {
  uint32_t handle = 0;
  ASSERT_EQ(Open("/var/tmp/restore/f", &handle), 0u);
  EXPECT_EQ(Write(Handle(40), "x"), VORN_ERR_INVALID_DATA_SET_HANDLE);  // empty slot
  EXPECT_EQ(Write(handle | (9u << 16), "x"), VORN_ERR_INVALID_DATA_SET_HANDLE);  // no job 9
  EXPECT_EQ(Write(handle & 0xFFFFu, "x"), VORN_ERR_INVALID_DATA_SET_HANDLE);  // job number 0
  DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
  dataSet->stateFlags &= ~DSET_F_RESTORE_OPEN;
  EXPECT_EQ(Write(handle, "x"), VORN_ERR_INVALID_PARAMETER);
  Close(handle);
  EXPECT_EQ(Write(handle, "x"), VORN_ERR_INVALID_DATA_SET_HANDLE);  // closed: stale
  EXPECT_EQ(g_steps, 0);
}

}  // namespace
