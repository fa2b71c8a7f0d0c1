// The backup engine's name lines, the scan-information extensions it reads
// and its progress output.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_backup.h"
#include "client_context.h"
#include "fake_backup_target.h"
#include "krvut_names.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// What a block writes to standard output.
class StdoutCapture {
 public:
  // The flush comes first so that text already buffered goes to the real output and not into the
  // capture. The old descriptor 1 is kept in saved_ for Text to put back.
  StdoutCapture() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  // Ends the capture, so call it once: it restores descriptor 1 and closes both handles. The flush
  // must precede dup2, or text still buffered would miss the file.
  std::string Text() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::string text;
    // Descriptor 1 shared this file's offset, which now stands after the written text, so reading
    // has to start over from the beginning.
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, n);
    fclose(file_);
    return text;
  }

 private:
  FILE *file_;
  int saved_;
};

// One PrintDataSetName call: the parent remembered beforehand, the name passed in, and the whole
// text expected on the stream that listMode selects.
struct NameLine {
  const char *what;
  int32_t isParent;
  bool childNamesOnly;
  bool listMode;
  bool directoryTarget;
  std::string remembered;  // "" none
  std::string name;
  std::string expected;
};

TEST(PrintDataSetName, LinesAndCuts) {
  FakeBackupTarget target;  // splits long full paths
  // 3074 characters with both slashes, so the cut at 3072 drops the last 'p' and the closing
  // slash.
  const std::string longParent = "/" + std::string(3072, 'p') + "/";
  const std::string longChild(300, 'c');
  // 3106 characters. The expected line keeps the first 3072, then shows the last component,
  // "file", after the " ... " mark.
  const std::string longFile = "/" + std::string(3100, 'q') + "/file";
  const std::vector<NameLine> lines = {
      {"parent", 1, false, false, false, "", "/vol/d/", "\n/vol/d/"},
      {"parent, list mode", 1, false, true, false, "", "/vol/d/", "\n/vol/d/ ... "},
      {"full path", 0, false, false, false, "/vol/", "/vol/d/f", "\n/vol/d/f"},
      {"child under parent", 0, true, false, false, "/vol/d/", "f", "\n/vol/d/f"},
      {"long child cut", 0, true, false, false, "/vol/", longChild,
       "\n/vol/" + longChild.substr(0, 256)},
      {"long parent cut", 1, false, false, false, "", longParent,
       "\n" + longParent.substr(0, 3072) + " ... "},
      {"long full path split", 0, false, false, false, "", longFile,
       "\n" + longFile.substr(0, 3072) + " ... file"},
      {"child under long parent", 0, true, false, false, longParent, "f",
       "\n" + longParent.substr(0, 3072) + " ... f"},
      {"directory target", 0, true, false, true, "O=corp", "CN=admin.", "\nCN=admin.O=corp"},
  };
  // The settings are global to the process, so they are copied here and put back at the end for
  // the tests that follow.
  ToolkitSettings saved = toolkitSettings;
  for (const NameLine &line : lines) {
    SCOPED_TRACE(line.what);
    ClientContext *ctx = CreateClientContext();
    ASSERT_NE(ctx, nullptr);
    ctx->nameSpace = 2;
    ctx->scanControl.childTerminalNameOnly = line.childNamesOnly ? 1 : 0;
    // This agent name makes the line a directory one: the child comes first and the remembered
    // parent after it, "CN=admin." then "O=corp".
    if (line.directoryTarget) strcpy(ctx->agentName, "host1.Directory Services");
    toolkitSettings.listMode = line.listMode ? 1 : 0;
    void *names = nullptr;
    ASSERT_EQ(QZKRPutOneName(&names, 2, 0, 0, nullptr, "/", line.name.c_str()), 0u);
    // A heap copy, because the call may replace the pointer; whatever it holds afterwards is freed
    // below.
    char *remembered = line.remembered.empty() ? nullptr : strdup(line.remembered.c_str());

    std::string out, err;
    {
      StdoutCapture so;
      StderrCapture se;
      EXPECT_EQ(PrintDataSetName(line.isParent, &remembered, ctx, 1, names), 0u);
      err = se.Text();
      out = so.Text();
    }
    // List mode writes to standard output, the other cases to standard error, and the stream not
    // in use must stay empty.
    EXPECT_EQ(line.listMode ? out : err, line.expected);
    EXPECT_TRUE((line.listMode ? err : out).empty());
    // The cut affects the printed line alone: the 3074-character parent must be remembered whole.
    if (line.isParent) {
      ASSERT_NE(remembered, nullptr);
      EXPECT_EQ(remembered, line.name) << "a parent becomes the remembered one";
    }
    free(remembered);
    free(names);
    FreeClientContext(ctx);
  }
  toolkitSettings = saved;
}

