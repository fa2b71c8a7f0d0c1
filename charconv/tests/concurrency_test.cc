// concurrency_test.cc: code-set switches while other threads convert.  A
// switch used to rewrite the globals (and the locale) under the feet of
// running conversions.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "charconv.h"
#include "test_support.h"

namespace {

// Four workers convert fixed strings in a loop while the main thread switches the code set 200
// times; workers only count failures, which are asserted after the join.
TEST(Concurrency, SwitchWhileConverting) {
  charconv_test::UseCodeset("en_US", "ISO-8859-1", 1);
  const std::string as_latin1 = "a[4E2D]\xE9";
  const std::string as_utf8 = "a\xE4\xB8\xAD\xC3\xA9";
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> done{0};

  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        char buf[32];
        uint64_t len = sizeof buf;
        // A switch may land before or after any call, so either complete result passes; a mix of
        // the two encodings counts as bad.
        if (KRuni2loc(buf, &len, L"a\u4e2d\u00e9", nullptr, nullptr) != 0 ||
            (buf != as_latin1 && buf != as_utf8))
          bad.fetch_add(1);
        wchar_t wide[32];
        len = 32;
        // Only the return code is checked, because the escape reads back as one character under
        // ISO-8859-1 but stays seven under UTF-8.
        uint32_t rc = KRloc2uni(wide, &len, "a[4E2D]", nullptr, nullptr);
        if (rc != 0) bad.fetch_add(1);
        done.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(KRInitUniLibrary(i % 2 == 0 ? "UTF-8" : "ISO-8859-1"), 0);
    EXPECT_EQ(KRInitUniLibrary("NO-SUCH-CODESET"), -1);
  }
  stop.store(true);
  for (std::thread &w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(done.load(), 0);
}

}  // namespace
