// restore_drav.h: what a restore keeps for an entry on a DRAV volume
// beside what every target gets: the volume's own characteristics of the
// entry (attributes, creation and archive times, identities, the directory
// quota, the Unix record), decoded from the stream for any target and used
// only when the entry lies on a DRAV volume, and the key of a further data
// stream being written across buffers.

#ifndef VORN_RESTORE_RESTORE_DRAV_H_
#define VORN_RESTORE_RESTORE_DRAV_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace restore {

// One identity name of the characteristics (owner, archiver, modifier,
// metadata modifier) as the stream carries it: 2-byte units.
struct DravIdentityName {
  uint32_t fid = 0;
  uint16_t adFlag = 0;
  std::vector<uint8_t> name;
};

// What the data-set header says of the data set's streams before they
// come: whether only a migrated file's stub was backed up, whether its data
// lies on secondary storage, whether the primary stream is compressed, the
// primary stream's logical size and the migration key.
struct DataSetHeaderFacts {
  bool stubOnly = false;    // BACKUP_OPTIONS: only the stub was backed up
  bool migrated = false;    // the last DATA_STREAM_TYPE was 3
  bool compressed = false;  // a stream is stored compressed
  bool primaryCompressed = false;  // that stream is the primary one
  uint64_t expandedSize = 0;       // the primary stream's logical size
  bool haveMigrationKey = false;
  std::vector<uint8_t> migrationKey;
};

// How a migrated file is restored (decided when its entry is made).
struct DravMigration {
  bool decided = false;
  bool restoreData = false;  // its primary data is restored all the same
  bool stub = false;         // restored as a stub: logical size, no data
  bool logicalSizeSet = false;
};

struct DravEntry {
  bool haveAttributes = false;  // any attribute field was met
  uint32_t attributes = 0;
  bool remoteDataAccess = false;  // the entry's data was held remotely
  bool transactional = false;
  bool haveCreationTime = false, haveArchiveTime = false;
  int64_t creationTime = 0, archiveTime = 0;
  std::vector<DravIdentityName> identities;
  bool haveMac = false;  // the MAC part: finder and ProDOS information, rights mask
  uint8_t finderInfo[32] = {};
  uint8_t proDosInfo[6] = {};
  uint32_t directoryRightsMask = 0;
  bool haveQuota = false;
  int64_t quota = 0;  // 4 KiB units, as the stream carries it
  // The entry's information as the restore writes it back (prepared at the
  // trailer), and the parts of it to write.
  std::vector<uint8_t> info;
  uint64_t infoMask = 0;
};

// A further data stream of the entry, open while its bytes arrive.
struct DravOpenStream {
  uint64_t key = 0;
  bool failed = false;  // could not be made: its bytes are skipped
  DravOpenStream() = default;
  DravOpenStream(const DravOpenStream &) = delete;
  DravOpenStream &operator=(const DravOpenStream &) = delete;
  ~DravOpenStream();  // releases a key a failed data set left open
};

}  // namespace restore

#endif  // VORN_RESTORE_RESTORE_DRAV_H_
