// fuzz_archive_reader.cc: the archive reader over several volumes, walked
// as the restore engine walks it. The volumes are files the prompt hands
// over one after the other, as a user swapping media would: memory files
// of this process, named by their /proc/self/fd paths, so that a run needs
// no directory of its own and leaves nothing behind. Contracts: the
// walk ends (every data set and chunk moves on through the bytes; their
// total stays within the archive's bytes), names handed out are terminated
// name lists, and the archive is closed and its buffers released after the
// session (LeakSanitizer checks each run).
//
// Input: the number of volumes, the cut lengths (three bytes each), the
// bytes.
// Seeds: archives the archive writer wrote, one volume and three.

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <deque>

#include "client_archive.h"
#include "client_context.h"
#include "fuzz_support.h"
#include "krvut_names.h"
#include "scan_records.h"

namespace {

constexpr size_t kVolumes = 4;

// Volume i (1 to kVolumes): its memory file, made at first use and kept
// for the process.
int VolumeFd(size_t i) {
  static int fds[kVolumes] = {-1, -1, -1, -1};
  int &fd = fds[i - 1];
  if (fd < 0) {
    fd = memfd_create(("volume" + std::to_string(i)).c_str(), MFD_CLOEXEC);
    if (fd < 0) fuzz::Broken(("a volume file: " + std::string(strerror(errno))).c_str());
  }
  return fd;
}

std::string VolumePath(size_t i) { return "/proc/self/fd/" + std::to_string(VolumeFd(i)); }

// Volume i holds exactly these bytes.
void SetVolume(size_t i, const std::string &bytes) {
  const int fd = VolumeFd(i);
  if (ftruncate(fd, 0) != 0) fuzz::Broken("a volume file emptied");
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n <= 0) fuzz::Broken(("a volume file written: " + std::string(strerror(errno))).c_str());
    at += static_cast<size_t>(n);
  }
}

std::deque<std::string> g_next;

int32_t NextVolume(ClientContext *ctx, uint32_t) {
  if (g_next.empty()) return 1;
  std::snprintf(ctx->archiveName, sizeof ctx->archiveName, "%s", g_next.front().c_str());
  g_next.pop_front();
  return 0;
}

ClientContext *NewContext(const std::string &archive) {
  ClientContext *ctx = CreateClientContext();
  if (ctx == nullptr) fuzz::Broken("a context");
  std::snprintf(ctx->archiveName, sizeof ctx->archiveName, "%s", archive.c_str());
  std::snprintf(ctx->sessionLabel, sizeof ctx->sessionLabel, "%s", "nightly");
  std::snprintf(ctx->agentName, sizeof ctx->agentName, "%s", "host1.Linux File System");
  return ctx;
}

std::string ReadAll(const std::string &path) {
  std::string out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
    std::fclose(f);
  }
  return out;
}

// An archive of a few small data sets, as the backup engine writes one.
void WriteArchive(size_t volumes) {
  for (size_t i = 2; i <= volumes; ++i) g_next.push_back(VolumePath(i));
  ClientContext *ctx = NewContext(VolumePath(1));
  ctx->tapeLengthKB = volumes > 1 ? 64 : 0;
  ctx->backupOptions->multiVolume = volumes > 1 ? 1 : 0;
  uint32_t rc = StartBackupSession(ctx);
  const struct {
    const char *name;
    size_t size;
    bool parent;
  } sets[] = {{"/vol/dir", 0, true}, {"/vol/dir/a", 300, false}, {"/vol/dir/b", 90000, false}};
  std::string data(90000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  for (const auto &set : sets) {
    void *names = nullptr;
    if (rc == 0 && QZKRPutOneName(&names, 2, 0, 0, nullptr, "/", set.name) != UTIL_OK) rc = 1;
    ScanInformation scan{};
    scan.size = sizeof scan;
    scan.parentFlag = set.parent ? 1 : 0;
    ctx->scanInformation = &scan;
    if (rc == 0) rc = StartDataSetRecord(names, ctx);
    std::free(names);
    ctx->scanInformation = nullptr;
    for (size_t at = 0; rc == 0 && at < set.size; at += 65535) {
      ctx->sourcePosition = reinterpret_cast<const uint8_t *>(data.data()) + at;
      rc = CopyToTransferBuffer(ctx, static_cast<uint32_t>(std::min<size_t>(65535, set.size - at)));
    }
    if (rc == 0) rc = FinishDataSetRecord(ctx);
  }
  const uint32_t finish = FinishBackupSession(ctx);
  FreeClientContext(ctx);
  g_next.clear();
  if (rc != 0 || finish != 0) fuzz::Broken("the archive writer writes a seed");
}

void WriteSeeds() {
  SetArchiveVolumePrompt(NextVolume);
  for (size_t volumes : {1u, 3u}) {
    WriteArchive(volumes);
    std::string seed(1, static_cast<char>(volumes - 1));
    std::string bytes;
    for (size_t i = 1; i <= volumes; ++i) {
      const std::string volume = ReadAll(VolumePath(i));
      if (i < volumes) seed += fuzz::LE(volume.size(), 3);
      bytes += volume;
      SetVolume(i, "");
    }
    fuzz::WriteSeed(std::to_string(volumes).c_str(), seed + bytes);
  }
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzz::QuietStdout(), SetArchiveVolumePrompt(NextVolume), true);
  (void)ready;
  if (size > 1u << 20) return 0;
  fuzz::Input in(data, size);
  const size_t volumes = 1 + in.Byte() % kVolumes;
  const std::vector<std::string> pieces = fuzz::Cut(in, volumes);
  size_t total = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    SetVolume(i + 1, pieces[i]);
    total += pieces[i].size();
    if (i > 0) g_next.push_back(VolumePath(i + 1));
  }

  ClientContext *ctx = NewContext(VolumePath(1));
  ctx->restoreOptions->extractMode = 1;
  ctx->restoreOptions->multiVolume = pieces.size() > 1 ? 1 : 0;
  if (StartRestoreSession(ctx) == 0 && NextTransferBuffer(ctx) != 0) {
    int32_t isParent = 0, endFlag = 0;
    void *names = nullptr;
    uint64_t delivered = 0, sets = 0, steps = 0;
    while (NextDataSet(&isParent, &names, ctx, &endFlag) && !endFlag) {
      fuzz::Expect(++sets <= total, "every data set moves on through the archive");
      if (names != nullptr) {
        QZKRNameInfo info;
        const uint32_t listSize = QZKRGetNameListSize(names);
        if (QZKRGetOneName(names, listSize, &info) == UTIL_OK && info.name != nullptr)
          (void)std::strlen(static_cast<const char *>(info.name));
      }
      uint32_t chunk = 0;
      while (const uint8_t *bytes = GetNextDataChunk(&chunk, ctx)) {
        // A chunk may be empty, but each one takes a record header.
        fuzz::Expect(++steps <= total, "every chunk moves on through the archive");
        for (uint32_t i = 0; i < chunk; i += 4096) (void)*(volatile const uint8_t *)(bytes + i);
        delivered += chunk;
        fuzz::Expect(delivered <= total, "no more data than the archive holds");
      }
    }
  }
  CloseArchive(ctx);
  ReleaseArchiveBuffers(ctx);
  FreeClientContext(ctx);
  g_next.clear();
  return 0;
}
