// shared_counter.cc: the counter mutex and the shared 32-bit counters.
// One hold of the mutex per operation; both words of a comparison are read
// in the same hold. The mutex is static so it exists before the first lock
// is created and after the last is destroyed.

#include "shared_counter.h"

#include <pthread.h>

namespace {

pthread_mutex_t g_counterMutex = PTHREAD_MUTEX_INITIALIZER;

// Scoped hold of the counter mutex. Locking a default mutex that is valid
// cannot fail except by deadlock, which the single-hold rule rules out.
class CounterHold {
 public:
  CounterHold() { pthread_mutex_lock(&g_counterMutex); }
  ~CounterHold() { pthread_mutex_unlock(&g_counterMutex); }
  CounterHold(const CounterHold &) = delete;
  CounterHold &operator=(const CounterHold &) = delete;
};

}  // namespace

extern "C" {

int32_t Counter_MutexCreate(void) { return 0; }

void Counter_MutexDestroy(void) {}

uint32_t Counter_Get(const uint32_t *counter) {
  CounterHold hold;
  return *counter;
}

void Counter_Set(uint32_t *counter, uint32_t value) {
  CounterHold hold;
  *counter = value;
}

void Counter_Increment(uint32_t *counter) {
  CounterHold hold;
  *counter += 1;
}

void Counter_Decrement(uint32_t *counter) {
  CounterHold hold;
  *counter -= 1;
}

void Counter_Add(uint32_t *counter, int32_t amount) {
  CounterHold hold;
  *counter += static_cast<uint32_t>(amount);
}

void Counter_Subtract(uint32_t *counter, int32_t amount) {
  CounterHold hold;
  *counter -= static_cast<uint32_t>(amount);
}

uint32_t Counter_Exchange(uint32_t *word, uint32_t value) {
  CounterHold hold;
  uint32_t old = *word;
  *word = value;
  return old;
}

uint32_t Counter_Difference(const uint32_t *a, const uint32_t *b) {
  CounterHold hold;
  return *a - *b;
}

int32_t Counter_IsLess(const uint32_t *a, const uint32_t *b) {
  CounterHold hold;
  return static_cast<int32_t>(*a) < static_cast<int32_t>(*b) ? 1 : 0;
}

int32_t Counter_IsGreater(const uint32_t *a, const uint32_t *b) {
  CounterHold hold;
  return static_cast<int32_t>(*a) > static_cast<int32_t>(*b) ? 1 : 0;
}

int32_t Counter_IsGreaterOrEqual(const uint32_t *a, const uint32_t *b) {
  CounterHold hold;
  return static_cast<int32_t>(*a) >= static_cast<int32_t>(*b) ? 1 : 0;
}

}  // extern "C"
