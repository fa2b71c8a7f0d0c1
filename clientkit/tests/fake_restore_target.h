// fake_restore_target.h: a target service in process for the restore
// engine: it records every open, write and close with the handles and
// names the engine passed, and answers what a test scripts per data-set
// name. With SendAhead it also takes calls sent without waiting, as the
// transport does: each is made when sent, its result kept until taken, and
// a chained write after a failed open or a failed chained write is not
// made.

#ifndef CLIENTKIT_TESTS_FAKE_RESTORE_TARGET_H_
#define CLIENTKIT_TESTS_FAKE_RESTORE_TARGET_H_

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "client_restore.h"
#include "krv_wire.h"
#include "krvut_names.h"
#include "krvut_strings.h"

struct RestoreOpen {
  std::string name;
  int32_t nameSpace = 0;
  uint32_t parentHandle = 0;
  uint32_t mode = 0;
  uint32_t handle = 0;  // 0 when the open failed
};

class FakeRestoreTarget {
 public:
  // Scripted answers by data-set name: the open's, and the first write's.
  std::map<std::string, uint32_t> openCode;
  std::map<std::string, uint32_t> writeCode;
  std::map<std::string, uint32_t> closeCode;
  std::map<std::string, uint32_t> secondWriteCode;  // the answer to the second write

  // What the engine did.
  std::vector<RestoreOpen> opens;
  std::map<uint32_t, std::vector<uint8_t>> written;  // by handle
  std::map<uint32_t, int> writes;
  std::vector<uint32_t> closed;
  std::vector<std::string> events;  // "open /a/", "close /a/f1", in order
  std::vector<std::string> calls;   // the same with the writes: "write /a/ 10"
  int setOptions = 0;
  int sentAhead = 0;  // calls that came without waiting

  FakeRestoreTarget() {
    current_ = this;
    RestoreTargetCalls calls = {SetOptions, Open,    Write,   Close,   NameSpaceInfo,
                                nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr};
    SetRestoreTargetCalls(&calls);
  }
  // Offers the calls sent without waiting; with `window`, also those that
  // let the next data sets' calls go before the last ones' results.
  void SendAhead(bool window = false) {
    window_ = window;
    RestoreTargetCalls calls = {SetOptions, Open,         Write,      Close, NameSpaceInfo,
                                OpenLater,  WriteChained, CloseLater, Take,  nullptr,
                                nullptr};
    if (window_) {
      calls.closeChained = CloseChained;
      calls.setStopCode = SetStopCode;
    }
    SetRestoreTargetCalls(&calls);
  }
  // Results sent and not taken yet.
  size_t OwedResults() const { return owed_.size(); }

  ~FakeRestoreTarget() {
    SetRestoreTargetCalls(nullptr);
    current_ = nullptr;
  }

  // The open of `name`, or null.
  const RestoreOpen *Opened(const std::string &name) const {
    for (const RestoreOpen &o : opens)
      if (o.name == name) return &o;
    return nullptr;
  }
  std::vector<std::string> OpenedNames() const {
    std::vector<std::string> out;
    for (const RestoreOpen &o : opens) out.push_back(o.name);
    return out;
  }
  // Every handle that opened was closed exactly once.
  bool AllClosed() const {
    std::map<uint32_t, int> count;
    for (uint32_t h : closed) ++count[h];
    size_t opened = 0;
    for (const RestoreOpen &o : opens) {
      if (o.handle == 0) continue;
      ++opened;
      if (count[o.handle] != 1) return false;
    }
    return opened == closed.size();
  }

 private:
  static uint32_t SetOptions(uint32_t, uint32_t, uint32_t, const void *) {
    ++current_->setOptions;
    return 0;
  }

  static uint32_t Open(uint32_t, uint32_t parent, const void *names, uint32_t mode,
                       uint32_t *handle) {
    FakeRestoreTarget *t = current_;
    RestoreOpen o;
    QZKRNameInfo info;
    if (names != nullptr && QZKRGetOneName(names, QZKRGetNameListSize(names), &info) == 0) {
      o.name = info.name;
      o.nameSpace = info.nameSpace;
    }
    o.parentHandle = parent;
    o.mode = mode;
    t->events.push_back("open " + o.name);
    t->calls.push_back("open " + o.name);
    auto it = t->openCode.find(o.name);
    if (it != t->openCode.end() && it->second != 0) {
      t->opens.push_back(o);
      return it->second;
    }
    o.handle = *handle = t->nextHandle_++;
    t->names_[o.handle] = o.name;
    t->opens.push_back(o);
    return 0;
  }

