// restore_option_calls.cc: the DRAV layer's quota call as the volume
// restrictions reach it (a test may install its own), and the note, once,
// that a unit the restore options would call is absent.

#include "debug_log.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "space_restriction.h"

namespace {

const RestoreOptionCalls kLayerCalls = {AddUserSpaceRestriction};
const RestoreOptionCalls *g_calls = &kLayerCalls;
bool g_said[2] = {false, false};

}  // namespace

extern "C" void RESTORE_InstallOptionCalls(const RestoreOptionCalls *calls) {
  __atomic_store_n(&g_calls, calls != nullptr ? calls : &kLayerCalls, __ATOMIC_RELEASE);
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
