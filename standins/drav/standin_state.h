// standin_state.h: the model of the DRAV module stand-in: volumes backed by
// real directories, the metadata the module keeps beside file data, keys,
// the request trace and the fault switches. All of it is guarded by one
// mutex (Lock()); waits (byte-range locks) happen outside it.
#ifndef KRV_STANDINS_DRAV_STATE_H_
#define KRV_STANDINS_DRAV_STATE_H_

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace drav_standin {

// Statuses of the stand-in's own (README.md); the agent's are in the
// request channel's header.
constexpr uint32_t kExists = 20409;         // create flag 1 on an existing entry
constexpr uint32_t kNotEmpty = 20434;       // delete of a non-empty directory
constexpr uint32_t kDeleteInhibit = 20436;  // delete of an entry with 0x40000
constexpr uint32_t kBadKey = 20444;         // a key that is not open
constexpr uint32_t kBadRequest = 20450;     // malformed record, unknown code, bad name
constexpr uint32_t kLockConflict = 20912;   // a byte range another key holds
constexpr uint32_t kNoTrustee = 20460;      // delete of a trustee that is not there
constexpr uint32_t kNotRecalled = 20470;    // a read of data only a migration service holds

using Bytes = std::vector<uint8_t>;

struct Trustee {
  uint8_t id[68] = {};
  uint32_t isSid = 0;
  uint32_t rights = 0;
};

struct Stream {
  Bytes data;
  uint32_t eaWord = 0;
  bool remote = false;
};

// What the module keeps beside a file's data.
struct Meta {
  uint32_t attributes = 0;  // stored bits; directory, link and hard-link bits are derived
  uint64_t creationTime = 0, archiveTime = 0;
  uint32_t identityKinds = 0;
  uint8_t owner[16] = {}, archiver[16] = {}, modifier[16] = {}, metadataModifier[16] = {};
  Bytes mac;   // 44 bytes from 304 when set
  Bytes unix;  // 46 bytes from 348 when set
  std::vector<Trustee> trustees;
  uint32_t irm = 0xFFFF;
  bool hasRestriction = false;
  int64_t restriction = 0;  // bytes
  std::map<uint32_t, std::string> aliases;  // name space -> name (0 DOS, 1 MAC)
  uint32_t primaryNameSpace = 4;
  std::vector<std::pair<std::string, Stream>> streams;  // named data streams
  std::vector<std::pair<std::string, Stream>> eas;      // extended attributes
  bool busy = false;  // answers 20908 to a deny-write open
  uint32_t eaWord = 0;
  // A logical size beyond the file's data (a migrated file's stub): the
  // bytes between lie with a migration service, not on the volume.
  uint64_t logicalSize = 0;
};

struct Event {
  uint64_t epoch;
  uint64_t time;
  int action;  // 1 created, 2 deleted, 3 modified, 4 renamed
  std::string name, newName;
};

struct QuotaUser {
  std::string id, name;  // the name as the module keeps it (code set of the agent)
  bool ad = false;
  int kind = 0;          // 0 bytes, 1 no quota, 2 fully restricted
  uint64_t bytes = 0;
};

struct Epoch {
  uint64_t number, firstEvent, stopEvent;  // stopEvent 0: still recording
};

struct Volume {
  std::string name;  // without ":"
  std::string root;  // backing directory
  uint64_t attributes = 0x400000;  // backup bit
  std::map<std::string, Meta> meta;  // relative path ("" the root) -> metadata
  std::vector<QuotaUser> quotas;
  std::vector<Event> events;          // in order; Event::epoch is its sequence number
  std::vector<Epoch> epochs;
  uint64_t nextEpoch = 1;
  bool loaded = false;
};

enum class KeyKind { Root, Entry, Stream, Ea };

struct WildCursor {
  bool listed = false;
  std::vector<std::string> names;
  size_t next = 0;
};

struct Key {
  KeyKind kind = KeyKind::Root;
  uint32_t identity = 0;
  std::string volume;  // Entry, Stream, Ea
  std::string path;    // relative to the volume root
  std::string sub;     // stream or attribute name
  uint32_t rights = 0;
  int fd = -1;         // backing file of an Entry that is a regular file
  bool pendingLink = false;  // a symbolic link created, its target written next
  Bytes linkTarget;
  bool created = false;  // made by zCreate (its event is "created")
  bool written = false;  // data changed through this key
  // A file made with 0x100 on a compressing volume takes its stored form
  // (StoredForm): the header's bytes are kept here, the rest is the data.
  bool stored = false;
  uint8_t storedHeader[32] = {};
  WildCursor cursor;
};

struct Fault {
  uint32_t code, status;
  int32_t count, skip;
};

struct RangeLock {
  std::string volume, path;
  uint64_t key, offset, length;
};

struct State {
  std::mutex mutex;
  bool started = false;
  std::map<std::string, Volume> volumes;  // by upper-case name
  std::map<uint64_t, Key> keys;
  uint64_t nextKey = 0x1000;
  uint32_t nextTask = 100;
  uint32_t badCloses = 0;
  std::vector<Fault> faults;
  std::vector<RangeLock> rangeLocks;
  std::string trace;
  std::string storeDir;   // KRV_DRAV_STORE, or empty (memory only)
  std::string traceFile;  // KRV_DRAV_TRACE, or empty
};

State &Global();
// Loads the volumes and the store on first use (the caller holds the mutex).
void EnsureStarted(State &s);
void Restart(State &s);

Volume *FindVolume(State &s, const std::string &name);
std::string VolumeOf(const std::string &fullPath, std::string *rest);  // "VOL:rest"
std::string Backing(const Volume &v, const std::string &path);
Meta &MetaOf(Volume &v, const std::string &path);
// The metadata of an entry for reading: an empty record when the store has
// none, so that scans do not fill the store with every entry they see.
const Meta &ReadMeta(const Volume &v, const std::string &path);
void SaveVolume(State &s, Volume &v);
void RecordEvent(State &s, Volume &v, int action, const std::string &name,
                 const std::string &newName = std::string());

uint64_t EventClock();  // nanoseconds of the real-time clock
// The volume's events and epochs as the store holds them now.
void LoadEvents(State &s, Volume &v);
void SaveEpochs(State &s, Volume &v);

// Texts of the metadata (README.md).
std::string Describe(const Volume &v, const std::string &path, const Meta &m);
bool ApplyFields(Meta &m, const std::string &fields);

// Names.
std::string Utf16ToUtf8(const uint16_t *units, size_t maxUnits);
std::u16string Utf8ToUtf16(const std::string &text);
std::string Upper(const std::string &text);
std::string Hex(const uint8_t *bytes, size_t n);
bool Unhex(const std::string &text, Bytes *out);

// Requests (the record is the caller's; answers 0 or a status, or kWait
// when a byte-range lock must be waited for outside the mutex).
constexpr uint32_t kWait = 0xFFFFFFFFu;
uint32_t HandleRequest(State &s, uint32_t code, uint8_t *record);

// The zInfo of an entry, stream or attribute into `buffer` of `size` bytes.
// `known` is the entry's status when the caller has it already, or null.
uint32_t FillInfo(State &s, const Key &key, const std::string &path, const std::string &sub,
                  KeyKind kind, uint64_t mask, uint32_t version, uint8_t *buffer, uint64_t size,
                  const struct stat *known = nullptr);
uint32_t ApplyInfo(State &s, Key &key, uint64_t mask, const uint8_t *record, uint64_t size);

// Management files: a request written into `fd`'s file answers into it.
int AdminOpen(State &s, const char *path, int flags);
bool IsAdminFd(int fd);
ssize_t AdminWrite(State &s, int fd, const void *buffer, size_t count);
void AdminClose(int fd);

}  // namespace drav_standin

#endif  // KRV_STANDINS_DRAV_STATE_H_
