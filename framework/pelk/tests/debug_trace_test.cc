// debug_trace_test.cc: the debug masks select the trace lines, and traces
// go to the debug file or, without one, into the daemon log.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pelk.h"
#include "temp_dir.h"

namespace {

// Fires three kinds of trace and checks which reach the file under different masks, and in what
// layout. The masks, the file name and the daemon log are globals, so TearDown resets all of them.
// Callers store switches in krvdebug and krvdebug2, and PELKApplyDebugSwitches carries them to
// KrvDebugVar and KrvDebug2Var, which the traces obey. Some tests set those two directly.
class DebugTrace : public ::testing::Test {
 protected:
  void SetUp() override { std::snprintf(krvdebugfile, sizeof krvdebugfile, "%s", (dir / "debug.log").c_str()); }
  void TearDown() override {
    DeInitKRVDebug();
    krvdebugfile[0] = '\0';
    KRCloseLog();
  }
  void emitAll() {
    // The category argument 0 is treated as 0x40: the table below expects this line under 0x40 and
    // not under 0x40000.
    Ftrack_("InitializeDefaultResource", 42, "Unable to lock mutex.\n", 0);
    Fend_("SigHandler", 0x1F);
    FlogError_("InitializeDefaultResource", 7, "calloc", 0xFFFEFFFD, 0);
  }
  TempDir dir;
};

TEST_F(DebugTrace, MasksSelectTheLines) {
  struct Case {
    uint32_t debug, debug2;
    size_t lines;
  } cases[] = {
      {0, 0, 0},                // control row: nothing selected
      {0x40, 0x100, 1},         // trace only
      {0x40, 0x20, 1},          // exit trace only
      {0x08, 0x40, 1},          // failed-call trace only
      {0x48, 0x100 | 0x40 | 0x10, 3},
      {0x40000, 0x100, 0},      // the trace asked for category 0x40
  };
  for (const Case& c : cases) {
    // Each row starts without a file, so the line count belongs to that row alone.
    std::remove((dir / "debug.log").c_str());
    DeInitCustomDebug();
    krvdebug = c.debug;  // as the switches store them
    krvdebug2 = c.debug2;
    PELKApplyDebugSwitches();
    EXPECT_EQ(KrvDebugVar, c.debug);
    EXPECT_EQ(KrvDebug2Var, c.debug2);
    emitAll();
    DeInitCustomDebug();
    EXPECT_EQ(ReadLines(dir / "debug.log").size(), c.lines) << std::hex << c.debug << " " << c.debug2;
  }
}

TEST_F(DebugTrace, LineFormats) {
  // 0x40048 combines 0x40000, 0x40 and 0x08, so the extra trace in category 0x40000 passes along
  // with the three from emitAll.
  KrvDebugVar = 0x40048;
  KrvDebug2Var = 0x100 | 0x40 | 0x20;
  emitAll();
  Ftrack_("F", 1, "%s%n", 0x40000);  // text, not a format
  std::vector<std::string> lines = ReadLines(dir / "debug.log");
  ASSERT_EQ(lines.size(), 4u);
  // Names fill a 50-column field. The argument must not exceed 50 characters, or the unsigned
  // subtraction would wrap.
  auto pad = [](std::string s) { return s + std::string(50 - s.size(), ' '); };
  // The line number is padded to five digits, and the newline in the caller's text does not add an
  // empty line.
  EXPECT_EQ(lines[0], pad("InitializeDefaultResource") + "[00042]: Unable to lock mutex.");
  EXPECT_EQ(lines[1], pad("SigHandler") + "= 1f");
  EXPECT_EQ(lines[2], pad("InitializeDefaultResource") + "=[00007]: " + pad("calloc") + " failed. ret: fffefffd.");
  EXPECT_EQ(lines[3], pad("F") + "[00001]: %s%n");
  DeInitKRVDebug();
  EXPECT_EQ(KrvDebugVar, 0u);
  EXPECT_EQ(KrvDebug2Var, 0u);
}

TEST_F(DebugTrace, WithoutAFileTracesGoToTheDaemonLog) {
  // An empty file name selects the daemon log, which must be open for the trace to land anywhere.
  krvdebugfile[0] = '\0';
  ASSERT_EQ(KROpenLog((dir / "pelkd.log").c_str()), PELK_OK);
  KrvDebugVar = 0x40;
  KrvDebug2Var = 0x100;
  Ftrack_("SetPriorities", 3, "SLP Priority = 1\n", 0);
  std::vector<std::string> lines = ReadLines(dir / "pelkd.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" DEBUG PELK["), std::string::npos);
  EXPECT_NE(lines[0].find("SLP Priority = 1"), std::string::npos);
}

}  // namespace
