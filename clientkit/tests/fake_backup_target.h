// fake_backup_target.h: a target service in process for the backup engine:
// a scripted scan of data sets with their streams, failures to inject at a
// given data set, and a record of what the engine asked for.
//
// The scan delivers the sets in order. Continuing a scan delivers the set
// after the one whose full path is the resume name. A failover breaks the
// connection: every call on it answers KRV_ERR_LINK_LOST until the engine
// reconnects, which gives a new connection number.

#ifndef CLIENTKIT_TESTS_FAKE_BACKUP_TARGET_H_
#define CLIENTKIT_TESTS_FAKE_BACKUP_TARGET_H_

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "client_backup.h"
#include "krv_wire.h"
#include "krvut_names.h"
#include "krvut_strings.h"

struct FakeSet {
  std::string path;              // full path; a directory's ends with '/'
  bool parent = false;
  std::vector<uint8_t> data;
  int64_t scannedSize = -1;      // -1: the data's size
  uint32_t highWord = 0;         // high 32 bits of the scanned size
  bool directoryMode = true;     // mode extension of a parent has 0x4000
  bool modeExtension = false;    // carry the mode extension
  uint32_t openCode = 0;         // open answers this
  uint32_t readCode = 0;         // the second read answers this (first when data is short)
  uint32_t closeCode = 0;
};

// Where a one-shot failover strikes.
enum class FailAt { kNowhere, kOpen, kRead, kNext };

class FakeBackupTarget {
 public:
  std::vector<FakeSet> sets;
  bool childNamesOnly = false;   // the scan gives children their last component
  bool continueOffered = true;
  FailAt failAt = FailAt::kNowhere;
  size_t failIndex = 0;
  int32_t reconnectAnswer = 0;

  // What the engine did.
  uint32_t connection = 7;
  int begins = 0;
  int ends = 0;
  int reconnects = 0;
  std::vector<std::string> continueNames;
  std::vector<std::string> opened;
  std::vector<uint32_t> openModes;
  std::map<std::string, int> readsOf;
  int closes = 0;
  int openHandles = 0;

  FakeBackupTarget() {
    current_ = this;
    BackupTargetCalls calls = {Begin,         Continue, Next,    End,       Open,    Read, Close,
                               NameSpaceInfo, Separate, Reconnect, nullptr, nullptr};
    SetBackupTargetCalls(&calls);
  }
  // Closes the engine may send ahead of its next call: the fake closes at
  // once, as the agent does on the close's arrival, and keeps the result
  // until the engine takes it.
  void OfferClosesLater() {
    BackupTargetCalls calls = {Begin,         Continue,  Next,      End,       Open,
                               Read,          Close,     NameSpaceInfo, Separate, Reconnect,
                               CloseLater,    CloseResult};
    SetBackupTargetCalls(&calls);
  }
  std::vector<uint32_t> owedCloses;  // results not taken yet

  ~FakeBackupTarget() {
    SetBackupTargetCalls(nullptr);
    free(names_);
    current_ = nullptr;
  }

  // Sets of `count` files "/vol/f1".. under a directory "/vol/", of `size`
  // bytes each.
  static std::vector<FakeSet> Files(size_t count, size_t size) {
    std::vector<FakeSet> out;
    FakeSet root;
    root.path = "/vol/";
    root.parent = true;
    root.data = {1, 2, 3};
    out.push_back(root);
    for (size_t i = 1; i <= count; ++i) {
      FakeSet f;
      f.path = "/vol/f" + std::to_string(i);
      f.data.resize(size);
      for (size_t b = 0; b < size; ++b) f.data[b] = static_cast<uint8_t>(i * 31 + b);
      out.push_back(f);
    }
    return out;
  }

 private:
  static FakeBackupTarget *current_;

  struct OpenSet {
    size_t index;
    size_t offset;
    int reads;
  };

  bool Broken(uint32_t conn) const { return broken_ || conn != connection; }

  // The failover strikes once.
  bool Strike(FailAt where, size_t index) {
    if (failAt != where || index != failIndex) return false;
    failAt = FailAt::kNowhere;
    broken_ = true;
    return true;
  }

  std::string NameOf(const FakeSet &set) const {
    if (!childNamesOnly || set.parent) return set.path;
    return set.path.substr(set.path.rfind('/') + 1);
  }

  uint32_t Deliver(size_t index, uint32_t *sequence, ScanInformation **si, void **names) {
    if (index >= sets.size()) return VORN_ERR_NO_MORE_DATA_SETS;
    position_ = index;
    const FakeSet &set = sets[index];
    memset(&info_, 0, sizeof(info_));
    info_.size = sizeof(info_);
    info_.rest = sizeof(info_) - 4;
    info_.parentFlag = set.parent ? 1 : 0;
    uint64_t size = set.scannedSize >= 0 ? static_cast<uint64_t>(set.scannedSize) : set.data.size();
    info_.primarySize = static_cast<uint32_t>(size);
    info_.totalSize = static_cast<uint32_t>((size + 4095) / 4096);
    uint32_t high = set.highWord;
    memcpy(info_.otherInfo, &high, 4);
    info_.otherInfoLength = 4;
    if (set.modeExtension || set.parent) {
      uint32_t record[8] = {1, 1, 20, set.directoryMode ? 0x41EDu : 0x81A4u, 2, 0, 0, 0};
      memcpy(info_.otherInfo + 4, record, sizeof(record));
      info_.otherInfoLength = 4 + sizeof(record);
    }
    free(names_);
    names_ = nullptr;
    QZKRPutOneName(&names_, 2, 0, 0, nullptr, "/", NameOf(set).c_str());
    *sequence = 100 + static_cast<uint32_t>(index);
    *si = &info_;
    *names = names_;
    return 0;
  }

