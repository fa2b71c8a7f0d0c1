// name_operations_test.cc: the data-set name operations and the option-text
// operations, called in-process on connections put straight into the table
// (plain and Talvex-emulation ones).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "backup_job.h"
#include "charconv.h"
#include "connection.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "sized_alloc.h"
#include "vorn_error.h"

extern "C" {
// C linkage leaves the parameter types out of the symbol, so a changed signature in a definition
// still links against these declarations; every such change has to be repeated here by hand.
uint32_t GetNameSpaceTypeInfo(uint32_t connection, uint32_t nameSpace, uint16_t *reverseOrder,
                              QZKRString **volumeSeparator, QZKRString **pathSeparator);
// The buffer in *result goes both ways: a 16-bit word with the buffer's whole size, then the text.
// The call reuses the buffer it is given or puts another in its place.
uint32_t CatDataSetName(uint32_t connection, uint32_t nameSpace, const char *parent,
                        const char *child, uint32_t childIsParent, void **result);
// The outputs here also begin with a 16-bit word, but it holds the length of the text alone, so
// the two forms need different helpers below.
uint32_t SeparateDataSetName(uint32_t connection, uint32_t nameSpace, const char *name,
                             void **parent, void **child);
// The name is not const because its separators are rewritten in place.
uint32_t ParseDataSetName(uint32_t connection, uint32_t nameSpace, char *name, uint16_t *count,
                          void **namePositions, void **separatorPositions);
uint32_t FixDataSetName(uint32_t connection, const char *name, uint32_t nameSpace,
                        uint32_t parentFlag, uint32_t wildcardsInLastElement, QZKRString **result);
uint32_t RenameDataSet(uint32_t connection, uint32_t sequence, uint32_t nameSpace,
                       const char *newName);
uint32_t GetTargetScanTypeString(uint32_t connection, uint32_t scanTypeBit, char *text,
                                 uint32_t *requiredMask, uint32_t *excludedMask);
uint32_t GetTargetSelectionTypeStr(uint32_t connection, uint32_t selectionType, char *excludeText,
                                   char *includeText);
uint32_t GetOpenModeOptionString(uint32_t connection, uint32_t optionBit, char *text);
uint32_t GetUnsupportedOptions(uint32_t connection, uint32_t *firstMask, uint32_t *secondMask);
}

namespace {

// Helpers for the three buffer forms.
std::string SizeWordText(const void *buffer) {
  // The word in front is the size of the buffer and not the length of the text, so the text is
  // read up to its terminator instead.
  return std::string(static_cast<const char *>(buffer) + 2);
}
uint16_t Word(const void *buffer) {
  // The copy avoids reading a uint16_t through a pointer whose alignment and type are unknown; the
  // word is taken in the machine's own byte order.
  uint16_t word;
  memcpy(&word, buffer, 2);
  return word;
}
// The length comes from the word alone, so a wrong word shows up as a wrong text even where the
// terminator is in the right place.
std::string LengthText(const void *buffer) {
  return std::string(static_cast<const char *>(buffer) + 2, Word(buffer));
}

// Each test gets a fresh table with one plain and one emulated connection. The records are reached
// by handle through the operations and by pointer through connections_, and teardown leaves their
// release to the shutdown call.
class NameOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to exist before AddConnection inserts into it.
    ASSERT_EQ(ConnectionTable_Init(), 0u);
    plain_ = AddConnection(0);
    emulated_ = AddConnection(1);
  }
  void TearDown() override { ShutDownVORNConnectionServices(); }

  uint32_t AddConnection(int16_t emulation) {
    // Zeroed memory gives every field not set below a defined start: the use count is 0 and there
    // is no job list, which the rename tests rely on.
    auto *connection = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
    connection->tag = CONNECTION_TAG;
    connection->userId = 0xFFFFFFFFu;
    connection->emulation = emulation;
    connection->paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
    connection->jobListLock = TrackedMutex_Create("VORN Job List Access Lock");
    uint32_t handle = 0;
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // handle, so a failed insert is only recorded here.
    EXPECT_EQ(ConnectionTable_Insert(connection, &handle), 0u);
    connections_.push_back(connection);
    return handle;
  }
  // An operation holds a use count on its connection while it works. The tests expect a sum of 0
  // after their calls, the refused ones included, so an error path that forgets to let go is
  // noticed.
  uint32_t UseCounts() const {
    uint32_t total = 0;
    for (const Connection *c : connections_) total += c->useCount;
    return total;
  }

  // The plain connection is added first, so it is connections_[0], which the rename test uses to
  // reach the record behind plain_.
  uint32_t plain_ = 0;
  uint32_t emulated_ = 0;
  std::vector<Connection *> connections_;
};

