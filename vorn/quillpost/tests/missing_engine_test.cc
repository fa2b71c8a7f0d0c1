// missing_engine_test.cc: without the engine library on the library path
// (this test has none), the record becomes unavailable and stays so.

#include <gtest/gtest.h>

#include "quillpost.h"

namespace {

TEST(QuillpostMissingEngine, RecordBecomesUnavailable) {
  QuillpostEngineContext engine{};
  LoadQuillpostEngine(&engine);
  EXPECT_EQ(engine.unavailable, 1u);
  EXPECT_EQ(engine.library, nullptr);
  EXPECT_EQ(engine.setBackupTimestamp, nullptr);
  EXPECT_EQ(engine.setRestoreTimestamp, nullptr);
  UnloadQuillpostEngine(&engine);
  EXPECT_EQ(engine.unavailable, 1u);
}

}  // namespace
