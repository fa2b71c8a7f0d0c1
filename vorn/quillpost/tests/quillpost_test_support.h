// quillpost_test_support.h: data sets for the mail-database tests, made
// and destroyed by the backup path's own DSET_Create and DSET_Destroy (so
// the cached paths and their mutex are freed where the agent frees them).

#ifndef VORN_QUILLPOST_TESTS_QUILLPOST_TEST_SUPPORT_H_
#define VORN_QUILLPOST_TESTS_QUILLPOST_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "backup_job.h"
#include "quillpost.h"
#include "sized_alloc.h"

namespace qp_test {

constexpr uint32_t kNfs = 2, kMac = 1, kWideNfs = 514;

struct DataSetDeleter {
  void operator()(DataSetRecord *dataSet) const { DSET_Destroy(dataSet); }
};
using DataSetPtr = std::unique_ptr<DataSetRecord, DataSetDeleter>;

inline wchar_t *WideCopy(const std::wstring &text) {
  auto *copy = static_cast<wchar_t *>(MemAlloc((text.size() + 1) * sizeof(wchar_t)));
  wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

inline char *ByteCopy(const std::string &text) {
  auto *copy = static_cast<char *>(MemAlloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A data set of the kind (DSET_KIND_BACKUP or DSET_KIND_RESTORE) in a job
// with the mail support on, whose handle path is `path`.
inline DataSetPtr MakeDataSet(uint32_t kind, const std::wstring &path, uint32_t nameSpace = kNfs) {
  uint32_t status = 0;
  DataSetPtr dataSet(DSET_Create(nullptr, &status, kind));
  EXPECT_NE(dataSet, nullptr) << std::hex << status;
  if (dataSet == nullptr) return dataSet;
  dataSet->fileHandle.path = WideCopy(path);
  dataSet->fileHandle.nameSpace = nameSpace;
  dataSet->fileHandle.flags = QP_FLAG_SUPPORTED;
  return dataSet;
}

}  // namespace qp_test

#endif  // VORN_QUILLPOST_TESTS_QUILLPOST_TEST_SUPPORT_H_
