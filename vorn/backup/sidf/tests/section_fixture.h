// section_fixture.h: a backup data set built by hand for the section
// writers (only the fields they read), a read buffer of an exact size, and a
// walk over the fields of a written section.

#ifndef VORN_BACKUP_SIDF_TESTS_SECTION_FIXTURE_H_
#define VORN_BACKUP_SIDF_TESTS_SECTION_FIXTURE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_job.h"
#include "sidf_fields.h"
#include "sized_alloc.h"
#include "zinfo.h"

namespace sidftest {

using Bytes = std::vector<uint8_t>;

inline wchar_t *WideCopy(const std::wstring &text) {
  auto *copy = static_cast<wchar_t *>(MemCalloc(text.size() + 1, sizeof(wchar_t)));
  wmemcpy(copy, text.c_str(), text.size());
  return copy;
}

inline char *ByteCopy(const std::string &text) {
  auto *copy = static_cast<char *>(MemAlloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Owns a zero-filled data set and everything the tests hang on it.
class TestDataSet {
 public:
  TestDataSet() {
    ds_ = static_cast<DataSetRecord *>(MemCalloc(1, sizeof(DataSetRecord)));
    ds_->entryInfo = static_cast<zInfo *>(MemCalloc(1, 8192));
    ds_->entryInfo->version = ZINFO_VERSION_VFS;
    ds_->entryInfo->size = 8192;
    ds_->entryInfoSize = 8192;
    ds_->scanEntry.info = ds_->entryInfo;
  }
  ~TestDataSet() {
    for (uint32_t i = 0; i < JOB_NAME_SPACES; ++i) {
      MemFree(ds_->widePaths[i]);
      MemFree(ds_->bytePaths[i]);
    }
    MemFree(ds_->fileHandle.path);
    MemFree(ds_->fileHandle.linuxPath);
    MemFree(ds_->entryInfo);
    MemFree(ds_->readLog.text);
    free(ds_->nameList);
    if (ds_->logLock != nullptr) TrackedMutex_Destroy(ds_->logLock);
    MemFree(ds_);
  }
  TestDataSet(const TestDataSet &) = delete;
  TestDataSet &operator=(const TestDataSet &) = delete;

  DataSetRecord *get() { return ds_; }
  DataSetRecord *operator->() { return ds_; }

  void SetTable(const FSTable *table) {
    ds_->fsTable = reinterpret_cast<const FSTableView *>(table);
  }
  void Select(uint32_t nameSpace, const std::wstring &widePath) {
    ds_->usedNameSpaces[nameSpace] = 1;
    MemFree(ds_->widePaths[nameSpace]);
    ds_->widePaths[nameSpace] = WideCopy(widePath);
  }
  void SetFullPath(const std::wstring &path) {
    MemFree(ds_->fileHandle.path);
    ds_->fileHandle.path = WideCopy(path);
  }
  void SetLinuxPath(const std::string &path) {
    MemFree(ds_->fileHandle.linuxPath);
    ds_->fileHandle.linuxPath = ByteCopy(path);
  }
  std::string ReadLog() const {
    return std::string(ds_->readLog.text != nullptr ? ds_->readLog.text : "",
                       ds_->readLog.length);
  }

 private:
  DataSetRecord *ds_;
};

// A read buffer whose data block is exactly `capacity` bytes (the
// sanitizers see any byte written past it).
class TestBuffer {
 public:
  explicit TestBuffer(uint32_t capacity) {
    buffer_ = NewReadBuffer();
    AllocVORNReadBuffer(buffer_, capacity);
  }
  ~TestBuffer() { FreeVORNReadBuffer(buffer_); }
  TestBuffer(const TestBuffer &) = delete;
  TestBuffer &operator=(const TestBuffer &) = delete;
  ReadBuffer *get() { return buffer_; }
  ReadBuffer *operator->() { return buffer_; }
  Bytes Used() const { return Bytes(buffer_->data, buffer_->data + buffer_->used); }

 private:
  ReadBuffer *buffer_;
};

struct Field {
  uint32_t fid;
  Bytes data;
  uint64_t at;  // offset of the field in the walked bytes
};

// The fields of bytes[0, size) in order; fails the test on a field that
// does not read.
inline std::vector<Field> Walk(const uint8_t *bytes, size_t size) {
  std::vector<Field> fields;
  size_t at = 0;
  while (at < size) {
    KRDFFieldInfo info;
    if (KRDFGetNextField(bytes + at, static_cast<uint32_t>(size - at), &info) != 0) {
      ADD_FAILURE() << "unreadable field at " << at;
      break;
    }
    Field f{info.fid, {}, at};
    if (info.kind != KRDF_KIND_BIT) f.data.assign(info.data, info.data + info.dataSize);
    fields.push_back(f);
    at += info.consumed;
  }
  return fields;
}
inline std::vector<Field> Walk(const Bytes &bytes) { return Walk(bytes.data(), bytes.size()); }

inline uint64_t LittleEndian(const Bytes &data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i-- > 0;) value = (value << 8) | data[i];
  return value;
}

// Checks that the section's OFFSET_TO_END (its second field) leads exactly
// to its closing field, the last one.
inline void ExpectOffsetLandsOnClose(const Bytes &section) {
  std::vector<Field> fields = Walk(section);
  ASSERT_GE(fields.size(), 3u);
  ASSERT_EQ(fields[1].fid, 0x01u);
  const Field &offset = fields[1];
  const uint64_t dataEnd = offset.at + 2 + offset.data.size();  // FID 01, size byte, data
  const Field &close = fields.back();
  EXPECT_EQ(close.fid, fields[0].fid);
  EXPECT_TRUE(close.data.empty());
  EXPECT_EQ(dataEnd + LittleEndian(offset.data), close.at);
}

}  // namespace sidftest

#endif  // VORN_BACKUP_SIDF_TESTS_SECTION_FIXTURE_H_