TEST_F(NameOperations, SeparatorsPerNameSpaceAndConnection) {
  // Name space 257 is 256 + 1 and shares the ":" path separator of name space 1, while 512 is
  // refused. Emulation decides the volume separator: name space 4 has none on the plain connection
  // and ":" on the emulated one.
  struct Case {
    bool emulated;
    uint32_t nameSpace;
    uint32_t code;
    const char *volume;
    const char *path;
  } cases[] = {
      {false, 4, 0, "", "/"},        {true, 4, 0, ":", "/"},   {false, 257, 0, "", ":"},
      {true, 1, 0, "::", ":"},       {true, 258, 0, ":", "/"}, {false, 3, VORN_ERR_INVALID_NAME_SPACE, "", ""},
      {false, 512, VORN_ERR_INVALID_NAME_SPACE, "", ""},
  };
  for (const Case &c : cases) {
    // Starting at 7 shows that the call itself writes the 0, which is expected for the refused
    // name spaces too.
    uint16_t reverse = 7;
    QZKRString *volume = nullptr, *path = nullptr;
    EXPECT_EQ(GetNameSpaceTypeInfo(c.emulated ? emulated_ : plain_, c.nameSpace, &reverse, &volume,
                                   &path),
              c.code)
        << c.nameSpace;
    EXPECT_EQ(reverse, 0u);
    if (c.code == 0) {
      EXPECT_STREQ(volume->text, c.volume) << c.nameSpace;
      EXPECT_STREQ(path->text, c.path) << c.nameSpace;
    }
    // After a refusal the strings may still be null, which free accepts, so both outcomes share
    // this release.
    free(volume);
    free(path);
  }
  uint16_t reverse;
  QZKRString *out = nullptr;
  EXPECT_EQ(GetNameSpaceTypeInfo(plain_, 4, &reverse, &out, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetNameSpaceTypeInfo(65, 4, &reverse, &out, &out), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(NameOperations, CatJoinsAndChecks) {
  // With childIsParent set, the result ends in exactly one path separator: "VOL1:" and "dir" give
  // "VOL1:dir/", and so do "VOL1:" and "dir/". A child that brings its own volume, as "VOL2:x"
  // does, cannot be put below another parent and is refused.
  struct Case {
    uint32_t nameSpace;
    const char *parent;
    const char *child;
    uint32_t childIsParent;
    uint32_t code;
    const char *joined;
  } cases[] = {
      {4, "VOL1:", "dir", 1, 0, "VOL1:dir/"},
      {4, "/home/", "user", 0, 0, "/home/user"},
      {4, "VOL1:", "VOL2:x", 0, VORN_ERR_INVALID_PATH, nullptr},
      {4, "/a:", "b:c", 0, 0, "/a:b:c"},  // a Linux path has no volume separator
      {4, "VOL1:", "dir/", 1, 0, "VOL1:dir/"},
      {4, "VOL1:", "VOL2:", 1, VORN_ERR_INVALID_PATH, nullptr},
      {1, "VOL::a:", "b", 1, 0, "VOL::a:b:"},
      {4, "", "", 0, VORN_ERR_INVALID_PATH, nullptr},
      {4, "/x/", "", 1, 0, "/x/"},
      {9, "/x/", "y", 0, VORN_ERR_INVALID_NAME_SPACE, nullptr},
  };
  for (const Case &c : cases) {
    void *result = nullptr;
    EXPECT_EQ(CatDataSetName(plain_, c.nameSpace, c.parent, c.child, c.childIsParent, &result),
              c.code)
        << c.parent << " + " << c.child;
    if (c.joined != nullptr) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(SizeWordText(result), c.joined);
      // The 3 is the two-byte word plus the terminator: "VOL1:dir/" has 9 characters, so its word
      // is 12.
      EXPECT_EQ(Word(result), strlen(c.joined) + 3);
    }
    free(result);
  }
  // A buffer of exactly the size is kept with its word; one byte less is
  // replaced.
  const size_t exact = strlen("/home/user") + 3;
  // The buffer comes from the heap because the call may replace it, and the test ends by passing
  // whichever pointer result holds to free. For "/home/user" the size is 10 + 3 = 13.
  void *buffer = malloc(exact);
  uint16_t word = static_cast<uint16_t>(exact);
  memcpy(buffer, &word, 2);
  void *result = buffer;
  ASSERT_EQ(CatDataSetName(plain_, 4, "/home/", "user", 0, &result), 0u);
  EXPECT_EQ(result, buffer);
  EXPECT_EQ(Word(result), exact);
  EXPECT_EQ(SizeWordText(result), "/home/user");
  // The word now claims 12 bytes although 13 were allocated, so the word alone makes the call
  // replace the buffer. The pointers are not compared afterwards, since an allocator may hand out
  // the same address again.
  word = static_cast<uint16_t>(exact - 1);
  memcpy(result, &word, 2);
  ASSERT_EQ(CatDataSetName(plain_, 4, "/home/", "user", 0, &result), 0u);
  EXPECT_EQ(Word(result), exact);
  EXPECT_EQ(SizeWordText(result), "/home/user");
  free(result);
  // Argument checks come before the connection, so a bad handle is not
  // reached.
  EXPECT_EQ(CatDataSetName(plain_, 4, nullptr, "x", 0, &result), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(CatDataSetName(65, 4, "/a/", "b", 0, &result), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(NameOperations, SeparateSplitsEveryForm) {
  // Parent and child put together give the name back, apart from a trailing separator: "/a/b/" and
  // "/a/b" both split into "/a/" and "b". The parent keeps its own last separator, so it can go
  // straight into CatDataSetName.
  struct Case {
    uint32_t nameSpace;
    const char *name;
    const char *parent;
    const char *child;
  } cases[] = {
      {2, "/a/b/", "/a/", "b"},
      {2, "/a/b", "/a/", "b"},
      {4, "VOL1:a/b", "VOL1:a/", "b"},
      {4, "VOL1:", "VOL1:", ""},
      {4, "VOL1:dir", "VOL1:", "dir"},
      {4, "VOL1:dir/", "VOL1:", "dir"},
      {4, "file", "", "file"},
      {4, "dir/", "", "dir"},
      {4, "/", "/", ""},
      {4, "/top", "/", "top"},
      // MAC: "::" is the volume separator, never two path separators.
      {1, "VOL::", "VOL::", ""},
      {1, "VOL::a:b", "VOL::a:", "b"},
      {1, "VOL::a:", "VOL::", "a"},
      {257, "VOL::a::b", "VOL::a::", "b"},
  };
  for (const Case &c : cases) {
    void *parent = nullptr, *child = nullptr;
    ASSERT_EQ(SeparateDataSetName(plain_, c.nameSpace, c.name, &parent, &child), 0u) << c.name;
    EXPECT_EQ(LengthText(parent), c.parent) << c.name;
    EXPECT_EQ(LengthText(child), c.child) << c.name;
    // LengthText does not look at the terminator, so it is checked on its own here.
    EXPECT_EQ(static_cast<const char *>(child)[2 + Word(child)], '\0');
    free(parent);
    free(child);
  }
  // One output alone; a name without separators is then the parent.
  void *parent = nullptr;
  ASSERT_EQ(SeparateDataSetName(plain_, 4, "file", &parent, nullptr), 0u);
  EXPECT_EQ(LengthText(parent), "file");
  // A buffer whose length word allows the part (plus 3) is kept.
  void *kept = parent;
  // The word still says 4 from "file", and "/" needs 1 + 3 = 4, so the buffer is just large
  // enough.
  ASSERT_EQ(SeparateDataSetName(plain_, 4, "/", &parent, nullptr), 0u);
  EXPECT_EQ(parent, kept);
  EXPECT_EQ(LengthText(parent), "/");
  // Its word now says 1: a part of 1 needs 4, so the next call replaces it.
  ASSERT_EQ(SeparateDataSetName(plain_, 4, "/", &parent, nullptr), 0u);
  // Only the text is compared this time, because a replacement may land at the old address.
  EXPECT_EQ(LengthText(parent), "/");
  free(parent);
  void *out = nullptr;
  EXPECT_EQ(SeparateDataSetName(plain_, 4, "", &out, nullptr), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(SeparateDataSetName(plain_, 4, "x", nullptr, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(SeparateDataSetName(plain_, 3, "x", &out, nullptr), VORN_ERR_INVALID_NAME_SPACE);
  // None of the refused calls allocated anything, so there is nothing to free.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(NameOperations, ParseGivesPositionsAndFixesDosSeparators) {
  // This has to be an array and not a pointer to a literal, because the call changes the
  // backslashes to slashes inside it.
  char name[] = "C:\\dir\\file";
  uint16_t count = 0;
  void *names = nullptr, *separators = nullptr;
  ASSERT_EQ(ParseDataSetName(emulated_, 0, name, &count, &names, &separators), 0u);
  EXPECT_STREQ(name, "C:/dir/file");
  ASSERT_EQ(count, 3u);
  // The leading word counts entries, not bytes, and leaves room for four more than were found: 3
  // names give 7.
  EXPECT_EQ(Word(names), count + 4);
  EXPECT_EQ(Word(separators), count + 4);
  std::vector<uint16_t> starts(count);
  // The positions start behind the two-byte word and take two bytes each. In "C:/dir/file" the
  // characters at 1 and 2 are separators, so the second name starts at 3, and the third at 7.
  memcpy(starts.data(), static_cast<uint8_t *>(names) + 2, 2 * count);
  EXPECT_EQ(starts, (std::vector<uint16_t>{0, 3, 7}));  // C, dir, file
  // Arrays large enough are kept and rewritten.
  void *keptNames = names;
  char linux[] = "/a/bb";
  // The leading "/" does not produce an empty first name, so "/a/bb" counts 2.
  ASSERT_EQ(ParseDataSetName(plain_, 2, linux, &count, &names, &separators), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(names, keptNames);
  // A capacity of one entry less than the count is replaced.
  uint16_t small = 2;
  // Lowering the word to 2 makes the array look too small for the three names of "/a/b/c",
  // whatever its real allocation. The new array has 3 + 4 = 7 entries.
  memcpy(names, &small, 2);
  char deeper[] = "/a/b/c";
  ASSERT_EQ(ParseDataSetName(plain_, 2, deeper, &count, &names, &separators), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Word(names), 7u);
  free(names);
  free(separators);
  char other[] = "/a";
  EXPECT_EQ(ParseDataSetName(plain_, 3, other, &count, &names, &separators),
            VORN_ERR_INVALID_NAME_SPACE);
  EXPECT_EQ(ParseDataSetName(plain_, 2, nullptr, &count, &names, &separators),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(NameOperations, FixNormalisesTypedNames) {
  // Doubled separators shrink by one pass over pairs: in "a///b" the first two become one and the
  // third stays, giving "a//b". On the emulated connection the volume goes to upper case and a
  // slash right after its colon is dropped, so "vol1:/dir" becomes "VOL1:dir"; name space 0 raises
  // the whole name. With wildInLast set, "?" passes in the last element but still not in an
  // earlier one.
  struct Case {
    bool emulated;
    const char *name;
    uint32_t nameSpace;
    uint32_t parent;
    uint32_t wildInLast;
    uint32_t code;
    const char *fixed;
  } cases[] = {
      {false, "a//b\\c", 4, 0, 0, 0, "a/b/c"},
      {false, "a//b\\c", 4, 1, 0, 0, "a/b/c/"},
      {false, "a///b", 4, 0, 0, 0, "a//b"},
      {false, "a\\b", 2, 0, 0, 0, "a\\b"},  // NFS keeps backslashes
      {false, "dir/x?.txt", 4, 0, 1, 0, "dir/x?.txt"},
      {false, "d?r/file", 4, 0, 1, VORN_ERR_INVALID_PATH, ""},
      {false, "dir/x?.txt", 4, 0, 0, VORN_ERR_INVALID_PATH, ""},
      {false, "VOL:dir", 1, 1, 0, 0, "VOL:dir"},  // MAC untouched off emulation
      {true, "vol1:/dir", 4, 0, 0, 0, "VOL1:dir"},
      {true, "vol1:dir", 0, 1, 0, 0, "VOL1:DIR/"},
      {true, "plain", 4, 0, 0, 0, "plain"},
      {true, "plain", 4, 1, 0, VORN_ERR_INVALID_PATH, ""},
      {true, "pl*in", 4, 0, 0, VORN_ERR_INVALID_PATH, ""},
      {true, "/abs/x", 4, 1, 0, 0, "/abs/x/"},
      {true, "VOL:dir", 1, 1, 0, 0, "VOL::dir:"},
      {true, "VOL::dir", 257, 0, 0, 0, "VOL::dir"},
      {true, "nocolon", 1, 1, 0, VORN_ERR_INVALID_PATH, ""},
      {false, "x", 512, 0, 0, VORN_ERR_INVALID_NAME_SPACE, nullptr},
  };
  for (const Case &c : cases) {
    QZKRString *result = nullptr;
    EXPECT_EQ(FixDataSetName(c.emulated ? emulated_ : plain_, c.name, c.nameSpace, c.parent,
                             c.wildInLast, &result),
              c.code)
        << c.name;
    // A name refused with VORN_ERR_INVALID_PATH still hands back an empty string, which the caller
    // has to free. For the invalid name space nothing is assumed about the result.
    if (c.fixed != nullptr) {
      ASSERT_NE(result, nullptr) << c.name;
      EXPECT_STREQ(result->text, c.fixed) << c.name;
    }
    free(result);
  }
  QZKRString *result = nullptr;
  EXPECT_EQ(FixDataSetName(plain_, nullptr, 4, 0, 0, &result), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(FixDataSetName(plain_, "a", 4, 0, 0, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(NameOperations, RenameRefusesBadNamesAndUnknownDataSets) {
  // No job exists on this connection, yet the bad names and name spaces get their own codes, so
  // they are checked before the sequence number. The new name must be a single element: a
  // separator of its name space, "/" in 258 or ":" in 1, is refused, and so are "." and "..".
  struct Case {
    uint32_t nameSpace;
    const char *name;
    uint32_t code;
  } cases[] = {
      {4, nullptr, VORN_ERR_INVALID_PARAMETER},
      {3, "x", VORN_ERR_INVALID_NAME_SPACE},    // FTAM has no name slot
      {259, "x", VORN_ERR_INVALID_NAME_SPACE},
      {512, "x", VORN_ERR_INVALID_NAME_SPACE},
      {4, "", VORN_ERR_INVALID_DATA_SET_NAME},
      {4, "..", VORN_ERR_INVALID_DATA_SET_NAME},
      {4, ".", VORN_ERR_INVALID_DATA_SET_NAME},
      {4, "../x", VORN_ERR_INVALID_DATA_SET_NAME},
      {258, "a/b", VORN_ERR_INVALID_DATA_SET_NAME},
      {1, "a:b", VORN_ERR_INVALID_DATA_SET_NAME},
      {4, "fine", VORN_ERR_INVALID_SEQUENCE_NUMBER},  // no job behind the number
  };
  for (const Case &c : cases)
    EXPECT_EQ(RenameDataSet(plain_, 0x00010001u, c.nameSpace, c.name), c.code)
        << (c.name ? c.name : "(null)");
  // The upper half of a sequence number selects the job and the lower half the data set, so this
  // one asks for a job far outside any list.
  EXPECT_EQ(RenameDataSet(plain_, 0x7FFF0001u, 4, "fine"), VORN_ERR_INVALID_SEQUENCE_NUMBER);
  EXPECT_EQ(RenameDataSet(65, 0x00010001u, 4, "fine"), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(UseCounts(), 0u);
}

// A data set of a backup job with a recording file-system table: what the
// rename hands to the table, and which data sets it refuses.
struct RenameCall {
  // The record is global because a table slot holds a plain function pointer, which has no room
  // for a context.
  int calls = 0;
  uint64_t isDirectory = 0, nameSpace = 0;
  std::wstring current, renamed;
  uint32_t answer = 0;
} g_rename;

// The slot stores this function under a generic type, so the compiler cannot compare its
// parameters with the agent's call. They have to be kept in step by hand.
uint32_t RecordRename(FileOrDirHandle *, uint64_t isDirectory, uint64_t, uint64_t nameSpace,
                      uint64_t current, const wchar_t *newName) {
  ++g_rename.calls;
  g_rename.isDirectory = isDirectory;
  g_rename.nameSpace = nameSpace;
  // The current name arrives as an integer that holds a pointer. A 0 becomes an empty string,
  // because building a wstring from null is undefined. Both names are copied, so the checks do not
  // depend on the caller's buffers.
  g_rename.current = current != 0 ? reinterpret_cast<const wchar_t *>(current) : L"";
  g_rename.renamed = newName;
  return g_rename.answer;
}

TEST_F(NameOperations, RenameHandsTheNewNameToTheFileSystem) {
  // The rename turns its UTF-8 argument into wide characters, so the converter has to be running
  // before the first call; it is shut down again at the end of the test.
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  Connection *connection = connections_[0];
  uint32_t code = 0;
  void *resources = nullptr;
  ASSERT_EQ(QZKRPutOneName(&resources, 0, 0, 0, nullptr, "/", "/tmp"), 0u);
  JobRecord *job = JOB_CreateJob(connection, resources, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  // The resource list is freed as soon as the job has been created, so the job must not keep
  // pointers into it. Freeing before the check also covers a failed creation.
  free(resources);
  ASSERT_NE(job, nullptr);
  connection->jobs = static_cast<JobRecord **>(MemCalloc(1, sizeof(JobRecord *)));
  connection->jobs[0] = job;
  connection->jobCapacity = 1;
  // Static storage starts all slots as null and outlives the data set that points to the table.
  // Only slot 29 is filled, so a rename that called another slot would crash.
  static FSTableView table{};
  table.version = FS_TABLE_VERSION;
  table.slots[29] = reinterpret_cast<void (*)(void)>(RecordRename);
  auto *dataSet = static_cast<DataSetRecord *>(MemCalloc(1, sizeof(DataSetRecord)));
  wchar_t oldLong[] = L"old.txt";
  dataSet->names[4] = oldLong;
  dataSet->fsTable = &table;
  dataSet->isDirectory = 1;
  job->ring[3] = dataSet;
  // The upper half 1 means the first job, jobs[0], and the lower half 3 means ring[3], where the
  // data set was just placed.
  const uint32_t sequence = 0x00010003u;

  g_rename = RenameCall{};
  // The four bytes become three wide characters. The hex escape ends before "w" only because "w"
  // is no hex digit; a letter from a to f there would be read as part of it. Name space 260 finds
  // its current name in names[4], but the file system receives the full 260.
  EXPECT_EQ(RenameDataSet(plain_, sequence, 260, "n\xc3\xa9w"), 0u);  // UTF-8
  EXPECT_EQ(g_rename.calls, 1);
  EXPECT_EQ(g_rename.isDirectory, 1u);
  EXPECT_EQ(g_rename.nameSpace, 260u);
  EXPECT_EQ(g_rename.current, L"old.txt");
  EXPECT_EQ(g_rename.renamed, L"n\u00e9w");
  g_rename.answer = 0xFFFDFFB1u;
  // The file system's own code does not reach the caller; it is replaced by the agent's error.
  EXPECT_EQ(RenameDataSet(plain_, sequence, 4, "other"), VORN_ERR_GET_NAME_SPACE_ENTRY_NAME);
  EXPECT_EQ(g_rename.renamed, L"other");
  // Server-specific data sets, empty slots and log jobs are refused before
  // the file system is asked.
  int before = g_rename.calls;
  dataSet->serverSpecific = 1;
  EXPECT_EQ(RenameDataSet(plain_, sequence, 4, "x"), VORN_ERR_INVALID_SEQUENCE_NUMBER);
  // The flag is cleared again so that the next refusal can only come from the empty slot 4.
  dataSet->serverSpecific = 0;
  EXPECT_EQ(RenameDataSet(plain_, 0x00010004u, 4, "x"), VORN_ERR_INVALID_SEQUENCE_NUMBER);
  job->logJobs[1] = 1;
  EXPECT_EQ(RenameDataSet(plain_, sequence, 4, "x"), VORN_ERR_INVALID_SEQUENCE_NUMBER);
  EXPECT_EQ(g_rename.calls, before);
  // The job stays in the connection's list until teardown, so its slot is emptied before the data
  // set is freed. The old name is a local array and would be gone by then as well.
  job->ring[3] = nullptr;
  MemFree(dataSet);
  EXPECT_EQ(UseCounts(), 0u);
  KRShutDownUniLibrary(nullptr);
}

TEST_F(NameOperations, OptionTexts) {
  struct ScanCase {
    // The excluded mask names the bits that cannot be combined with this one. Bits 1, 15 and 16
    // exclude each other: 0x18000 is bits 15 and 16, 0x10002 is bits 16 and 1, and 0x8002 is bits
    // 15 and 1. Bit 8 is accepted with an empty text, unlike bit 20, which is reported as not
    // used.
    uint32_t bit;
    uint32_t code;
    const char *text;
    uint32_t excluded;
  } scans[] = {
      {0, 0, "Exclude subdirectories: ", 0},
      {1, 0, "Exclude files that have not changed: ", 0x18000},
      {8, 0, "", 0},
      {15, 0, "Exclude files if the data has not changed:", 0x10002},
      {16, 0, "Exclude files if the characteristics have not changed:", 0x8002},
      {21, 0, "Exclude secondary data streams: ", 0},
      {20, VORN_ERR_SCAN_TYPE_NOT_USED, nullptr, 0},
      {31, VORN_ERR_SCAN_TYPE_NOT_USED, nullptr, 0},
      {32, VORN_ERR_SCAN_TYPE_OUT_OF_RANGE, nullptr, 0},
      {0x100, VORN_ERR_SCAN_TYPE_OUT_OF_RANGE, nullptr, 0},  // never taken as bit 0
  };
  for (const ScanCase &c : scans) {
    char text[60];
    // The filler holds no terminator, so the comparison works only if the call writes one. For
    // refused bits the text is therefore not read.
    memset(text, 'x', sizeof(text));
    uint32_t required = 9, excluded = 9;
    EXPECT_EQ(GetTargetScanTypeString(plain_, c.bit, text, &required, &excluded), c.code) << c.bit;
    EXPECT_EQ(required, 0u);
    EXPECT_EQ(excluded, c.excluded) << c.bit;
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text) << c.bit;
    }
  }
  // The longest text fits the 60 bytes with its terminator.
  char text[60];
  uint32_t required, excluded;
  // This text has 59 characters, so together with its terminator it fills the buffer exactly; a
  // longer one would need larger buffers in every caller.
  ASSERT_EQ(GetTargetScanTypeString(plain_, 13, text, &required, &excluded), 0u);
  EXPECT_STREQ(text, "Exclude file data that has been moved to secondary storage:");

  // Selection types start at 1, so 0 is out of range here, although bit 0 is valid for scan types
  // and open modes. A refusal empties both texts, replacing "old".
  struct SelectionCase {
    uint32_t type;
    uint32_t code;
    const char *exclude;
    const char *include;
  } selections[] = {
      {1, 0, "Exclude major VORN resources", "Include major VORN resources"},
      {4, 0, "Exclude path/files", "Include path/files"},
      {0, VORN_ERR_SELECTION_TYPE_OUT_OF_RANGE, "", ""},
      {5, VORN_ERR_SELECTION_TYPE_NOT_USED, "", ""},
      {31, VORN_ERR_SELECTION_TYPE_NOT_USED, "", ""},
      {32, VORN_ERR_SELECTION_TYPE_OUT_OF_RANGE, "", ""},
  };
  for (const SelectionCase &c : selections) {
    char exclude[60] = "old", include[60] = "old";
    EXPECT_EQ(GetTargetSelectionTypeStr(plain_, c.type, exclude, include), c.code) << c.type;
    EXPECT_STREQ(exclude, c.exclude);
    EXPECT_STREQ(include, c.include);
  }

  // Open mode bits run from 0 to 23, against 0 to 31 for scan types, so 24 is already out of
  // range. The text is emptied on both kinds of refusal.
  struct OpenCase {
    uint32_t bit;
    uint32_t code;
    const char *text;
  } opens[] = {
      {0, 0, "Exclude data streams: "},
      {10, 0, "Preserve Access time: "},
      {14, 0, "Exclude hard and symbolic link information: "},
      {13, VORN_ERR_OPEN_MODE_NOT_USED, ""},
      {23, VORN_ERR_OPEN_MODE_NOT_USED, ""},
      {24, VORN_ERR_OPEN_MODE_OUT_OF_RANGE, ""},
  };
  for (const OpenCase &c : opens) {
    char out[60] = "old";
    EXPECT_EQ(GetOpenModeOptionString(plain_, c.bit, out), c.code) << c.bit;
    EXPECT_STREQ(out, c.text);
  }
  EXPECT_EQ(GetOpenModeOptionString(plain_, 0, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetScanTypeString(plain_, 0, nullptr, &required, &excluded),
            VORN_ERR_INVALID_PARAMETER);

  uint32_t first = 9, second = 9;
  EXPECT_EQ(GetUnsupportedOptions(plain_, &first, &second), 0u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 4u);
  // Both outputs are optional here, unlike the text buffers above, whose null pointers are
  // refused.
  EXPECT_EQ(GetUnsupportedOptions(plain_, nullptr, nullptr), 0u);
  EXPECT_EQ(GetUnsupportedOptions(65, &first, &second), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(UseCounts(), 0u);
}

}  // namespace
