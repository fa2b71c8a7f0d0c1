// restore_stream_fixture.h: a restore connection whose data sets go to
// real files under a private directory (a restore root beside a directory
// that must stay untouched), with the connection's error log kept in a
// file the tests read back.

#ifndef VORN_RESTORE_TESTS_RESTORE_STREAM_FIXTURE_H_
#define VORN_RESTORE_TESTS_RESTORE_STREAM_FIXTURE_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert_time.h"
#include "restore_test_support.h"
#include "sidf_fields.h"
#include "sidf_stream_builder.h"
#include "sidf_vocabulary.h"
#include "temp_file.h"

namespace restore_test {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kModified = 1600000000;

// A file with data, mode, time and a user attribute.
inline Bytes FileStream(const std::string &data) {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(CHARACTERISTICS).Time(MODIFY_DATE_TIME, kModified).Close(CHARACTERISTICS);
  s.Nfs(S_IFREG | 0640, getuid(), getgid()).Close(NFS_CHARACTERISTICS);
  s.Data(data).Attribute("user.note", "kept");
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

inline std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RestoreStream : public RestoreConnection {
 protected:
  void SetUp() override {
    RestoreConnection::SetUp();
    char pattern[] = "/tmp/restore-stream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/root";
    outside_ = base_ + "/outside";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(outside_);
    std::ofstream(outside_ + "/secret") << "secret";
    char log[] = "/tmp/restore-stream-log-XXXXXX";
    logFd_ = mkstemp(log);
    ASSERT_GE(logFd_, 0);
    unlink(log);
    connection_.errorLog.tag = TEMP_FILE_TAG;
    connection_.errorLog.fd = logFd_;
  }
  void TearDown() override {
    connection_.errorLog.tag = 0;
    connection_.errorLog.fd = -1;
    if (logFd_ >= 0) close(logFd_);
    RestoreConnection::TearDown();
    std::filesystem::remove_all(base_);
  }

  // Opens, writes the pieces and closes; the first failing write's code.
  uint32_t Restore(const std::string &name, const std::vector<Bytes> &pieces, uint32_t mode = 1,
                   uint32_t parent = 0, bool *trailer = nullptr) {
    void *list = name.empty() ? nullptr : NameList(name);
    uint32_t handle = 0;
    uint32_t code = RESTORE_OpenDataSet(&connection_, parent, list, mode, &handle);
    free(list);
    if (code != 0) return code;
    for (const Bytes &piece : pieces) {
      if (piece.empty()) continue;
      code = RESTORE_WriteDataSet(&connection_, handle, static_cast<uint32_t>(piece.size()),
                                  piece.data());
      if (code != 0) break;
    }
    DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
    if (trailer != nullptr) *trailer = (dataSet->stateFlags & DSET_F_TRAILER_SEEN) != 0;
    if (parent == 0 && dataSet->isDirectory) {
      open_.push_back(handle);  // children open under it
      return code;
    }
    Close(handle);
    return code;
  }
  uint32_t Restore(const std::string &name, const Bytes &stream, uint32_t mode = 1) {
    return Restore(name, std::vector<Bytes>{stream}, mode);
  }
  void CloseAll() {
    for (uint32_t handle : open_) Close(handle);
    open_.clear();
  }
  // Nothing outside the target changed.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(Contents(outside_ + "/secret"), "secret");
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(outside_)) entries += !e.path().empty();
    EXPECT_EQ(entries, 1u);
    for (const auto &e : std::filesystem::directory_iterator(base_))
      EXPECT_TRUE(e.path() == root_ || e.path() == outside_) << e.path();
  }

  // The error log written so far; TakeLog empties it.
  std::string TakeLog() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(logFd_, 0, SEEK_SET);
    while ((n = read(logFd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(ftruncate(logFd_, 0), 0);
    lseek(logFd_, 0, SEEK_SET);
    return text;
  }

  std::string base_, root_, outside_;
  std::vector<uint32_t> open_;
  int logFd_ = -1;
};

// How often `what` occurs in `text`.
inline size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace restore_test

#endif  // VORN_RESTORE_TESTS_RESTORE_STREAM_FIXTURE_H_
