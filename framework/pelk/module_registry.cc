// module_registry.cc: the module records agents export, and the events they
// send about them.
//
// The registry keeps record addresses, never copies: sessions bind to the
// agent's own record and raise its useCount there, which the agent and the
// daemon's unload check read. One mutex guards the slots, the event ring
// and every useCount change; useCount sits at an odd offset in a packed
// record, so it is read and written with memcpy, not as a u32 lvalue.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "pelk.h"
#include "pelk_internal.h"

namespace {

// The slots and the event ring are independent: withdrawing a record leaves its queued events in
// place. In the ring, eventHead is the index of the oldest event and the next free place is
// (eventHead + eventCount) modulo the ring size, so eventCount alone tells an empty ring from a
// full one.
struct Registry {
  std::mutex mutex;
  ModuleRecord* slots[PELK_MODULE_SLOTS] = {};  // guarded by mutex
  PELKEvent events[PELK_EVENT_QUEUE_SIZE];      // ring, guarded by mutex
  uint32_t eventHead = 0;                       // oldest event
  uint32_t eventCount = 0;
  // Running total of events overwritten unread; taking events does not lower it.
  uint32_t dropped = 0;
};

// Built on first call, so an agent may register while its own static objects are still being
// constructed; C++ makes that first construction thread-safe.
Registry& registry() {
  static Registry r;
  return r;
}

uint32_t load_use_count(const ModuleRecord* r) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(r) + offsetof(ModuleRecord, useCount), sizeof v);
  return v;
}

// REQUIRES: mutex held from the matching load_use_count on, or two sessions could read the same
// count and one change would be lost.
void store_use_count(ModuleRecord* r, uint32_t v) {
  std::memcpy(reinterpret_cast<char*>(r) + offsetof(ModuleRecord, useCount), &v, sizeof v);
}

// The display name's length within its 80 bytes.
size_t display_length(const ModuleRecord* r) {
  return strnlen(r->displayName, PELK_DISPLAY_NAME_SIZE);
}

// REQUIRES: mutex held. Slot index of the record with that display name, or -1.
int find_by_name(Registry& reg, const char* name) {
  for (int i = 0; i < PELK_MODULE_SLOTS; ++i) {
    if (reg.slots[i] && pelk::NamesEqual(reg.slots[i]->displayName, name, PELK_DISPLAY_NAME_SIZE))
      return i;
  }
  return -1;
}

// REQUIRES: mutex held.
int find_by_address(Registry& reg, const ModuleRecord* record) {
  for (int i = 0; i < PELK_MODULE_SLOTS; ++i)
    if (reg.slots[i] == record) return i;
  return -1;
}

// Copies a caller's name into a bounded, terminated buffer.
void copy_name(char (&out)[PELK_DISPLAY_NAME_SIZE + 1], const char* name) {
  size_t n = strnlen(name, PELK_DISPLAY_NAME_SIZE);
  std::memcpy(out, name, n);
  out[n] = '\0';
}

}  // namespace

// Stores the address in the first free slot, so the record must stay in memory until it is
// withdrawn. Slots freed by a withdrawal are used again.
extern "C" uint32_t QZKRExportModuleToPELK(ModuleRecord* record) {
  if (!record || display_length(record) == 0 || !record->operations ||
      record->operationCount > PELK_OPERATION_SLOTS)
    return PELK_ERR_INVALID_PARAMETER;
  char name[PELK_DISPLAY_NAME_SIZE + 1];
  copy_name(name, record->displayName);

  uint32_t rc = PELK_ERR_TABLE_FULL;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Both checks matter: a record whose display name was changed after its export no longer
    // matches by name, but still matches by address.
    if (find_by_name(reg, name) >= 0 || find_by_address(reg, record) >= 0)
      return PELK_ERR_MODULE_REGISTERED;
    for (auto& slot : reg.slots) {
      if (!slot) {
        slot = record;
        rc = PELK_OK;
        break;
      }
    }
  }
  // Logged outside the registry's lock: the log has its own.
  if (rc == PELK_OK) KRLogMessage(PELK_LOG_INFO, "PELK", "Module record \"%s\" registered", name);
  return rc;
}

// Does not consult useCount: sessions may still be bound, and their later PELKReleaseModule then
// gets PELK_ERR_MODULE_NOT_FOUND.
extern "C" uint32_t QZKRRetractModuleFromPELK(ModuleRecord* record) {
  if (!record) return PELK_ERR_INVALID_PARAMETER;
  char name[PELK_DISPLAY_NAME_SIZE + 1];
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    int i = find_by_address(reg, record);
    if (i < 0) return PELK_ERR_MODULE_NOT_FOUND;
    // Copied only after the address was found, so an unknown pointer is never read.
    copy_name(name, record->displayName);
    reg.slots[i] = nullptr;
  }
  KRLogMessage(PELK_LOG_INFO, "PELK", "Module record \"%s\" withdrawn", name);
  return PELK_OK;
}

// eventRecord is untyped and its size is not checked: the caller must supply at least sizeof
// e.record bytes.
extern "C" uint32_t QZKRNotifyEvent(ModuleRecord* record, uint32_t type, void* eventRecord) {
  if (!record || !eventRecord) return PELK_ERR_INVALID_PARAMETER;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (find_by_address(reg, record) < 0) return PELK_ERR_MODULE_NOT_FOUND;
  // With N places, head 0 and count N, the head moves to 1 and the count to N - 1, so the new
  // event lands at (1 + N - 1) % N = 0, the place just freed.
  if (reg.eventCount == PELK_EVENT_QUEUE_SIZE) {  // drop the oldest
    reg.eventHead = (reg.eventHead + 1) % PELK_EVENT_QUEUE_SIZE;
    --reg.eventCount;
    ++reg.dropped;
  }
  PELKEvent& e = reg.events[(reg.eventHead + reg.eventCount) % PELK_EVENT_QUEUE_SIZE];
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.displayName, record->displayName, PELK_DISPLAY_NAME_SIZE - 1);
  e.displayName[PELK_DISPLAY_NAME_SIZE - 1] = '\0';
  e.module = record;
  e.type = type;
  std::memcpy(&e.record, eventRecord, sizeof e.record);
  e.record.name[sizeof e.record.name - 1] = '\0';
  ++reg.eventCount;
  return PELK_OK;
}

