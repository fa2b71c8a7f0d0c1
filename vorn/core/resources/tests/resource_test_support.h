// resource_test_support.h: fixtures of the resource-list tests. They write
// the sandbox's own /etc/mtab (a regular file in a throw-away overlay) and
// start and stop the unit around each test.

#ifndef VORN_CORE_RESOURCES_TESTS_RESOURCE_TEST_SUPPORT_H_
#define VORN_CORE_RESOURCES_TESTS_RESOURCE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <vector>

#include "charconv.h"
#include "resource_list.h"
#include "sized_alloc.h"

namespace resource_test {

constexpr const char *kMtab = "/etc/mtab";
constexpr const char *kQlpConfig = "/etc/opt/corvane/qlpserv.conf";

// Replaces the file by a rename (as mount tools do) and moves its time by
// `shift` seconds, so the one-second modification time always changes.
inline void write_file(const std::string &path, const std::string &text, int shift = 0) {
  static int generation = 0;
  std::string temporary = path + ".new";
  FILE *file = fopen(temporary.c_str(), "w");
  ASSERT_NE(file, nullptr) << temporary;
  fputs(text.c_str(), file);
  fclose(file);
  timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec += shift + (++generation) * 10;
  times[1] = times[0];
  utimes(temporary.c_str(), times);
  ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
}

inline std::string mount_line(const std::string &source, const std::string &point,
                              const std::string &type, const std::string &options = "rw") {
  return source + " " + point + " " + type + " " + options + " 0 0\n";
}

inline std::vector<std::string> resource_names() {
  std::vector<std::string> names;
  if (LockResourceList() != 0) return names;
  for (int32_t i = 0; i < ResourceList.count; ++i) names.push_back(ResourceList.entries[i]->name);
  UnlockResourceList();
  return names;
}

inline std::vector<std::wstring> exclude_paths() {
  std::vector<std::wstring> paths;
  if (LockResourceList() != 0) return paths;
  for (MandatoryExcludeNode *n = MandatoryExcludeList; n != nullptr; n = n->next)
    paths.push_back(n->path);
  UnlockResourceList();
  return paths;
}

template <typename Condition>
bool wait_for(Condition condition, int milliseconds = 3000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Starts the unit on a given mount table and stops it afterwards.
class ResourceFixture : public ::testing::Test {
 protected:
  void start(const std::string &mtab, const char *mode = "Linux", uint32_t useVfs = 0) {
    write_file(kMtab, mtab);
    ResourceListConfigure(mode, useVfs);
    ASSERT_EQ(VORNResourceInit(), 0u);
    started_ = true;
  }
  void TearDown() override {
    if (started_) VORNResourceShutdown();
    ResourceListSetDravQueries(nullptr);
    MemFree(DravAdminMountPoint);  // freed by the life cycle in the agent
    DravAdminMountPoint = nullptr;
    ResourceListChanged = 0;
  }
  bool started_ = false;
};

}  // namespace resource_test

#endif  // VORN_CORE_RESOURCES_TESTS_RESOURCE_TEST_SUPPORT_H_
