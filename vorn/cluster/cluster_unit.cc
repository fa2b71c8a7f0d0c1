// cluster_unit.cc: the cluster tracking's table of calls, as the agent
// installs it for the units that ask about cluster targets.

#include "cluster_tracking.h"
#include "pending_units.h"

extern "C" const ClusterCalls ClusterUnit = {
    InitCluster,
    ShutdownCluster,
    IsClusterTarget,
    CheckClusterTargetOnThisNode,
    LookupClusterTarget,
    UnassignClusterTargetFromThisNode,
    NotifyPELKClusterEvent,
    LookupClusterVolume,
    ListClusterTarget,
    ListVolumesInClusterTarget,
};
