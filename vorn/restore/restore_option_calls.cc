// restore_option_calls.cc: the calls the restore options and rights reach
// in other units (the DRAV layer's quota call, the Talvex name conversion),
// installed by the agent library when it is loaded or by a test. An absent
// call is said once in the debug log.

#include "debug_log.h"
#include "restore_options.h"
#include "restore_rights_internal.h"

namespace {

const RestoreOptionCalls kNoCalls = {nullptr, nullptr};
const RestoreOptionCalls *g_calls = &kNoCalls;
bool g_said[2] = {false, false};

}  // namespace

extern "C" void RESTORE_InstallOptionCalls(const RestoreOptionCalls *calls) {
  __atomic_store_n(&g_calls, calls != nullptr ? calls : &kNoCalls, __ATOMIC_RELEASE);
  for (bool &said : g_said) __atomic_store_n(&said, false, __ATOMIC_RELEASE);
}

namespace restore_rights {

const RestoreOptionCalls *RestoreOptionCallsInUse() {
  return __atomic_load_n(&g_calls, __ATOMIC_ACQUIRE);
}

void SayAbsentOnce(AbsentUnit unit, const char *text) {
  if (!__atomic_exchange_n(&g_said[unit], true, __ATOMIC_ACQ_REL))
    DebugPrint("RestoreOptionCalls", __LINE__, text, 1);
}

}  // namespace restore_rights
