// cluster_internal.h: what the list side and the SDK side of the cluster
// tracking share.

#ifndef VORN_CLUSTER_CLUSTER_INTERNAL_H_
#define VORN_CLUSTER_CLUSTER_INTERNAL_H_

#include <stdint.h>

#include "cluster_tracking.h"
#include "debug_log.h"
#include "pelk_module.h"

// Trace lines of the cluster tracking: message lines of class 1.
#define DBG_CLUSTER 0x400000u
#define CLUSTER_TRACE(...) VORN_DEBUG_PRINT(DBG_CLUSTER, 1, __VA_ARGS__)

namespace cluster {

// The host's calls (null members answer as an absent data requester).
const ClusterHostCalls &Host();
// Fills an event record: arrival (with "TCP", the address and 1) or leave.
void FillEvent(ClusterEventRecord *record, bool arrival, const char *virtualServerName,
               uint32_t address);

}  // namespace cluster

extern "C" uint32_t ClusterTargetListIsEmpty(void);

#endif  // VORN_CLUSTER_CLUSTER_INTERNAL_H_
