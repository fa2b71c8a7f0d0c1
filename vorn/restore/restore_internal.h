// restore_internal.h: the restore step's own records, shared by the units
// of vorn/restore: what the stream says about one entry (RestoreEntry), the
// stream being written (RestoreStream), the per-data-set decoder state
// (RestoreState, hung on DataSetRecord::restoreState) and the per-job state
// (RestoreJobState, on JobRecord::restoreState): the restore roots, the
// hard links this restore made and the directory-mode stack.
//
// Everything here is touched only by the thread holding the job's restore
// step (restoreStepRunning), or by the teardown of a record once no step
// runs for it.

#ifndef VORN_RESTORE_RESTORE_INTERNAL_H_
#define VORN_RESTORE_RESTORE_INTERNAL_H_

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "restore_drav.h"
#include "restore_job.h"
#include "restore_rights_internal.h"

namespace restore {

// Largest non-stream section kept across buffers. Sections are a few
// hundred bytes; ACL lists and long paths stay far below this.
constexpr uint32_t kMaxSectionBytes = 4u << 20;
// Largest extended-attribute value (the kernel's limit).
constexpr uint32_t kMaxAttributeValue = 65536;
// Entries of the directory-mode stack.
constexpr uint32_t kDirModeEntries = 256;

// Bits of the open mode (DataSetRecord::restoreMode) the step reads.
constexpr uint32_t kRestoreModeNoFileData = 0x100u;    // no primary or further data stream
constexpr uint32_t kRestoreModeNoAttributes = 0x200u;  // no extended attribute
constexpr uint32_t kRestoreModeNoStreams = 0x100000u;  // no further data stream
constexpr uint32_t kRestoreModeIgnoreLinks = 0x400000u;  // links restored as plain files

// Catalogue messages of the restore step.
constexpr uint32_t kMessageCannotWrite = 28;         // "This program cannot write file ..."
constexpr uint32_t kMessageBadCrc = 30;              // "File %s may be corrupted. ..."
constexpr uint32_t kMessageBadDataStream = 31;       // "An invalid data stream was found ..."
constexpr uint32_t kMessageAttributeNotRestored = 40;
constexpr uint32_t kMessageStreamNotRestored = 58;   // "Open Data Stream failed for ..."
constexpr uint32_t kMessageTrustees = 105;
constexpr uint32_t kMessageVolumeRestrictions = 106;
constexpr uint32_t kMessageCompressedData = 333;

struct AclItem {
  int32_t tag = 0;           // 1 owner, 2 named user, 4 owning group, 8 named group, 16 mask, 32 other
  uint32_t permissions = 0;  // 4 read, 2 write, 1 execute
  int64_t qualifier = -1;    // named entries: the id here; -1 unknown (skipped)
};

enum class LinkKind : uint32_t { kNone = 0, kHard = 1, kSymbolic = 2, kSymbolicMulti = 3 };

struct RestoreEntry {
  uint32_t headerFid = 0;
  bool isDirectory = false;
  bool serverSpecific = false;
  std::string streamPath;  // VFS_PATH_NAME, else the byte path of FULL_PATHS
  bool streamPathFull = false;
  bool streamPathVfs = false;  // streamPath is the Linux path as stored
  // Every path of FULL_PATHS by its name space: byte paths, and UTF-8 paths
  // (the selection lists judge the data set by them).
  std::vector<std::pair<int32_t, std::string>> bytePaths, utf8Paths;
  bool haveInheritedRights = false;  // DRAV: the inherited rights mask
  uint32_t inheritedRights = 0;
  bool haveAccessTime = false, haveModifyTime = false;
  int64_t accessTime = 0, modifyTime = 0;
  bool haveNfs = false;
  uint32_t mode = 0, uid = 0, gid = 0, rdev = 0;
  bool haveOwnerName = false, haveGroupName = false;
  std::string ownerName, groupName;
  bool haveAccessAcl = false, haveDefaultAcl = false;
  std::vector<AclItem> accessAcl, defaultAcl;
  bool haveExt2 = false;
  uint32_t ext2Flags = 0;
  bool linksIgnored = false;  // the open mode asked for plain files
  LinkKind linkKind = LinkKind::kNone;
  uint64_t linkId = 0;
  std::string linkPath;  // symbolic link: its target (UTF-8 bytes)
  DravEntry drav;        // what a DRAV volume keeps of the entry
  DataSetHeaderFacts header;  // what the data-set header says of the streams
};

enum class StreamKind { kPrimary, kSparse, kAttribute, kSkipped };

struct RestoreStream {
  bool active = false;
  StreamKind kind = StreamKind::kSkipped;
  uint64_t size = 0;       // data bytes after the header
  uint64_t done = 0;       // of them consumed
  uint64_t expandedSize = 0;
  uint32_t blockSize = 0;
  std::vector<uint8_t> map;
  uint64_t block = 0;      // sparse: the marked block being filled
  uint64_t inBlock = 0;    // sparse: bytes of it written
  std::string attributeName;
  uint32_t number = 0;     // the stream's number (0 the primary data)
  std::string streamName;  // a further data stream's name
  std::vector<uint8_t> value;
  bool attributeRefused = false;
  bool compressed = false;  // stored compressed by its volume (kind kSkipped)
  uint32_t crc = 0xFFFFFFFFu;
};

// Where the data set's target lies and what this restore did there.
// Whether a directory gives entries made in it an ACL (a default ACL of its
// own), as seen at a given ACL epoch of the job (see RestoreJobState).
struct DefaultAclSeen {
  uint32_t epoch = 0;  // 0: not looked at
  bool passes = true;
};

// A directory descriptor the entries made in one directory share; the last
// holder closes it.
struct SharedDirectory {
  int fd = -1;
  SharedDirectory() = default;
  SharedDirectory(const SharedDirectory &) = delete;
  SharedDirectory &operator=(const SharedDirectory &) = delete;
  ~SharedDirectory();
};

struct RestoreTarget {
  bool resolved = false;
  int parentFd = -1;     // the directory holding the entry (O_PATH)
  std::shared_ptr<SharedDirectory> parentShared;  // set: parentFd is its, not this target's
  uint64_t serial = 0;   // a directory made or opened: its number in the job (0: none)
  std::string name;      // the entry's name in it
  std::string path;      // the joined Linux path (for the stack and children)
  bool materialized = false;
  bool created = false;  // this data set made the entry
  bool existed = false;  // the entry was there before
  bool linked = false;   // made as a hard link to an earlier entry
  bool refused = false;  // kept as it was (not overwritten): nothing is written
  int fd = -1;           // the entry: O_RDWR file, O_RDONLY directory, O_PATH other
  uint64_t fileEnd = 0;  // a file made here: the end of the furthest bytes written
  mode_t type = 0;       // S_IFMT of what was made
  // Made by this restore in a directory without a default ACL: it holds
  // no ACL but the one its mode gives.
  bool noInheritedAcl = false;
  uint32_t quietParentEpoch = 0;  // the ACL epoch its directory was seen without a default ACL
  DefaultAclSeen defaultAcl;  // a directory: whether entries made in it inherit an ACL
  bool drav = false;     // on a DRAV volume: made and written through the data set's table
  bool dravStored = false;  // made to take the volume's stored (compressed) form
  DravMigration migration;  // a migrated file on a DRAV volume
  DravOpenStream dravStream;
};

struct RestoreState {
  RestoreEntry entry;
  RestoreStream stream;
  RestoreTarget target;
  std::vector<uint8_t> carry;  // bytes of an unfinished section
  uint32_t lastRank = 0;       // order of the sections met (SectionRank)
  bool headerSeen = false;
  bool trailerSeen = false;
  bool afterTrailerLogged = false;
  ~RestoreState();
};

struct RestoreRoot {
  std::string path;  // without a trailing separator ("" for "/")
  int fd = -1;
};

struct LinkedFile {
  uint64_t linkId = 0;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

struct DirModeEntry {
  std::string path;
  int fd = -1;  // O_RDONLY directory descriptor
  RestoreEntry entry;
};

// Owner and group names of a job's streams and the ids they name here,
// each looked up once: a look-up reads the password or group file.
class NameIds {
 public:
  int64_t User(const std::string &name);   // -1 when unknown here
  int64_t Group(const std::string &name);

