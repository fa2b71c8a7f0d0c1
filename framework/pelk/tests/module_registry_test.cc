// module_registry_test.cc: exports, duplicates, retraction, concurrent
// exports, use counts and recorded events. Every test retracts what it
// exported, so the cases also pass when run in one process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pelk.h"

namespace {

// Exports module records, looks them up, counts their users and passes their events through a
// queue. The registry keeps the address of the caller's record, not a copy, so a record must stay
// alive and in place until it is retracted. Lookup goes by display name ignoring case, while
// retraction, release and event sending go by address. The registry, event queue and drop counter
// are shared by the process, so tests clean up and compare counters by difference. This table just
// gives records a non-null operations pointer.
OperationTable gTable;

// Builds a record that passes validation, so a test can spoil one field and know which check
// refused it. The zero fill also starts the use count at 0.
struct Record {
  ModuleRecord r;
  explicit Record(const char* display, const char* module = "vornfs") {
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.displayName, sizeof r.displayName, "%s", display);
    std::snprintf(r.moduleName, sizeof r.moduleName, "%s", module);
    // 64 is the largest count accepted; 65 is refused in MalformedRecordsAreRefused.
    r.operationCount = 64;
    r.operations = &gTable;
    r.marker = 1;
  }
  void setUseCount(uint32_t v) { std::memcpy(reinterpret_cast<char*>(&r) + 470, &v, 4); }
};

TEST(ModuleRegistry, DuplicateDisplayNamesAreRefused) {
  Record local("Linux File System");
  ASSERT_EQ(QZKRExportModuleToPELK(&local.r), PELK_OK);

  struct Case {
    const char* name;
    uint32_t want;
  } cases[] = {
      {"Linux File System", PELK_ERR_MODULE_REGISTERED},
      {"LINUX file system", PELK_ERR_MODULE_REGISTERED},  // names compare ignoring case
      {"Talvex File System", PELK_OK},                    // control row: another kind
  };
  for (const Case& c : cases) {
    Record other(c.name);
    EXPECT_EQ(QZKRExportModuleToPELK(&other.r), c.want) << c.name;
    if (c.want == PELK_OK) {
      // Rows that register must withdraw at once, since the record is destroyed at the end of this
      // pass and the registry would keep its address.
      EXPECT_EQ(QZKRRetractModuleFromPELK(&other.r), PELK_OK);
    }
  }
  // The same record twice is a duplicate too.
  EXPECT_EQ(QZKRExportModuleToPELK(&local.r), PELK_ERR_MODULE_REGISTERED);
  EXPECT_EQ(QZKRRetractModuleFromPELK(&local.r), PELK_OK);
}

TEST(ModuleRegistry, MalformedRecordsAreRefused) {
  EXPECT_EQ(QZKRExportModuleToPELK(nullptr), PELK_ERR_INVALID_PARAMETER);
  Record empty("");
  EXPECT_EQ(QZKRExportModuleToPELK(&empty.r), PELK_ERR_INVALID_PARAMETER);
  Record noTable("No Table");
  noTable.r.operations = nullptr;
  EXPECT_EQ(QZKRExportModuleToPELK(&noTable.r), PELK_ERR_INVALID_PARAMETER);
  Record tooMany("Too Many");
  tooMany.r.operationCount = 65;
  EXPECT_EQ(QZKRExportModuleToPELK(&tooMany.r), PELK_ERR_INVALID_PARAMETER);
  // A display name filling all 80 bytes without a terminator stays bounded.
  Record full("x");
  // Overwrites the terminator as well, so code that treated the name as a plain C string would
  // read into the next field.
  std::memset(full.r.displayName, 'A', sizeof full.r.displayName);
  ASSERT_EQ(QZKRExportModuleToPELK(&full.r), PELK_OK);
  EXPECT_EQ(QZKRRetractModuleFromPELK(&full.r), PELK_OK);
}

