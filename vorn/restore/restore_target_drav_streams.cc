// restore_target_drav_streams.cc: the streams of a data set restored onto
// a DRAV volume, written through the data set's table as their bytes
// arrive: the primary data at the stream's offsets, a sparse stream one run
// of marked blocks at a time (the holes stay holes), further named data
// streams of any size through a stream key of their own, and extended
// attributes (held whole: the kernel's limit bounds them).

#include <string.h>
#include <sys/stat.h>

#include "debug_log.h"
#include "krvut_time.h"
#include "resource_list.h"
#include "restore_target_drav_internal.h"
#include "vorn_error.h"

namespace restore {

using namespace drav_target;

namespace {

constexpr uint32_t kModeNoAttributes = 0x200u;

// The entry's primary data (or a symbolic link's target, which arrives as
// its data) is written only into an entry this data set made.
bool PrimaryWritten(const DataSetRecord *dataSet, const RestoreTarget &t) {
  if (!t.created || t.refused || t.linked || t.migration.stub) return false;
  if (t.type == S_IFLNK) return dataSet->fileHandle.streams[0].handle.drav.key != 0;
  return t.type == S_IFREG && (dataSet->restoreMode & kModeNoFileData) == 0;
}

bool FurtherStream(const RestoreStream &s) {
  return s.kind == StreamKind::kSkipped && s.number != 0 && s.number <= kLastDataStream;
}

// A view of the entry's handle with one slot holding `key`: how a stream of
// its own is written and closed.
struct StreamView {
  FileOrDirHandle h{};
  StreamEntry slot{};
  StreamView(const FileOrDirHandle &entry, uint64_t key) {
    memset(&h, 0, sizeof h);
    memset(&slot, 0, sizeof slot);
    h.nameSpace = kStreamNameSpace;
    h.context.drav.baseKey = entry.context.drav.baseKey;
    h.task = entry.task;
    h.owningDataSet = entry.owningDataSet;
    h.streamCount = 1;
    h.streams = &slot;
    slot.handle.drav.key = key;
  }
};

uint32_t CloseStreamKey(const FileOrDirHandle &entry, uint64_t key) {
  if (key == 0) return 0;
  StreamView view(entry, key);
  return Table()->Close(&view.h, 0);
}

// The name a further data stream is made under: a stream without a name is
// a migration service's stub stream of a stub, else a MAC resource fork.
std::string FurtherStreamName(const RestoreTarget &t, const RestoreStream &s) {
  if (!s.streamName.empty()) return s.streamName;
  return t.migration.stub ? "CaminosoftRTDM" : "MAC_RF";
}

// Makes the further data stream the header announced. A stream that
// cannot be made is logged and its bytes are skipped, as on any volume;
// a stub without its stream information is no stub: the data set fails.
uint32_t OpenFurtherStream(DataSetRecord *dataSet, RestoreState *state) {
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  DravOpenStream &open = t.dravStream;
  if (open.key != 0 || open.failed) return 0;
  open.failed = true;
  if ((dataSet->restoreMode & (kModeNoFileData | kModeNoDataStreams)) != 0 ||
      t.type != S_IFREG || !t.created || t.refused || t.linked)
    return 0;
  uint32_t code = VORN_ERR_INVALID_PATH;
  const std::string streamName = FurtherStreamName(t, s);
  if (SingleName(streamName)) {
    SubHandle made(dataSet->fileHandle, kStreamNameSpace, streamName);
    code = made.Create();
    if (code == 0) {
      open.key = made.slot.handle.drav.key;
      made.slot.handle.drav.key = 0;  // kept open beyond the helper
      open.failed = false;
      return 0;
    }
  }
  if (t.migration.stub) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot make stream %s of the stub %s: %x\n",
                     streamName.c_str(), t.path.c_str(), code);
    return VORN_ERR_CREATE_FILE;
  }
  const std::string name = EntryName(dataSet, state);
  LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageStreamNotRestored, name.c_str(),
             static_cast<int32_t>(s.number), static_cast<int32_t>(code));
  return 0;
}

uint32_t DravWriteRun(void *context, uint64_t offset, const uint8_t *bytes, uint32_t count) {
  return WriteAll(*static_cast<FileOrDirHandle *>(context), offset, bytes, count);
}

}  // namespace

namespace drav_target {

bool CompressionEnabled(const std::string &path) {
  DravVolumeFacts facts;
  return !FindDravVolume(path, &facts) || facts.compressionEnabled;
}

}  // namespace drav_target

uint32_t CheckDravStream(DataSetRecord *dataSet, RestoreState *state) {
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  if (!s.compressed) return 0;
  if (!CompressionEnabled(t.path)) {
    LogToConnection(dataSet, 0, kMessageCompressedData);
    return VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME;
  }
  return 0;
}

uint32_t CheckDravStreamForm(DataSetRecord *dataSet, RestoreState *state) {
  const RestoreStream &s = state->stream;
  const RestoreTarget &t = state->target;
  if (!t.materialized || !t.created || t.refused || t.linked || t.type != S_IFREG ||
      t.migration.stub || s.number != 0 || (dataSet->restoreMode & kModeNoFileData) != 0)
    return 0;
  const bool primary = s.kind == StreamKind::kPrimary || s.kind == StreamKind::kSparse;
  // A file made before its stream header (its rights came first) took the
  // form the data-set header announced; a stream that says otherwise would
  // go into the wrong form: stored bytes read as data, or data as stored.
  if (s.compressed == t.dravStored || (!s.compressed && !primary)) return 0;
  VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s was made %s its stream\n", t.path.c_str(),
                   t.dravStored ? "compressed before a plain" : "plain before a compressed");
  const std::string name = EntryName(dataSet, state);
  LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageCannotWrite, name.c_str(),
                  VORN_ERR_CREATE_FILE);
  return VORN_ERR_CREATE_FILE;
}