extern "C" uint32_t PELKTakeEvent(PELKEvent* event) {
  if (!event) return PELK_ERR_INVALID_PARAMETER;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (reg.eventCount == 0) return PELK_ERR_NO_EVENT;
  *event = reg.events[reg.eventHead];
  reg.eventHead = (reg.eventHead + 1) % PELK_EVENT_QUEUE_SIZE;
  --reg.eventCount;
  return PELK_OK;
}

// The size is checked before PELKTakeEvent, because taking removes the event and a buffer found
// too short afterwards would lose it. The text is type, dropped count, the event record in hex and
// the display name, separated by spaces.
extern "C" uint32_t PELKTakeEventText(char* text, size_t size) {
  if (!text || size < PELK_EVENT_TEXT_SIZE) return PELK_ERR_INVALID_PARAMETER;
  text[0] = '\0';
  PELKEvent e;
  uint32_t rc = PELKTakeEvent(&e);
  if (rc != PELK_OK) return rc;
  static const char kHex[] = "0123456789ABCDEF";
  // PELKDroppedEventCount takes the mutex itself, so it must be called with the lock released; its
  // total may include drops made since the event was taken.
  int at = std::snprintf(text, size, "%u %u ", e.type, PELKDroppedEventCount());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&e.record);
  for (size_t i = 0; i < sizeof e.record; ++i) {
    // High half first: byte 0x3C becomes "3C". This overwrites the terminator snprintf left, and
    // the final snprintf writes a new one.
    text[at++] = kHex[bytes[i] >> 4];
    text[at++] = kHex[bytes[i] & 0xF];
  }
  std::snprintf(text + at, size - static_cast<size_t>(at), " %.*s", PELK_DISPLAY_NAME_SIZE,
                e.displayName);
  return PELK_OK;
}

extern "C" uint32_t PELKDroppedEventCount(void) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.dropped;
}

// Either output may be null. The use count is not raised, so a caller that keeps the record should
// use PELKAcquireModule instead.
extern "C" uint32_t PELKFindModule(const char* displayName, ModuleRecord** record,
                                   uint32_t* useCount) {
  if (!displayName) return PELK_ERR_INVALID_PARAMETER;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  int i = find_by_name(reg, displayName);
  if (i < 0) return PELK_ERR_MODULE_NOT_FOUND;
  if (record) *record = reg.slots[i];
  if (useCount) *useCount = load_use_count(reg.slots[i]);
  return PELK_OK;
}

extern "C" uint32_t PELKEnumerateModules(uint32_t index, char* displayName, uint32_t size) {
  if (!displayName || size == 0) return PELK_ERR_INVALID_PARAMETER;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (ModuleRecord* r : reg.slots) {
    if (!r) continue;
    // Counts down over occupied slots only: with slots A, empty, B, index 1 passes A, drops to 0
    // and returns B. A withdrawal between calls shifts the later indexes.
    if (index-- != 0) continue;
    size_t n = strnlen(r->displayName, sizeof r->displayName);
    // Leaves room for the terminator: a 10-character name with size 8 is cut to 7.
    if (n >= size) n = size - 1;
    std::memcpy(displayName, r->displayName, n);
    displayName[n] = '\0';
    return PELK_OK;
  }
  return PELK_ERR_MODULE_NOT_FOUND;
}

// Matches moduleName, not displayName. Export does not require module names to be unique, so
// records with a zero count are passed over and the first nonzero count is returned, not a sum:
// counts 0, 2 and 3 give 2.
extern "C" uint32_t PELKGetActiveConnectionCount(const char* moduleName) {
  if (!moduleName) return 0;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (ModuleRecord* r : reg.slots) {
    if (!r || !pelk::NamesEqual(r->moduleName, moduleName, PELK_DISPLAY_NAME_SIZE)) continue;
    uint32_t count = load_use_count(r);
    if (count != 0) return count;
  }
  return 0;
}

// Lookup and increment share one lock, so the record cannot be withdrawn between them. Pair each
// success with one PELKReleaseModule.
extern "C" uint32_t PELKAcquireModule(const char* displayName, ModuleRecord** record) {
  if (!displayName || !record) return PELK_ERR_INVALID_PARAMETER;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  int i = find_by_name(reg, displayName);
  if (i < 0) return PELK_ERR_MODULE_NOT_FOUND;
  ModuleRecord* r = reg.slots[i];
  store_use_count(r, load_use_count(r) + 1);
  *record = r;
  return PELK_OK;
}

extern "C" uint32_t PELKReleaseModule(ModuleRecord* record) {
  if (!record) return PELK_ERR_INVALID_PARAMETER;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (find_by_address(reg, record) < 0) return PELK_ERR_MODULE_NOT_FOUND;
  uint32_t count = load_use_count(record);
  // An extra release leaves the count at 0 instead of wrapping to 4294967295, and still returns
  // PELK_OK.
  if (count > 0) store_use_count(record, count - 1);
  return PELK_OK;
}
