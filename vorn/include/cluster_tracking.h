/*
 * cluster_tracking.h: the cluster targets (pools, each with a virtual
 * server name and an IPv4 address) and their volumes, followed through the
 * cluster SDK ("libzulsdk.so.1", bound at run time), with the arrival and
 * leave events that tell the data requester which targets this node serves.
 *
 * Conventions:
 *  1. Results are codes: 0 success; the small codes 1 (no SDK), 2 (no such
 *     target), 3 (no such volume) and 4 (already on this node) as each
 *     call says; VORNError codes otherwise.
 *  2. Names are compared ignoring case. Names longer than their fields
 *     (resource and volume names 63 bytes, FDN and virtual server name 129)
 *     are cut to fit.
 *  3. Values handed out (LookupClusterTarget) are copies from the agent's
 *     allocator (MemFree), made under the list mutex.
 *
 * Thread-safety: the SDK calls the two callbacks on its own threads; every
 * read or change of the lists and flags holds one non-recursive mutex,
 * which no code holding it takes again. Events are sent while it is held
 * only by DestroyClusterTargetList.
 */
#ifndef VORN_INCLUDE_CLUSTER_TRACKING_H_
#define VORN_INCLUDE_CLUSTER_TRACKING_H_

#include <stdint.h>

#include "zul_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLUSTER_NAME_SIZE   64
#define CLUSTER_FDN_SIZE    130
#define CLUSTER_CURSOR_END  0xFFFFFFFFull

/* What the tracking needs of the agent that hosts it: the cluster module
 * records' registration with the data requester and their events. Set once
 * at start-up; tests install their own. */
struct ClusterHostCalls {
  uint32_t (*RegisterClusterModuleWithPELK)(void);
  uint32_t (*UnRegisterClusterModuleFromPELK)(void);
  /* QZKRNotifyEvent with the Linux (talvexRecord 0) or Talvex cluster
   * module record. */
  uint32_t (*NotifyEvent)(int32_t talvexRecord, uint32_t type, void *eventRecord);
  /* VORN_MODE_LINUX, _TALVEX or _DUAL (agent_globals.h). */
  int32_t (*VornMode)(void);
};
void ClusterSetHostCalls(const struct ClusterHostCalls *host);
/* The pause after the first registration of the module records (5,000 ms;
 * tests shorten it). */
void ClusterSetRegistrationPause(uint32_t milliseconds);

/* ---- Life cycle ---- */
/* 0; 1 when the SDK is missing (said once in the log); a registration's
 * code. */
uint32_t InitCluster(void);
void ShutdownCluster(void);

/* ---- Queries ---- */
/* 0 for a target of that virtual server name on this node, else 2. */
uint32_t IsClusterTarget(const char *virtualServerName);
/* 0xFFFDFFAF when a target of that name is known and not on this node. */
uint32_t CheckClusterTargetOnThisNode(const char *virtualServerName);
/* 0 with copies of the pool FDN and virtual server name (each out may be
 * null) for a target of that resource name on this node; 2 otherwise. */
uint32_t LookupClusterTarget(const char *resourceName, char **poolFdn, uint32_t *address,
                             char **virtualServerName);
/* 0 when a known target has a volume of that name, else 3. */
uint32_t LookupClusterVolume(const char *volumeName);
/* Cursor 1 starts; 0 with the next virtual server name on this node (130
 * bytes); 0xFFFDFFD2 at the end (cursor CLUSTER_CURSOR_END). */
uint32_t ListClusterTarget(uint64_t *cursor, char *name);
/* Cursor 0 starts; 0 with the next volume name (64 bytes), 0 and an empty
 * name at the end; 2 no such target on this node; 3 a target without
 * volumes. */
uint32_t ListVolumesInClusterTarget(const char *virtualServerName, char *volumeName,
                                    uint64_t *cursor);

/* ---- Changes ---- */
uint32_t AddNewClusterTarget(const char *resourceName, const char *poolFdn, uint32_t address,
                             const char *virtualServerName, uint8_t onThisNode);
uint32_t AddVolumeToClusterTarget(const char *volumeName, const char *resourceName);
void RemoveClusterTarget(const char *resourceName);
uint32_t RemoveVolumeFromClusterTarget(const char *volumeName, const char *resourceName);
/* 0 marked now; 4 already here; 2 not in the list. */
uint32_t AssignClusterTargetToThisNode(const char *resourceName);
uint32_t UnassignClusterTargetFromThisNode(const char *resourceName);
uint32_t IsVolumeInClusterTarget(const char *volumeName, const char *resourceName);
/* Leave events for the targets on this node, then both lists emptied. */
void DestroyClusterTargetList(void);

/* ---- SDK side ---- */
void BuildClusterTargetList(void);
uint32_t AddPoolToListAndNotifyPELK(ZULPoolRecord pool);
uint32_t UpdatePoolInfo(const ZULResourceRecord *resource, uint32_t refreshVolumes);
uint32_t UpdateVolInfo(ZULPoolRecord pool);
int32_t ClusterEventHandler(int32_t type, ZULResourceRecord *resource, void *context);
int32_t EpochEventHandler(uint64_t handle, int32_t epoch, uint32_t members, uint32_t failedMask,
                          uint32_t masterMask);
/* Type 1 arrived, 2 left; sent to the records --vornMode names. */
uint32_t NotifyPELKClusterEvent(uint32_t eventType, void *eventRecord);
/* The value of the first component of a directory name, in place
 * ("cn=VS1,o=org" and ",cn=VS1" give "VS1"; a component without "=" is
 * kept whole). */
char *GetCNFromFDN(char *fdn);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_CLUSTER_TRACKING_H_ */
