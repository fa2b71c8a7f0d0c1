// owner_name_cache.cc: see owner_name_cache.h.

#include "owner_name_cache.h"

#include <grp.h>
#include <pwd.h>

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "auth.h"
#include "sized_alloc.h"

namespace {

// A found name, or found == false for an id the database does not know.
struct Answer {
  bool found;
  std::string name;
};

struct Lookup {
  char *buffer = nullptr;
  uint32_t size = 0;
  ~Lookup() { MemFree(buffer); }
};

int32_t Deliver(const Answer &answer, std::string *name) {
  if (!answer.found) return 1;
  *name = answer.name;
  return 0;
}

// One database look-up; false only when memory is short.
bool LookUp(bool user, uint32_t id, Answer *answer) {
  Lookup lookup;
  const char *found = nullptr;
  if (user) {
    struct passwd entry;
    if (GetPasswdByUid(id, &entry, &lookup.buffer, &lookup.size) == 0) found = entry.pw_name;
  } else {
    struct group entry;
    if (GetGroupByGid(id, &entry, &lookup.buffer, &lookup.size) == 0) found = entry.gr_name;
  }
  // The look-ups leave the size 0 when they could not allocate.
  if (found == nullptr && lookup.size == 0) return false;
  answer->found = found != nullptr;
  if (found != nullptr) answer->name = found;
  return true;
}

}  // namespace

struct OwnerNameCache {
  std::mutex mutex;
  std::unordered_map<uint32_t, Answer> users, groups;
};

namespace {

int32_t Name(OwnerNameCache *cache, bool user, uint32_t id, std::string *name) {
  if (name == nullptr) return 1;
  if (cache != nullptr) {
    std::lock_guard<std::mutex> hold(cache->mutex);
    auto &map = user ? cache->users : cache->groups;
    auto it = map.find(id);
    if (it != map.end()) return Deliver(it->second, name);
  }
  // Looked up outside the lock: a slow name service holds up no other reader.
  Answer answer;
  try {
    if (!LookUp(user, id, &answer)) return -1;
    if (cache != nullptr) {
      std::lock_guard<std::mutex> hold(cache->mutex);
      auto &map = user ? cache->users : cache->groups;
      if (map.size() < OWNER_NAME_CACHE_ENTRIES) map.emplace(id, answer);
    }
    return Deliver(answer, name);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

}  // namespace

OwnerNameCache *OwnerNameCache_Create(void) { return new (std::nothrow) OwnerNameCache(); }

void OwnerNameCache_Destroy(OwnerNameCache *cache) { delete cache; }

int32_t OwnerNameCache_User(OwnerNameCache *cache, uint32_t userId, std::string *name) {
  return Name(cache, true, userId, name);
}

int32_t OwnerNameCache_Group(OwnerNameCache *cache, uint32_t groupId, std::string *name) {
  return Name(cache, false, groupId, name);
}
