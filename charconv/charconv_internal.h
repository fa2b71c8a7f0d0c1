// charconv_internal.h: what the units of the conversion library share.
//
// Locking: one process-wide reader-writer lock guards the globals and the
// process locale.  Every exported function that reads the code set holds it
// shared for the whole call (ConversionUse); initialisation, shutdown and
// discovery hold it exclusively (StateChange).  The lock is not recursive:
// exported functions take it once and then call only the *_locked helpers
// below, never another exported function that locks.

#ifndef CHARCONV_CHARCONV_INTERNAL_H_
#define CHARCONV_CHARCONV_INTERNAL_H_

#include <iconv.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "charconv.h"

namespace charconv {

// Scratch sizes of the size queries: bytes for byte destinations, wide
// characters for wide ones (so 8,192 bytes).
constexpr size_t kByteScratch = 2048;
constexpr size_t kWideScratch = 2048;

// Longest escape "[%04X]" of a 32-bit value: "[" + 8 digits + "]".
constexpr size_t kEscapeMax = 10;

extern pthread_rwlock_t g_state_lock;

// Shared hold for one conversion.  Runs the lazy initialisation (discovery)
// first when the library is not initialised yet.
class ConversionUse {
 public:
  ConversionUse();
  ~ConversionUse() { pthread_rwlock_unlock(&g_state_lock); }
  ConversionUse(const ConversionUse &) = delete;
  ConversionUse &operator=(const ConversionUse &) = delete;
};

// Exclusive hold for a change of the code set or the process locale.
class StateChange {
 public:
  StateChange() { pthread_rwlock_wrlock(&g_state_lock); }
  ~StateChange() { pthread_rwlock_unlock(&g_state_lock); }
  StateChange(const StateChange &) = delete;
  StateChange &operator=(const StateChange &) = delete;
};

// One iconv descriptor, closed on every path.
class Iconv {
 public:
  Iconv() = default;  // closed until open()
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // Opens once; later calls keep the descriptor.  Answers ok().
  bool open(const char *to, const char *from) {
    if (!opened_) {
      cd_ = iconv_open(to, from);
      opened_ = true;
    }
    return ok();
  }
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  bool opened_ = false;
};

// REQUIRES: shared or exclusive hold.  True when the C library's locale
// functions may convert for the configured code set: the host asked for
// them and the LC_CTYPE code set is the configured one (an empty name
// stands for the locale's own code set).
bool use_mb_functions();

// REQUIRES: exclusive hold.  The bodies of KRInitUniLibrary and
// GetServerMBCSCodeSet.
int32_t init_locked(const char *codeset);
int32_t discover_locked(char *out);

// REQUIRES: shared hold.  Bodies of the exported workers.
uint32_t locs2unisize_locked(const char *src, uint64_t *size);
uint32_t locs2unis_locked(wchar_t *dst, uint64_t *len, const char *src, uint32_t map);
uint32_t unis2locsize_locked(const wchar_t *src, uint64_t *size, uint32_t map);
uint32_t unis2locs_locked(char *dst, uint64_t *len, const wchar_t *src, uint32_t map);
// Where one conversion pass puts what it produces: with dst null only
// counted, else copied into dst as long as capacity allows.
struct ByteSink {
  char *dst = nullptr;
  uint64_t capacity = 0;
  uint64_t used = 0;
  bool put(const char *bytes, size_t n) {
    if (dst != nullptr) {
      if (capacity - used < n) return false;
      std::memcpy(dst + used, bytes, n);
    }
    used += n;
    return true;
  }
};

// The one pass every conversion to bytes makes, so that a size query and
// the conversion it sizes see the converter behave alike: cd converts
// srclen bytes of src through a stack scratch into sink, then writes its
// closing shift. The converter asks room for a whole character even for
// one it drops (glibc drops Unicode tag characters, U+E0000 to U+E007F,
// under most code sets), so converting straight into a buffer of the
// counted size could fail where the count said it fits. 0;
// UTIL_ERR_FIELD_BUFFER_FULL when the sink is full;
// UTIL_ERR_INVALID_PARAMETER for input the converter refuses.
enum class PassSource {
  kBytes,        // refused input fails the pass
  kWideNoMap,    // WCHAR_T; a kept byte (below) passes, other refused ones fail
  kWideEscapes,  // WCHAR_T; a kept byte passes, others become their escape
};
uint32_t iconv_pass(iconv_t cd, const char *src, size_t srclen, PassSource source,
                    ByteSink &sink);

// A byte b of 0x80 to 0xFF that a name held outside any code set travels
// in wide names as U+DC00 + b (a lone surrogate, which no decoded name
// holds); on the way to bytes it becomes b again, so such a name keeps its
// exact bytes.
constexpr uint32_t kKeptByteBase = 0xDC00;
inline bool is_kept_byte(wchar_t wc) {
  const uint32_t v = static_cast<uint32_t>(wc);
  return v >= kKeptByteBase + 0x80 && v <= kKeptByteBase + 0xFF;
}

uint32_t iconv_measure_locked(const char *to, const char *from, const char *src, size_t srclen,
                              uint64_t *bytes);
uint32_t iconv_whole_locked(const char *to, const char *from, const char *src, size_t srclen,
                            char *dst, uint64_t capacity);

// The escape of one wide character into out (kEscapeMax + 1 bytes);
// answers its length (6 to 10).
size_t format_escape(char *out, wchar_t wc);

}  // namespace charconv

#endif  // CHARCONV_CHARCONV_INTERNAL_H_
