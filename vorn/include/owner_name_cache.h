/* owner_name_cache.h: the owner and group names of one job, looked up once
 * per id. A backup writes the same few names for thousands of data sets;
 * each look-up in the password or group database costs a file walk or a
 * name-service round trip.
 *
 * One cache belongs to one job and goes with it, so a name changed between
 * jobs is seen by the next job. It holds at most OWNER_NAME_CACHE_ENTRIES
 * ids of each kind (names too, not-found answers too); beyond that the
 * look-ups go to the database uncached. Any thread may use a cache. */

#ifndef VORN_INCLUDE_OWNER_NAME_CACHE_H_
#define VORN_INCLUDE_OWNER_NAME_CACHE_H_

#include <stdint.h>

#include <string>

#define OWNER_NAME_CACHE_ENTRIES 1024u

struct OwnerNameCache;

/* NULL when memory is short (the callers then look up uncached). */
struct OwnerNameCache *OwnerNameCache_Create(void);
void OwnerNameCache_Destroy(struct OwnerNameCache *cache);

/* The name of a user or group id: 0 found, 1 no such id, -1 no memory. A
 * NULL cache looks up uncached. */
int32_t OwnerNameCache_User(struct OwnerNameCache *cache, uint32_t userId, std::string *name);
int32_t OwnerNameCache_Group(struct OwnerNameCache *cache, uint32_t groupId, std::string *name);

#endif /* VORN_INCLUDE_OWNER_NAME_CACHE_H_ */
