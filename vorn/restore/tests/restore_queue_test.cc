// restore_queue_test.cc: handles of restore data sets (ring slots 0 to 63,
// then the overflow list from 66 with gaps refilled), the open's refusals
// (each leaving nothing queued), the wait for a busy parent, and the end of
// a connection that still holds restore data sets. The restore step's unit
// is not linked: the step in its place drops each buffer.

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "restore_test_support.h"
#include "sized_alloc.h"

namespace {

using namespace restore_test;

std::string FileName(int i) { return "/var/tmp/restore/f" + std::to_string(i); }

TEST_F(RestoreConnection, HandlesFillTheRingThenTheOverflowListAndReuseGaps) {
  std::vector<uint32_t> handles;
  for (int i = 0; i < 66; ++i) {
    uint32_t handle = 0;
    ASSERT_EQ(Open(FileName(i), &handle), 0u) << i;
    handles.push_back(handle);
  }
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(handles[i], Handle(i));
  EXPECT_EQ(handles[64], Handle(66));  // 64 and 65 are never given out
  EXPECT_EQ(handles[65], Handle(67));
  for (uint32_t handle : handles) {
    DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(Handle(dataSet->handleNumber), handle);
    EXPECT_NE(dataSet->stateFlags & DSET_F_RESTORE_OPEN, 0u);
  }
  EXPECT_EQ(JOB_FindDataSet(job_, Handle(64)), nullptr);
  EXPECT_EQ(JOB_FindDataSet(job_, Handle(65)), nullptr);

  // A closed overflow number is the next one given; so is a closed slot,
  // lowest first.
  Close(Handle(66));
  uint32_t handle = 0;
  ASSERT_EQ(Open("/var/tmp/restore/again", &handle), 0u);
  EXPECT_EQ(handle, Handle(66));
  Close(Handle(9));
  Close(Handle(5));
  ASSERT_EQ(Open("/var/tmp/restore/slot5", &handle), 0u);
  EXPECT_EQ(handle, Handle(5));
  ASSERT_EQ(Open("/var/tmp/restore/slot9", &handle), 0u);
  EXPECT_EQ(handle, Handle(9));
  ASSERT_EQ(Open("/var/tmp/restore/next", &handle), 0u);
  EXPECT_EQ(handle, Handle(68));
  EXPECT_EQ(job_->restoreCount, 64u);
  EXPECT_EQ(job_->overflowCount, 3u);
}

TEST_F(RestoreConnection, DequeueOfADataSetNotQueuedChangesNothing) {
  uint32_t handle = 0;
  ASSERT_EQ(Open(FileName(0), &handle), 0u);
  DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
  uint32_t status = 0;
  DataSetRecord *stranger = DSET_Create(job_, &status, DSET_KIND_RESTORE);
  ASSERT_NE(stranger, nullptr);
  stranger->handleNumber = dataSet->handleNumber;
  EXPECT_EQ(JOB_DequeueRestoreDataSet(job_, stranger), stranger);
  EXPECT_EQ(JOB_FindDataSet(job_, handle), dataSet);
  EXPECT_EQ(job_->restoreCount, 1u);
  stranger->handleNumber = 70;
  EXPECT_EQ(_JOB_DeleteFromSortedList(job_, stranger), 0u);  // no overflow entry in use
  DSET_Destroy(stranger);
}

// Write buffers have their own queue: never the read queue, whose buffers
// the common teardown frees as counted read buffers.
TEST_F(RestoreConnection, WriteBuffersQueueInOrderApartFromTheReadQueue) {
  uint32_t status = 0;
  DataSetRecord *dataSet = DSET_Create(job_, &status, DSET_KIND_RESTORE);
  ASSERT_NE(dataSet, nullptr);
  const uint64_t readBytes = ReadBufferBytes;
  ReadBuffer *buffers[3];
  for (ReadBuffer *&buffer : buffers) {
    buffer = NewReadBuffer();
    ASSERT_EQ(AllocVORNWriteBuffer(buffer, 64), 0u);
    DSET_QueueWriteBuffer(dataSet, buffer);
  }
  EXPECT_EQ(dataSet->queueHead, nullptr);
  EXPECT_EQ(DSET_RemoveWriteBuffer(dataSet, buffers[2]), 0u);
  EXPECT_EQ(dataSet->writeQueueTail, buffers[1]);
  EXPECT_EQ(DSET_RemoveWriteBuffer(dataSet, buffers[2]), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(DSET_DequeueWriteBuffer(dataSet), buffers[0]);
  FreeVORNWriteBuffer(buffers[0]);
  FreeVORNWriteBuffer(buffers[2]);
  EXPECT_EQ(DSET_Destroy(dataSet), 0u);  // frees buffers[1] as a write buffer
  EXPECT_EQ(ReadBufferBytes, readBytes);
}

struct OpenCase {
  const char *what;
  const char *name;          // nullptr: no name list
  int32_t nameSpace;
  int parent;                // -1 none, else the parent's state below
  uint32_t expected;
};
// Parent states: 0 none given, 1 unknown handle, 2 target not created,
// 3 idle and unfinished, 4 finished but excluded, 5 finished and decoded,
// 6 failed with an error, 7 an existing directory kept.
const OpenCase kOpenCases[] = {
    {"full path, no parent", "/var/tmp/restore/x", kNfs, 0, 0},
    {"no name at all", nullptr, kNfs, 0, 0},
    {"relative name under a decoded parent", "child", kNfs, 5, 0},
    {"relative name under a kept directory", "child", kNfs, 7, 0},
    {"relative name without parent", "child", kNfs, 0, VORN_ERR_INVALID_PATH},
    {"'..' as a relative name", "..", kNfs, 5, VORN_ERR_INVALID_PATH},
    {"'.' as a relative name", ".", kNfs, 5, VORN_ERR_INVALID_PATH},
    {"'..' inside a full path", "/var/tmp/../../etc/x", kNfs, 0, VORN_ERR_INVALID_PATH},
    {"wide name space", "/var/tmp/x", 514, 0, VORN_ERR_INVALID_NAME_SPACE},
    {"unknown parent handle", "child", kNfs, 1, VORN_ERR_INVALID_PARAMETER},
    {"parent target not created", "child", kNfs, 2, VORN_ERR_INVALID_DATA_SET_HANDLE},
    {"parent idle and unfinished", "child", kNfs, 3, VORN_ERR_INVALID_DATA_SET_HANDLE},
    {"parent excluded", "child", kNfs, 4, VORN_ERR_DATA_SET_EXCLUDED},
    {"parent failed", "child", kNfs, 6, VORN_ERR_CREATE_FILE},
};

TEST_F(RestoreConnection, OpenOutcomesLeaveNothingBehindOnFailure) {
  for (const OpenCase &c : kOpenCases) {
    SCOPED_TRACE(c.what);
    uint32_t parent = 0;
    if (c.parent >= 2) {
      ASSERT_EQ(Open("/var/tmp/restore/dir", &parent), 0u);
      DataSetRecord *record = JOB_FindDataSet(job_, parent);
      switch (c.parent) {
        case 3:
          PlainMutex_Lock(&record->lock, __func__, __LINE__);
          record->stateFlags |= DSET_F_TARGET_CREATED;
          PlainMutex_Unlock(&record->lock);
          break;
        case 4:
          MakeParent(parent, true);
          record->pathsDecodedTag = 0;
          record->nameFlags |= RESTORE_NAME_EXCLUDED;
          break;
        case 5: MakeParent(parent, true); break;
        case 6: MakeParent(parent, true, VORN_ERR_CREATE_FILE); break;
        case 7: MakeParent(parent, true, VORN_ERR_VALID_PARENT_HANDLE); break;
        default: break;
      }
    } else if (c.parent == 1) {
      parent = Handle(12);
    }
    const uint32_t before = job_->restoreCount;
    const uint32_t parentChildren =
        parent != 0 && c.parent >= 2 ? JOB_FindDataSet(job_, parent)->childCount : 0;
    uint32_t handle = 0xDEAD;
    uint32_t code;
    if (c.name == nullptr) {
      code = RESTORE_OpenDataSet(&connection_, parent, nullptr, 0, &handle);
    } else {
      code = Open(c.name, &handle, parent, c.nameSpace);
    }
    EXPECT_EQ(code, c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(job_->restoreCount, before + 1);
      DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
      ASSERT_NE(dataSet, nullptr);
      if (c.parent >= 2) {
        EXPECT_EQ(dataSet->restoreParent, JOB_FindDataSet(job_, parent));
        EXPECT_EQ(dataSet->nameFullyQualified, 0u);
        EXPECT_NE(dataSet->nameFlags & RESTORE_NAME_CHECKED, 0u);
      }
      Close(handle);
    } else {
      EXPECT_EQ(handle, Handle(0xFFFF));
      EXPECT_EQ(job_->restoreCount, before);
      if (c.parent >= 2) {
        EXPECT_EQ(JOB_FindDataSet(job_, parent)->childCount, parentChildren);
      }
    }
    if (c.parent >= 2) Close(parent);
    EXPECT_EQ(job_->restoreCount, 0u);
  }
}

TEST_F(RestoreConnection, ChildWaitsForABusyParentThenOpens) {
  uint32_t parent = 0;
  ASSERT_EQ(Open("/var/tmp/restore/dir", &parent), 0u);
  MakeParent(parent, false);
  DataSetRecord *record = RESTORE_HoldDataSet(job_, parent);  // a step works on it
  ASSERT_NE(record, nullptr);
  std::thread step([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    PlainMutex_Lock(&job_->mutex, __func__, __LINE__);
    PlainMutex_Lock(&record->lock, __func__, __LINE__);
    record->stateFlags |= DSET_F_RESTORE_DONE;
    if (job_->parentWaiter != 0) TrackedSemaphore_Post(job_->childSemaphore, __func__, __LINE__);
    PlainMutex_Unlock(&record->lock);
    PlainMutex_Unlock(&job_->mutex);
    RESTORE_ReleaseDataSet(record);
  });
  const auto started = std::chrono::steady_clock::now();
  uint32_t child = 0;
  EXPECT_EQ(Open("child", &child, parent), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  step.join();
  EXPECT_EQ(JOB_FindDataSet(job_, child)->restoreParent, record);
  EXPECT_EQ(record->childCount, 1u);
}

// Bytes that are no restore stream are never answered with success, and
// the failure sticks; no buffer stays queued.
TEST_F(RestoreConnection, BytesThatAreNoStreamFailTheDataSet) {
  uint32_t handle = 0;
  ASSERT_EQ(Open(FileName(1), &handle), 0u);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(RESTORE_WriteDataSet(&connection_, handle, sizeof(bytes), bytes), VORN_ERR_INVALID_DATA);
  EXPECT_EQ(RESTORE_WriteDataSet(&connection_, handle, sizeof(bytes), bytes), VORN_ERR_INVALID_DATA);
  DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
  EXPECT_EQ(dataSet->writeQueueHead, nullptr);
  EXPECT_EQ(Counter_Get(&dataSet->activeSteps), 0u);
  EXPECT_EQ(Counter_Get(&job_->restoreStepRunning), 0u);
}

// Children go before their parent: a child's teardown still touches its
// parent, which lies in a lower slot here (ASan reports any use after free).
TEST_F(RestoreConnection, ReleaseWithOpenDataSetsFreesEverything) {
  uint32_t parent = 0;
  ASSERT_EQ(Open("/var/tmp/restore/dir", &parent), 0u);
  MakeParent(parent, true);
  for (int i = 0; i < 70; ++i) {
    uint32_t handle = 0;
    ASSERT_EQ(Open("c" + std::to_string(i), &handle, parent), 0u);
    if (i % 7 == 0) {
      DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
      ReadBuffer *buffer = NewReadBuffer();
      ASSERT_EQ(AllocVORNWriteBuffer(buffer, 100), 0u);
      PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
      DSET_QueueWriteBuffer(dataSet, buffer);  // still waiting for a step
      dataSet->leftover = static_cast<uint8_t *>(MemAlloc(10));
      PlainMutex_Unlock(&dataSet->lock);
    }
  }
  EXPECT_EQ(JOB_FindDataSet(job_, parent)->childCount, 70u);
  const uint64_t readBytes = ReadBufferBytes;
  EXPECT_EQ(CONN_DestroyJobList(&connection_), 0u);
  EXPECT_EQ(ReadBufferBytes, readBytes);  // write buffers are not read buffers
}

}  // namespace
