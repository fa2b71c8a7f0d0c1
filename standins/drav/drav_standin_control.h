/*
 * drav_standin_control.h: what tests ask of the DRAV module stand-in
 * (libdrav-standin.so) besides the device calls. Every function is exported
 * with C linkage; a test reaches them with dlopen of the same library path
 * the agent bound (the loader hands back the one loaded copy) and dlsym.
 * README.md describes the model, the statuses and the environment.
 *
 * Thread-safety: every call takes the stand-in's one mutex.
 */
#ifndef KRV_STANDINS_DRAV_CONTROL_H_
#define KRV_STANDINS_DRAV_CONTROL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Faults: the request `code` (0: any) answers `status`, after `skip`
 * matching requests, `count` times (-1: always). */
void krv_drav_standin_fault(uint32_t code, uint32_t status, int32_t count, int32_t skip);
void krv_drav_standin_clear_faults(void);

/* The request trace: one line per request, "code name key nameSpace word
 * status name" (word: rights, flags or mask as the request has them). The
 * text is a new string the caller frees with free(). */
char *krv_drav_standin_trace(void);
void krv_drav_standin_clear_trace(void);

/* Keys that are open, root keys excluded; releases of keys not open. */
uint32_t krv_drav_standin_open_keys(void);
uint32_t krv_drav_standin_bad_closes(void);

/* Metadata of the entry `path` ("VOL:dir/file"): a text of "field=value"
 * lines (see README.md); null when the entry is unknown. Free with free(). */
char *krv_drav_standin_describe(const char *path);
/* Changes the entry's metadata from the same kind of text; 0 or -1. */
int32_t krv_drav_standin_set(const char *path, const char *fields);

/* Reloads the volumes (mount table) and the store: a fresh start. */
void krv_drav_standin_reset(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* KRV_STANDINS_DRAV_CONTROL_H_ */
