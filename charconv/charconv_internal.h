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

// Counts changes of the code set and the process locale (bumped under the
// exclusive hold), so that a kept descriptor opened before one is not used
// after it.
extern uint32_t g_state_generation;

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
  StateChange() {
    pthread_rwlock_wrlock(&g_state_lock);
    ++g_state_generation;
  }
  ~StateChange() { pthread_rwlock_unlock(&g_state_lock); }
  StateChange(const StateChange &) = delete;
  StateChange &operator=(const StateChange &) = delete;
};

// Opening a converter costs far more than a short conversion, and names are
// converted several times per entry of a scan: each thread keeps a few
// descriptors it opened and lends them out again, reset to their initial
// state, to the next conversion between the same code sets.  A descriptor is
// used by one conversion at a time; the thread's own are closed when the
// thread ends.  REQUIRES: shared or exclusive hold (the generation is read).
iconv_t borrow_iconv(const char *to, const char *from);
void return_iconv(iconv_t cd, const char *to, const char *from);

// One iconv descriptor, given back (or closed) on every path.
class Iconv {
 public:
  Iconv() = default;  // closed until open()
  Iconv(const char *to, const char *from) { open(to, from); }
  ~Iconv() {
    if (ok()) return_iconv(cd_, to_, from_);
  }
  // Opens once; later calls keep the descriptor.  Answers ok().
  bool open(const char *to, const char *from) {
    if (!opened_) {
      to_ = to;
      from_ = from;
      cd_ = borrow_iconv(to, from);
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
  const char *to_ = nullptr;  // the names it was opened with (the caller's)
  const char *from_ = nullptr;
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
