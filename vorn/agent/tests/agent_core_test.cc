// agent_core_test.cc: the operation frame, the small operations, the
// operation table and registration, called in-process (no fixed paths).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent_globals.h"
#include "agent_internal.h"
#include "agent_operations.h"
#include "backup_job.h"
#include "charconv.h"
#include "connection.h"
#include "krvut_names.h"
#include "message_catalogue.h"
#include "module_registration.h"
#include "pelk_module.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "vornfs_entry.h"

// The core calls the file-system table through its own view; the two
// layouts must agree slot for slot.
#if __has_include("fs_table.h")
#include "fs_table.h"
static_assert(sizeof(FSTableView) == sizeof(FSTable));
// A slot index times the pointer size, counted from the start of slots, must land on the member of
// that name. These are the two slots DeleteDataSet calls, so a shifted member stops the build
// instead of calling the wrong function.
static_assert(offsetof(FSTable, DeleteSetPurge) ==
              offsetof(FSTableView, slots) + FS_SLOT_DELETE_SET_PURGE * sizeof(void *));
static_assert(offsetof(FSTable, DeleteFile) ==
              offsetof(FSTableView, slots) + FS_SLOT_DELETE_FILE * sizeof(void *));
#endif

namespace {

using SlotCall = uint32_t (*)(uint32_t, void *, void *, void *, void *, void *);

// Gives the table's differing operations one call shape, so that a loop can walk them with a
// handle and five pointers. An empty slot yields a null pointer, so callers must leave those out
// first.
SlotCall SlotEntry(uint32_t slot) {
  return reinterpret_cast<SlotCall>(VORNOperationTable.slots[slot].entry);
}

// Slots whose first argument is a connection handle.
bool TakesHandle(uint32_t slot) {
  const OperationSlot &row = VORNOperationTable.slots[slot];
  // Empty slots are ruled out here, which lets a loop call what remains without a check of its
  // own.
  if (row.entry == nullptr) return false;
  switch (slot) {
    // The reasons differ: connect and release take a pointer to the handle, error conversion and
    // service type ignore their first argument, and the placeholder takes no argument.
    case SLOT_CONNECT: case SLOT_CONNECT_EX: case SLOT_RELEASE: case SLOT_SCAN_TARGET_NAME:
    case SLOT_CONVERT_ERROR: case SLOT_SERVICE_TYPE: case SLOT_TO_BE_IMPLEMENTED_1:
    case SLOT_TO_BE_IMPLEMENTED_2: case SLOT_TO_BE_IMPLEMENTED_3: case SLOT_TO_BE_IMPLEMENTED_4:
      return false;
    // A slot newly filled in the table lands here and is then expected to refuse unknown handles;
    // if it takes something else first, it must be added to the cases above.
    default:
      return true;
  }
}

// Gives each test a fresh connection table, the operation table with the plain connects, and a
// fixed local name, so that no real host name or network connect is involved. Tests add their
// connections by hand with AddConnection.
class AgentCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ConnectionTable_Init(), 0u);
    // The argument 0 selects the plain connects and 1 the emulation connects; starting from 0
    // undoes what an earlier test may have left in the global table.
    FillOperationTable(0);
    snprintf(LocalServerName, sizeof(LocalServerName), "%s", "nodeone");
  }
  void TearDown() override { ShutDownVORNConnectionServices(); }

  // A live connection in the table, as a connect leaves it.
  uint32_t AddConnection(Connection **out = nullptr) {
    // The record starts zeroed, so use count, job list and configuration words are 0 unless a test
    // sets them. The tag and the two locks have to be supplied because no connect runs to create
    // them.
    auto *connection = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
    connection->tag = CONNECTION_TAG;
    connection->userId = 0xFFFFFFFFu;
    connection->paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
    connection->jobListLock = TrackedMutex_Create("VORN Job List Access Lock");
    uint32_t handle = 0;
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a handle.
    EXPECT_EQ(ConnectionTable_Insert(connection, &handle), 0u);
    if (out != nullptr) *out = connection;
    return handle;
  }
};

