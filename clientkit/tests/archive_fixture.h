// archive_fixture.h: archives written and read back the way the backup and
// restore engines drive the archive calls, in a private directory, with
// helpers to look at and patch the bytes of the file.

#ifndef CLIENTKIT_TESTS_ARCHIVE_FIXTURE_H_
#define CLIENTKIT_TESTS_ARCHIVE_FIXTURE_H_

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_archive.h"
#include "client_context.h"
#include "krvut_names.h"
#include "sidf_fields.h"

using Bytes = std::vector<uint8_t>;

// One data set as the engines see it.
struct DataSet {
  std::string name;
  Bytes data;
  bool isParent = false;
};

// One data set as the reader handed it out.
struct ReadSet {
  std::string name;            // "" when the record had no name list
  Bytes data;
  int32_t isParent = 0;
  uint32_t chunks = 0;
};

struct ReadResult {
  uint32_t startCode = 0;
  bool firstBuffer = false;
  std::vector<ReadSet> sets;
  int32_t endFlag = 0;
  uint32_t lastBlockRead = 0;
};

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<uint8_t>(gen());
  return b;
}

inline Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// The first field of `bytes` from `at`: its identifier, or 0 when none reads.
inline uint32_t FieldAt(const Bytes &bytes, size_t at) {
  KRDFFieldInfo f;
  if (at >= bytes.size() ||
      KRDFGetNextField(bytes.data() + at, bytes.size() - at, &f) != UTIL_OK)
    return 0;
  return f.fid;
}

// Offset of the data of the first field `fid` in the section starting at
// `at` (walks at most `span` bytes); npos when absent.
inline size_t FindFieldData(const Bytes &bytes, size_t at, size_t span, uint32_t fid,
                            uint64_t *size = nullptr) {
  size_t end = std::min(bytes.size(), at + span);
  while (at < end) {
    KRDFFieldInfo f;
    if (KRDFGetNextField(bytes.data() + at, end - at, &f) != UTIL_OK) break;
    if (f.fid == fid) {
      if (size != nullptr) *size = f.dataSize;
      return static_cast<size_t>(f.data - bytes.data());
    }
    at += f.consumed;
  }
  return std::string::npos;
}

inline uint32_t LE(const Bytes &bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | bytes[at + i];
  return v;
}
inline void PutLE(Bytes *bytes, size_t at, uint32_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/archive-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    SetArchiveVolumePrompt(nullptr);
  }
  void TearDown() override {
    SetArchiveVolumePrompt(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // A fresh context writing or reading `archive` ("" = standard streams).
  static ClientContext *NewContext(const std::string &archive, const char *label = "nightly") {
    ClientContext *ctx = CreateClientContext();
    if (ctx == nullptr) return nullptr;
    snprintf(ctx->archiveName, sizeof(ctx->archiveName), "%s", archive.c_str());
    snprintf(ctx->sessionLabel, sizeof(ctx->sessionLabel), "%s", label);
    snprintf(ctx->agentName, sizeof(ctx->agentName), "%s", "host1.Linux File System");
    return ctx;
  }

  // Feeds each data set in pieces of at most `piece` bytes, as the backup
  // engine does with its reads. Answers the first failing code.
  static uint32_t WriteSets(ClientContext *ctx, const std::vector<DataSet> &sets,
                            uint32_t piece = 65535) {
    for (const DataSet &set : sets) {
      void *names = nullptr;
      EXPECT_EQ(QZKRPutOneName(&names, 2, 0, 0, nullptr, "/", set.name.c_str()), UTIL_OK);
      ScanInformation scan{};
      scan.size = sizeof(scan);
      scan.parentFlag = set.isParent ? 1 : 0;
      ctx->scanInformation = &scan;
      uint32_t rc = StartDataSetRecord(names, ctx);
      free(names);  // the archive keeps its own copy
      ctx->scanInformation = nullptr;
      if (rc != 0) return rc;
      for (size_t at = 0; at < set.data.size(); at += piece) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, set.data.size() - at));
        ctx->sourcePosition = set.data.data() + at;
        rc = CopyToTransferBuffer(ctx, n);
        if (rc != 0) return rc;
      }
      rc = FinishDataSetRecord(ctx);
      if (rc != 0) return rc;
    }
    return 0;
  }

  // A whole archive of `sets` into `archive`.
  static uint32_t WriteArchive(const std::string &archive, const std::vector<DataSet> &sets,
                               uint32_t tapeLengthKB = 0, bool multiVolume = false) {
    ClientContext *ctx = NewContext(archive);
    if (ctx == nullptr) return 27;
    ctx->tapeLengthKB = tapeLengthKB;
    ctx->backupOptions->multiVolume = multiVolume ? 1 : 0;
    uint32_t rc = StartBackupSession(ctx);
    if (rc == 0) rc = WriteSets(ctx, sets);
    uint32_t finish = FinishBackupSession(ctx);
    FreeClientContext(ctx);
    return rc != 0 ? rc : finish;
  }

  // Reads a session back as the restore engine walks it.
  static ReadResult ReadArchive(ClientContext *ctx) {
    ReadResult r;
    r.startCode = StartRestoreSession(ctx);
    if (r.startCode == 0) {
      r.firstBuffer = NextTransferBuffer(ctx) != 0;
      int32_t isParent = 0;
      void *names = nullptr;
      while (r.firstBuffer && NextDataSet(&isParent, &names, ctx, &r.endFlag) && !r.endFlag) {
        ReadSet set;
        set.isParent = isParent;
        QZKRNameInfo info;
        if (names != nullptr && QZKRGetOneName(names, QZKRGetNameListSize(names), &info) == 0)
          set.name = info.name;
        uint32_t size;
        while (const uint8_t *chunk = GetNextDataChunk(&size, ctx)) {
          set.data.insert(set.data.end(), chunk, chunk + size);
          ++set.chunks;
          if (set.chunks > 100000) break;  // never loop for ever on a fault
        }
        r.sets.push_back(std::move(set));
        if (r.sets.size() > 10000) break;
      }
    }
    r.lastBlockRead = ctx->lastBlockRead;
    CloseArchive(ctx);
    ReleaseArchiveBuffers(ctx);
    return r;
  }

  static ReadResult ReadArchive(const std::string &archive, bool multiVolume = false) {
    ClientContext *ctx = NewContext(archive);
    ctx->restoreOptions->extractMode = 1;
    ctx->restoreOptions->multiVolume = multiVolume ? 1 : 0;
    ReadResult r = ReadArchive(ctx);
    FreeClientContext(ctx);
    return r;
  }

  static void ExpectSameSets(const std::vector<DataSet> &written, const ReadResult &read) {
    ASSERT_EQ(read.startCode, 0u);
    ASSERT_EQ(read.sets.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(read.sets[i].name, written[i].name) << i;
      EXPECT_EQ(read.sets[i].isParent, written[i].isParent ? 1 : 0) << i;
      EXPECT_TRUE(read.sets[i].data == written[i].data) << "data of " << written[i].name;
    }
    EXPECT_EQ(read.endFlag, 0);
    EXPECT_EQ(read.lastBlockRead, CLIENT_HEADER_BLOCK_SIZE) << "the trailer ends the session";
  }

  std::string dir_;
};

#endif  // CLIENTKIT_TESTS_ARCHIVE_FIXTURE_H_
