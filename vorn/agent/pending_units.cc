// pending_units.cc: the units of this build that other units reach through
// the table of pending_units.h, and the one log line for each feature that
// a switch asks for while its unit is not built.
//
// How a new unit plugs in (cluster tracking, DUAL names, the DRAV layer,
// the restore helpers):
//   1. In the unit's library define its table as a plain object,
//        extern "C" const DravLayerCalls DravLayerUnit = {FS_Init..., ...};
//      (the struct is in pending_units.h; name the object <Unit>Unit).
//   2. Declare the object below and put its address in its entry of
//      kBuiltUnits in place of the null.
//   3. Link the unit's library into vorn_agent (vorn/agent/CMakeLists.txt).
// Nothing else changes: callers already test the entry, and its absence
// note below stops once the entry is set.

#include "pending_units.h"

#include "agent_globals.h"
#include "agent_internal.h"
#include "cluster_tracking.h"
#include "module_registration.h"
#include "pelk.h"

extern "C" const ClusterCalls ClusterUnit;      // vorn/cluster
extern "C" const DualNameCalls DualNameUnit;    // vorn/dual
extern "C" const DravLayerCalls DravLayerUnit;  // vorn/dual

namespace {

const PendingUnits kBuiltUnits = {
    /* cluster        */ &ClusterUnit,
    /* dualNames      */ &DualNameUnit,
    /* drav           */ &DravLayerUnit,
    /* restoreHelpers */ nullptr,
};

// What the cluster tracking asks of the agent: the cluster module records
// and their events.
const ClusterHostCalls kClusterHost = {
    RegisterClusterModuleWithPELK,
    UnRegisterClusterModuleFromPELK,
    [](int32_t talvexRecord, uint32_t type, void *eventRecord) {
      return QZKRNotifyEvent(talvexRecord != 0 ? &ClusterTalvexModule : &ClusterLinuxModule, type,
                             eventRecord);
    },
    GetVornMode,
};

}  // namespace

namespace vorn_agent {

void InstallBuiltUnits() {
  ClusterSetHostCalls(&kClusterHost);
  PendingUnitsInstall(&kBuiltUnits);
  // Said once per start, in the daemon's log, so an administrator learns
  // that a switch has no effect rather than finding it out from a failover.
  if (SwitchCluster != 0 && kBuiltUnits.cluster == nullptr)
    KRLogMessage(PELK_LOG_WARNING, VORN_MODULE_NAME,
                 "--Cluster is on, but this agent has no cluster tracking: cluster targets "
                 "are neither listed nor followed");
  if (GetVornMode() == VORN_MODE_DUAL && kBuiltUnits.dualNames == nullptr)
    KRLogMessage(PELK_LOG_WARNING, VORN_MODULE_NAME,
                 "--vornMode Dual asks for DUAL names, which this agent does not have: "
                 "data-set names are not converted between the name trees");
}

}  // namespace vorn_agent
