// layer_fixture.h: the DRAV layer over the stand-in's volume "VOL": the
// volume as a resource of the list, a job's root key and task, and handles
// for data sets of the volume.
#ifndef VORN_FS_DRAV_TESTS_LAYER_FIXTURE_H_
#define VORN_FS_DRAV_TESTS_LAYER_FIXTURE_H_

#include <memory>

#include "drav_fixture.h"
#include "drav_fs.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "zinfo.h"

namespace drav_test {

// A data set's handle with its stream records.
struct Handle {
  FileOrDirHandle h{};
  std::wstring path;
  std::vector<StreamEntry> streams;
  Handle(const std::wstring &p, uint64_t root, uint32_t task, uint32_t streamCount = 1,
         uint32_t eaCount = 0)
      : path(p), streams(streamCount + eaCount) {
    memset(&h, 0, sizeof(h));
    memset(streams.data(), 0, streams.size() * sizeof(StreamEntry));
    h.path = const_cast<wchar_t *>(path.c_str());
    h.nameSpace = 4;
    h.context.drav.baseKey = root;
    h.task = task;
    h.streamCount = streamCount;
    h.eaCount = eaCount;
    h.streams = streams.data();
  }
  ~Handle() { MemFree(h.resourceName); }
};

class DravLayer : public DravVolume {
 protected:
  void SetUp() override {
    DravVolume::SetUp();
    if (IsSkipped()) return;
    FS_DRAV_InstallLayer();
    if (ResourceListLock == nullptr) ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
    ResourceMountEntry entry{"VOL", volume_.c_str(), "dravvol", "rw"};
    ASSERT_EQ(AddResource(1, volume_.c_str(), &entry, 15, 0), 0u);
    FS_InitFSTables();
    ASSERT_EQ(FS_InitFileSystemInterfaceLayer(0, &root_, &task_), 0u);
    ASSERT_NE(root_, 0u);
    wideVolume_.assign(volume_.begin(), volume_.end());
  }
  void TearDown() override {
    if (root_ != 0) {
      EXPECT_EQ(FS_DeInitFileSystemInterfaceLayer(task_, root_), 0u);
      EXPECT_EQ(c_.openKeys(), 0u) << "every key released with the job";
      EXPECT_EQ(c_.badCloses(), 0u) << "no key released twice";
    }
    if (!volume_.empty()) RemoveResource(volume_.c_str());
    DravVolume::TearDown();
  }
  std::wstring Path(const wchar_t *relative) const { return wideVolume_ + L"/" + relative; }

  // The entry's scan-entry record as a scan would hand it (its zInfo).
  struct Entry {
    ScanEntry e{};
    std::vector<uint8_t> info = std::vector<uint8_t>(1588);
  };
  std::unique_ptr<Entry> EntryOf(uint32_t attributes, bool directory = false) {
    auto entry = std::make_unique<Entry>();
    memset(&entry->e, 0, sizeof(entry->e));
    entry->e.isDirectory = directory ? 1 : 0;
    entry->e.info = entry->info.data();
    entry->e.infoSize = static_cast<uint32_t>(entry->info.size());
    reinterpret_cast<zInfo *>(entry->info.data())->attributes = attributes;
    return entry;
  }

  uint64_t root_ = 0;
  uint32_t task_ = 0;
  std::wstring wideVolume_;
};

}  // namespace drav_test

#endif  // VORN_FS_DRAV_TESTS_LAYER_FIXTURE_H_