// Other information: the size's high word, then the records.
ScanInformation WithRecords(const std::vector<uint32_t> &words, uint16_t declared = 0) {
  ScanInformation si{};
  si.size = sizeof(si);
  uint32_t high = 0;
  memcpy(si.otherInfo, &high, 4);
  // The copy is bounded by the room left after the size word, whatever length is declared.
  size_t bytes = std::min<size_t>(words.size() * 4, sizeof(si.otherInfo) - 4);
  if (bytes != 0) memcpy(si.otherInfo + 4, words.data(), bytes);
  // Zero means the true length, so eight words give 4 + 32 = 36. Another value lets a case declare
  // a length that doesn't match its records.
  si.otherInfoLength = declared != 0 ? declared : static_cast<uint16_t>(4 + words.size() * 4);
  return si;
}

TEST(ScanInfoExtensions, FoundOnlyWhereTheyAreWhole) {
  // Three header words, the third being the data length in bytes, then the data: 20 bytes are the
  // five words from 0x41ED to 12345.
  const std::vector<uint32_t> mode = {1, 1, 20, 0x41ED, 2, 1000, 100, 12345};
  const std::vector<uint32_t> meta = {5, 1, 4, 0x5A21B3C4};
  std::vector<uint32_t> both = meta;
  both.insert(both.end(), mode.begin(), mode.end());
  // The cut case declares 24 bytes: size word, header and 8 of the 20 data bytes. In the last case
  // the data starts at offset 16, and 16 + 0xFFFFFFF0 wraps to 0 in 32 bits, so a plain end check
  // could be fooled.
  struct Case {
    const char *what;
    ScanInformation si;
    bool hasMode;
    bool hasMeta;
  } cases[] = {
      {"nothing", ScanInformation{}, false, false},
      {"size word only", WithRecords({}), false, false},
      {"mode", WithRecords(mode), true, false},
      {"metadata time", WithRecords(meta), false, true},
      {"both, mode second", WithRecords(both), true, true},
      {"mode cut short", WithRecords(mode, 4 + 12 + 8), false, false},
      {"mode data too small", WithRecords({1, 1, 4, 0x41ED}), false, false},
      {"length past the block", WithRecords(both, 0xFFFF), true, true},
      {"record length past the block", WithRecords({1, 1, 0xFFFFFFF0u, 0}), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t words[CLIENT_SCAN_EXTENSION_MODE_WORDS] = {};
    EXPECT_EQ(GetScanInfoModeExtension(&c.si, words), c.hasMode ? 0 : -1);
    if (c.hasMode) {
      EXPECT_EQ(words[0], 0x41EDu);
      EXPECT_EQ(words[4], 12345u);
    }
    uint32_t time = 0;
    EXPECT_EQ(GetScanInfoMetaModifiedTime(&c.si, &time), c.hasMeta ? 0 : -1);
    if (c.hasMeta) {
      EXPECT_EQ(time, 0x5A21B3C4u);
    }
  }
  EXPECT_EQ(GetScanInfoModeExtension(nullptr, nullptr), -1);
}

TEST(BackupProgress, LinesAndAlarms) {
  ToolkitSettings saved = toolkitSettings;
  // The odd bytes show that megabytes are rounded down: 5 MB and 7 bytes print as 5MB.
  toolkitSettings.bytesDone = 5 * 1048576ull + 7;
  toolkitSettings.bytesTotal = 10 * 1048576ull + 1;
  toolkitSettings.filesDone = 3;
  // Above 2147483647, so a signed 32-bit format would print it as negative.
  toolkitSettings.filesTotal = 4000000000u;
  toolkitSettings.progressInterval = 600;
  toolkitSettings.progressTick = 0;
  std::string text;
  {
    StderrCapture capture;
    PrintProgress();
    FileCountAlarmHandler(SIGALRM);
    text = capture.Text();
  }
  EXPECT_EQ(text, "\nProcessed 5MB of 10MB\nProcessed 3 of 4000000000 files\n");
  // alarm(0) returns the seconds left on a pending alarm and cancels it, so no SIGALRM reaches a
  // later test.
  EXPECT_GT(alarm(0), 0u) << "re-armed";

  ProgressAlarmHandler(SIGALRM);
  EXPECT_EQ(toolkitSettings.progressTick, 1);
  EXPECT_GT(alarm(0), 0u);
  toolkitSettings = saved;
}

}  // namespace
