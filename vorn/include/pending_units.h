/*
 * pending_units.h: the agent's units that are not written yet, as one typed
 * table: cluster tracking, DUAL names, the DRAV layer's volume names and
 * the restore helpers. Each entry points at its unit's own const table of
 * calls, or is null while the unit is not built; a caller tests the entry
 * once and then calls through it, taking the path the feature's absence
 * calls for when it is null.
 *
 * The list of the build's units is vorn/agent/pending_units.cc (its first
 * lines say how a unit plugs in). The agent installs it at start-up before
 * the first operation; a test installs a table of its own. A unit's table
 * fills every one of its calls. Readers on any thread see the table that
 * was installed before the operation they serve started.
 */
#ifndef VORN_INCLUDE_PENDING_UNITS_H_
#define VORN_INCLUDE_PENDING_UNITS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DataSetRecord;

/* Cluster tracking: the cluster targets (virtual servers) of this node. */
struct ClusterCalls {
  uint32_t (*InitCluster)(void);
  void (*ShutdownCluster)(void);
  /* 0 when the name is a cluster target. */
  uint32_t (*IsClusterTarget)(const char *virtualServerName);
  /* Non-zero when the target has left this node. */
  uint32_t (*CheckClusterTargetOnThisNode)(const char *virtualServerName);
  uint32_t (*LookupClusterTarget)(const char *resourceName, char **poolFdn, uint32_t *address,
                                  char **virtualServerName);
  uint32_t (*UnassignClusterTargetFromThisNode)(const char *resourceName);
  uint32_t (*NotifyPELKClusterEvent)(uint32_t eventType, void *eventRecord);
  /* 0 when the volume is a cluster volume. */
  uint32_t (*LookupClusterVolume)(const char *volumeName);
  uint32_t (*ListClusterTarget)(uint64_t *cursor, char *name);
  uint32_t (*ListVolumesInClusterTarget)(const char *virtualServerName, char *volumeName,
                                         uint64_t *cursor);
};

/* DUAL names: data-set names between the two name trees of --vornMode Dual. */
struct DualNameCalls {
  uint32_t (*DUAL_ConvertDataSetNameList)(void *list, void **converted, int32_t direction);
  uint32_t (*DUAL_ConvertName)(int32_t nameSpace, const void *name, void **converted,
                               int32_t direction);
};

/* The DRAV layer's volume names of an emulation connection: the volume of
 * a mount point and back (the rest of the layer is vorn_drav). */
struct DravLayerCalls {
  uint32_t (*GetMntPointFromVolume)(int32_t nameSpace, const char *volume, char **out);
  uint32_t (*GetVolumeFromMntPt)(int32_t nameSpace, const char *mountPoint, char **out);
};

/* Helpers of the restore path. */
struct RestoreHelperCalls {
  uint32_t (*ResetAttributes)(struct DataSetRecord *dataSet);
  /* Non-zero when the path's volume has the name space. */
  uint32_t (*isNameSpaceSupported)(const void *path, uint32_t nameType);
  uint32_t (*checkVolumeExists)(const void *path, uint32_t nameType, uint32_t *exists);
  /* The full path a restored link names (DSET_PopulateFullyQualifiedPathForChild). */
  uint32_t (*PopulateFullyQualifiedPathForChild)(struct DataSetRecord *dataSet);
};

struct PendingUnits {
  const struct ClusterCalls *cluster;
  const struct DualNameCalls *dualNames;
  const struct DravLayerCalls *drav;
  const struct RestoreHelperCalls *restoreHelpers;
};

/* The table in use; never null (every entry null until one is installed). */
const struct PendingUnits *PendingUnitsInUse(void);
/* Installs a table (null: every entry null again). Start-up and tests. */
void PendingUnitsInstall(const struct PendingUnits *units);

#ifdef __cplusplus
}  /* extern "C" */

/* The entries of the table in use. A unit's table fills every call, so a
 * caller tests only the entry. */
inline const ClusterCalls *PendingCluster() { return PendingUnitsInUse()->cluster; }
inline const DualNameCalls *PendingDualNames() { return PendingUnitsInUse()->dualNames; }
inline const DravLayerCalls *PendingDrav() { return PendingUnitsInUse()->drav; }
inline const RestoreHelperCalls *PendingRestoreHelpers() {
  return PendingUnitsInUse()->restoreHelpers;
}
#endif

#endif  /* VORN_INCLUDE_PENDING_UNITS_H_ */
