/*
 * shared_counter.h: the process-wide counter mutex and the 32-bit shared
 * counters it guards (bytes in read buffers, active QLP requests, use counts
 * of connections, counters of jobs and data sets, and the guard word of every
 * tracked lock).
 *
 * Every operation takes the counter mutex for one read or read-modify-write
 * and releases it; nothing else is called while it is held, so it is the
 * innermost lock of the agent. The mutex is a statically initialised system
 * mutex that lives as long as the process: Counter_MutexCreate and
 * Counter_MutexDestroy mark the life-cycle steps and never fail, so no
 * thread can ever meet a destroyed counter mutex.
 */
#ifndef VORN_INCLUDE_SHARED_COUNTER_H_
#define VORN_INCLUDE_SHARED_COUNTER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t Counter_MutexCreate(void);   /* 0 */
void Counter_MutexDestroy(void);

uint32_t Counter_Get(const uint32_t *counter);
void Counter_Set(uint32_t *counter, uint32_t value);
void Counter_Increment(uint32_t *counter);
void Counter_Decrement(uint32_t *counter);
void Counter_Add(uint32_t *counter, int32_t amount);
void Counter_Subtract(uint32_t *counter, int32_t amount);
/* Stores value and returns what the word held before. */
uint32_t Counter_Exchange(uint32_t *word, uint32_t value);
/* *a - *b in u32 arithmetic, both read in one hold of the mutex. */
uint32_t Counter_Difference(const uint32_t *a, const uint32_t *b);
/* 1 or 0; the words are compared as signed 32-bit numbers. */
int32_t Counter_IsLess(const uint32_t *a, const uint32_t *b);
int32_t Counter_IsGreater(const uint32_t *a, const uint32_t *b);
int32_t Counter_IsGreaterOrEqual(const uint32_t *a, const uint32_t *b);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_SHARED_COUNTER_H_ */