 private:
  static constexpr size_t kMostNames = 4096;  // a job names few; the bound keeps it small
  std::unordered_map<std::string, int64_t> users_, groups_;
};

// The directory the last full path was walked to below its root, kept
// so that the next data set of the same directory is not walked again.
struct WalkedDirectory {
  std::string path;
  int fd = -1;  // O_PATH
  DefaultAclSeen defaultAcl;
};

struct RestoreJobState {
  NameIds names;
  std::vector<RestoreRoot> roots;
  WalkedDirectory walked;
  std::vector<LinkedFile> links;
  std::vector<DirModeEntry> dirModes;
  // DRAV entries: directories whose information waits for the restore to
  // leave them (fd unused), and the files made for each link id.
  std::vector<DirModeEntry> dravDirs;
  std::vector<LinkedFile> dravLinks;
  bool privileged = false;  // the restoring user is root
  // Counts the changes of directories' metadata (a default ACL among it),
  // so a directory's DefaultAclSeen is looked at again after one.
  uint32_t aclEpoch = 1;
  // The directory whose children were made last (by its serial), shared by
  // them: one descriptor per directory rather than one per child.
  uint64_t directories = 0;
  uint64_t childDirectorySerial = 0;
  std::shared_ptr<SharedDirectory> childDirectory;
  ~RestoreJobState();
};

// The group the restore works under (restore_step.cc).
gid_t RestoreGroup(const JobRecord *job);
// The restore step on the caller's bytes, without a copy, when none of the
// data set's buffers is queued before them: true with *result (0 or the
// restore error) once they are decoded; false, nothing done, when they
// must be queued behind the others (restore_step.cc).
bool DecodeInLine(JobRecord *job, DataSetRecord *dataSet, const uint8_t *bytes, uint32_t length,
                  uint32_t *result);
// True while the agent's own step runs restores (a test may install
// another, which sees every buffer through the queue; restore_start.cc).
bool OwnStepInstalled();

RestoreState *StateOf(DataSetRecord *dataSet);          // made on first use; null on no memory
RestoreJobState *JobStateOf(JobRecord *job);           // the same for the job

// ---- framing and dispatch (restore_framing.cc) ----
// Decodes one buffer of the data set's stream. 0, or the restore error.
uint32_t FeedStream(DataSetRecord *dataSet, const uint8_t *bytes, uint32_t length);
// True when the next `length` bytes are all data of the primary stream
// being written to a Linux file this restore has open: they go to its
// descriptor and need no file-system identity.
bool OnlyFileData(DataSetRecord *dataSet, uint32_t length);

// ---- sections (restore_sections.cc); each gets one whole section ----
uint32_t DecodeHeader(RestoreEntry *entry, const uint8_t *section, uint32_t length);
uint32_t DecodeFullPaths(RestoreEntry *entry, const uint8_t *section, uint32_t length);
uint32_t DecodeCharacteristics(RestoreEntry *entry, const uint8_t *section, uint32_t length);
// With ignoreLinks the link id, kind, count and paths are passed over.
uint32_t DecodeNfsCharacteristics(RestoreEntry *entry, const uint8_t *section, uint32_t length,
                                  NameIds *names, bool ignoreLinks = false);
uint32_t DecodeStreamHeader(RestoreStream *stream, const uint8_t *section, uint32_t length);
// The trailer's CRC, when it carries one.
uint32_t DecodeStreamTrailer(const uint8_t *section, uint32_t length, bool *haveCrc,
                             uint32_t *crc);
// Walks the fields of a section from its opening field to its closing
// field: 0 with *length the section's bytes; UTIL_ERR_BUFFER_UNDERFLOW when
// it is not complete in the bytes held; VORN_ERR_INVALID_DATA for a stream
// that cannot be a section there.
uint32_t FrameSection(const uint8_t *bytes, uint32_t available, uint32_t *fid, uint32_t *length);

// The data set's name as the error log shows it: the Linux path restored,
// else the name it was opened or decoded with, else "<Unknown>".
std::string EntryName(const DataSetRecord *dataSet, const RestoreState *state);
// Catalogue messages go to the connection's error log through the writer
// the rights decoders use too.
using restore_rights::LogToConnection;

// The bytes of a sparse stream go to its marked blocks in order, one call of
// `write` (offset, bytes, count) per run of consecutive marked blocks; a
// null `write` only walks the map. VORN_ERR_INVALID_DATA for bytes beyond
// the marked blocks.
typedef uint32_t (*SparseRunWriter)(void *context, uint64_t offset, const uint8_t *bytes,
                                    uint32_t count);
uint32_t WriteSparseRuns(RestoreStream &s, SparseRunWriter write, void *context,
                         const uint8_t *bytes, uint32_t count);

// ---- the target (restore_target.cc) ----
// Resolves where the data set's entry goes (no link followed below the
// restore root). 0 or a code.
uint32_t ResolveTarget(DataSetRecord *dataSet, RestoreState *state);
// Makes the entry (file, directory, link, special file) once. 0, a code, or
// VORN_ERR_DATA_SET_NAME_IN_USE / VORN_ERR_TARGET_IS_NEWER when the open
// mode keeps what is there.
uint32_t MaterializeTarget(DataSetRecord *dataSet, RestoreState *state);
// At a stream's header: whether the Linux target can take the stream. A
// stream it has no place for is logged and passed over (0), or ends the
// data set with its code.
uint32_t BeginStream(DataSetRecord *dataSet, RestoreState *state);
// Writes bytes of the current stream. 0 or a code.
uint32_t WriteStreamBytes(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes,
                          uint32_t count);
// Ends the current stream (size of a sparse file, the attribute's value).
uint32_t EndStream(DataSetRecord *dataSet, RestoreState *state);

// ---- targets on DRAV volumes (restore_target_drav.cc) ----
// Places the entry on a DRAV volume when its name lies on one (a volume
// name "VOL:/...", a path below a DRAV volume's mount point, or a name
// below a parent placed there): *drav true, then 0 or a code. *drav false
// leaves the name to the Linux target.
uint32_t ResolveDravTarget(DataSetRecord *dataSet, RestoreState *state, const std::string &name,
                           bool full, bool *drav);
uint32_t MaterializeDravTarget(DataSetRecord *dataSet, RestoreState *state);
uint32_t WriteDravStreamBytes(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes,
                              uint32_t count);
uint32_t EndDravStream(DataSetRecord *dataSet, RestoreState *state);
// A DRAV stream header just decoded, before its entry is made: compressed
// data only onto a volume that compresses (else message 333).
uint32_t CheckDravStream(DataSetRecord *dataSet, RestoreState *state);
// Once the entry is made: a primary stream must match the form the file
// was made in (stored or plain); else message 28 and VORN_ERR_CREATE_FILE.
uint32_t CheckDravStreamForm(DataSetRecord *dataSet, RestoreState *state);
uint32_t FinishDravEntry(DataSetRecord *dataSet, RestoreState *state);
// The DRAV fields of a characteristics section (restore_target_drav_chars.cc),
// and whether a data set needs them: false when it can only go to a Linux file
// system (a name below a parent already made there); true leaves the answer
// to ResolveDravTarget.
bool MayGoToDrav(const DataSetRecord *dataSet);
uint32_t DecodeDravCharacteristics(RestoreEntry *entry, const uint8_t *section, uint32_t length,
                                   uint32_t restoreMode);
// The MAC characteristics (finder and ProDOS information, directory rights
// mask) a DRAV volume keeps; a malformed section is logged (message 104)
// and the data set goes on. Always 0.
uint32_t DecodeDravMac(DataSetRecord *dataSet, RestoreEntry *entry, const uint8_t *section,
                       uint32_t length);
// Writes and drops the held DRAV directories that the path does not lie
// under (all of them for null), through the job's root key.
void PopDravDirectories(RestoreJobState *state, JobRecord *job, const char *path);

// ---- metadata (restore_apply.cc) ----
// At the data set's trailer: owner, mode, ACLs, ext2 flags and times of a
// made entry; a directory's mode, times and flags go on the stack.
uint32_t FinishEntry(DataSetRecord *dataSet, RestoreState *state);
// Applies and drops the stack's entries that the path does not lie under
// (all of them for null).
void PopCacheEntry(RestoreJobState *job, const char *path);
// The metadata on one entry's descriptor (also used by the stack); a
// symbolic link's times go through its directory and name, never followed.
// `mayHoldAcl` false: the entry is known to hold no ACL beyond its mode.
void ApplyMetadata(RestoreJobState *job, int fd, mode_t type, const RestoreEntry &entry,
                   int dirFd, const char *name, bool mayHoldAcl = true);
// The mode a plain file is made with: its own where nothing can change it
// before its data is in (no set-id or sticky bits, no write for others, the
// owner's read and write kept for the restore's own work), else 0600. The
// metadata step sets the mode only when the made file's differs.
mode_t CreationMode(const RestoreEntry &entry);
// Non-zero when the restore may set this attribute name.
bool AttributeAllowed(const RestoreJobState *job, const std::string &name);

}  // namespace restore

#endif  // VORN_RESTORE_RESTORE_INTERNAL_H_
