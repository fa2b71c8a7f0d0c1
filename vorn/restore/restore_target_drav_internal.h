// restore_target_drav_internal.h: what the units of the DRAV target share:
// the table, the restore-mode bits they test, the handle of a further data
// stream or attribute, and the write of a whole count of bytes.

#ifndef VORN_RESTORE_RESTORE_TARGET_DRAV_INTERNAL_H_
#define VORN_RESTORE_RESTORE_TARGET_DRAV_INTERNAL_H_

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fs_table.h"
#include "restore_internal.h"

namespace restore {
namespace drav_target {

constexpr uint32_t kModeTypeMask = 0xFu;
constexpr uint32_t kModeOverwrite = 0x1u;
constexpr uint32_t kModeKeepDirectory = 0x3u;  // an existing directory is only a parent
constexpr uint32_t kModeIfNewer = 0x4u;
constexpr uint32_t kModeNoFileData = 0x100u;
constexpr uint32_t kModeClearArchive = 0x40u;
constexpr uint32_t kModeKeepArchive = 0x80u;
constexpr uint32_t kModeRestoreMigratedData = 0x4000u;  // the data of migrated files too
constexpr uint32_t kModeDeleteTrustees = 0x8000u;
constexpr uint32_t kModeNoDataStreams = 0x100000u;
constexpr uint32_t kLongNameSpace = 4;    // the DRAV long name space
constexpr uint32_t kStreamNameSpace = 6;  // a further data stream of an entry
constexpr uint32_t kEaNameSpace = 7;      // an extended attribute of an entry
constexpr uint32_t kRights = 0x13u;       // read, write, create
constexpr uint32_t kReadRights = 0x1u;
constexpr uint32_t kStoredRights = 0x100u;  // data in the volume's stored (compressed) form
constexpr uint32_t kLastDataStream = 9;   // streams 1..9 are named data streams

inline const FSTable *Table() { return &DRAVFSTable; }

// The components of a name; false when one cannot stay on the volume
// (".", "..", NUL, or a DRAV separator "\" or ":" inside a component).
bool SplitName(const std::string &path, std::vector<std::string> *out);
// One component that may name a stream, an attribute or a name-space name.
bool SingleName(const std::string &name);

// Wide copy from the sized allocator (MemFree), or null.
wchar_t *WideCopy(const std::string &text);

// Writes count bytes at offset through stream slot 0 of the handle.
uint32_t WriteAll(FileOrDirHandle &h, uint64_t offset, const uint8_t *bytes, uint32_t count);

// A handle of its own for one named entry reached from the job's root key
// (a held directory, a link's first name), or for a further data stream or
// attribute of an entry: one stream slot.
struct SubHandle {
  FileOrDirHandle h{};
  StreamEntry slot{};
  wchar_t *name = nullptr;
  // A further data stream or attribute of the entry `entry` holds open.
  SubHandle(const FileOrDirHandle &entry, uint32_t nameSpace, const std::string &subName);
  // The entry of `path` (a full path) under the job's root key and task.
  SubHandle(uint64_t rootKey, uint32_t task, const std::string &path, bool directory);
  ~SubHandle();
  SubHandle(const SubHandle &) = delete;
  SubHandle &operator=(const SubHandle &) = delete;
  uint64_t key() const { return slot.handle.drav.key; }
  // Makes the stream (replacing one of the name); its key then in the slot.
  uint32_t Create();
  // Opens the entry of the path.
  uint32_t Open(uint32_t rights);
  uint32_t Close();
};

// What the restore asks of the DRAV volume whose mount point holds a path
// (the path itself or below it), copied under the resource-list lock.
struct DravVolumeFacts {
  std::string device;  // "VOL:"
  std::string mount;   // without a trailing "/"
  bool compressionEnabled = false;
  bool migrationEnabled = false;
};
bool FindDravVolume(const std::string &path, DravVolumeFacts *facts);

// The compression flag of the DRAV resource that holds the path; a path of
// no known resource may take it (the volume itself has the last word).
bool CompressionEnabled(const std::string &path);

// The volume ("VOL:") whose mount point holds the path, or "".
std::string DravVolumeOf(const std::string &path);

// Migrated files (restore_target_drav_migration.cc). Whether the volume
// that holds the path takes migrated stubs: *enabled is left as it is for
// a path of no known volume. Always 0.
uint32_t isMigrationEnabled(const std::string &path, uint32_t *enabled);
// True for a file whose header says its data was migrated or gives a key.
bool MigrationAsked(const RestoreEntry &e);
// Decides whether the file's data is restored or the file becomes a stub;
// `exists` whether the target was there. 0 or the refusal.
uint32_t dravMigration(DataSetRecord *dataSet, RestoreState *state, bool exists);
// A stub just made gets its logical size (once): 0 or VORN_ERR_CREATE_FILE.
uint32_t SetStubSize(DataSetRecord *dataSet, RestoreState *state);
// Whether a further stream's bytes go into a stub.
bool StubStreamWritten(const RestoreEntry &e, const std::string &streamName);

// The entry's root key and task from its job: 0 when it has none.
uint64_t RootKeyOf(const JobRecord *job);

}  // namespace drav_target
}  // namespace restore

#endif  // VORN_RESTORE_RESTORE_TARGET_DRAV_INTERNAL_H_
