// pending_units.cc: the table of units not written yet that is in use (the
// list of the build's units is the agent's, vorn/agent/pending_units.cc).

#include "pending_units.h"

namespace {

const PendingUnits kNone = {};
// Written at start-up (or by a test's set-up) before any reader runs.
const PendingUnits *g_inUse = &kNone;

}  // namespace

extern "C" const PendingUnits *PendingUnitsInUse(void) {
  return __atomic_load_n(&g_inUse, __ATOMIC_ACQUIRE);
}

extern "C" void PendingUnitsInstall(const PendingUnits *units) {
  __atomic_store_n(&g_inUse, units != nullptr ? units : &kNone, __ATOMIC_RELEASE);
}
