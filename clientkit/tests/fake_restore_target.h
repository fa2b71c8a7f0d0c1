// fake_restore_target.h: a target service in process for the restore
// engine: it records every open, write and close with the handles and
// names the engine passed, and answers what a test scripts per data-set
// name.

#ifndef CLIENTKIT_TESTS_FAKE_RESTORE_TARGET_H_
#define CLIENTKIT_TESTS_FAKE_RESTORE_TARGET_H_

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "client_restore.h"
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

  // What the engine did.
  std::vector<RestoreOpen> opens;
  std::map<uint32_t, std::vector<uint8_t>> written;  // by handle
  std::map<uint32_t, int> writes;
  std::vector<uint32_t> closed;
  std::vector<std::string> events;  // "open /a/", "close 101", in order
  int setOptions = 0;

  FakeRestoreTarget() {
    current_ = this;
    RestoreTargetCalls calls = {SetOptions, Open, Write, Close, NameSpaceInfo};
    SetRestoreTargetCalls(&calls);
  }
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
    auto it = t->writeCode.find(t->names_[handle]);
    if (n == 1 && it != t->writeCode.end() && it->second != 0) return it->second;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    t->written[handle].insert(t->written[handle].end(), p, p + bytes);
    return 0;
  }

  static uint32_t Close(uint32_t, uint32_t handle) {
    current_->closed.push_back(handle);
    current_->events.push_back("close " + current_->names_[handle]);
    return 0;
  }

  static uint32_t NameSpaceInfo(uint32_t, uint32_t, uint16_t *reverse, QZKRString **volume,
                                QZKRString **path) {
    *reverse = 0;
    QZKRCopyString(volume, "", -1);
    QZKRCopyString(path, "/", -1);
    return 0;
  }

  static inline FakeRestoreTarget *current_ = nullptr;
  uint32_t nextHandle_ = 101;
  std::map<uint32_t, std::string> names_;
};

#endif  // CLIENTKIT_TESTS_FAKE_RESTORE_TARGET_H_