TEST(ModuleRegistry, RetractFreesTheNameAndIsByAddress) {
  Record a("Linux Cluster File System");
  Record sameName("Linux Cluster File System");
  ASSERT_EQ(QZKRExportModuleToPELK(&a.r), PELK_OK);
  // An equal name is not enough: one agent cannot withdraw the record of another.
  EXPECT_EQ(QZKRRetractModuleFromPELK(&sameName.r), PELK_ERR_MODULE_NOT_FOUND);
  EXPECT_EQ(QZKRRetractModuleFromPELK(&a.r), PELK_OK);
  EXPECT_EQ(QZKRRetractModuleFromPELK(&a.r), PELK_ERR_MODULE_NOT_FOUND);
  EXPECT_EQ(QZKRRetractModuleFromPELK(nullptr), PELK_ERR_INVALID_PARAMETER);
  EXPECT_EQ(PELKFindModule("Linux Cluster File System", nullptr, nullptr), PELK_ERR_MODULE_NOT_FOUND);
  // After the withdrawal the kind can be registered again.
  EXPECT_EQ(QZKRExportModuleToPELK(&sameName.r), PELK_OK);
  EXPECT_EQ(QZKRRetractModuleFromPELK(&sameName.r), PELK_OK);
}

TEST(ModuleRegistry, ConcurrentExportsRegisterEachNameOnce) {
  constexpr int kThreads = 32;
  std::vector<Record> records;
  records.reserve(kThreads);
  // Even indexes get one name and odd ones the other, 16 each. All records are built before a
  // thread starts, because growing the vector later would move addresses already registered.
  for (int i = 0; i < kThreads; ++i) records.emplace_back(i % 2 ? "Talvex File System" : "Linux File System");
  std::atomic<int> ok{0}, dup{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Threads spin on the flag so that the exports start as close together as possible and compete
    // for the same names.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      uint32_t rc = QZKRExportModuleToPELK(&records[i].r);
      (rc == PELK_OK ? ok : dup)++;
      // The second counter takes any failure, so this check makes sure that each one was a
      // duplicate and not some other error.
      EXPECT_TRUE(rc == PELK_OK || rc == PELK_ERR_MODULE_REGISTERED) << std::hex << rc;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // One winner per name gives 2 successes, and the other 30 threads must see a duplicate.
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(dup, kThreads - 2);
  int retracted = 0;
  // Retraction is tried on losers too. It succeeds just for registered addresses, so 2 also proves
  // that no loser was left in the table.
  for (auto& rec : records) retracted += QZKRRetractModuleFromPELK(&rec.r) == PELK_OK;
  EXPECT_EQ(retracted, 2);
}

TEST(ModuleRegistry, TableHoldsSixteenRecords) {
  std::vector<Record> records;
  // One record more than the table holds, with room reserved up front so that the records do not
  // move while the vector fills.
  records.reserve(PELK_MODULE_SLOTS + 1);
  char name[32];
  for (int i = 0; i <= PELK_MODULE_SLOTS; ++i) {
    std::snprintf(name, sizeof name, "Module %d", i);
    records.emplace_back(name);
  }
  for (int i = 0; i < PELK_MODULE_SLOTS; ++i) ASSERT_EQ(QZKRExportModuleToPELK(&records[i].r), PELK_OK);
  EXPECT_EQ(QZKRExportModuleToPELK(&records[PELK_MODULE_SLOTS].r), PELK_ERR_TABLE_FULL);
  // Stops before the last record, which was refused and is not registered.
  for (int i = 0; i < PELK_MODULE_SLOTS; ++i) EXPECT_EQ(QZKRRetractModuleFromPELK(&records[i].r), PELK_OK);
}

TEST(ModuleRegistry, LookupAndUseCounts) {
  Record local("Linux File System");
  Record cluster("Linux Cluster File System");
  ASSERT_EQ(QZKRExportModuleToPELK(&local.r), PELK_OK);
  ASSERT_EQ(QZKRExportModuleToPELK(&cluster.r), PELK_OK);

  ModuleRecord* found = nullptr;
  // A non-zero start value proves that the lookup writes the count even when it is 0.
  uint32_t count = 99;
  ASSERT_EQ(PELKFindModule("linux file system", &found, &count), PELK_OK);
  EXPECT_EQ(found, &local.r);
  EXPECT_EQ(count, 0u);
  // Connections are asked for by module name, not by display name, and again ignoring case.
  EXPECT_EQ(PELKGetActiveConnectionCount("VORNFS"), 0u);

  ModuleRecord* bound = nullptr;
  ASSERT_EQ(PELKAcquireModule("Linux Cluster File System", &bound), PELK_OK);
  ASSERT_EQ(PELKAcquireModule("Linux Cluster File System", &bound), PELK_OK);
  EXPECT_EQ(bound, &cluster.r);
  // The count lives in the agent's own record at byte 470.
  uint32_t raw;
  // Offset 470 is not a multiple of 4, so the count is copied out bytewise instead of being read
  // through an integer pointer.
  std::memcpy(&raw, reinterpret_cast<char*>(&cluster.r) + 470, 4);
  EXPECT_EQ(raw, 2u);
  // Both records carry the module name vornfs: local has 0 users and cluster has 2, giving 2.
  EXPECT_EQ(PELKGetActiveConnectionCount("vornfs"), 2u);
  EXPECT_EQ(PELKGetActiveConnectionCount("otherfs"), 0u);

  EXPECT_EQ(PELKReleaseModule(bound), PELK_OK);
  EXPECT_EQ(PELKReleaseModule(bound), PELK_OK);
  EXPECT_EQ(PELKReleaseModule(bound), PELK_OK);  // never below zero
  ASSERT_EQ(PELKFindModule("Linux Cluster File System", nullptr, &count), PELK_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(PELKAcquireModule("No Such Module", &bound), PELK_ERR_MODULE_NOT_FOUND);

  EXPECT_EQ(QZKRRetractModuleFromPELK(&cluster.r), PELK_OK);
  // Once retracted, the record can no longer be released, even though its memory is still valid
  // here.
  EXPECT_EQ(PELKReleaseModule(&cluster.r), PELK_ERR_MODULE_NOT_FOUND);
  EXPECT_EQ(QZKRRetractModuleFromPELK(&local.r), PELK_OK);
}

TEST(ModuleRegistry, EventsAreRecordedInOrderForRegisteredRecords) {
  Record cluster("Linux Cluster File System");
  ClusterEventRecord ev;
  // The whole record is queued, so unset fields need a defined value.
  std::memset(&ev, 0, sizeof ev);
  ev.tag = PELK_RESOURCE_TARGET_ARRIVED;
  std::snprintf(ev.name, sizeof ev.name, "VS1");
  // Four bytes copy the three letters together with the terminator.
  std::memcpy(ev.transports[0].name, "TCP", 4);
  ev.transports[0].kind = 4;
  ev.transportCount = 1;

  // A sender must be registered first, so this call adds nothing to the queue.
  EXPECT_EQ(QZKRNotifyEvent(&cluster.r, PELK_EVENT_TARGET_ARRIVED, &ev), PELK_ERR_MODULE_NOT_FOUND);
  ASSERT_EQ(QZKRExportModuleToPELK(&cluster.r), PELK_OK);
  EXPECT_EQ(QZKRNotifyEvent(&cluster.r, PELK_EVENT_TARGET_ARRIVED, nullptr), PELK_ERR_INVALID_PARAMETER);
  ASSERT_EQ(QZKRNotifyEvent(&cluster.r, PELK_EVENT_TARGET_ARRIVED, &ev), PELK_OK);
  // Reuses the same record while the first event is still queued. The first one must keep its old
  // tag, which shows that the content is copied at the time of the call.
  ev.tag = PELK_RESOURCE_TARGET_LEFT;
  ASSERT_EQ(QZKRNotifyEvent(&cluster.r, PELK_EVENT_TARGET_LEFT, &ev), PELK_OK);

  PELKEvent got;
  ASSERT_EQ(PELKTakeEvent(&got), PELK_OK);
  EXPECT_STREQ(got.displayName, "Linux Cluster File System");
  EXPECT_EQ(got.module, &cluster.r);
  EXPECT_EQ(got.type, 1u);
  EXPECT_EQ(got.record.tag, PELK_RESOURCE_TARGET_ARRIVED);
  EXPECT_STREQ(got.record.name, "VS1");
  EXPECT_EQ(got.record.transports[0].kind, 4u);
  ASSERT_EQ(PELKTakeEvent(&got), PELK_OK);
  EXPECT_EQ(got.type, 2u);
  EXPECT_EQ(got.record.tag, PELK_RESOURCE_TARGET_LEFT);
  EXPECT_EQ(PELKTakeEvent(&got), PELK_ERR_NO_EVENT);

  // A full queue drops its oldest events and counts them.
  uint32_t droppedBefore = PELKDroppedEventCount();
  // transportCount numbers the events from 0. Three more than the capacity push out 0, 1 and 2, so
  // the oldest survivor carries 3.
  for (uint32_t i = 0; i < PELK_EVENT_QUEUE_SIZE + 3; ++i) {
    ev.transportCount = i;
    ASSERT_EQ(QZKRNotifyEvent(&cluster.r, PELK_EVENT_TARGET_ARRIVED, &ev), PELK_OK);
  }
  // The counter runs for the life of the process, so just its growth is compared.
  EXPECT_EQ(PELKDroppedEventCount() - droppedBefore, 3u);
  ASSERT_EQ(PELKTakeEvent(&got), PELK_OK);
  EXPECT_EQ(got.record.transportCount, 3u);
  // Empties the queue, or later tests would take these events first.
  while (PELKTakeEvent(&got) == PELK_OK) {
  }
  EXPECT_EQ(QZKRRetractModuleFromPELK(&cluster.r), PELK_OK);
}

TEST(ModuleRegistry, EventTextHoldsTheWholeRecordAndTheSender) {
  Record cluster("Talvex Cluster File System");
  ASSERT_EQ(QZKRExportModuleToPELK(&cluster.r), PELK_OK);
  ClusterEventRecord ev;
  std::memset(&ev, 0, sizeof ev);
  ev.tag = PELK_RESOURCE_TARGET_ARRIVED_2;
  std::snprintf(ev.name, sizeof ev.name, "VS1");
  ev.unused[3] = 0xAB;  // the last byte travels too
  ASSERT_EQ(QZKRNotifyEvent(&cluster.r, PELK_EVENT_TARGET_ARRIVED_2, &ev), PELK_OK);

  char small[PELK_EVENT_TEXT_SIZE - 1];
  // A buffer one byte short is refused before the event is taken, so the next call still gets it.
  EXPECT_EQ(PELKTakeEventText(small, sizeof small), PELK_ERR_INVALID_PARAMETER);
  char text[PELK_EVENT_TEXT_SIZE];
  ASSERT_EQ(PELKTakeEventText(text, sizeof text), PELK_OK);
  std::string hex = "2F437C56" "565331";
  // 365 bytes less 4 for the tag, 3 for the name and 1 for the last byte leave 357 zero bytes, or
  // 714 digits. With the rest that makes 730 digits.
  hex += std::string((365 - 4 - 3 - 1) * 2, '0') + "AB";  // tag, name, zeros, last byte
  // The fields are type, drop count, record in hex and display name. The display name comes last
  // because it contains blanks and would otherwise break splitting at them.
  EXPECT_EQ(std::string(text), "3 " + std::to_string(PELKDroppedEventCount()) + " " + hex +
                                   " Talvex Cluster File System");
  EXPECT_EQ(PELKTakeEventText(text, sizeof text), PELK_ERR_NO_EVENT);
  // An empty queue clears the buffer, so the previous event cannot be read twice.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(QZKRRetractModuleFromPELK(&cluster.r), PELK_OK);
}

}  // namespace
