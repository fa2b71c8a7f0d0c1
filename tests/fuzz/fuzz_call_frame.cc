// fuzz_call_frame.cc: call frames from arbitrary bytes, as a client may send
// them to the daemon: the first two bytes pick the slot, the rest is the
// payload the dispatcher decodes by that slot's row. The module's slots are
// empty, so every argument is decoded and checked but no operation runs;
// the registry the dispatcher asks is a stand-in with that one module.

#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatcher.h"
#include "krv_wire.h"
#include "pelk.h"

namespace {

OperationTable gTable;  // every entry null
ModuleRecord gRecord;

ModuleRecord* Record() {
  static bool ready = [] {
    std::strcpy(gRecord.displayName, "Fuzz File System");
    std::strcpy(gRecord.moduleName, "fuzz");
    gRecord.operationCount = PELK_OPERATION_SLOTS;
    gRecord.operations = &gTable;
    return true;
  }();
  (void)ready;
  return &gRecord;
}

}  // namespace

extern "C" uint32_t PELKFindModule(const char*, ModuleRecord** record, uint32_t* useCount) {
  if (record) *record = Record();
  if (useCount) *useCount = 1;
  return 0;
}

extern "C" uint32_t KRLogMessage(int32_t, const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t slot = static_cast<uint32_t>(data[0] | (data[1] << 8)) % 80;
  // The payload in a buffer of exactly its size, so any read past it shows.
  std::vector<uint8_t> payload(data + 2, data + size);
  krv::SessionPolicy policy;
  policy.secure = (data[1] & 0x80) != 0;
  policy.peer = "fuzz";
  krv::Dispatcher dispatcher(Record(), "Fuzz File System", policy);
  std::vector<uint8_t> reply(KRV_WIRE_HEADER_SIZE);
  dispatcher.Call(slot, payload.data(), payload.size(), &reply);
  dispatcher.ReleaseAll();
  return 0;
}