TEST_F(AgentCore, EveryHandleOperationRefusesUnknownHandles) {
  // One live connection is present, so a refusal comes from the handle itself and not from an
  // empty table.
  uint32_t live = AddConnection();
  // Real places for every pointer argument, so only the handle is wrong.
  static uint64_t scratch[4][512];
  // The bad handles are zero, two that lie close to or beyond the one in use, and the largest
  // possible value.
  for (uint32_t bad : {0u, 65u, live + 1, 0xFFFFFFFFu}) {
    for (uint32_t slot = 0; slot < PELK_OPERATION_SLOTS; ++slot) {
      // These two refuse a name space they do not know before they look at
      // the handle: they get a known one below.
      if (!TakesHandle(slot) || slot == SLOT_CAT_NAME || slot == SLOT_SEPARATE_NAME) continue;
      EXPECT_EQ(SlotEntry(slot)(bad, scratch[0], scratch[1], scratch[2], scratch[3], scratch[0]),
                VORN_ERR_INVALID_CONNECTION)
          << "slot " << slot << " handle " << bad;
    }
    // Name space 4 is one both calls accept, so the handle is the thing left to refuse.
    void *first = nullptr, *second = nullptr;
    EXPECT_EQ(CatDataSetName(bad, 4, "/a", "b", 0, &first), VORN_ERR_INVALID_CONNECTION) << bad;
    EXPECT_EQ(SeparateDataSetName(bad, 4, "/a/b", &first, &second), VORN_ERR_INVALID_CONNECTION)
        << bad;
  }
  // Release takes a pointer, so the loop leaves it out. It clears the caller's word even when it
  // refuses the handle, and a null pointer is a parameter error, not a connection error.
  uint32_t word = 65;
  auto release = reinterpret_cast<uint32_t (*)(uint32_t *)>(VORNOperationTable.slots[1].entry);
  EXPECT_EQ(release(&word), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(release(nullptr), VORN_ERR_INVALID_PARAMETER);
}

// The slots the agent has no operation for answer that they are not
// supported, whatever the connection.
TEST_F(AgentCore, SlotsWithoutAnOperationAnswerNotSupported) {
  // Handle 0 and null pointers would fail in an operation that looks at its arguments; the
  // placeholder answers the same for them.
  EXPECT_EQ(SlotEntry(SLOT_TO_BE_IMPLEMENTED_1)(0, nullptr, nullptr, nullptr, nullptr, nullptr),
            VORN_ERR_NOT_SUPPORTED);
}

// A release while an operation is inside the connection: the record stays
// alive until the operation leaves, the operation's leave reports the lost
// connection, and the deletion then completes (it used to raise the count
// after dropping the table lock, and nothing kept the record alive).
TEST_F(AgentCore, ReleaseWaitsForTheOperationInside) {
  Connection *connection = nullptr;
  uint32_t handle = AddConnection(&connection);
  // Two flags fix the order of events: inside tells that the operation has entered the connection,
  // and release lets it go on, so the removal is sure to fall between enter and leave.
  std::atomic<bool> inside{false}, release{false};
  std::atomic<uint32_t> leaveCode{0};
  std::thread operation([&] {
    leaveCode = RunInVornFrame("TestOperation", handle, 0, [&](Connection *entered) {
      inside = true;
      while (!release.load()) std::this_thread::yield();
      entered->treeMigrationWord = 1;  // the record is still alive here
      return 0u;
    });
  });
  while (!inside.load()) std::this_thread::yield();
  // Runs after inside is set, so the operation is already using the record when the table gives it
  // up.
  Connection *removed = ConnectionTable_Remove(handle, 1);
  ASSERT_EQ(removed, connection);
  // The deletion has its own thread because it waits for the operation to leave. Called directly
  // here it would block before release is set, and neither side could finish.
  std::thread deleter([&] { EXPECT_EQ(DeleteConnection(removed), 0u); });
  release = true;
  operation.join();
  deleter.join();
  // The work itself returned 0, so this code comes from the leave, which found the connection gone
  // from the table.
  EXPECT_EQ(leaveCode.load(), VORN_ERR_INTERNAL);
  EXPECT_EQ(BecomeConnection(handle, nullptr), nullptr);
}

TEST_F(AgentCore, TableLayoutAndEmptySlots) {
  for (uint32_t slot = 0; slot < PELK_OPERATION_SLOTS; ++slot) {
    const OperationSlot &row = VORNOperationTable.slots[slot];
    // Slots 30, 39 to 50 and 57 upwards are the empty ones. A filled slot must carry its own index
    // as operation number, an empty one 0.
    bool empty = slot == 30 || (slot >= 39 && slot <= 50) || slot >= 57;
    EXPECT_EQ(row.entry == nullptr, empty) << slot;
    EXPECT_EQ(row.operationNumber, empty ? 0u : slot) << slot;
    EXPECT_EQ(row.pad, 0u);
  }
}

// A reader dispatching while registrations rebuild the table must never see
// an empty connect slot. (It used to be cleared and refilled in place.)
TEST_F(AgentCore, RebuildNeverExposesAnEmptySlot) {
  std::atomic<bool> stop{false};
  std::atomic<int> empties{0};
  std::thread reader([&] {
    // The reader runs until told to stop, so it overlaps the rebuilds below; failures are counted
    // and checked after the join, not asserted in the thread.
    while (!stop.load()) {
      // These slots are filled in both forms of the table, so a null pointer seen here at any
      // moment can come from nothing but a rebuild in progress.
      for (uint32_t slot : {0u, 1u, 16u, 52u, 54u})
        if (__atomic_load_n(&VORNOperationTable.slots[slot].entry, __ATOMIC_ACQUIRE) == nullptr)
          empties++;
    }
  });
  // Alternating 0 and 1 switches between plain and emulation connects, so slots 0 and 52 change
  // their contents on each round instead of being rewritten with the same pointer.
  for (int i = 0; i < 20000; ++i) FillOperationTable(i & 1);
  stop = true;
  reader.join();
  EXPECT_EQ(empties.load(), 0);
  FillOperationTable(1);
  // After a fill with 1, both connect slots, the old form in 0 and the extended one in 52, must
  // hold the emulation functions.
  EXPECT_EQ(VORNOperationTable.slots[0].entry,
            reinterpret_cast<PELKOperation>(TalvexEmulationConnectToTargetService));
  EXPECT_EQ(VORNOperationTable.slots[52].entry,
            reinterpret_cast<PELKOperation>(TalvexEmulationConnectToTargetServiceEx));
}

TEST_F(AgentCore, NormalisationKeepsOnlyTheTwoFamilies) {
  // Zero and codes of the two known families come back unchanged. Anything else, be it a small
  // number, all ones or a code from another range, becomes VORN_ERR_INTERNAL.
  const struct { uint32_t in, out; } cases[] = {
      {0, 0}, {VORN_ERR_ACCESS_DENIED, VORN_ERR_ACCESS_DENIED}, {UTIL_ERR_END_OF_LIST, UTIL_ERR_END_OF_LIST},
      {0xFFFEFFBCu, VORN_ERR_INTERNAL}, {1, VORN_ERR_INTERNAL}, {0xFFFFFFFFu, VORN_ERR_INTERNAL},
      {4132, VORN_ERR_INTERNAL}};
  for (const auto &c : cases) EXPECT_EQ(VornNormaliseResult(c.in), c.out) << std::hex << c.in;
}

TEST_F(AgentCore, ConvertVORNErrorTexts) {
  char text[200];
  // 0xFFFF is the top of the low half, so its distance is 0 and the message number is 256, the
  // first one used.
  ASSERT_EQ(ConvertVORNError(0, 0xFFFDFFFFu, text), 0u);
  EXPECT_EQ(std::string(text), std::string("(libvornfs.so 6.50.0 256) ") + GetMessageText(256));
  // This code has its own text, so the number is shown as 0 and the catalogue is not asked.
  ASSERT_EQ(ConvertVORNError(0, 0xFFFDFFAFu, text), 0u);
  EXPECT_STREQ(text,
               "(libvornfs.so 6.50.0 0) Either the cluster target no longer exists or the pool "
               "has migrated.\n");
  ASSERT_EQ(ConvertVORNError(0, 0xFFFDFFADu, text), 0u);
  EXPECT_STREQ(text,
               "(libvornfs.so 6.50.0 0) One of the selected options is not supported by the "
               "target service\n");
  // 0xFFFF - 0xFFE7 is 24, which gives message 256 + 24 = 280.
  ASSERT_EQ(ConvertVORNError(0, 0xFFFDFFE7u, text), 0u);
  EXPECT_EQ(std::string(text), std::string("(libvornfs.so 6.50.0 280) ") + GetMessageText(280));
  size_t longest = 0;
  // Walks all 85 codes from 0xFFFDFFAB to 0xFFFDFFFF, each of which must have a text. The length
  // includes the terminator, as the limit does.
  for (uint32_t code = 0xFFFDFFABu; code <= 0xFFFDFFFFu; ++code) {
    memset(text, 'x', sizeof(text));
    ASSERT_EQ(ConvertVORNError(0, code, text), 0u);
    longest = std::max(longest, strlen(text) + 1);
  }
  EXPECT_LE(longest, size_t{CONVERT_ERROR_TEXT_MAX});
  // The first of these lies just below the accepted range. The fill character must survive in the
  // buffer, which shows that a refused code writes nothing.
  for (uint32_t code : {0xFFFDFFAAu, 0u, 0xFFFBFFFDu}) {
    memset(text, 'x', sizeof(text));
    EXPECT_EQ(ConvertVORNError(0, code, text), VORN_ERR_INVALID_MESSAGE_NUMBER);
    EXPECT_EQ(text[0], 'x');
  }
}

TEST_F(AgentCore, ApiVersionNameTypesAndEnterLeave) {
  Connection *connection = nullptr;
  uint32_t handle = AddConnection(&connection);
  uint32_t major = 0, minor = 0, types = 0;
  EXPECT_EQ(GetTargetServiceApiVersion(handle, &major, &minor), 0u);
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 1u);
  // The handle is valid here and the pointer missing, while the next line turns this round, so
  // each error is seen on its own.
  EXPECT_EQ(GetTargetServiceApiVersion(handle, nullptr, &minor), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetServiceApiVersion(0, &major, &minor), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(GetSupportedNameTypes(handle, &types), 0u);
  EXPECT_EQ(types, 3u);
  // For this call a missing output pointer is no error, unlike for the API version.
  EXPECT_EQ(GetSupportedNameTypes(handle, nullptr), 0u);
  EXPECT_EQ(BuildResourceList(handle), 0u);
  EXPECT_EQ(BeginRestoreSession(handle), 0u);
  EXPECT_EQ(ConnNOP(handle), 0u);
  EXPECT_EQ(ConnNOP(65), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(NoConnNOP(), 0u);
  // Successful and refused calls alike must leave the count at 0; a remaining use would make a
  // later deletion wait.
  EXPECT_EQ(connection->useCount, 0u);
}

TEST_F(AgentCore, ConfigureActions) {
  // Two connections are needed to show that an action changes the one it was given and not the
  // other.
  Connection *first = nullptr, *second = nullptr;
  uint32_t a = AddConnection(&first);
  uint32_t b = AddConnection(&second);
  uint64_t zero = 0, seven = 7;
  struct Case {
    uint32_t action;
    uint64_t *argument;
    uint32_t code;
  };
  // The rows run in order against the same connection, so their effects add up and are checked
  // after the loop. The actions that need an argument are first tried without one, which must be
  // refused, and two of them are then repeated with a value.
  const Case cases[] = {
      {0, nullptr, VORN_ERR_INVALID_PARAMETER},        {5, nullptr, VORN_ERR_OPTION_NOT_SUPPORTED},
      {0x10003, nullptr, VORN_ERR_INVALID_PARAMETER},  {0x10004, nullptr, VORN_ERR_INVALID_PARAMETER},
      {0x20001, nullptr, VORN_ERR_INVALID_PARAMETER},  {0x20003, nullptr, VORN_ERR_INVALID_PARAMETER},
      {0x10002, nullptr, 0},                           {0x10003, &zero, 0},
      {0x10004, &seven, 0},                            {0x30000, &seven, VORN_ERR_OPTION_NOT_SUPPORTED}};
  for (const Case &c : cases)
    EXPECT_EQ(ConfigureTargetService(a, c.action, c.argument), c.code) << std::hex << c.action;
  EXPECT_EQ(first->excludeBackupFlaggedVolumes, 1);
  EXPECT_EQ(first->cachingDisabled, 1u);  // caching off for this connection only
  EXPECT_EQ(second->cachingDisabled, 0u);
  EXPECT_EQ(first->treeMigrationWord, 7u);
  // A non-zero argument means caching stays on, so the word remains 0, the opposite of what the
  // zero argument did to the first connection.
  EXPECT_EQ(ConfigureTargetService(b, 0x10003, &seven), 0u);
  EXPECT_EQ(second->cachingDisabled, 0u);
  EXPECT_EQ(ConfigureTargetService(65, 0x10002, nullptr), VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(first->useCount + second->useCount, 0u);
}

TEST_F(AgentCore, TargetServiceType) {
  char type[64] = "", version[8] = "";
  // The local name was set in lower case, so this also shows that the comparison ignores case.
  EXPECT_EQ(GetTargetServiceType(0, "NODEONE", type, version), 0u);
  EXPECT_STREQ(type, "Linux");
  EXPECT_STREQ(version, "7.00");
  // Another node's name and a missing pointer give the same parameter error; the call has no
  // separate answer for an unknown target.
  EXPECT_EQ(GetTargetServiceType(0, "othernode", type, version), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetServiceType(0, nullptr, type, version), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetServiceType(0, "nodeone", type, nullptr), VORN_ERR_INVALID_PARAMETER);
}

// A long host name is kept in its first 48 characters and still matches.
TEST_F(AgentCore, LocalTargetNameComparesFortyEightCharacters) {
  // 60 characters are more than the name buffer holds, so snprintf cuts the stored name to 48; the
  // full name must still be taken as local.
  std::string host(60, 'h');
  snprintf(LocalServerName, sizeof(LocalServerName), "%s", host.c_str());
  EXPECT_EQ(strlen(LocalServerName), 48u);
  EXPECT_TRUE(IsLocalTargetName(host.c_str()));
  EXPECT_TRUE(IsLocalTargetName(std::string(48, 'H').c_str()));
  // One character short of the stored part is no match, so the comparison is not satisfied by a
  // mere beginning of the name.
  EXPECT_FALSE(IsLocalTargetName(std::string(47, 'h').c_str()));
}

// DeleteDataSet against a job and data set with a recording file system.
struct DeleteRecorder {
  static uint32_t purges, deletes, purgeAttributes, deleteAnswer;
  static uint32_t Purge(void *, uint32_t attributes) {
    ++purges;
    purgeAttributes = attributes;
    return 0;
  }
  static uint32_t Delete(void *, uint32_t flag) {
    ++deletes;
    // Any flag other than the 1 that DeleteDataSet should pass gives 99, a failure, so a wrong
    // argument shows up as a failed deletion.
    return flag == 1 ? deleteAnswer : 99;
  }
};
uint32_t DeleteRecorder::purges, DeleteRecorder::deletes, DeleteRecorder::purgeAttributes,
    DeleteRecorder::deleteAnswer;

TEST_F(AgentCore, DeleteDataSet) {
  Connection *connection = nullptr;
  uint32_t handle = AddConnection(&connection);
  // AddConnection leaves the job list empty, so the test supplies the array that the handle lookup
  // searches.
  connection->jobCapacity = 64;
  connection->jobs = static_cast<JobRecord **>(MemCalloc(64, sizeof(JobRecord *)));
  uint32_t code = 0;
  void *resources = nullptr;
  ASSERT_EQ(QZKRPutOneName(&resources, 0, 0, 0, nullptr, "/", "/tmp"), 0u);
  JobRecord *job = JOB_CreateJob(connection, resources, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  free(resources);
  ASSERT_NE(job, nullptr);
  // Job numbers start at 1, so position 0 of the array answers to 0x0001 in the upper half of the
  // handle.
  connection->jobs[0] = job;  // job number 1
  // Without this option the data set would be deleted directly and the purge counter would stay at
  // 0.
  job->scanControl->scanType = JOB_OPTION_PURGE_IMMEDIATE;
  static FSTableView table{};
  table.version = 3;
  table.slots[FS_SLOT_DELETE_SET_PURGE] = reinterpret_cast<void (*)()>(DeleteRecorder::Purge);
  table.slots[FS_SLOT_DELETE_FILE] = reinterpret_cast<void (*)()>(DeleteRecorder::Delete);
  DataSetRecord dataSet{};
  ZInfoHead info{0x20};
  dataSet.fileSystemKind = FS_KIND_CHOSEN;
  dataSet.fsTable = &table;
  dataSet.info = &info;
  // The lower half of the handle is the position in the ring, so 0x00010005 finds this record. It
  // lives on the stack, which is why the job must let go of it at the end.
  job->ring[5] = &dataSet;

  DeleteRecorder::deleteAnswer = 0;
  EXPECT_EQ(DeleteDataSet(handle, 0x00010005u), 0u);
  EXPECT_EQ(DeleteRecorder::purges, 1u);
  // The purge bit joins the attribute already present: 0x20 with 0x10000 added is 0x10020.
  EXPECT_EQ(DeleteRecorder::purgeAttributes, 0x10020u);
  EXPECT_EQ(DeleteRecorder::deletes, 1u);

  dataSet.info = nullptr;  // no entry information: deleted without the purge
  EXPECT_EQ(DeleteDataSet(handle, 0x00010005u), 0u);
  // The counter still stands at 1 from the first call, so the second deletion skipped the purge.
  EXPECT_EQ(DeleteRecorder::purges, 1u);
  // The recorder's 5 is not passed on; the caller sees the general deletion error in its place.
  DeleteRecorder::deleteAnswer = 5;
  EXPECT_EQ(DeleteDataSet(handle, 0x00010005u), VORN_ERR_DELETE_DATA_SET);

  // The four handles fail in different ways: job number 0, a job number far too high, job 2 that
  // does not exist, and job 1 with an empty ring position.
  for (uint32_t bad : {0x00000005u, 0x7FFF0005u, 0x00020005u, 0x00010006u})
    EXPECT_EQ(DeleteDataSet(handle, bad), VORN_ERR_INVALID_SEQUENCE_NUMBER) << std::hex << bad;
  EXPECT_EQ(connection->useCount, 0u);
  job->ring[5] = nullptr;  // the record is this test's, not the job's to destroy
}

TEST_F(AgentCore, ConfigureCodeSet) {
  Connection *connection = nullptr;
  uint32_t handle = AddConnection(&connection);
  connection->mailDatabaseEnabled = 1;
  char refused[] = "NO-SUCH-CODESET";
  EXPECT_EQ(ConfigureTargetService(handle, 0x20003, reinterpret_cast<uint64_t *>(refused)),
            VORN_ERR_INVALID_PARAMETER);
  // The flag marks a change that took place, so a refused name must not set it.
  EXPECT_EQ(connection->codeSetChanged, 0);
  char accepted[] = "UTF-8";
  // Set to 1 beforehand so that the clearing can be seen; it happens even though the accepted code
  // set is UTF-8.
  LocaleIsUTF8 = 1;
  EXPECT_EQ(ConfigureTargetService(handle, 0x20003, reinterpret_cast<uint64_t *>(accepted)), 0u);
  EXPECT_EQ(connection->codeSetChanged, 1);
  EXPECT_EQ(LocaleIsUTF8, 0u);
  EXPECT_EQ(connection->mailDatabaseEnabled, 1u);  // nothing else changes
  // The library is global, so it is shut down here to keep this code set from reaching later
  // tests.
  KRShutDownUniLibrary(nullptr);
}

// Every bound pointer is cleared, CloseQLPServLib included (it used to stay
// set after the library was closed).
TEST(AgentLibraries, UnloadQLPApisClearsEveryPointer) {
  // The plus sign turns the lambda, which captures nothing, into a plain function pointer, the
  // form that reinterpret_cast can convert to the library's type.
  auto fake = reinterpret_cast<QLPServLibFn>(+[]() -> int32_t { return 0; });
  QLPApi.openServLib = fake;
  QLPApi.closeServLib = fake;
  QLPApi.mapUIDToGUID = reinterpret_cast<QLPMapUIDToGUIDFn>(+[](uint32_t, void *) -> int32_t {
    return 0;
  });
  // The three pointers set above must be cleared. The handle stays unset, so no real library is
  // needed for the test.
  UnloadQLPApis();
  EXPECT_EQ(QLPApi.handle, nullptr);
  EXPECT_EQ(QLPApi.mapGUIDToDN, nullptr);
  EXPECT_EQ(QLPApi.mapDNToGUID, nullptr);
  EXPECT_EQ(QLPApi.mapUIDToGUID, nullptr);
  EXPECT_EQ(QLPApi.openServLib, nullptr);
  EXPECT_EQ(QLPApi.closeServLib, nullptr);
}

TEST(AgentFigures, ReadThreadsAndCacheThreshold) {
  // The shares are 2.5, 4, 0.1, 0.5 and 3.2 threads: fractions are dropped, and the two below one
  // are raised to 1.
  const struct { uint32_t percent, threads, expected; } threads[] = {
      {50, 5, 2}, {100, 4, 4}, {10, 1, 1}, {50, 1, 1}, {10, 32, 3}};
  for (const auto &c : threads)
    EXPECT_EQ(vorn_agent::ComputeReadThreadsPerDataSet(c.percent, c.threads), c.expected);
  // A quarter of 64 GiB is 16 GiB, beyond 32 bits, so the cap applies; a tenth of 8 GiB is
  // 858993459.2 and loses just its fraction.
  EXPECT_EQ(vorn_agent::ComputeCacheThreshold(64ull << 30, 25), 0xFFFFFFFFull);
  EXPECT_EQ(vorn_agent::ComputeCacheThreshold(8ull << 30, 10), 858993459ull);
}

TEST(AgentTreeName, FilterAndLocale) {
  // The name is what follows the first colon on the line with "Tree", up to a second colon, with
  // spaces and commas dropped and a limit of 32 characters. A line without a colon is taken whole,
  // and output without such a line gives an empty name.
  const struct { const char *output, *name; } cases[] = {
      {"Tree Name: T1\n", "T1"},
      {"Server: s\nTree Name: CORP, TREE\nOther: x\n", "CORPTREE"},
      {"Tree:a:b\n", "a"},
      {"no tree here\n", ""},
      {"Tree Name: 0123456789012345678901234567890123456789\n", "01234567890123456789012345678901"},
      {"Tree\n", "Tree"}};
  for (const auto &c : cases) EXPECT_EQ(vorn_agent::FilterTreeName(c.output), c.name) << c.output;
  // Fully upper-case and fully lower-case spellings count, with or without the hyphen; the mixed
  // "Utf8" does not, nor does an empty name.
  const struct { const char *locale; bool utf8; } locales[] = {
      {"en_US.UTF-8", true}, {"de_DE.utf8", true}, {"C.UTF8", true}, {"x.utf-8", true},
      {"en_US.Utf8", false}, {"", false}, {"POSIX", false}};
  for (const auto &c : locales) EXPECT_EQ(vorn_agent::LocaleNameIsUTF8(c.locale), c.utf8);
}

TEST(AgentUpdate, RefreshArguments) {
  char prog[] = "pelkd", p[] = "-p", target[] = "POOL1", q[] = "-q";
  // The vectors end in nullptr as those of a C main function do, and the counts passed below
  // include the program name but not that end mark.
  char *withP[] = {prog, p, target, nullptr};
  char *withQ[] = {prog, q, nullptr};
  char *none[] = {prog, nullptr};
  EXPECT_EQ(VORNValidateArgumentsForUpdate(0, 3, withP), 0);
  EXPECT_STREQ(RefreshTargetName, "POOL1");
  EXPECT_EQ(VORNValidateArgumentsForUpdate(0, 2, withQ), -1);
  EXPECT_EQ(VORNValidateArgumentsForUpdate(0, 1, none), -1);
  std::string longName(300, 'n');
  char *withLong[] = {prog, p, longName.data(), nullptr};
  EXPECT_EQ(VORNValidateArgumentsForUpdate(0, 3, withLong), 0);
  // A name of 300 characters is accepted and cut to 255, not refused.
  EXPECT_EQ(strlen(RefreshTargetName), 255u);
  // The value may be attached or separate and may follow other words, and the last "-p" wins. A
  // missing value, an unknown letter, a long option, or a "-p" after the "--" that ends the
  // options gives -1.
  const struct { std::vector<std::string> words; int32_t result; const char *target; } cases[] = {
      {{"-pPOOL2"}, 0, "POOL2"},
      {{"word", "-p", "POOL3", "tail"}, 0, "POOL3"},
      {{"-p", "A", "-p", "B"}, 0, "B"},
      {{"-p"}, -1, nullptr},
      {{"-xp", "C"}, -1, nullptr},
      {{"--", "-p", "D"}, -1, nullptr},
      {{"--pool=E"}, -1, nullptr}};
  for (const auto &c : cases) {
    // The case table is constant and the arguments must be writable, so the words are copied. The
    // program name goes in before any pointer is taken, because inserting can move the strings.
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "pelkd");
    std::vector<char *> args;
    for (std::string &w : words) args.push_back(w.data());
    args.push_back(nullptr);
    EXPECT_EQ(VORNValidateArgumentsForUpdate(0, static_cast<int32_t>(words.size()), args.data()),
              c.result)
        << words[1];
    if (c.target != nullptr) {
      EXPECT_STREQ(RefreshTargetName, c.target);
    }
  }
  // An update without arguments answers 1, which keeps it apart from the 0 of an accepted call and
  // the -1 of a bad option.
  EXPECT_EQ(VORNUpdate(0, 0, nullptr), 1);
  char *again[] = {prog, p, target, nullptr};
  EXPECT_EQ(VORNUpdate(0, 3, again), 0);  // not a target of this node: nothing changes
  char *bad[] = {prog, q, nullptr};
  EXPECT_EQ(VORNUpdate(0, 2, bad), -1);
}

// Registration against the data requester's registry, per mode.
class AgentRegistration : public ::testing::Test {
 protected:
  // The registry and the mode word outlive a test, so both are put back; otherwise a record left
  // behind would make the next registration fail.
  void TearDown() override {
    DeRegisterWithPELK();
    UnRegisterClusterModuleFromPELK();
    snprintf(SwitchVornMode, sizeof(SwitchVornMode), "%s", "Linux");
  }
  // Looks by name and asks for no details, so the two null pointers are enough; 0 means the record
  // was found.
  static bool Registered(const char *name) { return PELKFindModule(name, nullptr, nullptr) == 0; }
};

TEST_F(AgentRegistration, ModesRegisterTheirRecords) {
  // Upper and lower case are accepted alike. An unknown mode registers no record at all and gives
  // VORN_ERR_INTERNAL.
  const struct { const char *mode; bool linuxRecord, talvexRecord; uint32_t code; } cases[] = {
      {"Linux", true, false, 0}, {"talvex", false, true, 0}, {"DUAL", true, true, 0},
      {"Solaris", false, false, VORN_ERR_INTERNAL}};
  for (const auto &c : cases) {
    snprintf(SwitchVornMode, sizeof(SwitchVornMode), "%s", c.mode);
    EXPECT_EQ(RegisterWithPELK(), c.code) << c.mode;
    EXPECT_EQ(Registered(LOCAL_LINUX_NAME), c.linuxRecord) << c.mode;
    EXPECT_EQ(Registered(LOCAL_TALVEX_NAME), c.talvexRecord) << c.mode;
    // Called after the failed mode as well, so it must cope with nothing being registered; it also
    // lets the next round start from an empty registry.
    DeRegisterWithPELK();
    EXPECT_FALSE(Registered(LOCAL_LINUX_NAME));
    EXPECT_FALSE(Registered(LOCAL_TALVEX_NAME));
  }
  snprintf(SwitchVornMode, sizeof(SwitchVornMode), "%s", "Dual");
  ASSERT_EQ(RegisterWithPELK(), 0u);
  const ModuleRecord &r = LocalTalvexModule;
  // The length is that of the text "vorn_LNXFS" without its terminator.
  EXPECT_EQ(r.idLength, 10u);
  EXPECT_STREQ(r.id, "vorn_LNXFS");
  EXPECT_EQ(r.marker, 1u);
  EXPECT_EQ(r.operationCount, 64u);
  EXPECT_EQ(r.operations, &VORNOperationTable);
  EXPECT_STREQ(r.moduleName, "vornfs");
  EXPECT_EQ(r.moduleMajor, 6u);
  EXPECT_EQ(r.moduleMinor, 50u);
  EXPECT_STREQ(r.systemName, "Linux");
  EXPECT_EQ(r.systemMajor, 7u);
  EXPECT_EQ(r.flags, 0x20000u);
  EXPECT_EQ(r.clusterWord, 0u);
  // With both records registered, the one shared operation table holds the emulation connects.
  EXPECT_EQ(VORNOperationTable.slots[0].entry,
            reinterpret_cast<PELKOperation>(TalvexEmulationConnectToTargetService));
}

TEST_F(AgentRegistration, RefusedExportStopsTheRest) {
  // A foreign record takes the Linux name first, so the agent's own export is refused with the
  // registry's code.
  ModuleRecord squatter{};
  snprintf(squatter.displayName, sizeof(squatter.displayName), "%s", LOCAL_LINUX_NAME);
  static OperationTable empty{};
  squatter.operations = &empty;
  squatter.operationCount = 1;
  ASSERT_EQ(QZKRExportModuleToPELK(&squatter), 0u);
  snprintf(SwitchVornMode, sizeof(SwitchVornMode), "%s", "Dual");
  EXPECT_EQ(RegisterWithPELK(), PELK_ERR_MODULE_REGISTERED);
  EXPECT_EQ(LocalLinuxRegistered, 0u);
  // The Talvex name was free, yet it must not be registered after the first export failed: either
  // both records of the dual mode are there or neither.
  EXPECT_EQ(LocalTalvexRegistered, 0u);
  EXPECT_FALSE(Registered(LOCAL_TALVEX_NAME));
  // Retracted by hand, because TearDown removes the agent's own records and knows nothing of this
  // one.
  EXPECT_EQ(QZKRRetractModuleFromPELK(&squatter), 0u);
}

// Users of the Talvex record count too (only the Linux records were looked
// at, so an unload deleted live Talvex connections).
TEST_F(AgentRegistration, UnloadCheckCountsEveryRegisteredRecord) {
  // This fixture does not set up the connection table, and the unload check is to run with an
  // empty one, so that the acquired record is the single reason to refuse.
  ASSERT_EQ(ConnectionTable_Init(), 0u);
  snprintf(SwitchVornMode, sizeof(SwitchVornMode), "%s", "Talvex");
  ASSERT_EQ(RegisterWithPELK(), 0u);
  ModuleRecord *record = nullptr;
  // Acquiring counts as a use of the record, and it is held until PELKReleaseModule gives it back.
  ASSERT_EQ(PELKAcquireModule(LOCAL_TALVEX_NAME, &record), 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckVORNUnload(), 1u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vornfs is currently in use."), std::string::npos) << out;
  EXPECT_EQ(PELKReleaseModule(record), 0u);
  // With the use given back, the same check allows the unload, so the refusal above came from the
  // count and not from the registration.
  EXPECT_EQ(CheckVORNUnload(), 0u);
}

}  // namespace
