// restore_trustees.cc: the trustee section of a restore data set. Each
// TRUSTEE_NAME / TRUSTEE pair becomes one trustee of the target, added
// through the data set's file-system table (AddTrustee): one call per
// trustee, or one call for the whole section with --trusteeOptimization.
//
// A trustee that cannot be restored (an unknown name, a name the
// tree-to-tree option refuses, a refusal of the layer) is logged and
// skipped; only an unreadable field or exhausted memory ends the section.
// Names go to the QLP server only when they are plain text: a 0 unit, a
// control character or a broken surrogate would make the request name
// someone else, so such a trustee is refused.

#include <cstring>
#include <string>

#include "agent_globals.h"
#include "connection.h"
#include "debug_log.h"
#include "fs_table.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

using namespace restore_rights;

constexpr uint32_t kDebugTrustees = 0x180u;
constexpr uint32_t kMessageSomeNotRestored = 36;
constexpr uint32_t kMessageNotRestored = 37;
constexpr uint32_t kMessageBadFormat = 38;
constexpr uint32_t kLayerNoSuchObject = 0xFFFFFDA7u;  // -601
constexpr uint32_t kQlpResolved = 345;

// The nodes gathered for one AddTrustee call; frees what it still owns.
class TrusteeList {
 public:
  ~TrusteeList() { Clear(); }
  void Append(TrusteeNode *node) {
    if (tail_ == nullptr) head_ = node; else tail_->next = node;
    tail_ = node;
    ++count_;
  }
  bool Empty() const { return head_ == nullptr; }
  TrusteeNode *Head() const { return head_; }
  uint32_t Count() const { return count_; }
  void Clear() {
    for (TrusteeNode *node = head_; node != nullptr;) {
      TrusteeNode *next = node->next;
      MemFree(node->name);
      MemFree(node);
      node = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
  }

 private:
  TrusteeNode *head_ = nullptr;
  TrusteeNode *tail_ = nullptr;
  uint32_t count_ = 0;
};

// One trustee name, resolved: its identity or, on QLP volumes, its UTF-8
// name.
struct Resolved {
  bool waiting = false;        // resolved and not yet consumed by a TRUSTEE
  uint32_t mark = 0;           // 1 identity found, 345 QLP name ready
  uint16_t ad = 0;             // the AD flag the name was looked up with
  uint8_t objectId[RESTORE_OBJECT_ID_SIZE] = {};
  uint8_t adRecord[RESTORE_AD_RECORD_SIZE] = {};
  std::string qlpName;
  std::string shownName;       // for message 37
};

class TrusteeDecoder {
 public:
  explicit TrusteeDecoder(DataSetRecord *dataSet)
      : dataSet_(dataSet), table_(reinterpret_cast<const FSTable *>(dataSet->fsTable)),
        qlp_(dataSet->fileHandle.qlpHandle != 0), name_(DisplayName(dataSet)) {}

  uint32_t Walk();
  // Hands the gathered list to the layer once (--trusteeOptimization).
  uint32_t Flush(uint32_t result);

 private:
  void ResolveName(const KRDFFieldInfo &field);
  uint32_t TakeRights(const KRDFFieldInfo &field);
  uint32_t AddNow(TrusteeNode *node);
  uint32_t CallAddTrustee(TrusteeList &list);
  void LogNotRestored(const std::string &trustee) {
    LogToConnection(dataSet_, static_cast<uint32_t>(trustee.size() + name_.size()),
                    kMessageNotRestored, trustee.c_str(), name_.c_str());
  }
  void LogFormat(int32_t code) {
    LogToConnection(dataSet_, static_cast<uint32_t>(name_.size()), kMessageBadFormat,
                    name_.c_str(), code);
  }

