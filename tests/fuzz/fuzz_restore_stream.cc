// fuzz_restore_stream.cc: the restore decoder (framing, section order and
// the section decoders) over arbitrary bytes, fed once whole and once cut
// in two at a point the input chooses. The file-system side is replaced by
// a recorder, so the two runs must record exactly the same calls, stream
// bytes and result: a decode that depends on buffer boundaries, reads
// outside its bytes or loops without progress is a finding.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert_name_space.h"
#include "krvut_names.h"
#include "error_log.h"
#include "krvut_time.h"
#include "pending_units.h"
#include "restore_internal.h"
#include "restore_rights_internal.h"
#include "restore_options.h"
#include "restore_stream_seeds.h"
#include "tracked_lock.h"

namespace {

std::string *g_trace = nullptr;

void Note(const char *what) {
  g_trace->append(what);
  g_trace->push_back(';');
}

}  // namespace

// ---- stand-ins for the units the decoder calls ----
extern "C" {
uint32_t KrvDebug = 0;
uint32_t KrvDebug2 = 0;
uint16_t SwitchSkipIDs = 0;
uint32_t SwitchDirQuotaState = 0;
void DebugPrintf(const char *, uint32_t, uint32_t, const char *, ...) {}
void PlainMutex_Lock(PlainMutex **, const char *, uint32_t) {}
int32_t PlainMutex_Unlock(PlainMutex **) { return 0; }
int32_t ECMATimeToUnixTime(const QZKRECMATime *) { return 0; }
uint32_t SIDF_DecodeTrustees(DataSetRecord *) {
  Note("trustees");
  return 0;
}
uint32_t SIDF_DecodeVolumeRestrictions(DataSetRecord *) {
  Note("restrictions");
  return 0;
}
uint32_t ExcludedByRestoreSelectionList(DataSetRecord *, int32_t kind) {
  Note(kind == 1 ? "select file" : "select directory");
  return 0;
}
uint32_t KRV_UTF8ToUnicode(const char *, wchar_t **, uint32_t *) { return 1; }
NameSpaceType NameSpaceUTF8ToUnicode(NameSpaceType nameSpace) { return nameSpace + 256; }
void MemFree(void *memory) { free(memory); }
// The data set has no connection here: nothing reaches an error log.
void LogErrorV(TempFile *, TrackedMutex *, uint32_t, uint32_t, va_list) { Note("log"); }
const PendingUnits *PendingUnitsInUse(void) {
  static const PendingUnits none{};
  return &none;
}
}

namespace restore_rights {
std::string DisplayName(const DataSetRecord *) { return "<Unknown>"; }
void LogToConnection(const DataSetRecord *, uint32_t, uint32_t, ...) {}  // no connection here
}  // namespace restore_rights

namespace restore {
RestoreState::~RestoreState() {}
RestoreJobState::~RestoreJobState() {}
RestoreJobState *JobStateOf(JobRecord *) {
  static RestoreJobState state;  // its name cache only spares look-ups
  return &state;
}
uint32_t BeginStream(DataSetRecord *, RestoreState *state) {
  Note(state->stream.compressed ? "compressed stream" : "stream");
  return 0;
}
DravOpenStream::~DravOpenStream() {}
RestoreState *StateOf(DataSetRecord *dataSet) {
  if (dataSet->restoreState == nullptr) dataSet->restoreState = new (std::nothrow) RestoreState;
  return static_cast<RestoreState *>(dataSet->restoreState);
}
uint32_t ResolveTarget(DataSetRecord *, RestoreState *) { return 0; }
uint32_t CheckDravStream(DataSetRecord *, RestoreState *) { return 0; }  // no DRAV target here
uint32_t CheckDravStreamForm(DataSetRecord *, RestoreState *) { return 0; }
uint32_t MaterializeTarget(DataSetRecord *, RestoreState *state) {
  state->target.materialized = true;
  Note(state->entry.isDirectory ? "directory" : "entry");
  g_trace->append(state->entry.streamPath + state->entry.linkPath + ";");
  return 0;
}
uint32_t WriteStreamBytes(DataSetRecord *, RestoreState *, const uint8_t *bytes, uint32_t count) {
  g_trace->append(reinterpret_cast<const char *>(bytes), count);
  return 0;
}
uint32_t EndStream(DataSetRecord *, RestoreState *) {
  Note("end of stream");
  return 0;
}
uint32_t FinishEntry(DataSetRecord *, RestoreState *) {
  Note("finish");
  return 0;
}
}  // namespace restore

namespace {

std::string Decode(const std::vector<const std::vector<uint8_t> *> &pieces) {
  std::string trace;
  g_trace = &trace;
  auto *dataSet = static_cast<DataSetRecord *>(calloc(1, sizeof(DataSetRecord)));
  JobRecord job{};
  dataSet->job = &job;
  QZKRInitList(&dataSet->bytePathList);
  QZKRInitList(&dataSet->widePathList);
  uint32_t code = 0;
  for (const std::vector<uint8_t> *piece : pieces) {
    if (piece->empty()) continue;
    code = restore::FeedStream(dataSet, piece->data(), static_cast<uint32_t>(piece->size()));
    if (code != 0) break;
  }
  trace += "result " + std::to_string(code);
  for (QZKRList *list : {&dataSet->bytePathList, &dataSet->widePathList}) {
    for (const QZKRListEntry *e = QZKRGetListHead(list); e != nullptr; e = e->next)
      trace.append(e->name, e->nameBytes);
    QZKRDestroyList(list);
  }
  delete static_cast<restore::RestoreState *>(dataSet->restoreState);
  free(dataSet);
  g_trace = nullptr;
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::restore_seeds::WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 1u << 20) return 0;
  // Exact-size copies, so ASan sees any read beyond a piece.
  const size_t cut = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
  const std::vector<uint8_t> whole(data + 2, data + size);
  const std::vector<uint8_t> first(whole.begin(), whole.begin() + static_cast<long>(cut));
  const std::vector<uint8_t> second(whole.begin() + static_cast<long>(cut), whole.end());
  if (Decode({&whole}) != Decode({&first, &second})) __builtin_trap();
  return 0;
}
