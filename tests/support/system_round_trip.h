// system_round_trip.h: a backup of a tree and its restore under another
// name, through a context logged in by system_login.h, as the whole-system
// tests run them.

#ifndef TESTS_SUPPORT_SYSTEM_ROUND_TRIP_H_
#define TESTS_SUPPORT_SYSTEM_ROUND_TRIP_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client_backup.h"
#include "client_context.h"
#include "client_names.h"
#include "client_restore.h"
#include "fd_capture.h"
#include "krvut_names.h"

namespace krv_test {

// Backs up the tree at `start` into the context's archive; what the run
// printed goes to *printed. Call it through ASSERT_NO_FATAL_FAILURE.
inline void BackUpTree(ClientContext *ctx, const char *start, std::string *printed) {
  ctx->scanControl.childTerminalNameOnly = 0;
  ASSERT_EQ(QZKRPutOneName(&ctx->backupOptions->startNames, 2, 0, 0, nullptr, "/", start), 0u);
  ASSERT_EQ(StartBackupSession(ctx), 0u);
  int32_t ok = 0;
  {
    StderrCapture capture;
    PerformBackup(ctx, &ok);
    *printed = capture.Text();
  }
  ASSERT_EQ(FinishBackupSession(ctx), 0u);
  EXPECT_EQ(ok, 1) << *printed;
}

// Restores the context's archive with the name prefix `from` renamed to
// `to`; what the run printed.
inline std::string RestoreRenamed(ClientContext *ctx, const char *from, const char *to) {
  EXPECT_EQ(ProbeUtf8NameSpace(ctx), 0u);
  EXPECT_EQ(AddRenamePair(ctx, from, to, 2), 0u);
  StderrCapture capture;
  EXPECT_EQ(StartRestoreSession(ctx), 0u);
  int32_t ok = 0;
  EXPECT_EQ(PerformRestore(ctx, &ok), 0u);
  EXPECT_EQ(ok, 1);
  return capture.Text();
}

}  // namespace krv_test

#endif  // TESTS_SUPPORT_SYSTEM_ROUND_TRIP_H_
