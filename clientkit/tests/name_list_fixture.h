// name_list_fixture.h: data-set name lists built with the framework's own
// calls, one name per name space.

#ifndef CLIENTKIT_TESTS_NAME_LIST_FIXTURE_H_
#define CLIENTKIT_TESTS_NAME_LIST_FIXTURE_H_

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "krvut_names.h"

// Owns a list of (name space, name) entries; null when the list is empty.
class NameList {
 public:
  explicit NameList(const std::vector<std::pair<int32_t, std::string>> &names) {
    QZKRNameCursor *cursor = nullptr;
    for (const auto &entry : names) {
      uint32_t code = list_ == nullptr
                          ? QZKRPutFirstName(&list_, entry.first, 0, 0, ":", "/",
                                             entry.second.c_str(), &cursor)
                          : QZKRPutNextName(&list_, cursor, entry.first, 0, 0, ":", "/",
                                            entry.second.c_str());
      if (code != 0) abort();
    }
    QZKRCloseName(cursor);
  }
  ~NameList() { free(list_); }
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;
  const void *get() const { return list_; }

 private:
  void *list_ = nullptr;
};

#endif  // CLIENTKIT_TESTS_NAME_LIST_FIXTURE_H_