DravOpenStream::~DravOpenStream() {
  // Only a data set that failed inside a stream leaves one open; its
  // entry's handle is gone by now, the root key and task are not.
  if (key != 0) {
    FileOrDirHandle none{};
    StreamView view(none, key);
    Table()->Close(&view.h, 0);
  }
}

uint32_t WriteDravStreamBytes(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes,
                              uint32_t count) {
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  JobRecord *job = dataSet->job;
  const bool crc = job != nullptr && job->restoreCheckCRC != 0;
  switch (s.kind) {
    case StreamKind::kPrimary:
      if (crc) s.crc = QZKRGenerateCRC(count, s.crc, bytes);
      return PrimaryWritten(dataSet, t) ? WriteAll(dataSet->fileHandle, s.done, bytes, count) : 0;
    case StreamKind::kSparse: {
      if (crc) s.crc = QZKRGenerateCRC(count, s.crc, bytes);
      const bool write = PrimaryWritten(dataSet, t) && t.type == S_IFREG;
      return WriteSparseRuns(s, write ? DravWriteRun : nullptr, &dataSet->fileHandle, bytes, count);
    }
    case StreamKind::kAttribute:
      if (!s.attributeRefused) s.value.insert(s.value.end(), bytes, bytes + count);
      return 0;
    case StreamKind::kSkipped: {
      if (s.compressed) {  // the volume's stored form, written as it came
        if (!PrimaryWritten(dataSet, t) || !t.dravStored) return 0;
        if (crc) s.crc = QZKRGenerateCRC(count, s.crc, bytes);
        return WriteAll(dataSet->fileHandle, s.done, bytes, count);
      }
      if (!FurtherStream(s)) return 0;
      const uint32_t code = OpenFurtherStream(dataSet, state);
      if (code != 0 || t.dravStream.key == 0) return code;
      // A stub keeps only a migration service's own streams (all of them
      // when only the stub was backed up); the rest lies with the service.
      if (t.migration.stub && !StubStreamWritten(state->entry, FurtherStreamName(t, s))) return 0;
      if (crc) s.crc = QZKRGenerateCRC(count, s.crc, bytes);
      StreamView view(dataSet->fileHandle, t.dravStream.key);
      return WriteAll(view.h, s.done, bytes, count);
    }
  }
  return 0;
}

uint32_t EndDravStream(DataSetRecord *dataSet, RestoreState *state) {
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  FileOrDirHandle &h = dataSet->fileHandle;
  if (!t.materialized || t.refused || !t.created) return 0;
  switch (s.kind) {
    case StreamKind::kPrimary:
    case StreamKind::kSparse:
      if (!PrimaryWritten(dataSet, t) || t.type != S_IFREG || Table()->SetFileSize == nullptr)
        return 0;
      return Table()->SetFileSize(&h, s.kind == StreamKind::kSparse ? s.expandedSize : s.size, 0);
    case StreamKind::kSkipped: {
      if (s.compressed) {  // the stored data's logical (expanded) size
        if (!PrimaryWritten(dataSet, t) || !t.dravStored) return 0;
        if (Table()->SetCompressedFileSize == nullptr) return VORN_ERR_WRITE_FILE;
        return Table()->SetCompressedFileSize(&h, s.expandedSize);
      }
      if (!FurtherStream(s)) return 0;
      // A stream of no bytes is made here.
      const uint32_t opened = OpenFurtherStream(dataSet, state);
      if (opened != 0) return opened;
      const uint64_t key = t.dravStream.key;
      t.dravStream.key = 0;
      t.dravStream.failed = false;
      const uint32_t code = CloseStreamKey(h, key);
      if (code != 0)
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot close data stream %s of %s: %x\n",
                         s.streamName.c_str(), t.path.c_str(), code);
      return code;
    }
    case StreamKind::kAttribute:
      break;
  }
  if (s.attributeRefused || (dataSet->restoreMode & kModeNoAttributes) != 0 ||
      (t.type != S_IFREG && t.type != S_IFDIR))
    return 0;
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr || !AttributeAllowed(job, s.attributeName) || !SingleName(s.attributeName)) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "extended attribute %s of %s not restored\n",
                     s.attributeName.c_str(), t.path.c_str());
    return 0;
  }
  SubHandle sub(h, kEaNameSpace, s.attributeName);
  uint32_t code = sub.Create();
  if (code == 0) {
    StreamView view(h, sub.key());
    code = WriteAll(view.h, 0, s.value.data(), static_cast<uint32_t>(s.value.size()));
  }
  const uint32_t closed = sub.Close();
  if (code == 0) code = closed;
  if (code != 0) {
    const std::string name = EntryName(dataSet, state);
    LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageAttributeNotRestored,
               name.c_str(), code);
  }
  return 0;  // logged; the data set goes on
}

}  // namespace restore