  static uint32_t Write(uint32_t, uint32_t handle, uint32_t bytes, const void *data) {
    FakeRestoreTarget *t = current_;
    int n = ++t->writes[handle];
    t->calls.push_back("write " + t->names_[handle] + " " + std::to_string(bytes));
    auto it = t->writeCode.find(t->names_[handle]);
    if (n == 1 && it != t->writeCode.end() && it->second != 0) return it->second;
    auto second = t->secondWriteCode.find(t->names_[handle]);
    if (n == 2 && second != t->secondWriteCode.end() && second->second != 0) return second->second;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    t->written[handle].insert(t->written[handle].end(), p, p + bytes);
    return 0;
  }

  static uint32_t Close(uint32_t, uint32_t handle) {
    FakeRestoreTarget *t = current_;
    t->closed.push_back(handle);
    t->events.push_back("close " + t->names_[handle]);
    t->calls.push_back("close " + t->names_[handle]);
    auto it = t->closeCode.find(t->names_[handle]);
    return it != t->closeCode.end() ? it->second : 0;
  }

  // Calls sent without waiting: made now, their results kept in order.
  // A result of a call sent ahead; after the stop code none is made.
  uint32_t Made(uint32_t code) {
    if (stopCode_ != 0 && code == stopCode_) stopped_ = true;
    return code;
  }
  static uint32_t OpenLater(uint32_t c, uint32_t parent, const void *names, uint32_t mode,
                            uint32_t *handle) {
    FakeRestoreTarget *t = current_;
    uint32_t opened = 0;
    ++t->sentAhead;
    uint32_t code = t->stopped_ ? KRV_ERR_SKIPPED : t->Made(Open(c, parent, names, mode, &opened));
    t->lastOpen_ = code == 0 ? opened : 0;
    t->writeFailed_ = false;
    t->owed_.push_back({code, handle, opened});
    return 0;
  }
  static uint32_t CloseChained(uint32_t c) {
    FakeRestoreTarget *t = current_;
    ++t->sentAhead;
    uint32_t code = KRV_ERR_SKIPPED;
    if (t->lastOpen_ != 0 && !t->stopped_) code = t->Made(Close(c, t->lastOpen_));
    t->owed_.push_back({code});
    return 0;
  }
  static uint32_t SetStopCode(uint32_t, uint32_t code) {
    current_->stopCode_ = code;
    current_->stopped_ = false;
    return 0;
  }
  static uint32_t WriteChained(uint32_t c, uint32_t bytes, const void *data) {
    FakeRestoreTarget *t = current_;
    ++t->sentAhead;
    // Not made after a failed open or a failed write to it.
    uint32_t code = KRV_ERR_SKIPPED;
    if (t->lastOpen_ != 0 && !t->writeFailed_ && !t->stopped_)
      code = t->Made(Write(c, t->lastOpen_, bytes, data));
    if (code != 0) t->writeFailed_ = true;
    t->owed_.push_back({code});
    return 0;
  }
  static uint32_t CloseLater(uint32_t c, uint32_t handle) {
    FakeRestoreTarget *t = current_;
    ++t->sentAhead;
    t->owed_.push_back({t->stopped_ ? KRV_ERR_SKIPPED : t->Made(Close(c, handle))});
    return 0;
  }
  static uint32_t Take(uint32_t) {
    FakeRestoreTarget *t = current_;
    if (t->owed_.empty()) return 0;
    Owed o = t->owed_.front();
    t->owed_.erase(t->owed_.begin());
    if (o.handleOut != nullptr) *o.handleOut = o.handle;
    return o.code;
  }

  static uint32_t NameSpaceInfo(uint32_t, uint32_t, uint16_t *reverse, QZKRString **volume,
                                QZKRString **path) {
    *reverse = 0;
    QZKRCopyString(volume, "", -1);
    QZKRCopyString(path, "/", -1);
    return 0;
  }

  struct Owed {
    uint32_t code;
    uint32_t *handleOut = nullptr;  // an open's: written when taken
    uint32_t handle = 0;
  };

  static inline FakeRestoreTarget *current_ = nullptr;
  std::vector<Owed> owed_;
  uint32_t lastOpen_ = 0;
  bool writeFailed_ = false;
  bool window_ = false;
  uint32_t stopCode_ = 0;
  bool stopped_ = false;
  uint32_t nextHandle_ = 101;
  std::map<uint32_t, std::string> names_;
};

#endif  // CLIENTKIT_TESTS_FAKE_RESTORE_TARGET_H_
