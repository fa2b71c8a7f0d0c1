// iconv_cache.cc: the descriptors each thread keeps for its conversions
// (see borrow_iconv in charconv_internal.h).

#include <cstring>

#include "charconv_internal.h"

namespace charconv {

uint32_t g_state_generation = 0;

namespace {

constexpr size_t kKept = 4;         // the pairs a scan converts between, and spare
constexpr size_t kNameRoom = 64;    // longer code-set names are not kept

struct KeptIconv {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool lent = false;
  uint32_t generation = 0;
  char to[kNameRoom] = "";
  char from[kNameRoom] = "";
};

struct ThreadIconvs {
  KeptIconv kept[kKept];
  ~ThreadIconvs() {
    for (KeptIconv &k : kept)
      if (k.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(k.cd);
  }
};

thread_local ThreadIconvs t_iconvs;

// An empty name stands for the locale's code set as it is at the open, which
// the host may change with setlocale at any time: such a descriptor is not
// kept.
bool Keepable(const char *name) { return name[0] != '\0' && std::strlen(name) < kNameRoom; }

bool Same(const KeptIconv &k, const char *to, const char *from) {
  return std::strcmp(k.to, to) == 0 && std::strcmp(k.from, from) == 0;
}

}  // namespace

iconv_t borrow_iconv(const char *to, const char *from) {
  for (KeptIconv &k : t_iconvs.kept) {
    if (k.lent || k.cd == reinterpret_cast<iconv_t>(-1) || !Same(k, to, from)) continue;
    if (k.generation != g_state_generation) {
      iconv_close(k.cd);  // opened before a change of code set or locale
      k.cd = reinterpret_cast<iconv_t>(-1);
      continue;
    }
    k.lent = true;
    iconv(k.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return k.cd;
  }
  return iconv_open(to, from);
}

void return_iconv(iconv_t cd, const char *to, const char *from) {
  KeptIconv *free_slot = nullptr;
  KeptIconv *idle = nullptr;
  for (KeptIconv &k : t_iconvs.kept) {
    if (k.cd == cd && k.lent) {
      k.lent = false;
      return;
    }
    if (k.cd == reinterpret_cast<iconv_t>(-1)) {
      if (free_slot == nullptr) free_slot = &k;
    } else if (!k.lent && idle == nullptr) {
      idle = &k;
    }
  }
  if (!Keepable(to) || !Keepable(from) || (free_slot == nullptr && idle == nullptr)) {
    iconv_close(cd);
    return;
  }
  if (free_slot == nullptr) {  // the newest pair displaces an idle one
    iconv_close(idle->cd);
    free_slot = idle;
  }
  free_slot->cd = cd;
  free_slot->lent = false;
  free_slot->generation = g_state_generation;
  std::strcpy(free_slot->to, to);
  std::strcpy(free_slot->from, from);
}

}  // namespace charconv