  DataSetRecord *dataSet_;
  const FSTable *table_;
  bool qlp_;
  std::string name_;
  uint16_t adFlag_ = 0;
  bool namePending_ = false;
  Resolved resolved_;
  TrusteeList gathered_;
};

uint32_t TrusteeDecoder::Walk() {
  SectionWalk walk(dataSet_);
  KRDFFieldInfo field{};
  uint32_t code = walk.Next(&field);
  if (code != 0) {
    LogFieldFailure(dataSet_, code);
    return code;
  }
  if (field.fid != TRUSTEE_HEADER) {
    LogToConnection(dataSet_, static_cast<uint32_t>(name_.size()), kMessageSomeNotRestored,
                    name_.c_str());
    return VORN_ERR_INVALID_DATA;
  }
  uint32_t result = 0;
  for (;;) {
    code = walk.Next(&field);
    if (code != 0) {
      LogFieldFailure(dataSet_, code);
      return code;
    }
    if (field.fid == TRUSTEE_HEADER) break;
    switch (field.fid) {
      case AD_IDENTITY_FLAG:
        adFlag_ = static_cast<uint16_t>(FieldValue(field, 2));
        break;
      case TRUSTEE_NAME:
        if (resolved_.waiting) LogFormat(1);
        namePending_ = true;
        ResolveName(field);
        break;
      case TRUSTEE:
        result = TakeRights(field);
        if (result != 0) return result;
        break;
      default:
        break;  // other fields are skipped by their size
    }
  }
  return result;
}

void TrusteeDecoder::ResolveName(const KRDFFieldInfo &field) {
  resolved_ = Resolved();
  resolved_.ad = adFlag_;
  std::u16string units;
  const bool plain = ReadStreamName(field.data, field.dataSize, &units);
  const uint16_t *name = reinterpret_cast<const uint16_t *>(field.data);
  const uint32_t nameBytes = static_cast<uint32_t>(field.dataSize);
  uint32_t code = 0;
  if (!plain) {
    code = VORN_ERR_INVALID_DATA;
  } else if (qlp_) {
    uint32_t mappedSize = 0;
    uint16_t *mapped = GetNewFDNTreetoTreeMigration(name, nameBytes, &mappedSize);
    VORN_DEBUG_PRINT(kDebugTrustees, 0, "New size %u\n", mappedSize);
    const Connection *connection = dataSet_->job->connection;
    std::u16string chosen = units;
    if (mapped == nullptr && connection->treeMigrationWord != 0) {
      VORN_DEBUG_PRINT(kDebugTrustees, 1, "%s", "FDN returned from DMQ is NULL\n");
      code = VORN_ERR_OBJECT_ID_MISMATCH;
    } else if (mapped != nullptr &&
               !ReadStreamName(reinterpret_cast<const uint8_t *>(mapped), mappedSize, &chosen)) {
      code = VORN_ERR_INVALID_DATA;
    }
    MemFree(mapped);
    if (code == 0 && !Utf8FromUtf16(chosen, &resolved_.qlpName)) {
      VORN_DEBUG_PRINT(kDebugTrustees, 1, "%s", "Conversion Error\n");
      code = VORN_ERR_INTERNAL;
    }
    if (code == 0) resolved_.mark = kQlpResolved;
    resolved_.shownName = code == 0 ? resolved_.qlpName : LocalName(units);
  } else {
    uint32_t found = 0;
    code = GetTrusteeObjectIDFromFid(dataSet_, name, nameBytes, &found, resolved_.objectId,
                                     resolved_.adRecord, adFlag_);
    if (code == 0 && found != 0) resolved_.mark = 1;
    resolved_.shownName = LocalName(units);
  }
  if (resolved_.mark == 0) {
    LogNotRestored(plain ? resolved_.shownName : std::string("NULL"));
    return;  // this trustee is skipped; the section goes on
  }
  resolved_.waiting = true;
}

uint32_t TrusteeDecoder::TakeRights(const KRDFFieldInfo &field) {
  if (!resolved_.waiting) {
    if (!namePending_) LogFormat(2);
    namePending_ = false;
    resolved_ = Resolved();
    return 0;
  }
  auto *node = static_cast<TrusteeNode *>(MemCalloc(1, sizeof(TrusteeNode)));
  if (node == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (qlp_) {
    node->name = static_cast<char *>(MemAlloc(resolved_.qlpName.size() + 1));
    if (node->name == nullptr) {
      MemFree(node);
      return VORN_ERR_OUT_OF_MEMORY;
    }
    memcpy(node->name, resolved_.qlpName.c_str(), resolved_.qlpName.size() + 1);
  } else if (resolved_.ad != 0) {
    memcpy(node->id, resolved_.adRecord, sizeof(resolved_.adRecord));
  } else {
    memcpy(node->id, resolved_.objectId, sizeof(resolved_.objectId));
  }
  node->rights = static_cast<uint32_t>(FieldValue(field, 2));
  node->isSid = resolved_.ad;  // an AD flag between the name and its rights changes nothing
  const std::string shown = resolved_.shownName;
  namePending_ = false;
  resolved_ = Resolved();
  if (SwitchTrusteeOptimization != 0) {
    gathered_.Append(node);
    return 0;
  }
  TrusteeList one;
  one.Append(node);
  const uint32_t code = CallAddTrustee(one);
  if (code == kLayerNoSuchObject) {
    LogNotRestored(shown);
  } else if (code != 0) {
    VORN_DEBUG_PRINT(kDebugTrustees, 1, "%s", "Error in adding trustees\n");
    LogFormat(2);
  }
  return 0;
}

uint32_t TrusteeDecoder::CallAddTrustee(TrusteeList &list) {
  if (table_ == nullptr || table_->AddTrustee == nullptr) return VORN_ERR_INTERNAL;
  // The layer takes the list in a scan entry of its own: the data set's
  // scanEntry is the backup scan's copy and stays untouched.
  ScanEntry entry{};
  entry.trustees = list.Head();
  entry.trusteeCount = list.Count();
  const uint32_t code = table_->AddTrustee(&dataSet_->fileHandle, &entry);
  list.Clear();
  return code;
}

uint32_t TrusteeDecoder::Flush(uint32_t result) {
  if (SwitchTrusteeOptimization == 0 || gathered_.Empty()) return result;
  const uint32_t code = CallAddTrustee(gathered_);
  if (code != 0) {
    VORN_DEBUG_PRINT(kDebugTrustees, 1, "%s", "Error in adding trustees\n");
    LogFormat(2);
  }
  return 0;
}

}  // namespace

extern "C" uint32_t SIDF_DecodeTrustees(DataSetRecord *dataSet) {
  if (dataSet == nullptr || dataSet->job == nullptr || dataSet->job->connection == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  const bool file = dataSet->isDirectory == 0;
  const uint32_t skipBit = file ? RESTORE_MODE_NO_FILE_TRUSTEES : RESTORE_MODE_NO_DIRECTORY_TRUSTEES;
  if ((dataSet->restoreMode & skipBit) != 0) return 0;
  if (!MayChangeVolumeRights(dataSet)) {
    VORN_DEBUG_PRINT(kDebugTrustees, 1, "%s", "Trustees are restored only by root\n");
    return VORN_ERR_ACCESS_DENIED;
  }
  uint32_t result;
  try {
    TrusteeDecoder decoder(dataSet);
    result = decoder.Flush(decoder.Walk());
  } catch (...) {
    result = VORN_ERR_OUT_OF_MEMORY;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