  static uint32_t Begin(uint32_t conn, const void *, const ScanControl *, const void *,
                        uint32_t *sequence, ScanInformation **si, void **names) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    ++t->begins;
    return t->Deliver(0, sequence, si, names);
  }

  static uint32_t Continue(uint32_t conn, const void *, const ScanControl *, const void *,
                           const void *cursor, uint32_t *sequence, ScanInformation **si,
                           void **names) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    if (!t->continueOffered) return CLIENT_CONTINUE_NOT_SUPPORTED;
    QZKRNameInfo info;
    if (QZKRGetOneName(cursor, QZKRGetNameListSize(cursor), &info) != 0) return UTIL_ERR_MALFORMED;
    t->continueNames.push_back(info.name);
    for (size_t i = 0; i < t->sets.size(); ++i)
      if (t->sets[i].path == info.name) return t->Deliver(i + 1, sequence, si, names);
    return 0xFFFDFFDCu;
  }

  static uint32_t Next(uint32_t conn, uint32_t *sequence, ScanInformation **si, void **names) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    if (t->Strike(FailAt::kNext, t->position_)) return KRV_ERR_LINK_LOST;
    return t->Deliver(t->position_ + 1, sequence, si, names);
  }

  static uint32_t End(uint32_t conn, uint32_t *, ScanInformation **, void **) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    ++t->ends;
    return 0;
  }

  static uint32_t Open(uint32_t conn, uint32_t sequence, uint32_t mode, uint32_t *handle) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    size_t index = sequence - 100;
    if (t->Strike(FailAt::kOpen, index)) return KRV_ERR_LINK_LOST;
    if (t->sets[index].openCode != 0) return t->sets[index].openCode;
    t->opened.push_back(t->sets[index].path);
    t->openModes.push_back(mode);
    *handle = ++t->nextHandle_;
    t->handles_[*handle] = OpenSet{index, 0, 0};
    ++t->openHandles;
    return 0;
  }

  static uint32_t Read(uint32_t conn, uint32_t handle, uint32_t wanted, uint32_t *got,
                       void *buffer) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    OpenSet &open = t->handles_.at(handle);
    const FakeSet &set = t->sets[open.index];
    ++open.reads;
    ++t->readsOf[set.path];
    bool lastRead = set.data.size() - open.offset < wanted;
    if (open.reads == 2 || lastRead) {
      if (t->Strike(FailAt::kRead, open.index)) return KRV_ERR_LINK_LOST;
      if (set.readCode != 0) return set.readCode;
    }
    size_t n = std::min<size_t>(wanted, set.data.size() - open.offset);
    if (n != 0) memcpy(buffer, set.data.data() + open.offset, n);
    open.offset += n;
    *got = static_cast<uint32_t>(n);
    return 0;
  }

  static uint32_t Close(uint32_t conn, uint32_t handle) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    ++t->closes;
    --t->openHandles;
    uint32_t code = t->sets[t->handles_.at(handle).index].closeCode;
    t->handles_.erase(handle);
    return code;
  }

  static uint32_t CloseLater(uint32_t conn, uint32_t handle) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    t->owedCloses.push_back(Close(conn, handle));
    return 0;
  }

  static uint32_t CloseResult(uint32_t) {
    FakeBackupTarget *t = current_;
    if (t->owedCloses.empty()) return 0;
    uint32_t code = t->owedCloses.front();
    t->owedCloses.erase(t->owedCloses.begin());
    return code;
  }

  static uint32_t NameSpaceInfo(uint32_t conn, uint32_t, uint16_t *reverse, QZKRString **volume,
                                QZKRString **path) {
    FakeBackupTarget *t = current_;
    if (t->Broken(conn)) return KRV_ERR_LINK_LOST;
    *reverse = 0;
    QZKRCopyString(volume, "", -1);
    QZKRCopyString(path, "/", -1);
    return 0;
  }

  // Splits at the last '/' into length-prefixed strings.
  static uint32_t Separate(uint32_t, uint32_t, const char *name, void **parent, void **child) {
    std::string whole = name;
    size_t cut = whole.rfind('/');
    if (cut == std::string::npos) return 0xFFFDFFDCu;
    *parent = LengthString(whole.substr(0, cut + 1));
    *child = LengthString(whole.substr(cut + 1));
    return 0;
  }

  static void *LengthString(const std::string &text) {
    uint16_t n = static_cast<uint16_t>(text.size());
    auto *record = static_cast<uint8_t *>(malloc(2 + text.size() + 1));
    memcpy(record, &n, 2);
    memcpy(record + 2, text.c_str(), text.size() + 1);
    return record;
  }

  static int32_t Reconnect(ClientContext *ctx) {
    FakeBackupTarget *t = current_;
    ++t->reconnects;
    t->handles_.clear();
    t->openHandles = 0;
    if (t->reconnectAnswer != 0) return t->reconnectAnswer;
    t->broken_ = false;
    t->connection += 1;
    ctx->connection = t->connection;
    return 0;
  }

  ScanInformation info_{};
  void *names_ = nullptr;
  size_t position_ = 0;
  bool broken_ = false;
  uint32_t nextHandle_ = 0;
  std::map<uint32_t, OpenSet> handles_;
};

inline FakeBackupTarget *FakeBackupTarget::current_ = nullptr;

#endif  // CLIENTKIT_TESTS_FAKE_BACKUP_TARGET_H_
