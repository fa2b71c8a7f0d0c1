// cluster_lists.cc: the cluster targets and their volumes, which of them
// are on this node, and the queries the rest of the agent asks.

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cluster_internal.h"
#include "sized_alloc.h"
#include "vorn_codes.h"

namespace {

// Keeps the cluster targets and their volumes in two linked lists under one mutex, with a flag on
// each entry for whether it is on this node. A volume is reached in two ways: through the global
// volume list, and through a link owned by its target, so adding and removing must keep both in
// step. The public calls take the mutex and then use the unlocked helpers above them. Names are
// cut to their field size and compared without regard to case. Listings resume by identity instead
// of by pointer, so entries may come and go between two calls.
struct ClusterVolume;

// Ties one volume to one target. AddVolumeToClusterTarget makes a new volume for each link, so
// removing a link also removes its volume.
struct ClusterTargetVolumeLink {
  ClusterTargetVolumeLink *next;
  ClusterTargetVolumeLink *previous;
  ClusterVolume *volume;
  uint32_t id;  // the volume cursor's identity
};

// Owns its links; strings are cut copies. A target stays listed while it runs on another node,
// with onThisNode 0.
struct ClusterTarget {
  ClusterTarget *next;
  ClusterTarget *previous;
  ClusterTargetVolumeLink *firstLink;
  ClusterTargetVolumeLink *lastLink;
  uint32_t address;
  char resourceName[CLUSTER_NAME_SIZE];
  char poolFdn[CLUSTER_FDN_SIZE];
  char virtualServerName[CLUSTER_FDN_SIZE];
  uint8_t onThisNode;
  uint32_t id;  // the target cursor's identity
};

struct ClusterVolume {
  ClusterVolume *next;
  ClusterVolume *previous;
  char volumeName[CLUSTER_NAME_SIZE];
  // Follows the flag of the owning target: copied when the volume is added, then changed by Mark.
  uint8_t onThisNode;
};

// A doubly linked list threaded through the items' own next and previous. It allocates and frees
// nothing; the callers do that, with the mutex held.
template <typename T>
struct Chain {
  T *head = nullptr;
  T *tail = nullptr;
  void Append(T *item) {
    item->next = nullptr;
    item->previous = tail;
    if (tail != nullptr) tail->next = item; else head = item;
    tail = item;
  }
  // The item must be in this chain: a missing neighbour is taken to mean that the item is the head
  // or tail, which is then moved. The item's own pointers are left as they were.
  void Unlink(T *item) {
    if (item->previous != nullptr) item->previous->next = item->next; else head = item->next;
    if (item->next != nullptr) item->next->previous = item->previous; else tail = item->previous;
  }
};

// Guards both lists, the flags and the identities.
pthread_mutex_t g_listMutex = PTHREAD_MUTEX_INITIALIZER;
Chain<ClusterTarget> ClusterTargetList;
Chain<ClusterVolume> ClusterVolumeList;
// Identities start above the listing's start value 1.
uint32_t g_nextId = 2;

// Holds the list mutex for a scope, so early returns release it. The mutex is not recursive: code
// inside such a scope must not call a function that takes it again.
struct Held {
  Held() { pthread_mutex_lock(&g_listMutex); }
  ~Held() { pthread_mutex_unlock(&g_listMutex); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
};

// Null becomes an empty string, and the result is terminated for any size above 0.
void CopyCut(char *field, size_t size, const char *text) {
  snprintf(field, size, "%s", text != nullptr ? text : "");
}

// Cut names compare with the name cut the same way.
bool SameName(const char *field, size_t size, const char *name) {
  // Without this cut, a name too long for its field would never match its own stored form. The
  // price is that two names differing only past the cut count as the same.
  char cut[CLUSTER_FDN_SIZE];
  CopyCut(cut, size < sizeof(cut) ? size : sizeof(cut), name);
  return strcasecmp(field, cut) == 0;
}

// Needs the mutex held, and the result is valid only until it is released. With equal names the
// earliest added target wins.
ClusterTarget *ByResource(const char *resourceName) {
  for (ClusterTarget *t = ClusterTargetList.head; t != nullptr; t = t->next)
    if (SameName(t->resourceName, sizeof(t->resourceName), resourceName)) return t;
  return nullptr;
}

// With onThisNodeOnly the search goes past same-named targets on other nodes instead of stopping
// at the first name match.
ClusterTarget *ByVirtualServer(const char *name, bool onThisNodeOnly) {
  for (ClusterTarget *t = ClusterTargetList.head; t != nullptr; t = t->next)
    if (SameName(t->virtualServerName, sizeof(t->virtualServerName), name) &&
        (!onThisNodeOnly || t->onThisNode != 0))
      return t;
  return nullptr;
}

// Allocates with MemAlloc, so the copy is released with MemFree, not free. Returns null when
// memory runs out.
char *AgentCopy(const char *text) {
  size_t bytes = strlen(text) + 1;
  char *copy = static_cast<char *>(MemAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

// Changes the target and its volumes together; the caller holds the mutex, so no reader sees them
// disagree.
void Mark(ClusterTarget *target, uint8_t here) {
  target->onThisNode = here;
  for (ClusterTargetVolumeLink *l = target->firstLink; l != nullptr; l = l->next)
    l->volume->onThisNode = here;
}

// The target must already be unlinked from the target list. Without withVolumes the volumes stay
// in the global list, and the caller has to free them from there.
void FreeTarget(ClusterTarget *target, bool withVolumes) {
  for (ClusterTargetVolumeLink *l = target->firstLink; l != nullptr;) {
    ClusterTargetVolumeLink *next = l->next;
    if (withVolumes) {
      ClusterVolumeList.Unlink(l->volume);
      free(l->volume);
    }
    free(l);
    l = next;
  }
  free(target);
}

}  // namespace

namespace cluster {

void FillEvent(ClusterEventRecord *record, bool arrival, const char *virtualServerName,
               uint32_t address) {
  // The zeroed record is what makes a leave complete: just the tag and name are set, and the
  // transport count stays 0.
  memset(record, 0, sizeof(*record));
  record->tag = arrival ? PELK_RESOURCE_TARGET_ARRIVED : PELK_RESOURCE_TARGET_LEFT;
  // The field holds 128 characters and the terminator; a longer name is cut
  // rather than run into the transport entry that follows.
  CopyCut(record->name, sizeof(record->name), virtualServerName);
  if (!arrival) return;
  memcpy(record->transports[0].name, "TCP", 4);
  record->transports[0].kind = 4;
  memcpy(record->transports[0].address, &address, sizeof(address));
  record->transportCount = 1;
}

}  // namespace cluster

extern "C" {

// Works in place and changes the caller's buffer: one leading comma is skipped, the text is ended
// at the next comma, and what follows the first "=" moves to the front. For example, ",cn=VS1,o=x"
// becomes "cn=VS1" and then "VS1".
char *GetCNFromFDN(char *fdn) {
  if (fdn == nullptr) return nullptr;
  char *start = fdn[0] == ',' ? fdn + 1 : fdn;
  char *comma = strchr(start, ',');
  if (comma != nullptr) *comma = '\0';
  char *equals = strchr(start, '=');
  // A component without "=" is a bare name: kept whole.
  char *value = equals != nullptr ? equals + 1 : start;
  // Source and destination overlap in the same buffer, hence memmove; the added 1 takes the
  // terminator along.
  memmove(fdn, value, strlen(value) + 1);
  CLUSTER_TRACE("CN = %s\n", fdn);
  return fdn;
}

uint32_t AddNewClusterTarget(const char *resourceName, const char *poolFdn, uint32_t address,
                             const char *virtualServerName, uint8_t onThisNode) {
  CLUSTER_TRACE(
      "Adding resource: %s with pool FDN %s, resource ip %d & virtial server name %s to node "
      "%d\n",
      resourceName, poolFdn, static_cast<int>(address), virtualServerName, onThisNode);
  // The target is filled before the mutex is taken, as no other thread can see it yet. Only the
  // identity and the append need the lock.
  auto *target = static_cast<ClusterTarget *>(calloc(1, sizeof(ClusterTarget)));
  if (target == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  CopyCut(target->resourceName, sizeof(target->resourceName), resourceName);
  CopyCut(target->poolFdn, sizeof(target->poolFdn), poolFdn);
  CopyCut(target->virtualServerName, sizeof(target->virtualServerName), virtualServerName);
  target->address = address;
  target->onThisNode = onThisNode != 0 ? 1 : 0;
  Held held;
  target->id = g_nextId++;
  // Nothing here looks for an existing target of the same name; callers decide beforehand whether
  // the pool is new.
  ClusterTargetList.Append(target);
  return 0;
}

// Returns 2 when the target is not listed. A volume name already present is not detected here;
// UpdateVolInfo asks IsVolumeInClusterTarget first.
uint32_t AddVolumeToClusterTarget(const char *volumeName, const char *resourceName) {
  CLUSTER_TRACE("volumeName = %s, clusterResourceName = %s\n", volumeName, resourceName);
  if (volumeName == nullptr || resourceName == nullptr) return VORN_ERR_INVALID_PARAMETER;
  Held held;
  ClusterTarget *target = ByResource(resourceName);
  if (target == nullptr) return 2;
  auto *volume = static_cast<ClusterVolume *>(calloc(1, sizeof(ClusterVolume)));
  auto *link = static_cast<ClusterTargetVolumeLink *>(calloc(1, sizeof(ClusterTargetVolumeLink)));
  // Both allocations are checked before either list is touched, so a failure leaves the lists
  // unchanged.
  if (volume == nullptr || link == nullptr) {
    free(volume);
    free(link);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  CopyCut(volume->volumeName, sizeof(volume->volumeName), volumeName);
  volume->onThisNode = target->onThisNode;
  ClusterVolumeList.Append(volume);
  link->volume = volume;
  // Links and targets draw from the same counter, so identities within one list rise but need not
  // be consecutive.
  link->id = g_nextId++;
  link->next = nullptr;
  link->previous = target->lastLink;
  if (target->lastLink != nullptr) target->lastLink->next = link; else target->firstLink = link;
  target->lastLink = link;
  return 0;
}

void RemoveClusterTarget(const char *resourceName) {
  if (resourceName == nullptr) return;
  Held held;
  ClusterTarget *target = ByResource(resourceName);
  if (target == nullptr) return;
  // Unlinking comes first because FreeTarget releases the memory that holds the neighbour
  // pointers. The volumes go too; no leave event is sent from here.
  ClusterTargetList.Unlink(target);
  FreeTarget(target, true);
}

// Returns 2 for an unlisted target and 3 for a volume the target does not have. The first matching
// link is removed, together with its volume.
uint32_t RemoveVolumeFromClusterTarget(const char *volumeName, const char *resourceName) {
  if (volumeName == nullptr || resourceName == nullptr) return VORN_ERR_INVALID_PARAMETER;
  Held held;
  ClusterTarget *target = ByResource(resourceName);
  if (target == nullptr) return 2;
  for (ClusterTargetVolumeLink *l = target->firstLink; l != nullptr; l = l->next) {
    if (!SameName(l->volume->volumeName, CLUSTER_NAME_SIZE, volumeName)) continue;
    if (l->previous != nullptr) l->previous->next = l->next; else target->firstLink = l->next;
    if (l->next != nullptr) l->next->previous = l->previous; else target->lastLink = l->previous;
    // The link is already out of the target's chain; the volume must leave the global list before
    // it is freed, or that list would keep a dangling entry.
    ClusterVolumeList.Unlink(l->volume);
    free(l->volume);
    free(l);
    return 0;
  }
  return 3;
}

// The result steers ClusterEventHandler: 0 means the target was listed and has just become local,
// 2 that it is not listed, and 4 that it was already local.
uint32_t AssignClusterTargetToThisNode(const char *resourceName) {
  CLUSTER_TRACE("clusterResourceName = %s\n", resourceName);
  if (resourceName == nullptr) return 2;
  Held held;
  ClusterTarget *target = ByResource(resourceName);
  if (target == nullptr) return 2;
  if (target->onThisNode != 0) return 4;
  Mark(target, 1);
  return 0;
}

// Clearing a target that is already away also returns 0; only a missing one gives 2.
uint32_t UnassignClusterTargetFromThisNode(const char *resourceName) {
  CLUSTER_TRACE("clusterResourceName = %s\n", resourceName);
  if (resourceName == nullptr) return 2;
  Held held;
  ClusterTarget *target = ByResource(resourceName);
  if (target == nullptr) return 2;
  Mark(target, 0);
  return 0;
}

// Finds only targets on this node; one listed for another node gives 2, like an unknown one. Each
// output may be null when not wanted. The caller releases the strings with MemFree.
uint32_t LookupClusterTarget(const char *resourceName, char **poolFdn, uint32_t *address,
                             char **virtualServerName) {
  if (poolFdn != nullptr) *poolFdn = nullptr;
  if (virtualServerName != nullptr) *virtualServerName = nullptr;
  if (resourceName == nullptr) return 2;
  // The values are copied while the mutex is held: the list may be
  // destroyed (an epoch leave) as soon as it is released.
  char *fdn = nullptr;
  char *name = nullptr;
  {
    Held held;
    ClusterTarget *target = ByResource(resourceName);
    if (target == nullptr || target->onThisNode == 0) return 2;
    if (poolFdn != nullptr) fdn = AgentCopy(target->poolFdn);
    if (virtualServerName != nullptr) name = AgentCopy(target->virtualServerName);
    if (address != nullptr) *address = target->address;
  }
  // Strings are handed over together or not at all: if one copy failed, the other is released and
  // both outputs stay null.
  if ((poolFdn != nullptr && fdn == nullptr) || (virtualServerName != nullptr && name == nullptr)) {
    MemFree(fdn);
    MemFree(name);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  if (poolFdn != nullptr) *poolFdn = fdn;
  if (virtualServerName != nullptr) *virtualServerName = name;
  return 0;
}

// Answers 0 for yes and 2 for no, so the result must not be used as a truth value.
uint32_t IsClusterTarget(const char *virtualServerName) {
  if (virtualServerName == nullptr) return 2;
  Held held;
  return ByVirtualServer(virtualServerName, true) != nullptr ? 0 : 2;
}

// Reports an error only for a name that is listed but not on this node. A null or unknown name
// gives 0, as it is no cluster target to complain about.
uint32_t CheckClusterTargetOnThisNode(const char *virtualServerName) {
  if (virtualServerName == nullptr) return 0;
  Held held;
  if (ByVirtualServer(virtualServerName, true) != nullptr) return 0;
  return ByVirtualServer(virtualServerName, false) != nullptr ? VORN_ERR_CLUSTER_TARGET_GONE : 0;
}

// Searches the volumes of all targets, whichever node they are on: 0 when found, 3 when not.
uint32_t LookupClusterVolume(const char *volumeName) {
  if (volumeName == nullptr) return 3;
  Held held;
  for (ClusterVolume *v = ClusterVolumeList.head; v != nullptr; v = v->next)
    if (SameName(v->volumeName, sizeof(v->volumeName), volumeName)) return 0;
  return 3;
}

// Here 1 means yes and 0 no, the reverse of the lookups that return 0 on success. The target need
// not be on this node.
uint32_t IsVolumeInClusterTarget(const char *volumeName, const char *resourceName) {
  if (volumeName == nullptr || resourceName == nullptr) return 0;
  Held held;
  ClusterTarget *target = ByResource(resourceName);
  if (target == nullptr) return 0;
  for (ClusterTargetVolumeLink *l = target->firstLink; l != nullptr; l = l->next)
    if (SameName(l->volume->volumeName, CLUSTER_NAME_SIZE, volumeName)) return 1;
  return 0;
}

// The caller starts with cursor 1 and gets one local target per call; the cursor then holds the
// identity of the target returned. With identities 2, 5 and 7, where 5 is on another node, the
// calls return 2, then 7, then VORN_ERR_NO_MORE_DATA. The name buffer needs CLUSTER_FDN_SIZE
// bytes.
uint32_t ListClusterTarget(uint64_t *cursor, char *name) {
  if (cursor == nullptr || name == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (*cursor == CLUSTER_CURSOR_END) return VORN_ERR_NO_MORE_DATA;
  Held held;
  ClusterTarget *t = ClusterTargetList.head;
  if (*cursor != 1) {
    // Resume after the target handed out last; gone, the listing ends.
    while (t != nullptr && t->id != *cursor) t = t->next;
    if (t != nullptr) t = t->next;
  }
  while (t != nullptr && t->onThisNode == 0) t = t->next;
  if (t == nullptr) {
    *cursor = CLUSTER_CURSOR_END;
    return VORN_ERR_NO_MORE_DATA;
  }
  CopyCut(name, CLUSTER_FDN_SIZE, t->virtualServerName);
  *cursor = t->id;
  return 0;
}

// Starts at cursor 0, and the cursor names the next volume, not the last one returned. With links
// 3 and 4, the first call returns volume 3 and sets 4; the second returns volume 4 and sets the
// end mark. A further call returns 0 with an empty name, which is how the caller sees the end.
uint32_t ListVolumesInClusterTarget(const char *virtualServerName, char *volumeName,
                                    uint64_t *cursor) {
  if (virtualServerName == nullptr || volumeName == nullptr || cursor == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  volumeName[0] = '\0';
  if (*cursor == CLUSTER_CURSOR_END) return 0;
  Held held;
  ClusterTarget *target = ByVirtualServer(virtualServerName, true);
  if (target == nullptr) return 2;
  if (target->firstLink == nullptr) return 3;
  ClusterTargetVolumeLink *l = target->firstLink;
  if (*cursor != 0)
    while (l != nullptr && l->id != *cursor) l = l->next;
  // The volume the cursor named has been removed since the last call, so the listing ends here
  // without an error.
  if (l == nullptr) {
    *cursor = CLUSTER_CURSOR_END;
    return 0;
  }
  CopyCut(volumeName, CLUSTER_NAME_SIZE, l->volume->volumeName);
  *cursor = l->next != nullptr ? l->next->id : CLUSTER_CURSOR_END;
  return 0;
}

// Empties both lists and sends a leave event for each target that was on this node.
void DestroyClusterTargetList(void) {
  {
    Held held;
    while (ClusterTarget *target = ClusterTargetList.head) {
      ClusterTargetList.Unlink(target);
      if (target->onThisNode != 0) {
        ClusterEventRecord event;
        cluster::FillEvent(&event, false, target->virtualServerName, 0);
        // Sent with the list mutex held, so the host's NotifyEvent must not call back into the
        // list functions, or it would deadlock.
        NotifyPELKClusterEvent(PELK_EVENT_TARGET_LEFT, &event);
        target->onThisNode = 0;
      }
      // Volumes are left for the loop below, which frees what is in the global list; freeing them
      // here as well would need an unlink for each.
      FreeTarget(target, false);
    }
    while (ClusterVolume *volume = ClusterVolumeList.head) {
      ClusterVolumeList.Unlink(volume);
      free(volume);
    }
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("DestroyClusterTargetList", 0);
}

uint32_t ClusterTargetListIsEmpty(void) {
  Held held;
  return ClusterTargetList.head == nullptr ? 1 : 0;
}

}  // extern "C"
